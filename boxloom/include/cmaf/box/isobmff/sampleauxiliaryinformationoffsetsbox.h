/*
 * Holds the offsets of each sample's auxiliary information and lays them out through Fields, whose
 * shape depends on header state. The flags decide whether the aux info type pair is present, and
 * the version decides the offset width. Offsets are always kept as 64-bit values in memory, so the
 * version and flags must be set before writing or counting bytes.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'saio': where the auxiliary information of the samples lies.
class BOXLOOM_API SampleAuxiliaryInformationOffsetsBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::saio;

    SampleAuxiliaryInformationOffsetsBox();
    explicit SampleAuxiliaryInformationOffsetsBox(uint32_t size);
    SampleAuxiliaryInformationOffsetsBox(const SampleAuxiliaryInformationOffsetsBox&) = default;
    SampleAuxiliaryInformationOffsetsBox(SampleAuxiliaryInformationOffsetsBox&& other) noexcept;
    SampleAuxiliaryInformationOffsetsBox& operator=(const SampleAuxiliaryInformationOffsetsBox&) = default;
    SampleAuxiliaryInformationOffsetsBox& operator=(SampleAuxiliaryInformationOffsetsBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~SampleAuxiliaryInformationOffsetsBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint32_t GetAuxInfoType() const { return auxInfoType_; }
    uint32_t& GetAuxInfoType() { return auxInfoType_; }
    uint32_t GetAuxInfoTypeParameter() const { return auxInfoTypeParameter_; }
    uint32_t& GetAuxInfoTypeParameter() { return auxInfoTypeParameter_; }
    const std::vector<uint64_t>& GetOffsets() const { return offsets_; }
    std::vector<uint64_t>& GetOffsets() { return offsets_; }
    void SetAuxInfoType(uint32_t type) { auxInfoType_ = type; }
    void SetAuxInfoTypeParameter(uint32_t parameter) { auxInfoTypeParameter_ = parameter; }
    void SetOffsets(const std::vector<uint64_t>& offsets) { offsets_ = offsets; }

private:
    static constexpr uint32_t kAuxInfoTypePresent = 0x1;

    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Only bit 0x1 of the flags is tested. When it is clear, the two type members keep their
        // values but are not visited.
        if (self.GetFlags() & kAuxInfoTypePresent) {
            v("aux info type", self.auxInfoType_);
            v("aux info type parameter", self.auxInfoTypeParameter_);
        }
        // Each list is prefixed by a uint32_t count. For example, flags 1 with three offsets give
        // 8 + 4 + 12 = 24 bytes in version 0, and 8 + 4 + 24 = 36 bytes in version 1.
        if (self.GetVersion() != 0) {
            v.List("offsets", self.offsets_, fields::Count<uint32_t>, fields::kCountOnly);
        } else {
            v.List("offsets", self.offsets_, fields::Count<uint32_t>,
                   [](auto& offset, auto& ov) { ov("offset", fields::As<uint32_t>(offset)); }, fields::kCountOnly);
        }
    }

    uint32_t auxInfoType_ = 0;
    uint32_t auxInfoTypeParameter_ = 0;
    std::vector<uint64_t> offsets_;
};

} // namespace cmaf::box::isobmff
