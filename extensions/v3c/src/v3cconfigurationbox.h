/*
 * Declares the 'v3cC' decoder configuration box, its setup-unit arrays, and the helpers both use.
 * Each type's Fields template states its layout once for every visitor. Checks that only writing
 * needs sit in the FieldWriter branch, because on reading the counts come from fields whose width
 * already bounds them.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <qv/common/types/buint.h>

#include <cstdint>
#include <type_traits>
#include <vector>

namespace cmaf::box::v3c {

using isobmff::BoxType;
using isobmff::InputStream;
using isobmff::Logger;
using isobmff::OutputStream;
using qv::common::types::BBool;
using qv::common::types::BUint;
using ByteVector = std::vector<uint8_t>;

namespace detail {

// A count wider than its field would be written cut to its low bits.
void CheckListLimit(uint64_t count, uint64_t limit, const char* message);

// A list of byte strings, each after a 16-bit length.
template <class Units, class V>
void LengthPrefixedUnits(const char* label, Units& units, uint64_t count, V& v)
{
    // Reads or writes exactly count entries, each a 16-bit length followed by that many bytes;
    // printing shows each entry by index, with no count line.
    v.List(label, units, fields::Exactly(count),
           [](auto& unit, auto& visitor) { visitor.Bytes("length", unit, fields::Count<uint16_t>); },
           fields::ListPrint{.records = fields::ListPrint::kIndexedFieldLines, .count = false});
    if constexpr (std::is_same_v<V, fields::FieldWriter>) {
        for (const auto& unit : units) {
            // This runs only on writing, since the 16-bit prefix already bounds what reading can
            // produce; a longer unit can only come from a caller.
            CheckListLimit(unit.size(), 0xFFFF, "V3C unit longer than 65535 bytes");
        }
    }
}

} // namespace detail

// One array of setup units: the atlas NAL units of one type, entry i
// belonging to the atlas whose ID is i.
struct SetupUnitArray {
    BBool arrayCompleteness;
    BUint<6> nalUnitType;
    std::vector<ByteVector> nalUnits;

    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // One flag bit, one reserved bit and six type bits make one byte.
        v("array_completeness", self.arrayCompleteness);
        v("reserved", fields::Reserved(BUint<1>(0)));
        v("NAL_unit_type", self.nalUnitType);
        if constexpr (std::is_same_v<V, fields::FieldWriter>) {
            detail::CheckListLimit(self.nalUnits.size(), 0xFF, "More than 255 setup units in an array");
        }
        // On writing, this carries the vector's size, already checked to fit in one byte; the unit
        // list is then visited for exactly this many entries.
        uint8_t numNALUnits = static_cast<uint8_t>(self.nalUnits.size());
        v("numNALUnits", numNALUnits);
        detail::LengthPrefixedUnits("setup units", self.nalUnits, numNALUnits, v);
    }
};

// 'v3cC': the V3C decoder configuration record of a bitstream or atlas
// sample entry.
class V3CConfigurationBox : public isobmff::FullBox {
public:
    static constexpr BoxType kType = BoxType::v3cC;

    V3CConfigurationBox();
    explicit V3CConfigurationBox(uint32_t size);
    V3CConfigurationBox(const V3CConfigurationBox&) = default;
    V3CConfigurationBox(V3CConfigurationBox&&) noexcept = default;
    V3CConfigurationBox& operator=(const V3CConfigurationBox&) = default;
    V3CConfigurationBox& operator=(V3CConfigurationBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~V3CConfigurationBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint8_t GetUnitSizePrecisionBytesMinus1() const { return unitSizePrecisionBytesMinus1_; }
    void SetUnitSizePrecisionBytesMinus1(uint8_t value) { unitSizePrecisionBytesMinus1_ = value; }
    const std::vector<ByteVector>& GetV3CParameterSets() const { return parameterSets_; }
    std::vector<ByteVector>& GetV3CParameterSets() { return parameterSets_; }
    void SetV3CParameterSets(std::vector<ByteVector> sets) { parameterSets_ = std::move(sets); }
    const std::vector<SetupUnitArray>& GetSetupUnitArrays() const { return setupUnitArrays_; }
    std::vector<SetupUnitArray>& GetSetupUnitArrays() { return setupUnitArrays_; }
    void SetSetupUnitArrays(std::vector<SetupUnitArray> arrays) { setupUnitArrays_ = std::move(arrays); }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Three precision bits and the five-bit set count fill the first byte.
        v("unit_size_precision_bytes_minus1", self.unitSizePrecisionBytesMinus1_);
        if constexpr (std::is_same_v<V, fields::FieldWriter>) {
            // 31 is the largest count a five-bit field can state; the array count is a one-byte
            // field, so its limit is 255.
            detail::CheckListLimit(self.parameterSets_.size(), 0x1F, "More than 31 V3C parameter sets");
            detail::CheckListLimit(self.setupUnitArrays_.size(), 0xFF, "More than 255 setup unit arrays");
        }
        // After the writer's check, the size fits in five bits; for example, 3 sets give a count
        // of 3. The list visit uses this count, not the vector's size.
        BUint<5> numOfV3CParameterSets(static_cast<uint8_t>(self.parameterSets_.size()));
        v("numOfV3CParameterSets", numOfV3CParameterSets);
        detail::LengthPrefixedUnits("V3C parameter sets", self.parameterSets_, numOfV3CParameterSets, v);
        // The array count is a one-byte field, and each array record is printed by its index.
        v.List("setup unit arrays", self.setupUnitArrays_, fields::Count<uint8_t>, fields::kIndexedRecords);
    }

    BUint<3> unitSizePrecisionBytesMinus1_;
    std::vector<ByteVector> parameterSets_;
    std::vector<SetupUnitArray> setupUnitArrays_;
};

} // namespace cmaf::box::v3c
