#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/cmafheader.h>
#include <cmaf/muxer/detail/handler/media/hevchandler.h>
#include <cmaf/muxer/detail/handler/media/hevcparametersets.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>

#include <algorithm>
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

// The integer part of an entry's 16.16 resolution. The getter's float
// rounds the largest fixed values up to 65536, which no uint16_t holds.
uint16_t ResolutionInteger(float resolution)
{
    return static_cast<uint16_t>(std::min(resolution, 65535.0f));
}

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
    : sampleEntry_(std::shared_ptr<HEVCSampleEntry>(), &entry),
      configured_(true)
{
    codecData_.dataType = CodecDataType::CDT_VIDEO_DATA;
    codecData_.horizontalResolution = ResolutionInteger(entry.GetHorizResolution());
    codecData_.verticalResolution = ResolutionInteger(entry.GetVertResolution());
    codecData_.width = entry.GetWidth();
    codecData_.height = entry.GetHeight();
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
    header.GetMovieBox()
        .GetTrackBox()
        .GetMediaBox()
        .GetMediaInformationBox()
        .GetSampleTableBox()
        .GetSampleDescriptionBox()
        .GetEntries()
        .push_back(sampleEntry_);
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
    frame = sample_.data();
    frameSize = static_cast<uint32_t>(sample_.size());
    cryptableBase_ = sample_.data();
}

std::shared_ptr<box::isobmff::SampleEntry> HEVCHandler::GetSampleEntry()
{
    return sampleEntry_;
}

HEVCSampleEntry& HEVCHandler::EnsureSampleEntry()
{
    if (!sampleEntry_) {
        auto entry = std::make_shared<HVC1SampleEntry>();
        entry->SetWidth(static_cast<uint16_t>(codecData_.width));
        entry->SetHeight(static_cast<uint16_t>(codecData_.height));
        entry->SetHorizResolution(static_cast<float>(codecData_.horizontalResolution));
        entry->SetVertResolution(static_cast<float>(codecData_.verticalResolution));
        entry->SetDataReferenceIndex(0);
        sampleEntry_ = std::move(entry);
    }
    return *sampleEntry_;
}

MediaHandler* CreateHEVCHandlerFromCodecData(const void* codecData)
{
    if (codecData == nullptr || static_cast<const CodecData*>(codecData)->dataType != CodecDataType::CDT_VIDEO_DATA) {
        return nullptr;
    }
    return std::make_unique<HEVCHandler>(codecData).release();
}

MediaHandler* CreateHEVCHandlerFromSampleEntry(box::isobmff::SampleEntry* entry)
{
    auto* hevcEntry = dynamic_cast<HEVCSampleEntry*>(entry);
    if (hevcEntry == nullptr) {
        return nullptr;
    }
    switch (hevcEntry->GetType()) {
    case BoxType::hvc1:
    case BoxType::hev1:
        return std::make_unique<HEVCHandler>(*hevcEntry).release();
    default:
        return nullptr;
    }
}

void DestroyHEVCHandler(MediaHandler* handler)
{
    std::unique_ptr<HEVCHandler> own(dynamic_cast<HEVCHandler*>(handler));
    if (own) {
        own->Reset();
    }
}

} // namespace cmaf::muxer
