#include <cmaf/box/fields.h>
#include <cmaf/box/hevc/hevcconfigurationbox.h>

namespace cmaf::box::hevc {

using qv::common::util::Indent;
using qv::common::util::NewLine;
using qv::common::util::Unindent;

namespace {

constexpr const char* kSizeMessage = "Invalid size of HEVCConfigurationBox";
constexpr uint64_t kRecordSize = 23;
constexpr uint64_t kArrayHeaderSize = 5;
constexpr uint64_t kMinArraySize = 3;
constexpr uint64_t kLengthFieldSize = 2;
constexpr uint64_t kMaxArrays = 0xFF;
constexpr uint64_t kMaxUnitSize = 0xFFFF;

} // namespace

HEVCConfigurationBox::HEVCConfigurationBox() : Box(kType) {}

HEVCConfigurationBox::HEVCConfigurationBox(uint32_t size) : Box(kType, size) {}

HEVCConfigurationBox::HEVCConfigurationBox(HEVCConfigurationBox&& other) noexcept
    : Box(std::move(other)), record_(other.record_), nalUnitArrays_(std::move(other.nalUnitArrays_))
{
    other.ClearMovedFrom();
}

HEVCConfigurationBox& HEVCConfigurationBox::operator=(HEVCConfigurationBox&& other)
{
    Box::operator=(std::move(other));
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
    NALUnitArray& array = nalUnitArrays_.emplace_back();
    array.NAL_unit_type = type;
    array.nalUnit.assign(data, data + size);
}

void HEVCConfigurationBox::SetNALUnitArrays(const NALUnitArray* arrays, uint64_t count)
{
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

// Each array keeps its first NAL unit; counts and lengths are checked
// against what remains of the box before anything is allocated.
void HEVCConfigurationBox::ReadArrays(fields::FieldReader& reader)
{
    uint8_t numOfArrays = 0;
    reader("numOfArrays", numOfArrays);
    reader.CheckEntries(numOfArrays, kMinArraySize);
    for (uint8_t i = 0; i < numOfArrays; ++i) {
        NALUnitArray info;
        BUint<1> reserved1;
        uint16_t numNalus = 0;
        reader("array_completeness", info.array_completeness);
        reader("reserved", reserved1);
        reader("NAL_unit_type", info.NAL_unit_type);
        reader("numNalus", numNalus);
        reader.CheckEntries(numNalus, kLengthFieldSize);
        for (uint16_t unit = 0; unit < numNalus; ++unit) {
            std::vector<uint8_t> bytes;
            reader.Bytes("nalUnit", bytes, fields::Count<uint16_t>);
            if (unit == 0) {
                info.nalUnit = std::move(bytes);
            }
        }
        nalUnitArrays_.push_back(std::move(info));
    }
}

uint64_t HEVCConfigurationBox::GetContentSize() const
{
    uint64_t size = kRecordSize;
    for (const NALUnitArray& array : nalUnitArrays_) {
        size += kArrayHeaderSize + array.nalUnit.size();
    }
    return size;
}

OutputStream& HEVCConfigurationBox::Write(OutputStream& stream) const
{
    Box::Write(stream);
    fields::FieldWriter writer(stream);
    RecordFields(*this, writer);
    WriteArrays(stream);
    return stream;
}

void HEVCConfigurationBox::WriteArrays(OutputStream& stream) const
{
    if (nalUnitArrays_.size() > kMaxArrays) {
        QV_THROW(-1, "More than 255 NAL unit arrays");
    }
    stream << static_cast<uint8_t>(nalUnitArrays_.size());
    for (const NALUnitArray& array : nalUnitArrays_) {
        if (array.nalUnit.size() > kMaxUnitSize) {
            QV_THROW(-1, "NAL unit longer than 65535 bytes");
        }
        stream << array.array_completeness << BUint<1>(0) << array.NAL_unit_type;
        stream << uint16_t{1} << static_cast<uint16_t>(array.nalUnit.size());
        if (!array.nalUnit.empty()) {
            stream.WriteBytes(array.nalUnit.data(), array.nalUnit.size());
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
    logger << "constantFrameRate: " << (r.constantFrameRate > 0 ? "true" : "false") << NewLine;
    logger << "numTemporalLayers: " << r.numTemporalLayers << NewLine;
    logger << "temporalIdNested: " << r.temporalIdNested << NewLine;
    logger << "lengthSizeMinusOne: " << r.lengthSizeMinusOne << NewLine;
    for (uint64_t index = 0; index < nalUnitArrays_.size(); ++index) {
        const NALUnitArray& array = nalUnitArrays_[index];
        logger << "array: " << index << NewLine << Indent;
        logger << "array_completeness: " << array.array_completeness << NewLine;
        logger << "NAL_unit_type: " << array.NAL_unit_type << NewLine;
        logger << "nalUnit size: " << uint64_t{array.nalUnit.size()} << NewLine << Unindent;
    }
    return logger;
}

} // namespace cmaf::box::hevc
