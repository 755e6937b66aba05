#include "av1handler.h"

#include "leb128.h"

#include "obusequenceheader.h"

#include <cmaf/common/types.h>
#include <cmaf/muxer/cmafheader.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace cmaf::muxer {

namespace {

using box::av1::AV1CodecConfigurationBox;
using box::av1::AV1SampleEntry;
using box::isobmff::BrandType;
using common::Fourcc;
using qv::common::io::ByteArrayInputStream;

// obu_type 2 with obu_has_size_field set and obu_size 0.
constexpr std::array<uint8_t, 2> kTemporalDelimiter = {0x12, 0x00};
// 'tkhd' and the sample entry hold the picture size in 16 bits, where a
// width of 65536 would be written as 0.
constexpr uint32_t kMaxPictureDimension = 0xFFFF;

constexpr const char* kNoSizeField = "obu_has_size_field flag must be 1";
constexpr const char* kLowOverheadForm =
    ": frames must be temporal units of low-overhead OBUs, each with its size field, as .obu, IVF and MP4 files "
    "carry them; ffmpeg converts a length-delimited (Annex B) stream without re-encoding: "
    "ffmpeg -f av1 -i annexb.obu -c:v copy -f obu out.obu";

// Takes a LEB128 size from the front of the bytes; nothing when they end
// inside it or the size passes the bytes left after it.
std::optional<uint64_t> TakeSize(std::span<const uint8_t>& bytes)
{
    try {
        ByteArrayInputStream stream(bytes.data(), bytes.size());
        Leb128 size;
        size.Read(stream);
        bytes = bytes.subspan(size.GetByteCount());
        if (size.GetValue() > bytes.size()) {
            return std::nullopt;
        }
        return size.GetValue();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the bytes are a whole run of sized parts, each non-empty and
// accepted by part().
template <class Part>
bool IsSizedParts(std::span<const uint8_t> bytes, Part&& part)
{
    while (!bytes.empty()) {
        const std::optional<uint64_t> size = TakeSize(bytes);
        if (!size || *size == 0 || !part(bytes.first(*size))) {
            return false;
        }
        bytes = bytes.subspan(*size);
    }
    return true;
}

// Whether the unit is a length-delimited (Annex B) temporal unit: its size,
// then frame units, each its size and OBUs behind their lengths, every size
// adding up exactly and every OBU header with its forbidden bit clear.
bool IsLengthDelimited(std::span<const uint8_t> unit)
{
    std::span<const uint8_t> rest = unit;
    const std::optional<uint64_t> size = TakeSize(rest);
    if (!size || *size != rest.size() || rest.empty()) {
        return false;
    }
    const auto isObu = [](std::span<const uint8_t> obu) { return (obu[0] & 0x80) == 0; };
    return IsSizedParts(rest, [&isObu](std::span<const uint8_t> frameUnit) { return IsSizedParts(frameUnit, isObu); });
}

OBUHeader ReadOBUHeader(std::span<const uint8_t> bytes)
{
    ByteArrayInputStream stream(bytes.data(), bytes.size());
    OBUHeader header;
    header.Read(stream);
    return header;
}

// The whole OBU, header included, which must lie within the bytes left.
uint64_t OBULength(const OBUHeader& header, uint64_t left)
{
    if (!header.HasSizeField()) {
        throw std::runtime_error(std::string(kNoSizeField) + kLowOverheadForm);
    }
    if (header.GetPayloadSize() > left - header.GetHeaderSize()) {
        throw std::runtime_error("OBU of " + std::to_string(header.GetPayloadSize()) +
                                 " payload bytes runs past the end of the temporal unit");
    }
    return header.GetHeaderSize() + header.GetPayloadSize();
}

// Calls take(obu) for each OBU of a temporal unit that goes into its sample:
// all but the temporal delimiters, each checked to lie within the unit. No
// OBU is kept, so the walk takes no memory beyond what take keeps.
template <class Take>
void ForEachSampleOBU(std::span<const uint8_t> unit, Take&& take)
{
    for (uint64_t position = 0; position < unit.size();) {
        const std::span<const uint8_t> rest = unit.subspan(position);
        const OBUHeader header = ReadOBUHeader(rest);
        const std::span<const uint8_t> bytes = rest.first(OBULength(header, rest.size()));
        position += bytes.size();
        if (header.GetType() != OBUHeader::kTemporalDelimiter) {
            take(AV1Handler::OBU{header, bytes});
        }
    }
}

// The first bits of a sequence header: seq_profile (3), still_picture,
// reduced_still_picture_header, whose frames are all shown key frames.
bool HasReducedStillPictureHeader(std::span<const uint8_t> payload)
{
    return !payload.empty() && (payload[0] & 0x08) != 0;
}

// The first bits of an uncompressed header without the reduced form:
// show_existing_frame, frame_type (2 bits, 0 for KEY_FRAME), show_frame.
bool IsShownKeyFrame(std::span<const uint8_t> payload)
{
    return !payload.empty() && (payload[0] & 0xF0) == 0x10;
}

// What the unit's OBUs show, up to its first frame header.
PictureAccess AccessOfUnit(std::span<const uint8_t> unit)
{
    std::optional<bool> reducedStillPicture;
    std::optional<bool> shownKeyFrame;
    ForEachSampleOBU(unit, [&](const AV1Handler::OBU& obu) {
        const std::span<const uint8_t> payload = obu.bytes.subspan(obu.header.GetHeaderSize());
        const uint8_t type = obu.header.GetType();
        if (type == OBUHeader::kSequenceHeader && !reducedStillPicture && !shownKeyFrame) {
            reducedStillPicture = HasReducedStillPictureHeader(payload);
        } else if ((type == OBUHeader::kFrameHeader || type == OBUHeader::kFrame) && !shownKeyFrame) {
            shownKeyFrame = reducedStillPicture && (*reducedStillPicture || IsShownKeyFrame(payload));
        }
    });
    return shownKeyFrame.value_or(false) ? PictureAccess::closedPoint : PictureAccess::none;
}

// The largest frame of the stream, which the track's header states.
std::pair<uint32_t, uint32_t> PictureSizeOf(const OBUSequenceHeader& sequence)
{
    const uint32_t width = sequence.maxFrameWidthMinus1 + 1u;
    const uint32_t height = sequence.maxFrameHeightMinus1 + 1u;
    if (width > kMaxPictureDimension || height > kMaxPictureDimension) {
        throw std::runtime_error("Invalid av1 sequence header: picture size " + std::to_string(width) + "x" +
                                 std::to_string(height) + " does not fit the track's 16-bit width and height");
    }
    return {width, height};
}

AV1CodecConfigurationBox ConfigurationOf(const OBUSequenceHeader& sequence, std::span<const uint8_t> obu)
{
    const OperatingPoint& first = sequence.operatingPoints.front();
    const ColorConfig& color = sequence.colorConfig;
    AV1CodecConfigurationBox config;
    config.SetSeqProfile(sequence.seqProfile);
    config.SetSeqLevelIdx0(first.seqLevelIdx);
    config.SetSeqTier0(first.seqTier);
    config.SetHighBitdepth(color.highBitdepth);
    config.SetTwelveBit(color.twelveBit);
    config.SetMonochrome(color.monoChrome);
    config.SetChromaSubsampling(color.subsamplingX, color.subsamplingY);
    config.SetChromaSamplePosition(color.chromaSamplePosition);
    // Marked present even when the stream signals no delay (then 0).
    config.SetInitialPresentationDelay(first.initialDisplayDelayMinus1);
    config.SetConfigOBUs(obu.data(), static_cast<uint32_t>(obu.size()));
    return config;
}

// A refused unit in the length-delimited form, whatever check refused it,
// is refused for its form.
void ExplainLengthDelimited(std::span<const uint8_t> unit)
{
    if (IsLengthDelimited(unit)) {
        throw std::runtime_error(std::string(kNoSizeField) +
                                 ": the frame is a length-delimited (Annex B) temporal unit" + kLowOverheadForm);
    }
}

} // namespace

// A temporal unit shows one frame, in the order the units come: AV1 keeps
// the frames it reorders hidden inside them.
AV1Handler::AV1Handler(const void* codecData) : VideoHandler(codecData)
{
    SetReorderDepth(0);
}

AV1Handler::AV1Handler(AV1SampleEntry& entry)
    : VideoHandler(entry),
      sampleEntry_(std::shared_ptr<AV1SampleEntry>(), &entry),
      configured_(true)
{
}

AV1Handler::~AV1Handler() = default;

CodecInfo AV1Handler::GetCodec() const
{
    return kAV1Codec;
}

void AV1Handler::SetupTrack(CMAFHeader& header)
{
    VideoHandler::SetupTrack(header);
    DescribeTrackPicture(header);
    header.GetFileTypeBox().AddCompatibleBrand(static_cast<BrandType>(Fourcc("av01")));
    EnsureSampleEntry();
    AddSampleEntry(header, sampleEntry_);
}

// The OBUs go into the sample as they are checked; a refused unit takes its
// bytes back out, so it leaves nothing behind in the chunk's bytes, and the
// track is configured only from a unit whose every OBU is sound.
uint32_t AV1Handler::ProcessFrame(const uint8_t* data, uint32_t size)
{
    if (size == 0) {
        QV_THROW(-1, "Frame data is empty: the frame holds no temporal unit; give Frame::SetData the temporal "
                     "unit's bytes, or leave the frame out");
    }
    const size_t start = sample_.size();
    pictureBeforeConfiguring_.reset();
    try {
        std::optional<OBU> first;
        ForEachSampleOBU(std::span<const uint8_t>(data, size), [&](const OBU& obu) {
            if (!first) {
                first = obu;
            }
            sample_.insert(sample_.end(), obu.bytes.begin(), obu.bytes.end());
        });
        if (!configured_ && first) {
            Configure(*first);
        }
    } catch (...) {
        sample_.resize(start);
        ExplainLengthDelimited(std::span<const uint8_t>(data, size));
        throw;
    }
    return static_cast<uint32_t>(sample_.size() - start);
}

// Only the track's first sequence header is taken; later ones stay in their
// samples and are not compared with it.
void AV1Handler::Configure(const OBU& first)
{
    if (first.header.GetType() != OBUHeader::kSequenceHeader) {
        throw std::runtime_error(
            "Invalid av1 stream. av1 stream must be started with TemporalDelim or SequenceHeader OBU types");
    }
    const OBUSequenceHeader sequence =
        ParseSequenceHeader(first.header, first.bytes.subspan(first.header.GetHeaderSize()));
    AV1SampleEntry& entry = EnsureSampleEntry();
    const auto [width, height] = PictureSizeOf(sequence);
    const std::pair<uint32_t, uint32_t> pictureBefore = GetPictureSize();
    TakePictureSize(width, height);
    DescribePicture(entry);
    entry.SetAV1CodecConfigurationBox(ConfigurationOf(sequence, first.bytes));
    configured_ = true;
    pictureBeforeConfiguring_ = pictureBefore;
}

// The entry keeps what the unit wrote into it until the next first unit
// configures the track afresh: no header is made before a unit is taken.
void AV1Handler::ForgetLastFrame()
{
    if (!pictureBeforeConfiguring_) {
        return;
    }
    std::tie(codecData_.width, codecData_.height) = *pictureBeforeConfiguring_;
    pictureBeforeConfiguring_.reset();
    configured_ = false;
}

// Bytes that are no sound temporal unit show nothing; ProcessFrame says
// what is wrong with them.
PictureAccess AV1Handler::GetPictureAccess(const uint8_t* data, uint32_t size) const
{
    try {
        return AccessOfUnit({data, size});
    } catch (const std::exception&) {
        return PictureAccess::none;
    }
}

void AV1Handler::BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool)
{
    const uint8_t* input = TakeInput(sampleSize);
    StartFrame(kTemporalDelimiter.size() + sampleSize, 0);
    sample_.assign(kTemporalDelimiter.begin(), kTemporalDelimiter.end());
    sample_.insert(sample_.end(), input, input + sampleSize);
    HandOutFrame(frame, frameSize);
}

std::shared_ptr<box::isobmff::SampleEntry> AV1Handler::GetSampleEntry()
{
    return sampleEntry_;
}

AV1SampleEntry& AV1Handler::EnsureSampleEntry()
{
    if (!sampleEntry_) {
        auto entry = std::make_shared<AV1SampleEntry>();
        DescribePicture(*entry);
        sampleEntry_ = std::move(entry);
    }
    return *sampleEntry_;
}

} // namespace cmaf::muxer
