// Drives a muxing track through the public interface with frames, cut
// durations and output failures the input chooses, then checks that every
// output holds exactly what the track accepted, whole chunk by whole chunk.
//
// Outputs: a recording callback that never fails (what the track made), a
// callback that throws on the calls the input picks, and, as the input
// picks, a track file and a segment directory in a temporary directory,
// whose writes fail with EFBIG for a stretch of frames (RLIMIT_FSIZE, as on
// a full disk).
//
// The host follows the rule for errors from AddFrame: a frame whose
// AddFrame returned or raised OutputFailure was taken; one refused with any
// other error was not, and is added once more.
//
// Checks, any failure aborts:
// - every chunk the recorder gets lists in its run exactly the bytes of its
//   'mdat', and its samples are exactly the frames taken, each once, in
//   order;
// - a Close after a failed Close fails again, one after a Close that
//   succeeded succeeds, and the closed track refuses frames;
// - every chunk the throwing callback gets, and every chunk file of the
//   segment directory, is the recorder's chunk of the same sequence number;
// - the track file demuxes (with our demuxer) to the recorder's chunks in
//   order, leaving out only chunks lost to a failed write.
//
// Input: byte 0: bit 0 the codec (H.264 or AAC raw frames), bit 1 a track
// file, bit 2 a segment directory, bit 3 the throwing callback, bit 4 64-bit
// presentation times; bytes 1 to 3: chunk, fragment and segment durations
// (kDurations, low 3 bits); byte 4: the callback calls that throw (bit
// call % 8); bytes 5 to 7: the failing stretch: first frame, frame count
// and file size limit in 64-byte steps (0: none). Then 4 bytes a frame:
// flags (bit 0 key, bits 1-3 size class, bit 4 parameter sets again, bits
// 5-7 presentation offset), duration, a seed and a spare byte taken into
// 64-bit presentation times.

#include "../support/filesizelimit.h"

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
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using Bytes = std::vector<uint8_t>;

constexpr size_t kControlBytes = 8;
constexpr size_t kFrameBytes = 4;
constexpr size_t kMaxFrames = 96;
// The muxer refuses a duration that is not positive and units longer than
// those that hold them, so the three are taken in rising order.
constexpr std::array<double, 8> kDurations = {0.0005, 0.001, 0.02, 0.1, 0.3, 1, 2, 30};
constexpr std::array<uint32_t, 8> kSizes = {1, 2, 7, 40, 200, 1000, 4000, 8000};

// A 128x96 High profile stream's parameter sets, as ffmpeg wrote them.
constexpr uint8_t kSps[] = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x42, 0x0d, 0xb0, 0x11, 0x00, 0x00,
                            0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x3c, 0x0f, 0x12, 0x25, 0x96};
constexpr uint8_t kPps[] = {0x68, 0xef, 0x8f, 0xcb};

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

// One chunk as the recorder got it: its bytes and its samples' content.
struct Chunk {
    Bytes bytes;
    std::vector<Content> samples;
};

// A chunk's bytes, checked to be whole: the run lists exactly the 'mdat'.
std::vector<Bytes> SamplesOfChunk(const Bytes& bytes, uint32_t* sequenceNumber)
{
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    CMAFChunk chunk;
    stream >> chunk;
    Require(stream.IsEof(), "bytes after a chunk");
    *sequenceNumber = chunk.GetMovieFragmentBox().GetMovieFragmentHeaderBox().GetSequenceNumber();
    const auto data = chunk.GetMediaDataBox().GetData();
    std::vector<Bytes> samples;
    uint64_t position = 0;
    for (const auto& sample : chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox().GetSamples()) {
        Require(sample.sample_size <= data.size() - position, "a run lists more bytes than its 'mdat' holds");
        samples.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(position),
                             data.begin() + static_cast<std::ptrdiff_t>(position + sample.sample_size));
        position += sample.sample_size;
    }
    Require(position == data.size(), "an 'mdat' holds bytes its run does not list");
    return samples;
}

bool IsHeader(std::span<const uint8_t> bytes)
{
    return bytes.size() >= 8 && bytes[4] == 'f' && bytes[5] == 't' && bytes[6] == 'y' && bytes[7] == 'p';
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
    bool wideTimes = false;
    std::array<double, 3> durations{};
    uint8_t throwingCalls = 0;
    size_t failFrom = 0;
    size_t failFrames = 0;
    rlim_t failLimit = 0;
};

Settings ReadSettings(const uint8_t* data)
{
    Settings settings;
    settings.audio = (data[0] & 1) != 0;
    settings.trackFile = (data[0] & 2) != 0;
    settings.segments = (data[0] & 4) != 0;
    settings.throwingCallback = (data[0] & 8) != 0;
    settings.wideTimes = (data[0] & 16) != 0;
    for (size_t i = 0; i < 3; ++i) {
        settings.durations[i] = kDurations[data[1 + i] & 7];
    }
    std::sort(settings.durations.begin(), settings.durations.end());
    settings.throwingCalls = data[4];
    settings.failFrom = data[5] % kMaxFrames;
    settings.failFrames = data[6] & 0x1F;
    settings.failLimit = rlim_t{data[7]} * 64;
    return settings;
}

// The frame's bytes: for H.264 one slice (after the parameter sets on the
// first frame or when asked), never holding a start code; for AAC a raw
// frame that cannot be taken for an ADTS header. The first payload byte is
// the frame's number, so that no two frames look alike when the output is
// matched against them.
Bytes MakeFrame(bool audio, size_t index, const uint8_t* record)
{
    const bool first = index == 0;
    const bool key = (record[0] & 1) != 0;
    const uint32_t size = kSizes[(record[0] >> 1) & 7];
    uint8_t seed = record[2];
    Bytes frame;
    if (!audio) {
        if (first || (record[0] & 0x10) != 0) {
            for (const std::span<const uint8_t> set : {std::span<const uint8_t>(kSps), std::span<const uint8_t>(kPps)}) {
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
        VideoCodecData video;
        video.frameTimescale = {1, 1000};
        video.mediaTimescale = {1, 90000};
        video.width = 128;
        video.height = 96;
        AudioCodecData audio;
        audio.channelConfiguration = 2;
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
        int64_t pts = 0;
        for (size_t index = 0; index * kFrameBytes + kFrameBytes <= records.size() && index < kMaxFrames; ++index) {
            const uint8_t* record = records.data() + index * kFrameBytes;
            AddFrame(*track, index, record, pts);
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

    // Whether the track took the frame, by the rule.
    static bool Take(MuxingTrack& track, const std::shared_ptr<Frame>& frame)
    {
        try {
            return track.AddFrame(frame);
        } catch (const OutputFailure&) {
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    void AddFrame(MuxingTrack& track, size_t index, const uint8_t* record, int64_t& pts)
    {
        if (settings_.failLimit != 0 && index == settings_.failFrom) {
            limit_.emplace(settings_.failLimit);
            failureInjected_ = true;
        }
        if (index == settings_.failFrom + settings_.failFrames) {
            limit_.reset();
        }
        const Bytes bytes = MakeFrame(settings_.audio, index, record);
        const auto frame = Frame::GetInstance();
        frame->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
        frame->SetKeyFrame(settings_.audio || index == 0 || (record[0] & 1) != 0);
        frame->SetDuration(record[1]);
        int64_t offset = (record[0] >> 5) * 7;
        if (settings_.wideTimes) {
            offset = static_cast<int64_t>(static_cast<uint64_t>(record[3]) << 56 | uint64_t{record[2]} << 24);
        }
        frame->SetPts(pts + offset);
        pts += record[1];
        const bool taken = Take(track, frame) || Take(track, frame);
        added_.push_back({settings_.audio ? RawAudio(bytes) : SlicesOfAnnexB(bytes), taken});
    }

    void Record(std::span<const uint8_t> bytes)
    {
        if (IsHeader(bytes)) {
            return;
        }
        Chunk chunk{Bytes(bytes.begin(), bytes.end()), {}};
        uint32_t sequenceNumber = 0;
        for (const Bytes& sample : SamplesOfChunk(chunk.bytes, &sequenceNumber)) {
            chunk.samples.push_back(settings_.audio ? RawAudio(sample) : SlicesOfSample(sample));
        }
        Require(!recorded_.contains(sequenceNumber), "two chunks of one sequence number");
        recorded_[sequenceNumber] = std::move(chunk);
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

    // A chunk the recorder got under the same sequence number, byte for
    // byte, the 'styp' of a segment file left out.
    void CheckAgainstRecord(const Bytes& bytes) const
    {
        uint32_t sequenceNumber = 0;
        SamplesOfChunk(bytes, &sequenceNumber);
        const auto recorded = recorded_.find(sequenceNumber);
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
