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
// frames carry their timescale (else the codec data does); bytes 1 to 3:
// chunk, fragment and segment durations (kDurations, low 3 bits); byte 4:
// the callback calls that throw (bit call % 8); bytes 5 to 7: the failing
// stretch: first frame, frame count and file size limit in 64-byte steps
// (0: none); byte 8: decode order (kOrders, bits 0-2), durations given
// (DurationKind, bits 3-4) and what a jump does (JumpKind, bits 5-6); byte
// 9: frame rate (kFrameRates, bits 0-2) and frame timescale
// (kFrameTimescales, bits 3-5); byte 10: media timescale (kMediaTimescales,
// bits 0-2) and the first frame's time (FirstTime, bits 3-5). Then 2 bytes
// a frame: flags (bit 0 key, bits 1-2 size class, bit 3 parameter sets
// again, beginning a group of pictures, bits 4-5 which sequence parameter
// set (kSequenceSets), bit 6 the clock jumps before the frame, bit 7 the
// time moves by the seed) and a seed. Short runs keep inputs small, so a
// frame takes few bytes: 96 frames fit 203.

#include "../support/filesizelimit.h"

#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using cmaf::box::isobmff::TrackRunBox;
using qv::common::exceptions::QvException;
using Bytes = std::vector<uint8_t>;
// Times are worked out beyond 64 bits, so that a time the host cannot give
// or the track cannot hold is seen as such.
__extension__ typedef __int128 Ticks;

constexpr size_t kControlBytes = 11;
constexpr size_t kFrameBytes = 2;
constexpr size_t kMaxFrames = 96;
// The muxer refuses a duration that is not positive and units longer than
// those that hold them, so the three are taken in rising order.
constexpr std::array<double, 8> kDurations = {0.0005, 0.001, 0.02, 0.1, 0.3, 1, 2, 30};
constexpr std::array<uint32_t, 4> kSizes = {1, 40, 1000, 8000};

// A 128x96 High profile stream's parameter sets, as ffmpeg wrote them: its
// sequence parameter set states 2 frames of reordering. The others are the
// same set stating 0, 1 and 4 (max_num_reorder_frames rewritten), so that a
// stream can change its reordering on the way.
constexpr uint8_t kSps[] = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x42, 0x0d, 0xb0, 0x11, 0x00, 0x00,
                            0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x3c, 0x0f, 0x12, 0x25, 0x96};
constexpr uint8_t kSpsInOrder[] = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x42, 0x0d, 0xb0, 0x11, 0x00, 0x00,
                                   0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x3c, 0x0f, 0x12, 0x26, 0x58};
constexpr uint8_t kSpsReorderingOne[] = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x42, 0x0d, 0xb0, 0x11, 0x00, 0x00,
                                         0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x3c, 0x0f, 0x12, 0x25, 0x16};
constexpr uint8_t kSpsReorderingFour[] = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x42, 0x0d, 0xb0, 0x11, 0x00, 0x00, 0x03,
                                          0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x3c, 0x0f, 0x12, 0x24, 0xa5, 0x80};
constexpr std::array<std::span<const uint8_t>, 4> kSequenceSets = {kSps, kSpsInOrder, kSpsReorderingOne,
                                                                   kSpsReorderingFour};
constexpr size_t kInOrderSet = 1;
constexpr uint8_t kPps[] = {0x68, 0xef, 0x8f, 0xcb};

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

// Lifts any file size limit first, so that the crash input can be saved.
[[noreturn]] void Finding(const char* what)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::fprintf(stderr, "mux_track_fuzz: %s\n", what);
    std::abort();
}

void Require(bool condition, const char* what)
{
    if (!condition) {
        Finding(what);
    }
}

uint32_t BigEndian32(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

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

// What a frame or sample is made of, whatever the codec's framing: the
// H.264 slices (parameter sets and the like may move to the sample entry),
// or the raw AAC frame (ADTS header left out).
using Content = std::vector<Bytes>;

bool IsSlice(uint8_t header)
{
    const int type = header & 0x1F;
    return type == 1 || type == 5;
}

Content SlicesOfAnnexB(std::span<const uint8_t> stream)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    Content slices;
    for (size_t n = 0; n < starts.size(); ++n) {
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : stream.size();
        while (end > starts[n] && stream[end - 1] == 0) {
            --end;
        }
        if (end > starts[n] && IsSlice(stream[starts[n]])) {
            slices.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[n]),
                                stream.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return slices;
}

Content SlicesOfSample(std::span<const uint8_t> sample)
{
    Content slices;
    size_t position = 0;
    while (position + 4 <= sample.size()) {
        const uint32_t length = BigEndian32(sample.data() + position);
        position += 4;
        Require(length <= sample.size() - position, "a NAL unit runs past its sample");
        if (length > 0 && IsSlice(sample[position])) {
            slices.emplace_back(sample.begin() + static_cast<std::ptrdiff_t>(position),
                                sample.begin() + static_cast<std::ptrdiff_t>(position + length));
        }
        position += length;
    }
    Require(position == sample.size(), "a sample ends inside a NAL unit length");
    return slices;
}

Content RawAudio(std::span<const uint8_t> frame)
{
    const bool adts = frame.size() >= 7 && frame[0] == 0xFF && (frame[1] & 0xF0) == 0xF0;
    return {Bytes(frame.begin() + (adts ? 7 : 0), frame.end())};
}

// One sample's times as its chunk states them, in media ticks.
struct SampleTimes {
    Ticks decodeTime = 0;
    Ticks pts = 0;
};

// What a chunk's bytes hold, checked to be whole: the run lists exactly
// the 'mdat'.
struct ChunkSamples {
    uint32_t sequenceNumber = 0;
    std::vector<Bytes> samples;
    std::vector<SampleTimes> times;
    // Where the samples begin and end in decode time.
    Ticks begin = 0;
    Ticks end = 0;
};

ChunkSamples SamplesOfChunk(const Bytes& bytes)
{
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    CMAFChunk chunk;
    stream >> chunk;
    Require(stream.IsEof(), "bytes after a chunk");
    const auto& fragment = chunk.GetMovieFragmentBox().GetTrackFragmentBox();
    const TrackRunBox& run = fragment.GetTrackRunBox();
    const auto flags = TrackRunBox::ToFlags(run.GetFlags());
    const bool ownDurations = TrackRunBox::HasFlags(flags, TrackRunBox::Flags::sampleDurationPresent);
    const bool offsets = TrackRunBox::HasFlags(flags, TrackRunBox::Flags::sampleCompositionTimeOffsetsPresent);
    ChunkSamples result;
    result.sequenceNumber = chunk.GetMovieFragmentBox().GetMovieFragmentHeaderBox().GetSequenceNumber();
    result.begin = fragment.GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime();
    const auto data = chunk.GetMediaDataBox().GetData();
    uint64_t position = 0;
    Ticks decodeTime = result.begin;
    for (const auto& sample : run.GetSamples()) {
        Require(sample.sample_size <= data.size() - position, "a run lists more bytes than its 'mdat' holds");
        result.samples.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(position),
                                    data.begin() + static_cast<std::ptrdiff_t>(position + sample.sample_size));
        position += sample.sample_size;
        result.times.push_back({decodeTime, decodeTime + (offsets ? sample.sample_composition_time_offset : 0)});
        decodeTime +=
            ownDurations ? sample.sample_duration : fragment.GetTrackFragmentHeaderBox().GetDefaultSampleDuration();
    }
    Require(position == data.size(), "an 'mdat' holds bytes its run does not list");
    result.end = decodeTime;
    return result;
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

bool IsHeader(std::span<const uint8_t> bytes)
{
    return bytes.size() >= 8 && bytes[4] == 'f' && bytes[5] == 't' && bytes[6] == 'y' && bytes[7] == 'p';
}

// The 'mdhd' timescale of a header: the media ticks a second.
uint32_t MediaTicksPerSecond(std::span<const uint8_t> bytes)
{
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    CMAFHeader header;
    stream >> header;
    return header.GetMovieBox().GetTrackBox().GetMediaBox().GetMediaHeaderBox().GetTimescale();
}

Bytes ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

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
    Fraction frameRate = kFrameRates[0];
    Fraction frameTimescale = kFrameTimescales[0];
    Fraction mediaTimescale = kMediaTimescales[0];
    FirstTime firstTime = FirstTime::zero;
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
    settings.frameRate = kFrameRates[data[9] & 7];
    settings.frameTimescale = kFrameTimescales[data[9] >> 3 & 7];
    settings.mediaTimescale = kMediaTimescales[data[10] & 7];
    settings.firstTime = static_cast<FirstTime>(data[10] >> 3 & 7);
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

    HostTime Next(size_t index, const uint8_t* record)
    {
        if (const std::optional<size_t> sequenceSet = SequenceSetOf(settings_.audio, index, record)) {
            order_ = *sequenceSet == kInOrderSet ? kOrders[0] : settings_.order;
            groupStart_ = index;
            groupPlace_ = index == 0 ? 0 : latestPlace_ + 1;
        }
        const size_t place = groupPlace_ + PlaceInGroup(index - groupStart_);
        latestPlace_ = std::max(latestPlace_, place);
        if ((record[0] & 0x40) != 0) {
            Jump(place);
        }
        Ticks pts = PlaceTime(place) + shift_;
        if ((record[0] & 0x80) != 0) {
            pts += static_cast<int8_t>(record[1]) * FrameTicks() / 64;
        }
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

    Ticks PlaceTime(size_t place) const { return first_ + SincePlaceZero(place); }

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

    void Jump(size_t place)
    {
        switch (settings_.jumpKind) {
        case JumpKind::backHalfFrame:
            shift_ -= FrameTicks() / 2;
            break;
        case JumpKind::backTwoFramesAndAHalf:
            shift_ -= FrameTicks() * 5 / 2;
            break;
        case JumpKind::forward:
            shift_ += Ticks{1} << 33;
            break;
        case JumpKind::backToFirstTime:
            shift_ = first_ - PlaceTime(place);
            break;
        }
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
};

class Run {
public:
    Run(const Settings& settings, const fs::path& directory) : settings_(settings), directory_(directory) {}

    void Mux(std::span<const uint8_t> records)
    {
        auto builder = Muxer::Builder();
        builder->SetChunkDuration(settings_.durations[0])
            .SetFragmentDuration(settings_.durations[1])
            .SetSegmentDuration(settings_.durations[2]);
        if (settings_.trackFile) {
            builder->SetTrackFileDirectory(directory_ / "files");
        }
        if (settings_.segments) {
            builder->SetSegmentDirectory(directory_ / "segments");
        }
        const std::shared_ptr<Muxer> muxer = builder->Build();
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
        const auto track = muxer->NewTrackBuilder()->SetCodec(codec).SetCodecData(codecData).Build();
        muxer->AddTrack(track);
        track->AddCallback([this](MuxingTrack*, const uint8_t* bytes, uint64_t size) { Record({bytes, size}); });
        if (settings_.throwingCallback) {
            track->AddCallback([this](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
                if ((settings_.throwingCalls >> (throwingCalls_++ % 8) & 1) != 0) {
                    throw std::runtime_error("host failure");
                }
                delivered_.emplace_back(bytes, bytes + size);
            });
        }
        HostClock clock(settings_);
        for (size_t index = 0; index * kFrameBytes + kFrameBytes <= records.size() && index < kMaxFrames; ++index) {
            AddFrame(*track, index, records.data() + index * kFrameBytes, clock);
        }
        limit_.reset();
        try {
            muxer->Close();
        } catch (const std::exception&) {
            closeFailed_ = true;
        }
        CheckClosed(*muxer, *track);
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

    void CheckClosed(Muxer& muxer, MuxingTrack& track) const
    {
        bool failedAgain = false;
        try {
            muxer.Close();
        } catch (const std::exception&) {
            failedAgain = true;
        }
        Require(failedAgain == closeFailed_, "a second Close reports otherwise than the first");
        const uint8_t byte = 1;
        const auto frame = Frame::GetInstance();
        frame->SetData(&byte, 1);
        frame->SetDuration(1);
        bool refused = false;
        try {
            track.AddFrame(frame);
        } catch (const std::exception&) {
            refused = true;
        }
        Require(refused, "a closed track takes a frame");
    }

    // Whether the track took the frame, by the rule. A refusal says why, as
    // a QvException (times, state) or a std::runtime_error (a stream that
    // cannot be muxed), as hosts are told.
    static bool Take(MuxingTrack& track, const std::shared_ptr<Frame>& frame)
    {
        try {
            return track.AddFrame(frame);
        } catch (const OutputFailure&) {
            return true;
        } catch (const QvException& error) {
            Require(*error.what() != '\0', "a frame refused without a message");
        } catch (const std::runtime_error& error) {
            Require(*error.what() != '\0', "a frame refused without a message");
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            Finding("a frame refused with an error hosts are not told of");
        }
        return false;
    }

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
        const HostTime time = clock.Next(index, record);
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
        for (const Bytes& sample : parsed.samples) {
            chunk.samples.push_back(settings_.audio ? RawAudio(sample) : SlicesOfSample(sample));
        }
        chunk.times = parsed.times;
        chunk.begin = parsed.begin;
        chunk.end = parsed.end;
        Require(!recorded_.contains(parsed.sequenceNumber), "two chunks of one sequence number");
        recorded_[parsed.sequenceNumber] = std::move(chunk);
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
    void CheckAgainstRecord(const Bytes& bytes) const
    {
        const auto recorded = recorded_.find(SamplesOfChunk(bytes).sequenceNumber);
        Require(recorded != recorded_.end(), "a chunk the track did not make");
        const Bytes& expected = recorded->second.bytes;
        Require(bytes.size() >= expected.size() &&
                    std::equal(expected.begin(), expected.end(), bytes.end() - static_cast<std::ptrdiff_t>(expected.size())),
                "a chunk differs from the one the track made");
    }

    void CheckSegmentDirectory() const
    {
        const fs::path root = directory_ / "segments";
        size_t chunkFiles = 0;
        bool header = false;
        if (fs::exists(root)) {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
                if (!entry.is_regular_file()) {
                    continue;
                }
                if (entry.path().stem() == "header") {
                    header = true;
                } else {
                    ++chunkFiles;
                    CheckAgainstRecord(ReadFile(entry.path()));
                }
            }
        }
        Require(header == (chunkFiles > 0) || closeFailed_, "a segment header without chunks, or chunks without one");
        Require(failureInjected_ || chunkFiles == recorded_.size(), "a segment chunk file missing");
    }

    void CheckTrackFile() const
    {
        const fs::path file = directory_ / "files" / (settings_.audio ? "Advanced Audio Coding" : "Advanced Video Coding") /
                              "0" / (settings_.audio ? "0.cmfa" : "0.cmfv");
        if (!fs::exists(file)) {
            Require(recorded_.empty() || closeFailed_ || failureInjected_, "no track file for the chunks made");
            return;
        }
        std::vector<Content> frames;
        const auto demuxer = Demuxer::Builder()->Build();
        const auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(file).Build();
        demuxer->AddTrack(track);
        try {
            Require(track->Open(), "the track file does not open");
            const auto frame = Frame::GetInstance();
            while (track->ReadFrame(frame)) {
                const FrameBytes bytes = frame->GetData();
                const std::span<const uint8_t> view(bytes.data, bytes.size);
                frames.push_back(settings_.audio ? RawAudio(view) : SlicesOfAnnexB(view));
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            Finding("our track file does not demux");
        }
        demuxer->Close();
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
    std::optional<FileSizeLimit> limit_;
    bool failureInjected_ = false;
    bool closeFailed_ = false;
    size_t throwingCalls_ = 0;
    std::vector<Added> added_;
    std::map<uint32_t, Chunk> recorded_;
    uint32_t mediaTicksPerSecond_ = 0;
    std::vector<Bytes> delivered_;
};

class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        std::string pattern = (fs::temp_directory_path() / "boxloom_mux_fuzz_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = pattern;
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() { Empty(); }

    void Empty() const
    {
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(path_, ignored)) {
            fs::remove_all(entry.path(), ignored);
        }
    }

    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TemporaryDirectory directory;
    if (size < kControlBytes) {
        return 0;
    }
    directory.Empty();
    const Settings settings = ReadSettings(data);
    Run run(settings, directory.Path());
    run.Mux({data + kControlBytes, size - kControlBytes});
    run.Check();
    directory.Empty();
    return 0;
}
