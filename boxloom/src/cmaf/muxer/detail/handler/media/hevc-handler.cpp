/*
 * Muxes an HEVC stream into CMAF samples through HEVCHandler. Unless the handler wraps an existing
 * sample entry, the first access unit is split into NAL units, and its video, sequence and picture
 * parameter sets are parsed into the 'hvcC' record of an hvc1 sample entry, which also supplies
 * the picture size. ProcessFrame then appends each access unit's units to the pending sample,
 * leaving out sets the record already holds. BuildFrame turns a sample back into start-coded
 * units, placing the record's sets ahead of key frames.
 */
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/cmafheader.h>
#include <cmaf/muxer/detail/handler/media/handlerprovider.h>
#include <cmaf/muxer/detail/handler/media/hevchandler.h>
#include <cmaf/muxer/detail/handler/media/hevcparametersets.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace cmaf::muxer {

namespace {

using box::hevc::HEVCConfigurationBox;
using box::hevc::HEVCSampleEntry;
using box::hevc::HVC1SampleEntry;
using box::hevc::NALUnitArray;
using box::isobmff::BoxType;

constexpr const char* kInvalidStream = "Invalid hevc stream";
constexpr uint8_t kVideoParameterSet = 32;
constexpr uint8_t kSequenceParameterSet = 33;
constexpr uint8_t kPictureParameterSet = 34;
constexpr std::array<uint8_t, 3> kParameterSetTypes = {kVideoParameterSet, kSequenceParameterSet,
                                                       kPictureParameterSet};
// The samples carry 4-byte length prefixes.
constexpr uint8_t kLengthSizeMinusOne = 3;

uint8_t TypeOf(uint8_t header)
{
    // The type takes bits 1 to 6 of the first header byte: 0x40 gives 32, a video set, and 0x42
    // gives 33.
    return (header >> 1) & 0x3F;
}

// Coded slice segments, types below 32.
bool IsSlice(uint8_t header)
{
    // Bit 0x40 is the top bit of the type, worth 32, so when it is clear the type is below 32.
    return (header & 0x40) == 0;
}

bool IsParameterSet(uint8_t type)
{
    return std::find(kParameterSetTypes.begin(), kParameterSetTypes.end(), type) != kParameterSetTypes.end();
}

// Whether the record holds the unit in the array of its type.
bool IsConfigured(const HEVCConfigurationBox& config, uint8_t type, std::span<const uint8_t> unit)
{
    for (const NALUnitArray& array : config.GetNALUnitArrays()) {
        if (array.NAL_unit_type != type) {
            continue;
        }
        for (const std::vector<uint8_t>& configured : array.nalUnits) {
            // Only a byte-for-byte match counts, so a set of the same type with new content stays
            // in the sample.
            if (std::ranges::equal(configured, unit)) {
                return true;
            }
        }
    }
    return false;
}

// Fills the record's fields from the unit; a sequence parameter set also
// gives the picture size.
std::optional<nal::PictureSize> ParseParameterSet(uint8_t type, std::span<const uint8_t> unit,
                                                  HEVCConfigurationBox& config)
{
    switch (type) {
    case kVideoParameterSet:
        // Parsing sees the unit without emulation prevention bytes, while Configure stores the raw
        // bytes in the record.
        hevc::ParseVideoParameterSet(nal::RemoveEmulationPrevention(unit), config);
        break;
    case kSequenceParameterSet:
        return hevc::ParseSequenceParameterSet(nal::RemoveEmulationPrevention(unit), config);
    case kPictureParameterSet:
        hevc::ParsePictureParameterSet(nal::RemoveEmulationPrevention(unit), config);
        break;
    default:
        break;
    }
    return std::nullopt;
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
    DescribeTrackPicture(header);
    EnsureSampleEntry();
    AddSampleEntry(header, sampleEntry_);
}

uint32_t HEVCHandler::ProcessFrame(const uint8_t* data, uint32_t size)
{
    const std::span<const uint8_t> accessUnit(data, size);
    if (!configured_) {
        // Configure runs only on the first access unit; if it throws, configured_ stays false and
        // the next access unit is tried again.
        Configure(accessUnit, nal::SplitAccessUnit(accessUnit, &TypeOf));
    }
    const size_t start = sample_.size();
    // Parameter sets held by 'hvcC' are left out of the samples.
    const HEVCConfigurationBox& config = EnsureSampleEntry().GetHEVCConfigurationBox();
    const auto isConfigured = [&config](uint8_t type, std::span<const uint8_t> bytes) {
        return IsConfigured(config, type, bytes);
    };
    const uint32_t sampleSize =
        nal::AppendSampleUnits(sample_, cryptables_, accessUnit, &TypeOf, &IsParameterSet, parameterSetsInBand_,
                               isConfigured, [](uint8_t, std::span<const uint8_t>) {}, &IsSlice, kInvalidStream);
    // Set after appending, since appending can reallocate sample_ and move its data.
    cryptableBase_ = sample_.data() + start;
    return sampleSize;
}

// The video, sequence and picture parameter sets of the access unit,
// wherever they lie in it, go into the arrays of their types, video first;
// SEI and every other unit stay in the sample. The record is filled in a
// copy and taken over only when every unit has been parsed, so a unit that
// fails leaves no arrays behind to be repeated by the next access unit.
void HEVCHandler::Configure(std::span<const uint8_t> accessUnit, const std::vector<nal::NALUnit>& units)
{
    HEVCSampleEntry& entry = EnsureSampleEntry();
    HEVCConfigurationBox config = entry.GetHEVCConfigurationBox();
    config.SetLengthSizeMinusOne(kLengthSizeMinusOne);
    std::optional<nal::PictureSize> picture;
    for (const uint8_t type : kParameterSetTypes) {
        bool found = false;
        for (const nal::NALUnit& unit : units) {
            if (unit.type != type) {
                continue;
            }
            const std::span<const uint8_t> bytes = nal::BytesOf(accessUnit, unit);
            const std::optional<nal::PictureSize> size = ParseParameterSet(type, bytes, config);
            // The first sequence set keeps the picture size; later ones add to the array only.
            picture = picture ? picture : size;
            config.AddNALUnitArray(type, bytes.data(), bytes.size());
            found = true;
        }
        if (!found) {
            // Every type must be present in the first access unit; otherwise nothing is taken
            // over.
            throw std::runtime_error(std::string(kInvalidStream) + nal::kFirstFrameAdvice);
        }
    }
    // A sequence set was found above, so picture holds a size here.
    TakePictureSize(picture->width, picture->height);
    DescribePicture(entry);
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
        // Key frames get every configured set with a start code, in array order, ahead of their
        // own units.
        for (const NALUnitArray& array : config.GetNALUnitArrays()) {
            for (const std::vector<uint8_t>& unit : array.nalUnits) {
                if (!unit.empty()) {
                    nal::AppendWithStartCode(sample_, unit);
                }
            }
        }
    }
    // Length prefixes are read with the record's size, 3 + 1 = 4 bytes for records built by
    // Configure.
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
    // Created on first use, so SetupTrack and ProcessFrame can each be the first to need it.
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
