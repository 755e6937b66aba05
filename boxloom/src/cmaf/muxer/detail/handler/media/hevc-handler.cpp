#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/cmafheader.h>
#include <cmaf/muxer/detail/handler/media/handlerprovider.h>
#include <cmaf/muxer/detail/handler/media/hevchandler.h>
#include <cmaf/muxer/detail/handler/media/hevcparametersets.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>

#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace cmaf::muxer {

namespace {

using box::hevc::HEVCConfigurationBox;
using box::hevc::HEVCSampleEntry;
using box::hevc::HVC1SampleEntry;
using box::hevc::NALUnitArray;
using box::isobmff::BoxType;
using box::isobmff::BrandType;
using common::Fourcc;

constexpr const char* kInvalidStream = "Invalid hevc stream";
constexpr uint8_t kVideoParameterSet = 32;
constexpr uint8_t kSequenceParameterSet = 33;
constexpr uint8_t kPictureParameterSet = 34;
constexpr uint8_t kPrefixSei = 39;
constexpr uint8_t kSuffixSei = 40;
constexpr size_t kMinimumLeadingUnits = 3;
// The samples carry 4-byte length prefixes.
constexpr uint8_t kLengthSizeMinusOne = 3;

uint8_t TypeOf(uint8_t header)
{
    return (header >> 1) & 0x3F;
}

// Coded slice segments, types below 32.
bool IsSlice(uint8_t header)
{
    return (header & 0x40) == 0;
}

bool IsParameterSetOrSei(uint8_t type)
{
    return type == kVideoParameterSet || type == kSequenceParameterSet || type == kPictureParameterSet ||
           type == kPrefixSei || type == kSuffixSei;
}

// The units before the first slice or other unit; 0 when there is none.
size_t CountLeadingParameterSets(const std::vector<nal::NALUnit>& units)
{
    for (size_t index = 0; index < units.size(); ++index) {
        if (!IsParameterSetOrSei(units[index].type)) {
            return index;
        }
    }
    return 0;
}

void ParseParameterSet(uint8_t type, std::span<const uint8_t> unit, HEVCConfigurationBox& config)
{
    switch (type) {
    case kVideoParameterSet:
        hevc::ParseVideoParameterSet(nal::RemoveEmulationPrevention(unit), config);
        break;
    case kSequenceParameterSet:
        hevc::ParseSequenceParameterSet(nal::RemoveEmulationPrevention(unit), config);
        break;
    case kPictureParameterSet:
        hevc::ParsePictureParameterSet(nal::RemoveEmulationPrevention(unit), config);
        break;
    default:
        break;
    }
}

} // namespace

HEVCHandler::HEVCHandler(const void* codecData) : VideoHandler(codecData) {}

HEVCHandler::HEVCHandler(HEVCSampleEntry& entry)
    : VideoHandler(entry),
      sampleEntry_(std::shared_ptr<HEVCSampleEntry>(), &entry),
      configured_(true)
{
}

HEVCHandler::~HEVCHandler() = default;

CodecInfo HEVCHandler::GetCodec() const
{
    return Codec::HEVC;
}

void HEVCHandler::SetupTrack(CMAFHeader& header)
{
    VideoHandler::SetupTrack(header);
    header.GetFileTypeBox().AddCompatibleBrand(static_cast<BrandType>(Fourcc("avc3")));
    EnsureSampleEntry();
    AddSampleEntry(header, sampleEntry_);
}

uint32_t HEVCHandler::ProcessFrame(const uint8_t* data, uint32_t size)
{
    const std::span<const uint8_t> accessUnit(data, size);
    const std::vector<nal::NALUnit> units = nal::SplitAccessUnit(accessUnit, &TypeOf);
    const size_t parameterSets = CountLeadingParameterSets(units);
    if (!configured_) {
        if (parameterSets < kMinimumLeadingUnits) {
            throw std::runtime_error(kInvalidStream);
        }
        Configure(accessUnit, std::span(units).first(parameterSets));
    }
    const size_t start = sample_.size();
    const uint32_t sampleSize = nal::AppendLengthPrefixed(sample_, cryptables_, accessUnit,
                                                          std::span(units).subspan(parameterSets), &IsSlice,
                                                          kInvalidStream);
    cryptableBase_ = sample_.data() + start;
    return sampleSize;
}

// The record is filled in a copy and taken over only when every unit has
// been parsed, so a unit that fails leaves no arrays behind to be repeated
// by the next access unit.
void HEVCHandler::Configure(std::span<const uint8_t> accessUnit, std::span<const nal::NALUnit> parameterSets)
{
    HEVCSampleEntry& entry = EnsureSampleEntry();
    HEVCConfigurationBox config = entry.GetHEVCConfigurationBox();
    config.SetLengthSizeMinusOne(kLengthSizeMinusOne);
    for (const nal::NALUnit& unit : parameterSets) {
        const std::span<const uint8_t> bytes = accessUnit.subspan(unit.offset, unit.size);
        ParseParameterSet(unit.type, bytes, config);
        config.AddNALUnitArray(unit.type, bytes.data(), bytes.size());
    }
    entry.SetHEVCConfigurationBox(config);
    configured_ = true;
}

void HEVCHandler::BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool keyFrame)
{
    const uint8_t* input = TakeInput(sampleSize);
    const HEVCConfigurationBox& config = EnsureSampleEntry().GetHEVCConfigurationBox();
    sample_.clear();
    cryptables_.clear();
    if (keyFrame) {
        for (const NALUnitArray& array : config.GetNALUnitArrays()) {
            if (!array.nalUnit.empty()) {
                nal::AppendWithStartCode(sample_, array.nalUnit);
            }
        }
    }
    nal::AppendAnnexB(sample_, cryptables_, {input, sampleSize}, config.GetLengthSizeMinusOne() + 1u, &IsSlice,
                      kInvalidStream);
    HandOutFrame(frame, frameSize);
}

std::shared_ptr<box::isobmff::SampleEntry> HEVCHandler::GetSampleEntry()
{
    return sampleEntry_;
}

HEVCSampleEntry& HEVCHandler::EnsureSampleEntry()
{
    if (!sampleEntry_) {
        auto entry = std::make_shared<HVC1SampleEntry>();
        DescribePicture(*entry);
        sampleEntry_ = std::move(entry);
    }
    return *sampleEntry_;
}

MediaHandler* CreateHEVCHandlerFromCodecData(const void* codecData)
{
    return provider::CreateFromCodecData<HEVCHandler>(codecData, CodecDataType::CDT_VIDEO_DATA);
}

MediaHandler* CreateHEVCHandlerFromSampleEntry(box::isobmff::SampleEntry* entry)
{
    return provider::CreateFromSampleEntry<HEVCHandler, HEVCSampleEntry>(entry, {BoxType::hvc1, BoxType::hev1});
}

void DestroyHEVCHandler(MediaHandler* handler)
{
    provider::Destroy<HEVCHandler>(handler);
}

} // namespace cmaf::muxer
