/*
 * Reads, sizes, writes and prints an HEVC decoder configuration record. The record is a fixed
 * block of profile, level and format fields handled by the RecordFields visitor, followed by
 * arrays of NAL units grouped by unit type. Unlike the AVC record, every unit of every array is
 * kept, and each one counts to a single ParameterSetTally as it is read. GetContentSize must add
 * up exactly what RecordFields and WriteArrays emit. The add and set methods build the arrays
 * directly for writing.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/hevc/hevcconfigurationbox.h>
#include <cmaf/box/parametersetbound.h>

#include <algorithm>

namespace cmaf::box::hevc {

using qv::common::util::Indent;
using qv::common::util::NewLine;
using qv::common::util::Unindent;

namespace {

constexpr const char* kSizeMessage = "Invalid size of HEVCConfigurationBox";
// The 22 bytes of record fields plus the one-byte array count.
constexpr uint64_t kRecordSize = 23;
// The unit type byte and numNalus.
constexpr uint64_t kArrayHeaderSize = 3;
constexpr uint64_t kLengthFieldSize = 2;
constexpr uint64_t kMaxArrays = 0xFF;
constexpr uint64_t kMaxUnitSize = 0xFFFF;
constexpr uint64_t kMaxUnitsPerArray = 0xFFFF;
// NAL unit types are six bits wide. The mask drops the completeness and reserved bits a caller may
// pass, so 0xA1 becomes 0x21.
constexpr uint8_t kUnitTypeMask = 0x3F;

void WriteUnit(OutputStream& stream, const std::vector<uint8_t>& unit)
{
    if (unit.size() > kMaxUnitSize) {
        QV_THROW(-1, "NAL unit longer than 65535 bytes");
    }
    stream << static_cast<uint16_t>(unit.size());
    if (!unit.empty()) {
        stream.WriteBytes(unit.data(), unit.size());
    }
}

} // namespace

HEVCConfigurationBox::HEVCConfigurationBox() : Box(kType) {}

HEVCConfigurationBox::HEVCConfigurationBox(uint32_t size) : Box(kType, size) {}

HEVCConfigurationBox::HEVCConfigurationBox(HEVCConfigurationBox&& other) noexcept
    : Box(std::move(other)), record_(other.record_), nalUnitArrays_(std::move(other.nalUnitArrays_))
{
    // Only the record fields zeroed in ClearMovedFrom change in the source. Its other record
    // fields keep their values.
    other.ClearMovedFrom();
}

HEVCConfigurationBox& HEVCConfigurationBox::operator=(HEVCConfigurationBox&& other)
{
    Box::operator=(std::move(other));
    // The base is assigned first in every case. A self-move then leaves the record and arrays
    // untouched.
    if (this != &other) {
        record_ = other.record_;
        nalUnitArrays_ = std::move(other.nalUnitArrays_);
        other.ClearMovedFrom();
    }
    return *this;
}

HEVCConfigurationBox::~HEVCConfigurationBox() = default;

void HEVCConfigurationBox::ClearMovedFrom()
{
    record_.configurationVersion = 0;
    record_.generalProfileCompatibilityFlags = 0;
    record_.generalLevelIdc = 0;
    record_.avgFrameRate = 0;
}

void HEVCConfigurationBox::AddNALUnitArray(uint8_t type, const uint8_t* data, uint64_t size)
{
    const auto unitType = static_cast<uint8_t>(type & kUnitTypeMask);
    // Units of the same type join one array. A new type appends an array at the end, so array
    // order follows first use.
    auto array = std::find_if(nalUnitArrays_.begin(), nalUnitArrays_.end(),
                              [unitType](const NALUnitArray& candidate) { return candidate.NAL_unit_type == unitType; });
    if (array == nalUnitArrays_.end()) {
        array = nalUnitArrays_.emplace(nalUnitArrays_.end());
        array->NAL_unit_type = unitType;
    }
    array->nalUnits.emplace_back(data, data + size);
}

void HEVCConfigurationBox::SetNALUnitArrays(const NALUnitArray* arrays, uint64_t count)
{
    // Replaces every array with copies, and a count of 0 clears them.
    nalUnitArrays_.assign(arrays, arrays + count);
}

// Bytes after the last array are skipped with the rest of the box.
InputStream& HEVCConfigurationBox::Read(InputStream& stream)
{
    Box::Read(stream);
    fields::FieldReader reader(stream, *this, kSizeMessage);
    RecordFields(*this, reader);
    ReadArrays(reader);
    reader.Finish();
    return stream;
}

// Counts and lengths are checked against what remains of the box before
// anything is allocated, and the units against their bound as each is read:
// a record of millions of empty units stops at a few thousand.
void HEVCConfigurationBox::ReadArrays(fields::FieldReader& reader)
{
    ParameterSetTally tally(kType);
    uint8_t numOfArrays = 0;
    reader("numOfArrays", numOfArrays);
    // Each array needs at least its 3 header bytes, so 10 arrays with fewer than 30 bytes left
    // fail here.
    reader.CheckEntries(numOfArrays, kArrayHeaderSize);
    for (uint8_t i = 0; i < numOfArrays; ++i) {
        NALUnitArray& info = ReadBudget::Append(nalUnitArrays_);
        BUint<1> reserved1;
        uint16_t numNalus = 0;
        reader("array_completeness", info.array_completeness);
        reader("reserved", reserved1);
        reader("NAL_unit_type", info.NAL_unit_type);
        reader("numNalus", numNalus);
        // Each unit needs at least its 2-byte length field.
        reader.CheckEntries(numNalus, kLengthFieldSize);
        for (uint16_t unit = 0; unit < numNalus; ++unit) {
            std::vector<uint8_t>& nalUnit = ReadBudget::Append(info.nalUnits);
            reader.Bytes("nalUnit", nalUnit, fields::Count<uint16_t>);
            tally.Add(nalUnit.size());
        }
    }
}

uint64_t HEVCConfigurationBox::GetContentSize() const
{
    // One array with units of 30 and 40 bytes gives 23 + 3 + (2+30) + (2+40) = 100.
    uint64_t size = kRecordSize;
    for (const NALUnitArray& array : nalUnitArrays_) {
        size += kArrayHeaderSize;
        for (const std::vector<uint8_t>& unit : array.nalUnits) {
            size += kLengthFieldSize + unit.size();
        }
    }
    return size;
}

OutputStream& HEVCConfigurationBox::Write(OutputStream& stream) const
{
    Box::Write(stream);
    fields::FieldWriter writer(stream);
    RecordFields(*this, writer);
    // The arrays follow the visitor's record fields on the same stream.
    WriteArrays(stream);
    return stream;
}

void HEVCConfigurationBox::WriteArrays(OutputStream& stream) const
{
    // Counts that cannot fit their 1-byte and 2-byte fields throw rather than wrap.
    if (nalUnitArrays_.size() > kMaxArrays) {
        QV_THROW(-1, "More than 255 NAL unit arrays");
    }
    stream << static_cast<uint8_t>(nalUnitArrays_.size());
    for (const NALUnitArray& array : nalUnitArrays_) {
        if (array.nalUnits.size() > kMaxUnitsPerArray) {
            QV_THROW(-1, "More than 65535 NAL units in an array");
        }
        // array_completeness, a zero reserved bit and the unit type fill one byte, in the same
        // order Read takes them.
        stream << array.array_completeness << BUint<1>(0) << array.NAL_unit_type;
        stream << static_cast<uint16_t>(array.nalUnits.size());
        for (const std::vector<uint8_t>& unit : array.nalUnits) {
            WriteUnit(stream, unit);
        }
    }
}

// No header lines of its own: the entry that holds the box prints them.
Logger& HEVCConfigurationBox::Print(Logger& logger) const
{
    const Record& r = record_;
    logger << "configurationVersion: " << r.configurationVersion << NewLine;
    logger << "general_profile_space: " << r.generalProfileSpace << NewLine;
    logger << "general_tier_flag: " << r.generalTierFlag << NewLine;
    logger << "general_profile_idc: " << r.generalProfileIdc << NewLine;
    logger << "general_profile_compatibility_flags: " << r.generalProfileCompatibilityFlags << NewLine;
    logger << "general_constraint_indicator_flags: " << r.generalConstraintIndicatorFlags << NewLine;
    logger << "general_level_idc: " << r.generalLevelIdc << NewLine;
    logger << "min_spatial_segmentation_idc: " << r.minSpatialSegmentationIdc << NewLine;
    logger << "parallelismType: " << r.parallelismType << NewLine;
    logger << "chroma_format_idc: " << r.chromaFormatIdc << NewLine;
    logger << "bit_depth_luma_minus8: " << r.bitDepthLumaMinus8 << NewLine;
    logger << "bit_depth_chroma_minus8: " << r.bitDepthChromaMinus8 << NewLine;
    logger << "avgFrameRate: " << r.avgFrameRate << NewLine;
    // Any nonzero value prints as true.
    logger << "constantFrameRate: " << (r.constantFrameRate > 0 ? "true" : "false") << NewLine;
    logger << "numTemporalLayers: " << r.numTemporalLayers << NewLine;
    logger << "temporalIdNested: " << r.temporalIdNested << NewLine;
    logger << "lengthSizeMinusOne: " << r.lengthSizeMinusOne << NewLine;
    for (uint64_t index = 0; index < nalUnitArrays_.size(); ++index) {
        const NALUnitArray& array = nalUnitArrays_[index];
        logger << "array: " << index << NewLine << Indent;
        logger << "array_completeness: " << array.array_completeness << NewLine;
        logger << "NAL_unit_type: " << array.NAL_unit_type << NewLine;
        for (const std::vector<uint8_t>& unit : array.nalUnits) {
            // Only the size of each unit is printed, not its bytes.
            logger << "nalUnit size: " << uint64_t{unit.size()} << NewLine;
        }
        logger << Unindent;
    }
    return logger;
}

} // namespace cmaf::box::hevc
