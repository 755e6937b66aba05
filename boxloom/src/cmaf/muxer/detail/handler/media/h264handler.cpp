#include <cmaf/common/types.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/handler/media/h264handler.h>
#include <cmaf/muxer/detail/handler/media/h264parametersets.h>
#include <cmaf/muxer/handlerprovider.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

namespace cmaf::muxer {

namespace {

using box::avc::AVC1SampleEntry;
using box::avc::AVCConfigurationBox;
using box::avc::AVCSampleEntry;
using box::isobmff::BoxType;
using box::isobmff::BrandType;
using common::Fourcc;

constexpr const char* kInvalidStream = "Invalid h264 stream";
constexpr uint8_t kSequenceParameterSet = 7;
constexpr uint8_t kPictureParameterSet = 8;
constexpr uint8_t kAccessUnitDelimiter = 9;
constexpr uint8_t kIdrSlice = 5;
constexpr uint8_t kLengthSize = 4;
constexpr std::array<uint8_t, 4> kHighProfiles = {100, 110, 122, 144};

uint8_t TypeOf(uint8_t header)
{
    return header & 0x1F;
}

// Coded slices, types 1 to 5.
bool IsSlice(uint8_t header)
{
    const uint8_t type = TypeOf(header);
    return type >= 1 && type <= 5;
}

constexpr uint32_t kNalUnitHeaderSize = 1;

// Of a slice its NAL unit header stays clear, other units whole.
uint32_t ClearBytes(std::span<const uint8_t> unit)
{
    return IsSlice(unit.front()) ? kNalUnitHeaderSize : static_cast<uint32_t>(unit.size());
}

bool IsParameterSet(uint8_t type)
{
    return type == kSequenceParameterSet || type == kPictureParameterSet;
}

bool IsDelimiter(uint8_t header)
{
    return TypeOf(header) == kAccessUnitDelimiter;
}

// The first unit of the type anywhere in the access unit, or null.
const nal::NALUnit* FindFirst(const std::vector<nal::NALUnit>& units, uint8_t type)
{
    const auto found =
        std::find_if(units.begin(), units.end(), [type](const nal::NALUnit& unit) { return unit.type == type; });
    return found == units.end() ? nullptr : &*found;
}

std::span<const uint8_t> BytesOf(std::tuple<const uint8_t*, uint32_t> unit)
{
    return {std::get<0>(unit), std::get<1>(unit)};
}

bool IsHighProfile(uint8_t profileIdc)
{
    return std::find(kHighProfiles.begin(), kHighProfiles.end(), profileIdc) != kHighProfiles.end();
}

h264::SequenceParameters ParseSequence(std::span<const uint8_t> unit)
{
    return h264::ParseSequenceParameterSet(nal::RemoveEmulationPrevention(unit));
}

h264::PictureParameters ParsePicture(std::span<const uint8_t> unit)
{
    return h264::ParsePictureParameterSet(nal::RemoveEmulationPrevention(unit));
}

// A parameter set that is taken into the track must parse; the slices after
// it are read by it. A sequence parameter set of another picture size than
// the first one's would make the header misstate the samples after it.
// Returns a sequence parameter set's reorder depth.
std::optional<uint8_t> KeepParameterSet(h264::ParameterSets& sets, uint8_t type, std::span<const uint8_t> unit,
                                        const nal::PictureSize& streamPicture)
{
    if (type != kSequenceParameterSet) {
        const h264::PictureParameters parameters = ParsePicture(unit);
        sets.pictures[parameters.id] = parameters;
        return std::nullopt;
    }
    const h264::SequenceParameters parameters = ParseSequence(unit);
    nal::CheckSamePictureSize(streamPicture, parameters.picture);
    sets.sequences[parameters.id] = parameters;
    return parameters.reorderDepth;
}

// The prefix width the box declares when written. A box read from a file
// holds the width itself, one filled here holds 4 as 0 (two bits), which
// taken as it stands would be a width of 0 that never advances.
uint32_t DeclaredLengthSize(const AVCConfigurationBox& config)
{
    return (config.GetLengthSizeMinusOne() + 3u) % 4u + 1u;
}

// The sets as they go in front of a key frame. Sets past the bound our own
// reading keeps are refused, so a record that reading would refuse is never
// written either.
std::array<std::span<const uint8_t>, 2> BoundedParameterSets(std::span<const uint8_t> sequence,
                                                             std::span<const uint8_t> picture)
{
    const std::array sets{sequence, picture};
    nal::CheckParameterSetBytes(sets, BoxType::avcC);
    return sets;
}

std::array<std::span<const uint8_t>, 2> ParameterSetsOf(const AVCConfigurationBox& config)
{
    return BoundedParameterSets(BytesOf(config.GetSequenceParameterSetNALUnit()),
                                BytesOf(config.GetPictureParameterSetNALUnit()));
}

} // namespace

H264Handler::H264Handler(const void* codecData) : VideoHandler(codecData) {}

H264Handler::H264Handler(AVCSampleEntry& entry)
    : VideoHandler(entry),
      sampleEntry_(std::shared_ptr<AVCSampleEntry>(), &entry)
{
    known_.configured = true;
    // Raises for sets past the bound.
    ParameterSetsOf(entry.GetAVCConfigurationBox());
}

H264Handler::~H264Handler() = default;

CodecInfo H264Handler::GetCodec() const
{
    return Codec::H264;
}

void H264Handler::SetupTrack(CMAFHeader& header)
{
    VideoHandler::SetupTrack(header);
    header.GetFileTypeBox().AddCompatibleBrand(static_cast<BrandType>(Fourcc("avc1")));
    header.GetFileTypeBox().AddCompatibleBrand(static_cast<BrandType>(Fourcc("chdf")));
    DescribeTrackPicture(header);
    EnsureSampleEntry();
    AddSampleEntry(header, sampleEntry_);
}

uint32_t H264Handler::ProcessFrame(const uint8_t* data, uint32_t size)
{
    return known_.Learn([&] { return TakeAccessUnit({data, size}); });
}

// All slices of an IDR picture are IDR slices, so the first tells.
PictureAccess H264Handler::GetPictureAccess(const uint8_t* data, uint32_t size) const
{
    const std::optional<uint8_t> slice = nal::FirstUnitHeaderWhere({data, size}, &IsSlice);
    return slice && TypeOf(*slice) == kIdrSlice ? PictureAccess::closedPoint : PictureAccess::none;
}

void H264Handler::ForgetLastFrame()
{
    known_.Forget();
    if (lastUnitChangedSets_) {
        parameterSets_ = std::move(parameterSetsBefore_);
        lastUnitChangedSets_ = false;
    }
}

uint32_t H264Handler::TakeAccessUnit(std::span<const uint8_t> accessUnit)
{
    if (!known_.configured) {
        Configure(accessUnit, nal::SplitAccessUnit(accessUnit, &TypeOf));
    }
    const size_t start = sample_.size();
    // Parameter sets equal to those of 'avcC' are left out of the samples;
    // any other must parse to be carried.
    const AVCConfigurationBox& config = EnsureSampleEntry().GetAVCConfigurationBox();
    // Each sequence parameter set, the record's too, sets the reordering of
    // the pictures after it: a spliced stream may reorder where the first
    // one did not.
    const auto isConfigured = [this, &config](uint8_t type, std::span<const uint8_t> bytes) {
        const bool sequence = type == kSequenceParameterSet;
        const bool configured = std::ranges::equal(
            bytes, BytesOf(sequence ? config.GetSequenceParameterSetNALUnit() : config.GetPictureParameterSetNALUnit()));
        if (configured && sequence) {
            SetReorderDepth(configuredReorderDepth_);
        }
        return configured;
    };
    // The sets this access unit brings count from here on only when it is
    // taken; they are copied only when it brings one.
    std::optional<h264::ParameterSets> changed;
    const auto keep = [this, &changed](uint8_t type, std::span<const uint8_t> bytes) {
        if (!changed) {
            changed = parameterSets_;
        }
        if (const std::optional<uint8_t> depth = KeepParameterSet(*changed, type, bytes, known_.streamPicture)) {
            SetReorderDepth(*depth);
        }
    };
    // Slice headers are measured only where the slice data is encrypted.
    const auto measuredClearBytes = [this, &changed](std::span<const uint8_t> unit) {
        const h264::ParameterSets& sets = changed ? *changed : parameterSets_;
        return IsSlice(unit.front()) ? std::max(kNalUnitHeaderSize, h264::SliceHeaderSize(unit, sets))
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

// The first sequence and picture parameter sets, wherever they lie in the
// access unit, go into 'avcC'; both must parse. The record is filled only
// when both have, so a refused access unit leaves the track unconfigured,
// and made afresh, so nothing of a first access unit the track refused stays
// in it.
void H264Handler::Configure(std::span<const uint8_t> accessUnit, const std::vector<nal::NALUnit>& units)
{
    const nal::NALUnit* sequence = FindFirst(units, kSequenceParameterSet);
    if (sequence == nullptr) {
        throw std::runtime_error(nal::FirstFrameRefusal(kInvalidStream, nal::StreamCodec::h264, accessUnit, units));
    }
    const nal::NALUnit* picture = FindFirst(units, kPictureParameterSet);
    if (picture == nullptr) {
        throw std::runtime_error("SPS exists, but PPS not exists.");
    }
    const std::span<const uint8_t> sequenceBytes = nal::BytesOf(accessUnit, *sequence);
    const std::span<const uint8_t> pictureBytes = nal::BytesOf(accessUnit, *picture);
    // Raises for sets past the bound.
    BoundedParameterSets(sequenceBytes, pictureBytes);
    const h264::SequenceParameters parameters = ParseSequence(sequenceBytes);
    const h264::PictureParameters pictureParameters = ParsePicture(pictureBytes);
    TakePictureSize(parameters.picture.width, parameters.picture.height);
    known_.streamPicture = parameters.picture;
    SetReorderDepth(parameters.reorderDepth);
    configuredReorderDepth_ = GetReorderDepth();
    AVCConfigurationBox config;
    config.SetConfigurationVersion(1);
    config.SetLengthSizeMinusOne(kLengthSize);
    config.SetSequenceParameterSetNALUnit(sequenceBytes.data(), sequence->size);
    config.SetAVCProfileIndication(parameters.profileIdc);
    config.SetProfileCompatibility(parameters.constraintFlags);
    config.SetAVCLevelIndication(parameters.levelIdc);
    config.SetPictureParameterSetNALUnit(pictureBytes.data(), picture->size);
    if (IsHighProfile(parameters.profileIdc)) {
        config.SetChromaFormat(parameters.chromaFormatIdc);
        config.SetBitDepthLumaMinus8(parameters.bitDepthLuma);
        config.SetBitDepthChromaMinus8(parameters.bitDepthChroma);
    }
    AVCSampleEntry& entry = EnsureSampleEntry();
    DescribePicture(entry);
    entry.SetAVCConfigurationBox(config);
    parameterSets_ = {};
    parameterSets_.sequences[parameters.id] = parameters;
    parameterSets_.pictures[pictureParameters.id] = pictureParameters;
    known_.configured = true;
}

void H264Handler::BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool keyFrame)
{
    const uint8_t* input = TakeInput(sampleSize);
    const AVCConfigurationBox& config = EnsureSampleEntry().GetAVCConfigurationBox();
    // Only a key frame carries them, so only a key frame checks their bound.
    const auto parameterSets = keyFrame ? ParameterSetsOf(config) : std::array<std::span<const uint8_t>, 2>{};
    const nal::AnnexBFrame annexB{{input, sampleSize},
                                  DeclaredLengthSize(config),
                                  std::span(parameterSets).first(keyFrame ? parameterSets.size() : 0),
                                  &IsDelimiter,
                                  &ClearBytes,
                                  kInvalidStream};
    const nal::FrameExtent extent = nal::MeasureAnnexBFrame(annexB);
    StartFrame(extent.bytes, extent.ranges);
    nal::AppendAnnexBFrame(annexB, sample_, cryptables_);
    HandOutFrame(frame, frameSize);
}

std::shared_ptr<box::isobmff::SampleEntry> H264Handler::GetSampleEntry()
{
    return sampleEntry_;
}

AVCSampleEntry& H264Handler::EnsureSampleEntry()
{
    if (!sampleEntry_) {
        auto entry = std::make_shared<AVC1SampleEntry>();
        DescribePicture(*entry);
        sampleEntry_ = std::move(entry);
    }
    return *sampleEntry_;
}

MediaHandler* CreateH264HandlerFromCodecData(const void* codecData)
{
    return provider::CreateFromCodecData<H264Handler>(codecData, CodecDataType::CDT_VIDEO_DATA);
}

MediaHandler* CreateH264HandlerFromSampleEntry(box::isobmff::SampleEntry* entry)
{
    return provider::CreateFromSampleEntry<H264Handler, AVCSampleEntry>(
        entry, {BoxType::avc1, BoxType::avc2, BoxType::avc3, BoxType::avc4});
}

void DestroyH264Handler(MediaHandler* handler)
{
    provider::Destroy<H264Handler>(handler);
}

} // namespace cmaf::muxer
