/*
 * Turns H.264 Annex B access units into length-prefixed samples and back. ProcessFrame splits an
 * access unit into NAL units, fills the avcC record from its leading sequence and picture
 * parameter sets while the handler is unconfigured, and appends the units after those sets to
 * sample_. BuildFrame goes the other way: it reads the sample's prefixes at the width the record
 * declares and puts the record's sets, with start codes, in front of key frames. A handler made
 * from a sample entry starts configured.
 */
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/cmafheader.h>
#include <cmaf/muxer/detail/handler/media/h264handler.h>
#include <cmaf/muxer/detail/handler/media/handlerprovider.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>

#include <memory>
#include <span>
#include <stdexcept>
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
constexpr uint8_t kLengthSize = 4;
// profile_idc, the constraint flags and level_idc follow the one-byte header.
constexpr uint32_t kProfileBytesEnd = 4;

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

// 2 when the access unit begins with a sequence and a picture parameter set,
// 0 when it begins with anything else.
size_t CountLeadingParameterSets(const std::vector<nal::NALUnit>& units)
{
    if (units.front().type != kSequenceParameterSet) {
        return 0;
    }
    // An SPS must be followed directly by a PPS; a PPS that appears later in the unit does not
    // count.
    if (units.size() < 2 || units[1].type != kPictureParameterSet) {
        throw std::runtime_error("SPS exists, but PPS not exists.");
    }
    return 2;
}

// The prefix width the box declares when written. A box read from a file
// holds the width itself, one filled here holds 4 as 0 (two bits), which
// taken as it stands would be a width of 0 that never advances.
uint32_t DeclaredLengthSize(const AVCConfigurationBox& config)
{
    // Example: a stored 4 gives (4 + 3) % 4 + 1 = 4, a stored 0 gives (0 + 3) % 4 + 1 = 4, and 1
    // to 3 map to themselves.
    return (config.GetLengthSizeMinusOne() + 3u) % 4u + 1u;
}

void AppendParameterSet(std::vector<uint8_t>& frame, std::tuple<const uint8_t*, uint32_t> unit)
{
    const auto [data, size] = unit;
    if (size != 0) {
        nal::AppendWithStartCode(frame, {data, size});
    }
}

} // namespace

H264Handler::H264Handler(const void* codecData) : VideoHandler(codecData) {}

// The aliasing shared_ptr owns nothing, so the entry must outlive the handler; the entry's own
// avcC is used, so no parameter sets are needed from the stream.
H264Handler::H264Handler(AVCSampleEntry& entry)
    : VideoHandler(entry),
      sampleEntry_(std::shared_ptr<AVCSampleEntry>(), &entry),
      configured_(true)
{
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
    box::isobmff::TrackBox& track = header.GetMovieBox().GetTrackBox();
    track.GetTrackHeaderBox().SetWidth(codecData_.width);
    track.GetTrackHeaderBox().SetHeight(codecData_.height);
    EnsureSampleEntry();
    AddSampleEntry(header, sampleEntry_);
}

uint32_t H264Handler::ProcessFrame(const uint8_t* data, uint32_t size)
{
    const std::span<const uint8_t> accessUnit(data, size);
    const std::vector<nal::NALUnit> units = nal::SplitAccessUnit(accessUnit, &TypeOf);
    const size_t parameterSets = CountLeadingParameterSets(units);
    // Only an unconfigured handler requires leading sets, but on every access unit the leading
    // sets are left out of the sample.
    if (!configured_) {
        if (parameterSets < 2) {
            throw std::runtime_error(kInvalidStream);
        }
        Configure(accessUnit, units[0], units[1]);
    }
    // The data pointer is taken after the append, which may reallocate sample_; start places
    // cryptableBase_ at this frame's first byte.
    const size_t start = sample_.size();
    const uint32_t sampleSize = nal::AppendLengthPrefixed(sample_, cryptables_, accessUnit,
                                                          std::span(units).subspan(parameterSets), &IsSlice,
                                                          kInvalidStream);
    cryptableBase_ = sample_.data() + start;
    return sampleSize;
}

// The profile bytes are read from the sequence parameter set, so one too
// short to hold them is refused rather than read past.
void H264Handler::Configure(std::span<const uint8_t> accessUnit, const nal::NALUnit& sequence,
                            const nal::NALUnit& picture)
{
    if (sequence.size < kProfileBytesEnd) {
        throw std::runtime_error(kInvalidStream);
    }
    const std::span<const uint8_t> sequenceBytes = accessUnit.subspan(sequence.offset, sequence.size);
    const std::span<const uint8_t> pictureBytes = accessUnit.subspan(picture.offset, picture.size);
    AVCConfigurationBox& config = EnsureSampleEntry().GetAVCConfigurationBox();
    config.SetConfigurationVersion(1);
    // kLengthSize goes into a two-bit field and is stored as 0; DeclaredLengthSize reads it back
    // as 4.
    config.SetLengthSizeMinusOne(kLengthSize);
    config.SetSequenceParameterSetNALUnit(sequenceBytes.data(), sequence.size);
    // Bytes 1 to 3 of the sequence set are profile_idc, the constraint flags and level_idc,
    // following the NAL unit header at byte 0.
    config.SetAVCProfileIndication(sequenceBytes[1]);
    config.SetProfileCompatibility(sequenceBytes[2]);
    config.SetAVCLevelIndication(sequenceBytes[3]);
    config.SetPictureParameterSetNALUnit(pictureBytes.data(), picture.size);
    // Set last; the only refusal in this method comes before anything is written to the record.
    configured_ = true;
}

void H264Handler::BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool keyFrame)
{
    const uint8_t* input = TakeInput(sampleSize);
    const AVCConfigurationBox& config = EnsureSampleEntry().GetAVCConfigurationBox();
    // Unlike ProcessFrame, which appends, each built frame starts from an empty sample and an
    // empty range list.
    sample_.clear();
    cryptables_.clear();
    // Key frames get the record's SPS and PPS in front, each with a start code, so a decoder
    // starting there has the sets it needs.
    if (keyFrame) {
        AppendParameterSet(sample_, config.GetSequenceParameterSetNALUnit());
        AppendParameterSet(sample_, config.GetPictureParameterSetNALUnit());
    }
    // The input's length prefixes are read at the record's declared width, and IsSlice is passed
    // to tell slice units from the others.
    nal::AppendAnnexB(sample_, cryptables_, {input, sampleSize}, DeclaredLengthSize(config), &IsSlice,
                      kInvalidStream);
    HandOutFrame(frame, frameSize);
}

std::shared_ptr<box::isobmff::SampleEntry> H264Handler::GetSampleEntry()
{
    return sampleEntry_;
}

AVCSampleEntry& H264Handler::EnsureSampleEntry()
{
    // The entry is made on first use and described by DescribePicture; a handler made from a
    // sample entry already has one.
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
