// Muxes an H.264 or HEVC Annex B stream and/or an AAC ADTS stream into CMAF
// track files and a segment directory, then reads the track files back.
//
//   cmaf_demo --out DIR [--h264 FILE | --hevc FILE] [--size WxH] [--fps RATE] [--aac FILE]
//
// DIR may be new, empty, or hold only what an earlier run wrote, which is
// removed first; a DIR holding anything else is refused.
//
// The host splits the streams into access units and times them in the order
// they come, so it refuses video with B slices, whose pictures are shown in
// another order than they are decoded.

#include "../tests/support/annexb.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using annexb::Bytes;

constexpr const char* kUsage =
    "usage: cmaf_demo --out DIR [--h264 FILE | --hevc FILE] [--size WxH] [--fps RATE] [--aac FILE]";

struct PictureSize {
    uint32_t width = 320;
    uint32_t height = 180;
};

// `frames` frames every `seconds` seconds, in lowest terms.
struct FrameRate {
    uint32_t frames = 25;
    uint32_t seconds = 1;
};

struct Options {
    fs::path out;
    fs::path video;
    bool hevc = false;
    fs::path audio;
    PictureSize size;
    FrameRate rate;
};

// What the demo writes for each track it may make: the library names a
// selection set after its codec's description and numbers the first
// switching set 0, and gives video and audio track files these extensions.
struct TrackOutput {
    const cmaf::muxer::CodecInfo* codec;
    const char* name;
    const char* extension;
};

constexpr const char* kVideoTrack = "video";
constexpr const char* kAudioTrack = "audio";
const TrackOutput kTrackOutputs[] = {
    {&cmaf::muxer::Codec::H264, kVideoTrack, ".cmfv"},
    {&cmaf::muxer::Codec::HEVC, kVideoTrack, ".cmfv"},
    {&cmaf::muxer::Codec::AAC, kAudioTrack, ".cmfa"},
};

// Reads Exp-Golomb codes and bits from the start of a NAL unit's payload,
// emulation prevention bytes removed; past the end it reads zeros.
class PayloadBits {
public:
    PayloadBits(const Bytes& stream, size_t begin, size_t end)
    {
        int zeros = 0;
        for (size_t at = begin; at < end && bytes_.size() < kHeaderBytes; ++at) {
            if (zeros >= 2 && stream[at] == 0x03) {
                zeros = 0;
                continue;
            }
            zeros = stream[at] == 0 ? zeros + 1 : 0;
            bytes_.push_back(stream[at]);
        }
    }

    uint32_t Bits(int count)
    {
        uint32_t value = 0;
        for (int n = 0; n < count; ++n) {
            const size_t byte = position_ / 8;
            const int bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - position_ % 8)) & 1 : 0;
            value = (value << 1) | static_cast<uint32_t>(bit);
            ++position_;
        }
        return value;
    }

    uint32_t ExpGolomb()
    {
        int zeros = 0;
        while (Bits(1) == 0 && zeros < 31) {
            ++zeros;
        }
        return ((1u << zeros) - 1) + Bits(zeros);
    }

private:
    // The fields read here lie well within the first bytes of a header.
    static constexpr size_t kHeaderBytes = 32;
    Bytes bytes_;
    size_t position_ = 0;
};

// H.264: slice_type follows first_mb_in_slice; 1 and 6 are B.
bool IsH264BSlice(const Bytes& stream, size_t begin, size_t end)
{
    const int type = stream[begin] & 0x1F;
    if (type != 1 && type != 5) {
        return false;
    }
    PayloadBits bits(stream, begin + 1, end);
    bits.ExpGolomb();
    return bits.ExpGolomb() % 5 == 1;
}

// HEVC: a picture's first slice segment gives its slice_type (0 is B) after
// the extra header bits its picture parameter set declares.
class HevcSliceTypes {
public:
    bool IsBSlice(const Bytes& stream, size_t begin, size_t end)
    {
        const int type = (stream[begin] >> 1) & 0x3F;
        PayloadBits bits(stream, begin + 2, end);
        if (type == kPictureParameterSet) {
            const uint32_t id = bits.ExpGolomb();
            bits.ExpGolomb();
            bits.Bits(2);
            extraSliceHeaderBits_[id] = static_cast<int>(bits.Bits(3));
            return false;
        }
        if (type >= kFirstNonPicture || bits.Bits(1) == 0) {
            return false;
        }
        if (type >= kFirstRandomAccess) {
            bits.Bits(1);
        }
        const auto extraBits = extraSliceHeaderBits_.find(bits.ExpGolomb());
        if (extraBits == extraSliceHeaderBits_.end()) {
            return false;
        }
        bits.Bits(extraBits->second);
        return bits.ExpGolomb() == 0;
    }

private:
    static constexpr int kFirstRandomAccess = 16;
    static constexpr int kFirstNonPicture = 32;
    static constexpr int kPictureParameterSet = 34;
    std::map<uint32_t, int> extraSliceHeaderBits_;
};

// The demo gives frames presentation times in the order they come: a stream
// with B slices shows its pictures in another order, and would be written
// as a file that plays them out of order.
void RefuseBSlices(const Bytes& stream, bool hevc)
{
    HevcSliceTypes hevcSlices;
    uint64_t picture = 0;
    for (const annexb::AccessUnit& unit : annexb::SplitAccessUnits(stream, hevc)) {
        const std::span<const uint8_t> bytes(stream.data(), unit.end);
        for (const auto& [begin, end] : annexb::SplitNalUnits(bytes.subspan(unit.begin))) {
            const size_t from = unit.begin + begin;
            const size_t to = unit.begin + end;
            if (from < to && (hevc ? hevcSlices.IsBSlice(stream, from, to) : IsH264BSlice(stream, from, to))) {
                throw std::runtime_error(
                    "the video has B slices (picture " + std::to_string(picture) +
                    " in decode order): its pictures are shown in another order than they are decoded, and "
                    "this demo times frames in the order they come, which would write a file that plays out of "
                    "order; encode without B-frames (ffmpeg's -bf 0 with libx264, -x265-params bframes=0 with "
                    "libx265), or write a host that gives each frame the presentation time its encoder or "
                    "demuxer reports (README, \"Frames in and out\")");
            }
        }
        ++picture;
    }
}

Bytes ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::shared_ptr<cmaf::muxer::Frame> MakeFrame(const Bytes& stream, size_t begin, size_t size, int64_t pts,
                                             uint32_t duration, cmaf::muxer::Timescale timescale, bool key)
{
    auto frame = cmaf::muxer::Frame::GetInstance();
    frame->SetData(stream.data() + begin, static_cast<uint32_t>(size));
    frame->SetPts(pts);
    frame->SetDuration(duration);
    frame->SetTimescale(timescale);
    frame->SetKeyFrame(key);
    return frame;
}

// Whole ticks a second in which every frame lasts whole ticks: the usual
// 90 kHz video clock where the rate's frames divide it, or else that many.
cmaf::muxer::Timescale MediaTimescale(const FrameRate& rate)
{
    constexpr uint32_t kVideoClock = 90000;
    return {1, kVideoClock % rate.frames == 0 ? kVideoClock : rate.frames};
}

// A track file states its media timescale in 32 bits, which readers
// (ffmpeg among them) take as signed, and each frame's duration in ticks of
// it in 32 bits unsigned.
constexpr uint64_t kLargestTimescale = std::numeric_limits<int32_t>::max();
constexpr uint64_t kLongestFrame = std::numeric_limits<uint32_t>::max();

// A rate the track files cannot state is refused naming the option, rather
// than written as a file readers refuse or refused by the library naming
// only the frame.
FrameRate Stated(const FrameRate& rate, std::string_view given)
{
    const uint64_t ticks = MediaTimescale(rate).denominator;
    if (ticks > kLargestTimescale) {
        throw std::runtime_error("--fps takes at most " + std::to_string(kLargestTimescale) +
                                 " frames a second in lowest terms, the most ticks a second a track file's "
                                 "timescale gives its readers: " +
                                 std::string(given));
    }
    const uint64_t frameTicks = uint64_t{rate.seconds} * (ticks / rate.frames);
    if (frameTicks > kLongestFrame) {
        throw std::runtime_error("--fps takes a rate whose frames last at most " + std::to_string(kLongestFrame) +
                                 " ticks of the media timescale, the longest a sample lasts: " + std::string(given) +
                                 " makes each frame " + std::to_string(frameTicks) + " ticks of 1/" +
                                 std::to_string(ticks) + " s");
    }
    return rate;
}

void MuxVideo(cmaf::muxer::Muxer& muxer, const Options& options, const Bytes& stream)
{
    cmaf::muxer::VideoCodecData codecData;
    codecData.width = options.size.width;
    codecData.height = options.size.height;
    // One tick a frame, so each frame's time is exact at any rate.
    codecData.frameTimescale = {options.rate.seconds, options.rate.frames};
    codecData.mediaTimescale = MediaTimescale(options.rate);
    auto track = muxer.NewTrackBuilder()
                     ->SetCodec(options.hevc ? cmaf::muxer::Codec::HEVC : cmaf::muxer::Codec::H264)
                     .SetCodecData(&codecData)
                     .SetTrackName(kVideoTrack)
                     .SetLanguage("und")
                     .Build();
    muxer.AddTrack(track);
    int64_t pts = 0;
    for (const annexb::AccessUnit& unit : annexb::SplitAccessUnits(stream, options.hevc)) {
        track->AddFrame(
            MakeFrame(stream, unit.begin, unit.end - unit.begin, pts++, 1, codecData.frameTimescale, unit.key));
    }
}

void MuxAudio(cmaf::muxer::Muxer& muxer, const Bytes& stream)
{
    uint32_t sampleRateIndex = 3;
    uint32_t channels = 2;
    const std::vector<annexb::AdtsFrame> frames = annexb::SplitAdtsFrames(stream, sampleRateIndex, channels);
    cmaf::muxer::AudioCodecData codecData;
    codecData.samplingFrequency = static_cast<cmaf::muxer::SamplingFrequency>(sampleRateIndex);
    codecData.frameTimescale = cmaf::muxer::Timescale(codecData.samplingFrequency);
    codecData.mediaTimescale = codecData.frameTimescale;
    codecData.channelConfiguration = channels;
    auto track = muxer.NewTrackBuilder()
                     ->SetCodec(cmaf::muxer::Codec::AAC)
                     .SetCodecData(&codecData)
                     .SetTrackName(kAudioTrack)
                     .SetLanguage("und")
                     .Build();
    muxer.AddTrack(track);
    int64_t pts = 0;
    for (const annexb::AdtsFrame& frame : frames) {
        track->AddFrame(MakeFrame(stream, frame.begin, frame.size, pts, 1024, codecData.frameTimescale, true));
        pts += 1024;
    }
}

// Counts segments, fragments and chunks of each track directory by the
// segment/fragment/chunk names of its files.
void ReportSegmentDirectory(const fs::path& root)
{
    std::map<fs::path, std::vector<fs::path>> chunksByTrack;
    std::map<fs::path, fs::path> headers;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        if (entry.path().stem() == "header") {
            headers[entry.path().parent_path()] = entry.path();
        }
    }
    for (const auto& [directory, header] : headers) {
        uint64_t chunks = 0;
        std::map<std::string, std::map<std::string, int>> fragments;
        for (const auto& entry : fs::recursive_directory_iterator(directory)) {
            if (entry.is_regular_file() && entry.path() != header) {
                ++chunks;
                const fs::path relative = fs::relative(entry.path(), directory);
                auto part = relative.begin();
                const std::string segment = part->string();
                const std::string fragment = ++part != relative.end() ? part->string() : "";
                ++fragments[segment][fragment];
            }
        }
        uint64_t fragmentCount = 0;
        for (const auto& [segment, inSegment] : fragments) {
            fragmentCount += inSegment.size();
        }
        std::printf("  %s: header %s, %zu segments, %llu fragments, %llu chunks\n", directory.string().c_str(),
                    header.filename().string().c_str(), fragments.size(),
                    static_cast<unsigned long long>(fragmentCount), static_cast<unsigned long long>(chunks));
    }
}

void ReadBack(const fs::path& trackFile)
{
    auto demuxer = cmaf::muxer::Demuxer::Builder()->Build();
    auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(trackFile).Build();
    demuxer->AddTrack(track);
    if (!track->Open()) {
        std::printf("  %s: cannot open\n", trackFile.string().c_str());
        return;
    }
    auto frame = cmaf::muxer::Frame::GetInstance();
    uint64_t frames = 0;
    int64_t duration = 0;
    cmaf::muxer::Timescale timescale{1, 1};
    while (track->ReadFrame(frame)) {
        ++frames;
        duration += frame->GetDuration();
        timescale = frame->GetTimescale();
    }
    const double seconds = static_cast<double>(duration) * timescale.numerator / timescale.denominator;
    std::printf("  %s (%s): %llu frames, %.3f s\n", trackFile.filename().string().c_str(), track->GetCodec().name,
                static_cast<unsigned long long>(frames), seconds);
    demuxer->Close();
}

// The folders and files one run may leave in the output folder, as paths
// below it; a name that starts with '#' stands for a number followed by the
// rest of the name.
struct OutputShape {
    std::vector<fs::path> folders{"tracks", "segments"};
    std::vector<fs::path> files;
};

OutputShape DemoOutputShape()
{
    OutputShape shape;
    for (const TrackOutput& output : kTrackOutputs) {
        const fs::path tracks = fs::path("tracks") / output.codec->description / "0";
        const fs::path segments = fs::path("segments") / output.codec->description / "0";
        const fs::path track = segments / output.name;
        const std::string extension = output.extension;
        const std::string file = output.name + extension;
        shape.folders.insert(shape.folders.end(), {tracks.parent_path(), tracks, segments.parent_path(), segments,
                                                   track, track / "#", track / "#" / "#"});
        // A track file's chunks wait in its side file until it is put together.
        shape.files.insert(shape.files.end(), {tracks / file, tracks / (file + ".boxloom.mdat"), track / ("header" + extension),
                                               track / "#" / "#" / ("#" + extension)});
    }
    return shape;
}

bool NameFits(const fs::path& name, const fs::path& pattern)
{
    const std::string text = name.string();
    const std::string expected = pattern.string();
    if (!expected.starts_with('#')) {
        return text == expected;
    }
    const size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    return digits > 0 && text.substr(digits) == expected.substr(1);
}

bool PathFits(const fs::path& relative, const std::vector<fs::path>& patterns)
{
    return std::ranges::any_of(patterns, [&relative](const fs::path& pattern) {
        return std::equal(relative.begin(), relative.end(), pattern.begin(), pattern.end(), NameFits);
    });
}

// Lists what an earlier run left below `relative`, each folder before what
// it holds, and raises at the first entry that run did not write. A link is
// never followed: the demo writes none.
void ListEarlierOutput(const fs::path& out, const fs::path& relative, const OutputShape& shape,
                       std::vector<fs::path>& found)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(out / relative)) {
        const fs::path below = relative / entry.path().filename();
        const fs::file_status status = entry.symlink_status();
        if (fs::is_directory(status) && PathFits(below, shape.folders)) {
            found.push_back(entry.path());
            ListEarlierOutput(out, below, shape, found);
        } else if (fs::is_regular_file(status) && PathFits(below, shape.files)) {
            found.push_back(entry.path());
        } else {
            throw std::runtime_error("--out folder holds what the demo did not write, so nothing was removed: \"" +
                                     out.string() + "\" holds \"" + entry.path().string() +
                                     "\"; give a new or empty folder, or one only the demo wrote");
        }
    }
}

// The output folder may be new, empty, or hold only what an earlier run
// wrote, which is removed; anything else is refused before anything is
// removed. Each entry is removed alone, so a link put in meanwhile is
// removed itself rather than followed.
void ClearEarlierOutput(const fs::path& out)
{
    if (!fs::exists(fs::symlink_status(out))) {
        return;
    }
    if (!fs::is_directory(fs::status(out))) {
        throw std::runtime_error("--out takes a folder: \"" + out.string() + "\" is not one");
    }
    std::vector<fs::path> found;
    ListEarlierOutput(out, {}, DemoOutputShape(), found);
    for (auto path = found.rbegin(); path != found.rend(); ++path) {
        fs::remove(*path);
    }
}

// Decimal digits alone: no sign, space or other text.
std::optional<uint64_t> ParseDigits(std::string_view text)
{
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// N or N.NN as the fraction it is exactly (29.97 is 2997/100), numerator
// and denominator.
std::optional<std::pair<uint64_t, uint64_t>> ParseDecimal(std::string_view text)
{
    const size_t point = text.find('.');
    const std::optional<uint64_t> whole = ParseDigits(text.substr(0, point));
    if (!whole) {
        return std::nullopt;
    }
    if (point == std::string_view::npos) {
        return std::pair<uint64_t, uint64_t>(*whole, 1);
    }
    const std::string_view decimals = text.substr(point + 1);
    // 10^19 is the largest power of ten 64 bits hold.
    constexpr size_t kMostDecimals = 19;
    const std::optional<uint64_t> fraction = decimals.size() <= kMostDecimals ? ParseDigits(decimals) : std::nullopt;
    if (!fraction) {
        return std::nullopt;
    }
    uint64_t scale = 1;
    for (size_t digit = 0; digit < decimals.size(); ++digit) {
        scale *= 10;
    }
    constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
    if (*whole > (kLargest - *fraction) / scale) {
        return std::nullopt;
    }
    return std::pair(*whole * scale + *fraction, scale);
}

// A rate above zero whose terms, once reduced, fit the 32 bits of a
// timescale.
std::optional<FrameRate> Reduced(uint64_t frames, uint64_t seconds)
{
    if (frames == 0 || seconds == 0) {
        return std::nullopt;
    }
    const uint64_t common = std::gcd(frames, seconds);
    constexpr uint64_t kLargest = std::numeric_limits<uint32_t>::max();
    if (frames / common > kLargest || seconds / common > kLargest) {
        return std::nullopt;
    }
    return FrameRate{static_cast<uint32_t>(frames / common), static_cast<uint32_t>(seconds / common)};
}

// N, N.NN or N/M frames a second.
std::optional<FrameRate> ParseRate(std::string_view text)
{
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        const auto decimal = ParseDecimal(text);
        return decimal ? Reduced(decimal->first, decimal->second) : std::nullopt;
    }
    const std::optional<uint64_t> frames = ParseDigits(text.substr(0, slash));
    const std::optional<uint64_t> seconds = ParseDigits(text.substr(slash + 1));
    return frames && seconds ? Reduced(*frames, *seconds) : std::nullopt;
}

// Sample entries hold the picture's width and height in 16 bits.
constexpr uint64_t kLargestDimension = 0xFFFF;
constexpr const char* kSizeForm = "the picture's width and height as WxH, each 1 to 65535";

std::optional<PictureSize> ParseSize(std::string_view text)
{
    const size_t cross = text.find('x');
    if (cross == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<uint64_t> width = ParseDigits(text.substr(0, cross));
    const std::optional<uint64_t> height = ParseDigits(text.substr(cross + 1));
    const auto fits = [](std::optional<uint64_t> length) {
        return length && *length >= 1 && *length <= kLargestDimension;
    };
    if (!fits(width) || !fits(height)) {
        return std::nullopt;
    }
    return PictureSize{static_cast<uint32_t>(*width), static_cast<uint32_t>(*height)};
}

std::optional<fs::path> ParsePath(std::string_view text)
{
    return text.empty() ? std::nullopt : std::optional<fs::path>(text);
}

// The value read, or an error naming the option, what it takes and what it
// was given.
template <class Value>
Value Take(std::optional<Value> read, std::string_view option, std::string_view takes, std::string_view given)
{
    if (!read) {
        throw std::runtime_error(std::string(option) + " takes " + std::string(takes) + ": " +
                                 (given.empty() ? std::string("none given") : std::string(given)));
    }
    return *std::move(read);
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view name = argv[i];
        const std::string_view value = i + 1 < argc ? argv[i + 1] : "";
        if (name == "--out") {
            options.out = Take(ParsePath(value), name, "a folder", value);
        } else if (name == "--h264" || name == "--hevc") {
            options.video = Take(ParsePath(value), name, "an Annex B file", value);
            options.hevc = name == "--hevc";
        } else if (name == "--aac") {
            options.audio = Take(ParsePath(value), name, "an ADTS file", value);
        } else if (name == "--size") {
            options.size = Take(ParseSize(value), name, kSizeForm, value);
        } else if (name == "--fps") {
            options.rate = Stated(Take(ParseRate(value), name, "frames a second as N, N.NN or N/M", value), value);
        } else {
            throw std::runtime_error("unknown option: " + std::string(name) + "; " + kUsage);
        }
    }
    if (options.out.empty() || (options.video.empty() && options.audio.empty())) {
        throw std::runtime_error(kUsage);
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseOptions(argc, argv);
        const fs::path trackDirectory = options.out / "tracks";
        const fs::path segmentDirectory = options.out / "segments";
        const Bytes video = options.video.empty() ? Bytes{} : ReadFile(options.video);
        const Bytes audio = options.audio.empty() ? Bytes{} : ReadFile(options.audio);
        RefuseBSlices(video, options.hevc);
        ClearEarlierOutput(options.out);
        fs::create_directories(trackDirectory);
        fs::create_directories(segmentDirectory);
        {
            auto muxer = cmaf::muxer::Muxer::Builder()
                             ->SetTrackFileDirectory(trackDirectory)
                             .SetSegmentDirectory(segmentDirectory)
                             .Build();
            if (!video.empty()) {
                MuxVideo(*muxer, options, video);
            }
            if (!audio.empty()) {
                MuxAudio(*muxer, audio);
            }
            muxer->Close();
        }

        std::printf("track files:\n");
        std::vector<fs::path> trackFiles;
        for (const auto& entry : fs::recursive_directory_iterator(trackDirectory)) {
            if (entry.is_regular_file()) {
                trackFiles.push_back(entry.path());
                std::printf("  %s (%llu bytes)\n", entry.path().string().c_str(),
                            static_cast<unsigned long long>(entry.file_size()));
            }
        }
        std::printf("segment directories:\n");
        ReportSegmentDirectory(segmentDirectory);
        std::printf("read back:\n");
        for (const fs::path& trackFile : trackFiles) {
            ReadBack(trackFile);
        }
        return 0;
    } catch (const qv::common::exceptions::QvException& error) {
        std::fprintf(stderr, "cmaf_demo: %s (code %d)\n", error.message, error.code);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cmaf_demo: %s\n", error.what());
        return 1;
    }
}
