/*
 * Holds the PDU sizes and bitrates of a hint track, built on MediaHeader. These fields take 16
 * bytes in the order of Fields: two 16-bit PDU sizes, two 32-bit bitrates and a reserved 32-bit
 * zero. Each value has a getter by copy, a getter by reference for edits in place, and a setter.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/mediaheader.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// The hint media header box; it only stores its four values.
class BOXLOOM_API HintMediaHeaderBox : public MediaHeader {
public:
    static constexpr BoxType kType = BoxType::hmhd;

    HintMediaHeaderBox();
    explicit HintMediaHeaderBox(uint32_t size);
    HintMediaHeaderBox(const HintMediaHeaderBox&) = default;
    HintMediaHeaderBox(HintMediaHeaderBox&&) noexcept = default;
    HintMediaHeaderBox& operator=(const HintMediaHeaderBox&) = default;
    HintMediaHeaderBox& operator=(HintMediaHeaderBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~HintMediaHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint16_t GetMaxPDUSize() const { return maxPduSize_; }
    uint16_t& GetMaxPDUSize() { return maxPduSize_; }
    uint16_t GetAvgPDUSize() const { return avgPduSize_; }
    uint16_t& GetAvgPDUSize() { return avgPduSize_; }
    uint32_t GetMaxBitrate() const { return maxBitrate_; }
    uint32_t& GetMaxBitrate() { return maxBitrate_; }
    uint32_t GetAvgBitrate() const { return avgBitrate_; }
    uint32_t& GetAvgBitrate() { return avgBitrate_; }
    void SetMaxPDUSize(uint16_t size) { maxPduSize_ = size; }
    void SetAvgPDUSize(uint16_t size) { avgPduSize_ = size; }
    void SetMaxBitrate(uint32_t bitrate) { maxBitrate_ = bitrate; }
    void SetAvgBitrate(uint32_t bitrate) { avgBitrate_ = bitrate; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("max PDU size", self.maxPduSize_);
        v("avg PDU size", self.avgPduSize_);
        v("max bitrate", self.maxBitrate_);
        v("avg bitrate", self.avgBitrate_);
        // A trailing reserved word, for 2+2+4+4+4 = 16 bytes from these fields.
        v("reserved", fields::Reserved<uint32_t>(0));
    }

    // All four values start at zero.
    uint16_t maxPduSize_ = 0;
    uint16_t avgPduSize_ = 0;
    uint32_t maxBitrate_ = 0;
    uint32_t avgBitrate_ = 0;
};

} // namespace cmaf::box::isobmff
