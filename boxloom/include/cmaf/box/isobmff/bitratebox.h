/*
 * Holds the three 32-bit values of a bit-rate box, the decoding buffer size and the maximum and
 * average rates, in BitRateFields, which derived boxes inherit to get the same 12-byte layout
 * through one Fields visitor. BitRateBox combines that mixin with the Box header and adds the
 * read, write, size and print overrides. Moving either class moves the three values across.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>
#include <utility>

namespace cmaf::box::isobmff {

// The 12 bytes of a 'btrt', shared by the plain box below and the MPEG-4 form
// that the codec entries hold. A moved-from box keeps zeros.
class BitRateFields {
public:
    uint32_t GetBufferSizeDB() const { return bufferSizeDB_; }
    // The reference overloads allow in-place edits of each value.
    uint32_t& GetBufferSizeDB() { return bufferSizeDB_; }
    uint32_t GetMaxBitrate() const { return maxBitrate_; }
    uint32_t& GetMaxBitrate() { return maxBitrate_; }
    uint32_t GetAvgBitrate() const { return avgBitrate_; }
    uint32_t& GetAvgBitrate() { return avgBitrate_; }
    void SetBufferSizeDB(uint32_t value) { bufferSizeDB_ = value; }
    void SetMaxBitrate(uint32_t value) { maxBitrate_ = value; }
    void SetAvgBitrate(uint32_t value) { avgBitrate_ = value; }

protected:
    // The special members are protected, so BitRateFields exists only as part of a derived box.
    BitRateFields() = default;
    BitRateFields(const BitRateFields&) = default;
    // std::exchange takes each value and zeroes the source in one step, so a moved-from box never
    // reports stale rates.
    BitRateFields(BitRateFields&& other) noexcept
        : bufferSizeDB_(std::exchange(other.bufferSizeDB_, 0u)),
          maxBitrate_(std::exchange(other.maxBitrate_, 0u)),
          avgBitrate_(std::exchange(other.avgBitrate_, 0u))
    {
    }
    BitRateFields& operator=(const BitRateFields&) = default;
    BitRateFields& operator=(BitRateFields&& other) noexcept
    {
        bufferSizeDB_ = std::exchange(other.bufferSizeDB_, 0u);
        maxBitrate_ = std::exchange(other.maxBitrate_, 0u);
        avgBitrate_ = std::exchange(other.avgBitrate_, 0u);
        return *this;
    }
    // The destructor is protected and non-virtual, so code cannot delete a derived box through a
    // BitRateFields pointer, which would skip the derived destructor.
    ~BitRateFields() = default;

    // The call order is the byte order: buffer size, then the maximum rate, then the average rate,
    // at 4 bytes each.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("bufferSizeDB", self.bufferSizeDB_);
        v("maxBitrate", self.maxBitrate_);
        v("avgBitrate", self.avgBitrate_);
    }

private:
    uint32_t bufferSizeDB_ = 0;
    uint32_t maxBitrate_ = 0;
    uint32_t avgBitrate_ = 0;
};

// The plain 'btrt' of the ISO base format; the codec entries hold the MPEG-4
// form of the same layout instead.
class BOXLOOM_API BitRateBox : public Box, public BitRateFields {
public:
    static constexpr BoxType kType = BoxType::btrt;

    explicit BitRateBox(uint32_t size);
    BitRateBox(const BitRateBox&) = default;
    // The defaulted move runs the BitRateFields move, so the source's three values become 0.
    BitRateBox(BitRateBox&&) noexcept = default;
    BitRateBox& operator=(const BitRateBox&) = default;
    BitRateBox& operator=(BitRateBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~BitRateBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;
};

} // namespace cmaf::box::isobmff
