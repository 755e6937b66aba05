#include <cmaf/common/types.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/handlerprovider.h>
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
#include <utility>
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
constexpr uint8_t kAccessUnitDelimiter = 35;
constexpr uint8_t kFirstDecodableLeading = 6; // RADL_N, RADL_R
constexpr uint8_t kFirstSkippedLeading = 8; // RASL_N, RASL_R
constexpr uint8_t kBrokenLinkWithLeading = 16; // BLA_W_LP
constexpr uint8_t kBrokenLinkWithDecodable = 17; // BLA_W_RADL
constexpr uint8_t kCleanRandomAccess = 21; // CRA
constexpr uint8_t kLastRandomAccessPicture = 23;
constexpr std::array<uint8_t, 3> kParameterSetTypes = {kVideoParameterSet, kSequenceParameterSet,
                                                       kPictureParameterSet};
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

constexpr uint32_t kNalUnitHeaderSize = 2;

// Of a slice the two bytes of its NAL unit header stay clear, other units
// whole.
uint32_t ClearBytes(std::span<const uint8_t> unit)
{
    return IsSlice(unit.front()) ? kNalUnitHeaderSize : static_cast<uint32_t>(unit.size());
}

// Intra random access point pictures (types 16 to 23, two of them
// reserved) may be followed by skipped leading pictures unless their type
// rules them out; a reserved one is taken as open.
PictureAccess AccessOfPicture(uint8_t type)
{
    if (type >= kBrokenLinkWithDecodable && type < kCleanRandomAccess) {
        return PictureAccess::closedPoint;
    }
    if (type >= kBrokenLinkWithLeading && type <= kLastRandomAccessPicture) {
        return PictureAccess::openPoint;
    }
    if (type >= kFirstDecodableLeading && type < kFirstSkippedLeading) {
        return PictureAccess::decodableLeading;
    }
    if (type >= kFirstSkippedLeading && type < kFirstSkippedLeading + 2) {
        return PictureAccess::skippedLeading;
    }
    return PictureAccess::none;
}

bool IsParameterSet(uint8_t type)
{
    return std::find(kParameterSetTypes.begin(), kParameterSetTypes.end(), type) != kParameterSetTypes.end();
}

bool IsDelimiter(uint8_t header)
{
    return TypeOf(header) == kAccessUnitDelimiter;
}

// Every unit of the record's arrays, in order. Units past the bound our own
// reading keeps are refused, so a record that reading would refuse is never
// written either.
std::vector<std::span<const uint8_t>> ParameterSetsOf(const HEVCConfigurationBox& config)
{
    std::vector<std::span<const uint8_t>> units;
    for (const NALUnitArray& array : config.GetNALUnitArrays()) {
        units.insert(units.end(), array.nalUnits.begin(), array.nalUnits.end());
    }
    nal::CheckParameterSetBytes(units, BoxType::hvcC);
    return units;
}

// Whether the record holds the unit in the array of its type.
bool IsConfigured(const HEVCConfigurationBox& config, uint8_t type, std::span<const uint8_t> unit)
{
    for (const NALUnitArray& array : config.GetNALUnitArrays()) {
        if (array.NAL_unit_type != type) {
            continue;
        }
        for (const std::vector<uint8_t>& configured : array.nalUnits) {
            if (std::ranges::equal(configured, unit)) {
                return true;
            }
        }
    }
    return false;
}

// Fills the record's fields from the unit, and keeps what slice headers
// need of it in `sets`; a sequence parameter set also gives the picture size
// and whether pictures are reordered.
std::optional<hevc::SequenceFacts> ParseParameterSet(uint8_t type, std::span<const uint8_t> unit,
                                                     HEVCConfigurationBox& config, hevc::ParameterSets& sets)
{
    switch (type) {
    case kVideoParameterSet:
        hevc::ParseVideoParameterSet(nal::RemoveEmulationPrevention(unit), config);
        break;
    case kSequenceParameterSet: {
        hevc::SequenceFacts facts = hevc::ParseSequenceParameterSet(nal::RemoveEmulationPrevention(unit), config);
        sets.sequences[facts.slices.id] = facts.slices;
        return facts;
    }
    case kPictureParameterSet: {
        const hevc::PictureParameters picture =
            hevc::ParsePictureParameterSet(nal::RemoveEmulationPrevention(unit), config);
        sets.pictures[picture.id] = picture;
        break;
    }
    default:
        break;
    }
    return std::nullopt;
}

} // namespace

HEVCHandler::HEVCHandler(const void* codecData) : VideoHandler(codecData) {}

HEVCHandler::HEVCHandler(HEVCSampleEntry& entry)
    : VideoHandler(entry),
      sampleEntry_(std::shared_ptr<HEVCSampleEntry>(), &entry)
{
    known_.configured = true;
    // Raises for sets past the bound.
    ParameterSetsOf(entry.GetHEVCConfigurationBox());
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
    return known_.Learn([&] { return TakeAccessUnit({data, size}); });
}

// Every slice segment of a picture has the picture's type, so the first
// tells.
PictureAccess HEVCHandler::GetPictureAccess(const uint8_t* data, uint32_t size) const
{
    const std::optional<uint8_t> slice = nal::FirstUnitHeaderWhere({data, size}, &IsSlice);
    return slice ? AccessOfPicture(TypeOf(*slice)) : PictureAccess::none;
}

void HEVCHandler::ForgetLastFrame()
{
    known_.Forget();
    if (lastUnitChangedSets_) {
        parameterSets_ = std::move(parameterSetsBefore_);
        lastUnitChangedSets_ = false;
    }
}

// A sequence parameter set of another picture size than the first one's
// would make the header misstate the samples after it.
uint32_t HEVCHandler::TakeAccessUnit(std::span<const uint8_t> accessUnit)
{
    if (!known_.configured) {
        Configure(accessUnit, nal::SplitAccessUnit(accessUnit, &TypeOf));
    }
    const size_t start = sample_.size();
    // Parameter sets held by 'hvcC' are left out of the samples.
    const HEVCConfigurationBox& config = EnsureSampleEntry().GetHEVCConfigurationBox();
    // Each sequence parameter set, the record's too, sets the reordering of
    // the pictures after it: a spliced stream may reorder where the first
    // one did not.
    const auto isConfigured = [this, &config](uint8_t type, std::span<const uint8_t> bytes) {
        const bool configured = IsConfigured(config, type, bytes);
        if (configured && type == kSequenceParameterSet) {
            SetReorderDepth(configuredReorderDepth_);
        }
        return configured;
    };
    // The sets this access unit brings count from here on only when it is
    // taken; they are copied only when it brings one. A sequence or picture
    // parameter set carried must parse, as the first ones.
    std::optional<hevc::ParameterSets> changed;
    const auto keep = [this, &changed](uint8_t type, std::span<const uint8_t> bytes) {
        if (type == kVideoParameterSet) {
            return;
        }
        if (!changed) {
            changed = parameterSets_;
        }
        HEVCConfigurationBox scratch;
        const std::optional<hevc::SequenceFacts> facts = ParseParameterSet(type, bytes, scratch, *changed);
        if (facts) {
            nal::CheckSamePictureSize(known_.streamPicture, facts->picture);
            SetReorderDepth(facts->reorderDepth);
        }
    };
    // Slice headers are measured only where the slice data is encrypted.
    const auto measuredClearBytes = [this, &changed](std::span<const uint8_t> unit) {
        const hevc::ParameterSets& sets = changed ? *changed : parameterSets_;
        return IsSlice(unit.front()) ? std::max(kNalUnitHeaderSize, hevc::SliceHeaderSize(unit, sets))
                                     : static_cast<uint32_t>(unit.size());
    };
    const nal::ProtectionRule rule =
        protected_ ? nal::ProtectionRule(measuredClearBytes) : nal::ProtectionRule(&ClearBytes);
    const uint32_t sampleSize =
        nal::AppendSampleUnits(sample_, cryptables_, accessUnit, &TypeOf, &IsParameterSet, known_.parameterSetsInBand,
                               isConfigured, keep, rule, kInvalidStream);
    lastUnitChangedSets_ = changed.has_value();
    if (changed) {
        parameterSetsBefore_ = std::exchange(parameterSets_, std::move(*changed));
    }
    cryptableBase_ = sample_.data() + start;
    return sampleSize;
}

// The video, sequence and picture parameter sets of the access unit,
// wherever they lie in it, go into the arrays of their types, video first;
// SEI and every other unit stay in the sample. The record is made afresh and
// taken over only when every unit has been parsed, so neither a unit that
// fails nor a first access unit the track refused leaves arrays behind.
void HEVCHandler::Configure(std::span<const uint8_t> accessUnit, const std::vector<nal::NALUnit>& units)
{
    HEVCConfigurationBox config;
    config.SetLengthSizeMinusOne(kLengthSizeMinusOne);
    std::optional<hevc::SequenceFacts> sequence;
    hevc::ParameterSets sets;
    for (const uint8_t type : kParameterSetTypes) {
        bool found = false;
        for (const nal::NALUnit& unit : units) {
            if (unit.type != type) {
                continue;
            }
            const std::span<const uint8_t> bytes = nal::BytesOf(accessUnit, unit);
            const std::optional<hevc::SequenceFacts> facts = ParseParameterSet(type, bytes, config, sets);
            sequence = sequence ? sequence : facts;
            config.AddNALUnitArray(type, bytes.data(), bytes.size());
            found = true;
        }
        if (!found) {
            throw std::runtime_error(nal::FirstFrameRefusal(kInvalidStream, nal::StreamCodec::hevc, accessUnit, units));
        }
    }
    // Raises for sets past the bound.
    ParameterSetsOf(config);
    TakePictureSize(sequence->picture.width, sequence->picture.height);
    known_.streamPicture = sequence->picture;
    SetReorderDepth(sequence->reorderDepth);
    configuredReorderDepth_ = GetReorderDepth();
    HEVCSampleEntry& entry = EnsureSampleEntry();
    DescribePicture(entry);
    entry.SetHEVCConfigurationBox(config);
    parameterSets_ = std::move(sets);
    known_.configured = true;
}

void HEVCHandler::BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool keyFrame)
{
    const uint8_t* input = TakeInput(sampleSize);
    const HEVCConfigurationBox& config = EnsureSampleEntry().GetHEVCConfigurationBox();
    const std::vector<std::span<const uint8_t>> parameterSets =
        keyFrame ? ParameterSetsOf(config) : std::vector<std::span<const uint8_t>>();
    const nal::AnnexBFrame annexB{{input, sampleSize}, config.GetLengthSizeMinusOne() + 1u,
                                  parameterSets,       &IsDelimiter,
                                  &ClearBytes,         kInvalidStream};
    const nal::FrameExtent extent = nal::MeasureAnnexBFrame(annexB);
    StartFrame(extent.bytes, extent.ranges);
    nal::AppendAnnexBFrame(annexB, sample_, cryptables_);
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
