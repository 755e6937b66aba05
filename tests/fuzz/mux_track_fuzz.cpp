// Drives a muxing track through the public interface with frames, times,
// cut durations and output failures the input chooses, then checks that
// every output holds exactly what the track accepted, whole chunk by whole
// chunk, at the times the host gave.
//
// Outputs: a recording callback that never fails (what the track made), a
// callback that throws on the calls the input picks, and, as the input
// picks, a track file and a segment directory in a temporary directory,
// whose writes fail with EFBIG for a stretch of frames (RLIMIT_FSIZE, as on
// a full disk).
//
// The host times its frames as encoders and demuxers do: frames decoded
// out of presentation order (B-frames, pyramids, leading pictures), a frame
// rate and timescales that round, times from 0 or far from it, durations
// that are display durations or rounded ones, clocks that jump, and, for
// H.264, parameter sets that state another reordering on the way (a
// splice). It follows the rule for errors from AddFrame: a frame whose
// AddFrame returned or raised OutputFailure was taken; one refused with any
// other error was not, and is added once more.
//
// Checks, any failure aborts:
// - every chunk the recorder gets lists in its run exactly the bytes of its
//   'mdat', and its samples are exactly the frames taken, each once, in
//   order;
// - decode times rise strictly over the whole track, each chunk beginning
//   where the one before it ends; no sample is decoded after its
//   presentation; each sample is presented at its frame's time, rescaled to
//   the media timescale;
// - a refused frame raised a QvException or a std::runtime_error with a
//   message;
// - a Close after a failed Close fails again, one after a Close that
//   succeeded succeeds, and the closed track refuses frames;
// - every chunk the throwing callback gets, and every chunk file of the
//   segment directory, is the recorder's chunk of the same sequence number;
// - the track file demuxes (with our demuxer) to the recorder's chunks in
//   order, leaving out only chunks lost to a failed write.
//
// Input: byte 0: bit 0 the codec (H.264 or AAC raw frames), bit 1 a track
// file, bit 2 a segment directory, bit 3 the throwing callback, bit 4 the
// frames carry their timescale (else the codec data does), bit 5 the track
// is protected, by 'cbcs' with bit 6, else by 'cenc'; bytes 1 to 3:
// chunk, fragment and segment durations (kDurations, low 3 bits); byte 4:
// the callback calls that throw (bit call % 8); bytes 5 to 7: the failing
// stretch: first frame, frame count and file size limit in 64-byte steps
// (0: none); byte 8: decode order (kOrders, bits 0-2), durations given
// (DurationKind, bits 3-4), what a jump does (JumpKind, bits 5-6) and
// whether a jump is a pause instead (bit 7: every frame presented from up to
// three places after the latest one given so far is presented later, by 18
// frames and more as the seed says, or an hour when its top bit is set, or
// near the bound of byte 11, so that B-frames decoded after the pause may be
// presented before it); byte
// 9: frame rate (kFrameRates, bits 0-2) and frame timescale
// (kFrameTimescales, bits 3-5); byte 10: media timescale (kMediaTimescales,
// bits 0-2) and the first frame's time (FirstTime, bits 3-5); byte 11: a
// bound that the jumps and pauses whose seed has bit 6 set land near (bits
// 0-1: none, or 2^31 - 1, 2^32 - 1 or 2^33 - 1 media ticks: the largest
// composition offset, the longest sample or chunk, and past both) and what
// it is measured from (Anchor, bits 2-3); bytes 12 and 13: how far from the
// bound they land, in media ticks (signed, big-endian). Then 2 bytes a
// frame: flags (bit 0 key, bits 1-2 size class, bit 3 parameter sets again,
// beginning a group of pictures, bits 4-5 which sequence parameter set
// (kSequenceSets), bit 6 the clock jumps before the frame, bit 7 the time
// moves by the seed) and a seed. Short runs keep inputs small, so a frame
// takes few bytes: 96 frames fit 206.

#include "../support/filesizelimit.h"
#include "muxrun.h"

#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/extensions.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <qv/common/io/bytearraystream.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace {

using namespace cmaf::muxer;
using namespace mux_fuzz;
using cmaf::box::isobmff::TrackFragmentBox;

constexpr size_t kControlBytes = 14;
constexpr size_t kFrameBytes = 2;
constexpr size_t kMaxFrames = 96;
// The muxer refuses a duration that is not positive and units longer than
// those that hold them, so the three are taken in rising order.
constexpr std::array<double, 8> kDurations = {0.0005, 0.001, 0.02, 0.1, 0.3, 1, 2, 30};
constexpr std::array<uint32_t, 4> kSizes = {1, 40, 1000, 8000};
// The sequence parameter sets by the reordering they state: 2, 0, 1 and 4.
constexpr std::array<std::span<const uint8_t>, 4> kSequenceSets = {kSps, kSpsInOrder, kSpsReorderingOne,
                                                                   kSpsReorderingFour};
constexpr size_t kInOrderSet = 1;
constexpr uint32_t kCenc = 0x63656E63;
constexpr uint32_t kCbcs = 0x63626373;
constexpr AesBlock kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
constexpr AesBlock kIV = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe};

// A tick or a frame lasts numerator/denominator seconds.
struct Fraction {
    uint32_t numerator;
    uint32_t denominator;
};

constexpr std::array<Fraction, 8> kFrameRates = {
    {{1, 25}, {1001, 30000}, {1001, 24000}, {1, 50}, {1, 60}, {1, 10}, {1001, 60000}, {1, 24}}};
constexpr std::array<Fraction, 8> kFrameTimescales = {
    {{1, 1000}, {1, 90000}, {1, 25}, {1001, 30000}, {1, 30}, {1, 48000}, {1, 1000000}, {1, 600}}};
constexpr std::array<Fraction, 8> kMediaTimescales = {
    {{1, 90000}, {1, 25}, {1, 1000}, {1, 30000}, {1, 600}, {1, 48000}, {1, 24}, {1, 10000000}}};

// Decode order against presentation order: the first frame is presented
// after `leading` frames decoded after it; then each group is decoded in
// the order of `group`, the places in presentation of its frames counted
// from the frame before the group.
struct DecodeOrder {
    size_t leading;
    std::span<const uint8_t> group;
};

constexpr uint8_t kInOrder[] = {1};
constexpr uint8_t kOneBFrame[] = {2, 1};
constexpr uint8_t kTwoBFrames[] = {3, 1, 2};
constexpr uint8_t kTwoBFramesBackwards[] = {3, 2, 1};
constexpr uint8_t kPyramidOfFour[] = {4, 2, 1, 3};
constexpr uint8_t kPyramidOfEight[] = {8, 4, 2, 1, 3, 6, 5, 7};
constexpr uint8_t kPyramidOfSixteen[] = {16, 8, 4, 2, 1, 3, 6, 5, 7, 12, 10, 9, 11, 14, 13, 15};
constexpr std::array<DecodeOrder, 8> kOrders = {{{0, kInOrder},
                                                 {0, kOneBFrame},
                                                 {0, kTwoBFrames},
                                                 {0, kTwoBFramesBackwards},
                                                 {0, kPyramidOfFour},
                                                 {0, kPyramidOfEight},
                                                 {0, kPyramidOfSixteen},
                                                 {2, kTwoBFrames}}};

// The duration given with a frame: the time to the next frame in
// presentation, or one duration for all, rounded to the frame timescale,
// a tick less, or that of a faster rate (3600, 3599 and 3000 at 90 kHz for
// 25 frames a second).
enum class DurationKind : uint8_t { display, rounded, tickLess, fasterRate };

// What the clock does where a frame asks it to jump: back between times
// given already or onto them, or forward past 2^33 ticks.
enum class JumpKind : uint8_t { backHalfFrame, backTwoFramesAndAHalf, forward, backToFirstTime };

// What a bound is measured from, in media ticks: a jump's or pause's own
// length; the latest presentation time given, from about which the frames
// reordered across a pause are decoded, so that their offsets near the
// bound; where the chunk in progress begins (the end of the last chunk
// made, or the first frame's time), so that the chunk's span nears it; or
// 0, where 'tfdt' and 'sidx' times pass 32 bits.
enum class Anchor : uint8_t { length, latestTime, chunkStart, zero };

// Where the jumps and pauses that ask land: `delta` ticks from `ticks`
// after the anchor. No bound when `ticks` is 0.
struct Bound {
    Ticks ticks = 0;
    Anchor anchor = Anchor::length;
    int16_t delta = 0;
};

// Where the first frame in presentation falls, in frame ticks.
enum class FirstTime : uint8_t {
    zero,
    oneFrame,
    twoFrames,
    tenSeconds,
    past32Bits,
    past40Bits,
    past62Bits,
    topOf64Bits
};

Ticks RoundedQuotient(Ticks dividend, Ticks divisor)
{
    return (dividend + divisor / 2) / divisor;
}

int64_t Saturated64(Ticks value)
{
    return static_cast<int64_t>(
        std::clamp<Ticks>(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
}

// Ticks of one timescale in another, truncated toward zero.
Ticks Rescaled(Ticks ticks, const Fraction& from, const Fraction& to)
{
    return ticks * from.numerator * to.denominator / (Ticks{from.denominator} * to.numerator);
}

Content RawAudio(std::span<const uint8_t> frame)
{
    const bool adts = frame.size() >= 7 && frame[0] == 0xFF && (frame[1] & 0xF0) == 0xF0;
    return {Bytes(frame.begin() + (adts ? 7 : 0), frame.end())};
}

// One chunk as the recorder got it: its bytes, its samples' content and
// times, and where it ends in decode time.
struct Chunk {
    Bytes bytes;
    std::vector<Content> samples;
    std::vector<SampleTimes> times;
    Ticks begin = 0;
    Ticks end = 0;
};

// The 'mdhd' timescale of a header: the media ticks a second.
uint32_t MediaTicksPerSecond(std::span<const uint8_t> bytes)
{
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    CMAFHeader header;
    stream >> header;
    return header.GetMovieBox().GetTrackBox().GetMediaBox().GetMediaHeaderBox().GetTimescale();
}

// A protected track's settings: one key, named in one 'pssh'.
CryptoInfo ProtectionOf(uint32_t scheme)
{
    static const bool loaded = [] {
        const char* const names[] = {CLOAKMOD_PATH};
        LoadCMAFExtensions(names, 1);
        return true;
    }();
    (void)loaded;
    CryptoInfo info;
    info.scheme = scheme;
    info.key = kKey;
    info.iv = kIV;
    info.pssh.push_back({"edef8ba9-79d6-4ace-a3c8-27dcd51d21ed", {"a0b1c2d3-e4f5-0617-2839-4a5b6c7d8e9f"}, {}});
    return info;
}

// Where the body of the first box of `type` among the boxes of `bytes`
// begins, counted from `bytes`; none when it has none.
std::optional<size_t> BodyOf(std::span<const uint8_t> bytes, std::string_view type)
{
    size_t position = 0;
    while (position + 8 <= bytes.size()) {
        const uint32_t size = BigEndian32(bytes.data() + position);
        if (size < 8 || size > bytes.size() - position) {
            return std::nullopt;
        }
        if (std::string_view(reinterpret_cast<const char*>(bytes.data() + position + 4), 4) == type) {
            return position + 8;
        }
        position += size;
    }
    return std::nullopt;
}

// Undoes a protected track's encryption, chunk by chunk, as its 'senc'
// describes each sample, after checking that 'senc', 'saiz' and 'saio'
// describe exactly the samples of the run.
class Decrypter {
public:
    explicit Decrypter(uint32_t scheme) : ivSize_(scheme == kCenc ? 8 : 0)
    {
        CryptoInfo info = ProtectionOf(scheme);
        // Encrypting contexts write the pattern 1:9.
        info.cryptByteBlock = scheme == kCbcs ? 1 : 0;
        info.skipByteBlock = scheme == kCbcs ? 9 : 0;
        context_ = ExtensionManager::GetInstance()->CreateCryptoContext(info, false);
    }

    // The chunk's samples in the clear.
    std::vector<Bytes> Samples(std::span<const uint8_t> chunk, const ChunkSamples& parsed) const
    {
        using cmaf::box::cenc::SampleEncryptionBox;
        ChunkBoxes boxes = BoxesOfChunk(chunk);
        auto& fragment = boxes.fragment->GetTrackFragmentBox();
        SampleEncryptionBox* encryption = fragment.GetSampleEncryptionBox().Get();
        Require(encryption != nullptr, "a protected chunk without 'senc'");
        try {
            encryption->SetPerSampleIVSize(ivSize_);
        } catch (const std::exception&) {
            Finding("a 'senc' whose entries do not fill it");
        }
        const std::vector<SampleEncryptionBox::SampleInfo>& entries = encryption->GetSamples();
        Require(entries.size() == parsed.samples.size(), "'senc' describes other samples than the run lists");
        CheckAuxiliaryInformation(chunk, fragment, entries);
        std::vector<Bytes> samples;
        for (size_t i = 0; i < entries.size(); ++i) {
            Bytes& sample = samples.emplace_back(parsed.samples[i].begin(), parsed.samples[i].end());
            const std::vector<SubsampleInfo>& ranges = entries[i].subsamples;
            uint64_t covered = 0;
            for (const SubsampleInfo& range : ranges) {
                covered += uint64_t{range.bytesOfClearData} + range.bytesOfProtectedData;
            }
            Require(covered == sample.size(), "a sample's 'senc' ranges do not cover it");
            const bool own = ivSize_ != 0;
            context_->DecryptSample(sample.data(), static_cast<uint32_t>(sample.size()), ranges.data(),
                                    static_cast<uint32_t>(ranges.size()),
                                    own ? entries[i].initializationVector.data() : kIV.data(),
                                    own ? ivSize_ : static_cast<uint32_t>(kIV.size()));
        }
        return samples;
    }

private:
    // One 'saiz' size for each sample, each its entry's size; one 'saio'
    // offset, to the entries in 'senc' from the 'moof'.
    void CheckAuxiliaryInformation(std::span<const uint8_t> chunk, const TrackFragmentBox& fragment,
                                   const std::vector<cmaf::box::cenc::SampleEncryptionBox::SampleInfo>& entries) const
    {
        Require(fragment.GetSampleAuxiliaryInformationSizesBoxes().size() == 1 &&
                    fragment.GetSampleAuxiliaryInformationOffsetsBoxes().size() == 1,
                "a protected chunk without one 'saiz' and one 'saio'");
        const auto& sizes = fragment.GetSampleAuxiliaryInformationSizesBoxes().front();
        Require(sizes.GetSampleCount() == entries.size(), "'saiz' counts other samples than 'senc'");
        const uint8_t defaultSize = sizes.GetDefaultSampleInfoSize();
        Require(defaultSize != 0 || sizes.GetSampleInfoSizes().size() == entries.size(),
                "'saiz' lists other samples than 'senc'");
        for (size_t i = 0; i < entries.size(); ++i) {
            const uint64_t size = ivSize_ + 2 + uint64_t{6} * entries[i].subsamples.size();
            Require((defaultSize != 0 ? defaultSize : sizes.GetSampleInfoSizes()[i]) == size,
                    "a 'saiz' size is not its 'senc' entry's");
        }
        const std::vector<uint64_t>& offsets =
            fragment.GetSampleAuxiliaryInformationOffsetsBoxes().front().GetOffsets();
        const std::optional<size_t> moof = BodyOf(chunk, "moof");
        const std::optional<size_t> traf = moof ? BodyOf(chunk.subspan(*moof), "traf") : std::nullopt;
        const std::optional<size_t> senc = traf ? BodyOf(chunk.subspan(*moof + *traf), "senc") : std::nullopt;
        // The entries follow the box's version, flags and count.
        Require(senc && offsets.size() == 1 && offsets[0] == *traf + *senc + 16,
                "'saio' does not point at the 'senc' entries");
    }

    uint8_t ivSize_;
    CryptoPtr context_;
};

struct Settings {
    bool audio = false;
    bool trackFile = false;
    bool segments = false;
    bool throwingCallback = false;
    bool timescaleOnFrames = false;
    std::array<double, 3> durations{};
    uint8_t throwingCalls = 0;
    size_t failFrom = 0;
    size_t failFrames = 0;
    rlim_t failLimit = 0;
    DecodeOrder order = kOrders[0];
    DurationKind durationKind = DurationKind::display;
    JumpKind jumpKind = JumpKind::backHalfFrame;
    bool pauses = false;
    Fraction frameRate = kFrameRates[0];
    Fraction frameTimescale = kFrameTimescales[0];
    Fraction mediaTimescale = kMediaTimescales[0];
    FirstTime firstTime = FirstTime::zero;
    // The protection scheme's four-character code; 0 for none.
    uint32_t scheme = 0;
    Bound bound;
};

Settings ReadSettings(const uint8_t* data)
{
    Settings settings;
    settings.audio = (data[0] & 1) != 0;
    settings.trackFile = (data[0] & 2) != 0;
    settings.segments = (data[0] & 4) != 0;
    settings.throwingCallback = (data[0] & 8) != 0;
    settings.timescaleOnFrames = (data[0] & 16) != 0;
    for (size_t i = 0; i < 3; ++i) {
        settings.durations[i] = kDurations[data[1 + i] & 7];
    }
    std::sort(settings.durations.begin(), settings.durations.end());
    settings.throwingCalls = data[4];
    settings.failFrom = data[5] % kMaxFrames;
    settings.failFrames = data[6] & 0x1F;
    settings.failLimit = rlim_t{data[7]} * 64;
    settings.order = kOrders[data[8] & 7];
    settings.durationKind = static_cast<DurationKind>(data[8] >> 3 & 3);
    settings.jumpKind = static_cast<JumpKind>(data[8] >> 5 & 3);
    settings.pauses = (data[8] & 0x80) != 0;
    settings.frameRate = kFrameRates[data[9] & 7];
    settings.frameTimescale = kFrameTimescales[data[9] >> 3 & 7];
    settings.mediaTimescale = kMediaTimescales[data[10] & 7];
    settings.firstTime = static_cast<FirstTime>(data[10] >> 3 & 7);
    if ((data[0] & 0x20) != 0) {
        settings.scheme = (data[0] & 0x40) != 0 ? kCbcs : kCenc;
    }
    if ((data[11] & 3) != 0) {
        settings.bound.ticks = (Ticks{1} << (30 + (data[11] & 3))) - 1;
    }
    settings.bound.anchor = static_cast<Anchor>(data[11] >> 2 & 3);
    settings.bound.delta = static_cast<int16_t>(data[12] << 8 | data[13]);
    return settings;
}

// The sequence parameter set an H.264 frame carries, with its picture
// parameter set: the first frame's, and any other's that asks.
std::optional<size_t> SequenceSetOf(bool audio, size_t index, const uint8_t* record)
{
    if (audio || (index != 0 && (record[0] & 0x08) == 0)) {
        return std::nullopt;
    }
    return (record[0] >> 4) & 3;
}

// The frame's bytes: for H.264 one slice (after parameter sets on the first
// frame or when asked), never holding a start code; for AAC a raw frame
// that cannot be taken for an ADTS header. The first payload byte is the
// frame's number, so that no two frames look alike when the output is
// matched against them.
Bytes MakeFrame(bool audio, size_t index, const uint8_t* record)
{
    const bool first = index == 0;
    const bool key = (record[0] & 1) != 0;
    const uint32_t size = kSizes[(record[0] >> 1) & 3];
    uint8_t seed = record[1];
    Bytes frame;
    if (!audio) {
        if (const std::optional<size_t> sequenceSet = SequenceSetOf(audio, index, record)) {
            for (const std::span<const uint8_t> set : {kSequenceSets[*sequenceSet], std::span<const uint8_t>(kPps)}) {
                frame.insert(frame.end(), {0, 0, 0, 1});
                frame.insert(frame.end(), set.begin(), set.end());
            }
        }
        frame.insert(frame.end(), {0, 0, 0, 1, static_cast<uint8_t>(first || key ? 0x65 : 0x41)});
    }
    frame.push_back(static_cast<uint8_t>(index + 1));
    for (uint32_t i = 0; i < size; ++i) {
        seed = static_cast<uint8_t>(seed * 73 + 41);
        frame.push_back(static_cast<uint8_t>(seed | 0x01));
    }
    if (audio) {
        frame[0] &= 0x7F;
    }
    return frame;
}

// A frame's time and duration as the host gives them, in the frame
// timescale.
struct HostTime {
    int64_t pts = 0;
    uint32_t duration = 0;
};

// The host's clock: each frame is presented at its place in presentation
// order times the frame rate, rounded to the frame timescale as a host
// rounds it, moved by the jumps so far and by its seed when asked. Frames
// with parameter sets begin a group of pictures after every frame before
// them, in the input's decode order, or in presentation order where the
// sequence parameter set states no reordering (a stream spliced in).
class HostClock {
public:
    explicit HostClock(const Settings& settings) : settings_(settings), first_(FirstTicks()) {}

    // `chunkStart` is where the chunk in progress begins, in media ticks,
    // once a chunk was made.
    HostTime Next(size_t index, const uint8_t* record, std::optional<Ticks> chunkStart)
    {
        if (const std::optional<size_t> sequenceSet = SequenceSetOf(settings_.audio, index, record)) {
            order_ = *sequenceSet == kInOrderSet ? kOrders[0] : settings_.order;
            groupStart_ = index;
            groupPlace_ = index == 0 ? 0 : latestPlace_ + 1;
        }
        const size_t place = groupPlace_ + PlaceInGroup(index - groupStart_);
        const bool nearBound = settings_.bound.ticks != 0 && (record[1] & 0x40) != 0;
        if ((record[0] & 0x40) != 0 && settings_.pauses) {
            const size_t from = index == 0 ? place : latestPlace_ + 1 + (record[1] >> 4 & 3);
            const Ticks ticks = nearBound ? std::max<Ticks>(ShiftToBound(PlaceTime(from) + shift_, chunkStart), 0)
                                          : PauseTicks(record[1]);
            pauses_.emplace_back(from, ticks);
        } else if ((record[0] & 0x40) != 0) {
            shift_ += nearBound ? ShiftToBound(PlaceTime(place) + shift_, chunkStart) : JumpTicks(place);
        }
        latestPlace_ = std::max(latestPlace_, place);
        Ticks pts = PlaceTime(place) + shift_;
        if ((record[0] & 0x80) != 0) {
            pts += static_cast<int8_t>(record[1]) * FrameTicks() / 64;
        }
        latestTime_ = std::max(latestTime_.value_or(pts), pts);
        return {Saturated64(pts), Duration(place)};
    }

private:
    size_t PlaceInGroup(size_t index) const
    {
        if (index == 0) {
            return order_.leading;
        }
        if (index <= order_.leading) {
            return index - 1;
        }
        const size_t grouped = index - 1 - order_.leading;
        const size_t size = order_.group.size();
        return order_.leading + grouped / size * size + order_.group[grouped % size];
    }

    // How long the frames before the place last, from the first frame's time.
    Ticks SincePlaceZero(size_t place) const
    {
        const Fraction& rate = settings_.frameRate;
        const Fraction& timescale = settings_.frameTimescale;
        return RoundedQuotient(Ticks{place} * rate.numerator * timescale.denominator,
                               Ticks{rate.denominator} * timescale.numerator);
    }

    Ticks PlaceTime(size_t place) const
    {
        Ticks paused = 0;
        for (const auto& [from, ticks] : pauses_) {
            paused += place >= from ? ticks : 0;
        }
        return first_ + SincePlaceZero(place) + paused;
    }

    // How long a pause lasts when no bound is asked for.
    Ticks PauseTicks(uint8_t seed) const
    {
        return (seed & 0x80) != 0 ? 3600 * TicksPerSecond() : FrameTicks() * (18 + (seed & 0x0F) * 4);
    }

    // How far a time of `unshifted` frame ticks moves to land near the
    // bound, as measured from its anchor.
    Ticks ShiftToBound(Ticks unshifted, std::optional<Ticks> chunkStart) const
    {
        const Bound& bound = settings_.bound;
        const Ticks distance = bound.ticks + bound.delta;
        Ticks anchor = 0;
        switch (bound.anchor) {
        case Anchor::length:
            return FrameTicksOf(distance);
        case Anchor::latestTime:
            anchor = Rescaled(latestTime_.value_or(first_), settings_.frameTimescale, settings_.mediaTimescale);
            break;
        case Anchor::chunkStart:
            anchor = chunkStart.value_or(Rescaled(first_, settings_.frameTimescale, settings_.mediaTimescale));
            break;
        case Anchor::zero:
            break;
        }
        return FrameTicksOf(anchor + distance) - unshifted;
    }

    // The fewest frame ticks that reach `mediaTicks`.
    Ticks FrameTicksOf(Ticks mediaTicks) const
    {
        const Fraction& media = settings_.mediaTimescale;
        const Fraction& frame = settings_.frameTimescale;
        const Ticks divisor = Ticks{media.denominator} * frame.numerator;
        return (mediaTicks * media.numerator * frame.denominator + divisor - 1) / divisor;
    }

    Ticks FrameTicks() const { return SincePlaceZero(1); }

    Ticks TicksPerSecond() const
    {
        return RoundedQuotient(settings_.frameTimescale.denominator, settings_.frameTimescale.numerator);
    }

    Ticks FirstTicks() const
    {
        switch (settings_.firstTime) {
        case FirstTime::zero:
            return 0;
        case FirstTime::oneFrame:
            return FrameTicks();
        case FirstTime::twoFrames:
            return 2 * FrameTicks();
        case FirstTime::tenSeconds:
            return 10 * TicksPerSecond();
        case FirstTime::past32Bits:
            return (Ticks{1} << 32) + 1;
        case FirstTime::past40Bits:
            return (Ticks{1} << 40) + 3;
        case FirstTime::past62Bits:
            return (Ticks{1} << 62) + 5;
        case FirstTime::topOf64Bits:
            return std::numeric_limits<int64_t>::max() - (Ticks{1} << 20);
        }
        return 0;
    }

    // How far the clock moves where it jumps and no bound is asked for.
    Ticks JumpTicks(size_t place) const
    {
        switch (settings_.jumpKind) {
        case JumpKind::backHalfFrame:
            return -FrameTicks() / 2;
        case JumpKind::backTwoFramesAndAHalf:
            return -FrameTicks() * 5 / 2;
        case JumpKind::forward:
            return Ticks{1} << 33;
        case JumpKind::backToFirstTime:
            return first_ - PlaceTime(place) - shift_;
        }
        return 0;
    }

    uint32_t Duration(size_t place) const
    {
        Ticks ticks = FrameTicks();
        switch (settings_.durationKind) {
        case DurationKind::display:
            ticks = PlaceTime(place + 1) - PlaceTime(place);
            break;
        case DurationKind::rounded:
            break;
        case DurationKind::tickLess:
            ticks = std::max<Ticks>(ticks - 1, 1);
            break;
        case DurationKind::fasterRate:
            ticks = std::max<Ticks>(ticks * 5 / 6, 1);
            break;
        }
        return static_cast<uint32_t>(std::min<Ticks>(ticks, std::numeric_limits<uint32_t>::max()));
    }

    const Settings& settings_;
    Ticks first_;
    Ticks shift_ = 0;
    DecodeOrder order_ = kOrders[0];
    size_t groupStart_ = 0;
    size_t groupPlace_ = 0;
    size_t latestPlace_ = 0;
    // The latest presentation time given, in frame ticks.
    std::optional<Ticks> latestTime_;
    // Where each pause begins, in presentation order, and how long it lasts.
    std::vector<std::pair<size_t, Ticks>> pauses_;
};

class Run {
public:
    Run(const Settings& settings, const fs::path& directory) : settings_(settings), directory_(directory)
    {
        if (settings_.scheme != 0) {
            decrypter_.emplace(settings_.scheme);
        }
    }

    void Mux(std::span<const uint8_t> records)
    {
        const std::shared_ptr<Muxer> muxer =
            MuxerOf(settings_.durations, directory_, settings_.trackFile, settings_.segments);
        const Timescale frameTimescale(settings_.frameTimescale.numerator, settings_.frameTimescale.denominator);
        const Timescale mediaTimescale(settings_.mediaTimescale.numerator, settings_.mediaTimescale.denominator);
        VideoCodecData video;
        video.frameTimescale = frameTimescale;
        video.mediaTimescale = mediaTimescale;
        video.width = 128;
        video.height = 96;
        AudioCodecData audio;
        audio.channelConfiguration = 2;
        audio.frameTimescale = frameTimescale;
        audio.mediaTimescale = mediaTimescale;
        const CodecInfo codec = settings_.audio ? Codec::AAC : Codec::H264;
        const void* codecData = settings_.audio ? static_cast<const void*>(&audio) : &video;
        const auto builder = muxer->NewTrackBuilder();
        builder->SetCodec(codec).SetCodecData(codecData);
        const CryptoInfo protection = decrypter_ ? ProtectionOf(settings_.scheme) : CryptoInfo{};
        if (decrypter_) {
            builder->SetCryptoInfo(&protection);
        }
        const auto track = builder->Build();
        muxer->AddTrack(track);
        track->AddCallback([this](MuxingTrack*, const uint8_t* bytes, uint64_t size) { Record({bytes, size}); });
        if (settings_.throwingCallback) {
            AddThrowingCallback(*track, settings_.throwingCalls, [this](std::span<const uint8_t> bytes) {
                delivered_.emplace_back(bytes.begin(), bytes.end());
            });
        }
        HostClock clock(settings_);
        for (size_t index = 0; index * kFrameBytes + kFrameBytes <= records.size() && index < kMaxFrames; ++index) {
            AddFrame(*track, index, records.data() + index * kFrameBytes, clock);
        }
        limit_.reset();
        closeFailed_ = CloseFails(*muxer);
        CheckClosed(*muxer, *track, closeFailed_);
    }

    void Check()
    {
        const std::vector<Content> recorded = RecordedSamples();
        CheckAccepted(recorded);
        CheckTimeline();
        for (const Bytes& chunk : delivered_) {
            if (!IsHeader(chunk)) {
                CheckAgainstRecord(chunk);
            }
        }
        if (settings_.segments) {
            CheckSegmentDirectory();
        }
        if (settings_.trackFile) {
            CheckTrackFile();
        }
    }

private:
    struct Added {
        Content content;
        bool taken;
        int64_t pts;
    };

    void AddFrame(MuxingTrack& track, size_t index, const uint8_t* record, HostClock& clock)
    {
        if (settings_.failLimit != 0 && index == settings_.failFrom) {
            limit_.emplace(settings_.failLimit);
            failureInjected_ = true;
        }
        if (index == settings_.failFrom + settings_.failFrames) {
            limit_.reset();
        }
        const Bytes bytes = MakeFrame(settings_.audio, index, record);
        const HostTime time = clock.Next(index, record, ChunkStart());
        const auto frame = Frame::GetInstance();
        frame->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
        frame->SetKeyFrame(settings_.audio || index == 0 || (record[0] & 1) != 0);
        frame->SetDuration(time.duration);
        frame->SetPts(time.pts);
        if (settings_.timescaleOnFrames) {
            frame->SetTimescale({settings_.frameTimescale.numerator, settings_.frameTimescale.denominator});
        }
        const bool taken = Take(track, frame) || Take(track, frame);
        added_.push_back({settings_.audio ? RawAudio(bytes) : SlicesOfAnnexB(bytes), taken, time.pts});
    }

    void Record(std::span<const uint8_t> bytes)
    {
        if (IsHeader(bytes)) {
            mediaTicksPerSecond_ = MediaTicksPerSecond(bytes);
            return;
        }
        Chunk chunk{Bytes(bytes.begin(), bytes.end()), {}, {}, 0, 0};
        const ChunkSamples parsed = SamplesOfChunk(chunk.bytes);
        std::vector<Bytes> clear;
        if (decrypter_) {
            clear = decrypter_->Samples(chunk.bytes, parsed);
        }
        for (size_t i = 0; i < parsed.samples.size(); ++i) {
            const std::span<const uint8_t> sample = decrypter_ ? std::span<const uint8_t>(clear[i]) : parsed.samples[i];
            chunk.samples.push_back(settings_.audio ? RawAudio(sample) : SlicesOfSample(sample));
        }
        chunk.times = parsed.times;
        chunk.begin = parsed.begin;
        chunk.end = parsed.end;
        Require(!recorded_.contains(parsed.sequenceNumber), "two chunks of one sequence number");
        recorded_[parsed.sequenceNumber] = std::move(chunk);
    }

    // Where the chunk in progress begins: where the last chunk made ends.
    std::optional<Ticks> ChunkStart() const
    {
        return recorded_.empty() ? std::nullopt : std::optional<Ticks>(recorded_.rbegin()->second.end);
    }

    std::vector<Content> RecordedSamples() const
    {
        std::vector<Content> samples;
        for (const auto& [number, chunk] : recorded_) {
            samples.insert(samples.end(), chunk.samples.begin(), chunk.samples.end());
        }
        return samples;
    }

    // The frames taken, each once and in order, and no other.
    void CheckAccepted(const std::vector<Content>& recorded) const
    {
        size_t next = 0;
        for (const Added& frame : added_) {
            if (!frame.taken) {
                continue;
            }
            Require(next < recorded.size() && recorded[next] == frame.content,
                    "a frame taken is not in the output, or not once");
            ++next;
        }
        Require(next == recorded.size(), "the output holds a sample that is no frame taken");
    }

    // Over the whole track, each chunk begins where the one before it ends
    // and decode times rise; no sample is decoded after its presentation,
    // and the frames taken are presented at their times, in order.
    void CheckTimeline() const
    {
        std::vector<Ticks> presented;
        std::optional<Ticks> end;
        std::optional<Ticks> lastDecodeTime;
        for (const auto& [number, chunk] : recorded_) {
            Require(!end || chunk.begin == *end, "a chunk does not begin where the one before it ends");
            for (const SampleTimes& times : chunk.times) {
                Require(!lastDecodeTime || times.decodeTime > *lastDecodeTime, "decode times do not rise");
                Require(times.pts >= times.decodeTime, "a sample is decoded after its presentation");
                lastDecodeTime = times.decodeTime;
                presented.push_back(times.pts);
            }
            end = chunk.end;
        }
        const Fraction media{1, mediaTicksPerSecond_};
        auto next = presented.begin();
        for (const Added& frame : added_) {
            if (frame.taken) {
                Require(*next++ == Rescaled(frame.pts, settings_.frameTimescale, media),
                        "a frame is presented at another time than it was given");
            }
        }
    }

    // A chunk the recorder got under the same sequence number, byte for
    // byte, the 'styp' of a segment file left out.
    void CheckAgainstRecord(std::span<const uint8_t> bytes) const
    {
        const auto recorded = recorded_.find(SamplesOfChunk(bytes).sequenceNumber);
        Require(recorded != recorded_.end(), "a chunk the track did not make");
        const Bytes& expected = recorded->second.bytes;
        Require(bytes.size() >= expected.size() && std::ranges::equal(expected, bytes.last(expected.size())),
                "a chunk differs from the one the track made");
    }

    void CheckSegmentDirectory() const
    {
        size_t chunkFiles = 0;
        const bool header = ForEachChunkFile(directory_, [this, &chunkFiles](std::span<const uint8_t> bytes) {
            ++chunkFiles;
            CheckAgainstRecord(bytes);
        });
        Require(header == (chunkFiles > 0) || closeFailed_, "a segment header without chunks, or chunks without one");
        Require(failureInjected_ || chunkFiles == recorded_.size(), "a segment chunk file missing");
    }

    void CheckTrackFile() const
    {
        const fs::path file = TrackFileOf(directory_, settings_.audio);
        if (!fs::exists(file)) {
            Require(recorded_.empty() || closeFailed_ || failureInjected_, "no track file for the chunks made");
            return;
        }
        std::vector<Content> frames;
        ForEachDemuxedFrame(
            file,
            [this, &frames](std::span<const uint8_t> frame) {
                frames.push_back(settings_.audio ? RawAudio(frame) : SlicesOfAnnexB(frame));
            },
            decrypter_ ? &kKey : nullptr);
        // Whole chunks in order; one may be missing only when a write failed.
        size_t next = 0;
        for (const auto& [number, chunk] : recorded_) {
            const auto begin = frames.begin() + static_cast<std::ptrdiff_t>(next);
            const bool whole = frames.size() - next >= chunk.samples.size() &&
                               std::equal(chunk.samples.begin(), chunk.samples.end(), begin);
            if (whole) {
                next += chunk.samples.size();
            } else {
                Require(failureInjected_, "a chunk missing from the track file");
            }
        }
        Require(next == frames.size(), "the track file holds frames that are no chunk's");
    }

    const Settings& settings_;
    fs::path directory_;
    std::optional<Decrypter> decrypter_;
    std::optional<FileSizeLimit> limit_;
    bool failureInjected_ = false;
    bool closeFailed_ = false;
    std::vector<Added> added_;
    std::map<uint32_t, Chunk> recorded_;
    uint32_t mediaTicksPerSecond_ = 0;
    std::vector<Bytes> delivered_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TemporaryDirectory directory("boxloom_mux_fuzz");
    MuxInput<Run>(directory, {data, size}, kControlBytes, &ReadSettings);
    return 0;
}
