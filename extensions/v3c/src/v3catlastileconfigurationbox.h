/*
 * Declares the 'v3tC' box of an atlas tile entry. Its Fields template lays out one header byte
 * holding the precision, the flag and reserved bits. That byte is followed by an optional byte,
 * present only when the flag is set, and then by a tile-ID list with a 16-bit count. The getters
 * and setters edit these fields directly.
 */
#pragma once

#include "v3cconfigurationbox.h"

#include <cstdint>
#include <type_traits>
#include <vector>

namespace cmaf::box::v3c {

// 'v3tC': the configuration of an atlas tile track, the unit-size precision
// and the IDs of its tiles.
class V3CAtlasTileConfigurationBox : public isobmff::FullBox {
public:
    static constexpr BoxType kType = BoxType::v3tC;

    V3CAtlasTileConfigurationBox();
    explicit V3CAtlasTileConfigurationBox(uint32_t size);
    V3CAtlasTileConfigurationBox(const V3CAtlasTileConfigurationBox&) = default;
    // A move leaves the source's fields at 0 and its tile list empty.
    V3CAtlasTileConfigurationBox(V3CAtlasTileConfigurationBox&& other) noexcept;
    V3CAtlasTileConfigurationBox& operator=(const V3CAtlasTileConfigurationBox&) = default;
    V3CAtlasTileConfigurationBox& operator=(V3CAtlasTileConfigurationBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~V3CAtlasTileConfigurationBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint8_t GetUnitSizePrecisionBytesMinus1() const { return unitSizePrecisionBytesMinus1_; }
    void SetUnitSizePrecisionBytesMinus1(uint8_t value) { unitSizePrecisionBytesMinus1_ = value; }
    bool GetOptionalByteFlag() const { return optionalByteFlag_; }
    void SetOptionalByteFlag(bool flag) { optionalByteFlag_ = flag; }
    uint8_t GetOptionalByte() const { return optionalByte_; }
    void SetOptionalByte(uint8_t value) { optionalByte_ = value; }
    const std::vector<uint16_t>& GetTileIds() const { return tileIds_; }
    std::vector<uint16_t>& GetTileIds() { return tileIds_; }
    void SetTileIds(std::vector<uint16_t> ids) { tileIds_ = std::move(ids); }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Three precision bits, one flag bit and four reserved bits fill exactly one byte.
        v("unit_size_precision_bytes_minus1", self.unitSizePrecisionBytesMinus1_);
        v("optional_byte_flag", self.optionalByteFlag_);
        v("reserved", fields::Reserved(BUint<4>(0)));
        // With the flag clear, optionalByte_ is neither read nor written and keeps whatever value
        // it held.
        if (self.optionalByteFlag_) {
            v("optional_byte", self.optionalByte_);
        }
        // Checked only on writing: without the check, a list of 65536 IDs would be written with a
        // 16-bit count of 0.
        if constexpr (std::is_same_v<V, fields::FieldWriter>) {
            detail::CheckListLimit(self.tileIds_.size(), 0xFFFF, "More than 65535 tiles");
        }
        v.List("tileIDs", self.tileIds_, fields::Count<uint16_t>, fields::kRecordLines);
    }

    // Holds a value from 0 to 7.
    BUint<3> unitSizePrecisionBytesMinus1_;
    BBool optionalByteFlag_;
    uint8_t optionalByte_ = 0;
    std::vector<uint16_t> tileIds_;
};

} // namespace cmaf::box::v3c
