// Instructions and heap allocations per frame, counted by callgrind, so
// that a change in the per-frame paths shows as a number that does not move
// with the machine's load:
//   - muxing H.264 and AAC into a callback that drops the bytes, at the
//     default cuts and at one-frame chunks: the library's calls with the
//     work they cause in the libraries below it (a memmove in libc counts),
//     and for AAC libboxloom's own instructions too;
//   - muxing H.264 into a segment directory at one-frame chunks, a file a
//     chunk, counted the same way (the kernel's work is not counted);
//   - demuxing a track file of the H.264 frames, from the file and pushed:
//     libboxloom's own instructions.
// Each case runs twice, at kShortRun and kLongRun frames, and the figures
// are the difference divided by the difference in frames, so that building,
// opening and closing drop out.
//
// The program re-runs itself under valgrind as `frame_instructions --run
// CASE FRAMES INPUTS` for each run: callgrind collects only inside
// MeasuredWork (the host's frames are read before it), and the program's
// own operator new counts the allocations made there. The inputs (a
// 640x360 libx264 stream at a 1080p stream's 8 Mbit/s, so that a copy of a
// frame shows as it would there, split into access units, track files of
// its first frames, and an ADTS stream of a sine tone from ffmpeg's AAC
// encoder) are made once in the build folder; `frame_instructions --inputs
// DIR` takes them from DIR instead, so that two builds read the same files.

#include "benchutil.h"

#include "../tests/support/annexb.h"

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr bench::StreamShape kShape{640, 360, 30, 300};

// About 33 KB a frame; noise keeps the encoder from saving the bits.
bench::H264Encoding Encoding()
{
    bench::H264Encoding encoding;
    encoding.filters = ",noise=alls=12:allf=t";
    encoding.options = "-b:v 8M -maxrate 8M -bufsize 16M";
    return encoding;
}
// Whole groups of pictures (a key frame every two seconds) in both runs.
constexpr uint32_t kShortRun = 1800;
constexpr uint32_t kLongRun = 9000;
static_assert(kLongRun <= kShape.fps * kShape.seconds);

// AAC-LC at 48 kHz, stereo: 1,024 samples a frame.
constexpr uint32_t kAudioHertz = 48000;
constexpr uint32_t kAudioChannels = 2;
constexpr uint32_t kAudioKbits = 128;
constexpr uint32_t kAudioFrameSamples = 1024;
constexpr int kAudioSeconds = 200;
static_assert(kLongRun * uint64_t{kAudioFrameSamples} <= uint64_t{kAudioHertz} * kAudioSeconds);

// The allocations made while counting is on, by anyone in the process.
bool counting = false;
uint64_t allocations = 0;

void* Allocate(size_t size)
{
    allocations += counting ? 1 : 0;
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void Free(void* block) noexcept
{
    std::free(block);
}

} // namespace

void* operator new(size_t size)
{
    return Allocate(size);
}

void* operator new[](size_t size)
{
    return Allocate(size);
}

void operator delete(void* block) noexcept
{
    Free(block);
}

void operator delete[](void* block) noexcept
{
    Free(block);
}

void operator delete(void* block, size_t) noexcept
{
    Free(block);
}

void operator delete[](void* block, size_t) noexcept
{
    Free(block);
}

namespace {

enum class Media { h264, aac };

enum class Work { muxDefaultCuts, muxOneFrameChunks, segmentsOneFrameChunks, demuxFile, demuxPushed };

// Whose instructions a case counts; a case prints a row for each it names.
enum class Counted { libraryWithLibc, libboxloomOwn };
constexpr std::array kLibraryWithLibc{Counted::libraryWithLibc};
constexpr std::array kLibboxloomOwn{Counted::libboxloomOwn};
constexpr std::array kBoth{Counted::libraryWithLibc, Counted::libboxloomOwn};

struct Case {
    const char* name;
    Media media;
    Work work;
    std::span<const Counted> counted;
};

constexpr std::array<Case, 7> kCases = {
    Case{"mux, default cuts", Media::h264, Work::muxDefaultCuts, kLibraryWithLibc},
    Case{"mux, one-frame chunks", Media::h264, Work::muxOneFrameChunks, kLibraryWithLibc},
    Case{"segment directory, one-frame chunks", Media::h264, Work::segmentsOneFrameChunks, kLibraryWithLibc},
    Case{"demux from a file", Media::h264, Work::demuxFile, kLibboxloomOwn},
    Case{"demux pushed", Media::h264, Work::demuxPushed, kLibboxloomOwn},
    Case{"AAC mux, default cuts", Media::aac, Work::muxDefaultCuts, kBoth},
    Case{"AAC mux, one-frame chunks", Media::aac, Work::muxOneFrameChunks, kBoth},
};

fs::path StreamPath(const fs::path& inputs, Media media)
{
    return inputs / (media == Media::h264 ? "clip.h264" : "sine.aac");
}

fs::path TrackFilePath(const fs::path& inputs, uint32_t frames)
{
    return inputs / ("clip-" + std::to_string(frames) + ".cmfv");
}

std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes(fs::file_size(path));
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return bytes;
}

// A stream's first frames, held in memory.
struct Frames {
    Media media;
    std::vector<uint8_t> bytes;
    std::vector<bench::IndexedUnit> units;

    void Add(const uint8_t* frame, uint32_t size, bool key)
    {
        units.push_back({bytes.size(), size, key ? 1u : 0u});
        bytes.insert(bytes.end(), frame, frame + size);
    }
};

// The stream's first access units, or ADTS frames, split before anything is
// counted, as a host that has its frames already would hand them over.
Frames ReadFrames(Media media, const fs::path& stream, uint32_t count)
{
    Frames frames{media, {}, {}};
    if (media == Media::h264) {
        bench::ForEachAccessUnit(stream, [&](const uint8_t* bytes, uint32_t size, bool key) {
            if (frames.units.size() < count) {
                frames.Add(bytes, size, key);
            }
        });
    } else {
        const std::vector<uint8_t> bytes = ReadFile(stream);
        uint32_t sampleRateIndex = 0;
        uint32_t channels = 0;
        for (const annexb::AdtsFrame& frame : annexb::SplitAdtsFrames(bytes, sampleRateIndex, channels)) {
            if (frames.units.size() < count) {
                frames.Add(bytes.data() + frame.begin, static_cast<uint32_t>(frame.size), true);
            }
        }
    }
    if (frames.units.size() < count) {
        throw std::runtime_error(stream.string() + " holds fewer than " + std::to_string(count) + " frames");
    }
    return frames;
}

// How a host times a stream's frames: each lasts `duration` ticks.
struct FrameTiming {
    cmaf::muxer::Timescale timescale;
    int64_t duration;

    double Seconds() const { return static_cast<double>(duration) * timescale.numerator / timescale.denominator; }
};

FrameTiming TimingOf(Media media)
{
    if (media == Media::h264) {
        return {{1, kShape.fps}, 1};
    }
    return {{1, kAudioHertz}, kAudioFrameSamples};
}

enum class Output { callback, trackFile, segmentDirectory };

// Muxes the frames, as a host would, into a callback that counts the chunks
// and drops them, or into the track file or segment directory at the path.
uint64_t Mux(const Frames& frames, std::optional<double> chunkSeconds, Output output = Output::callback,
             const fs::path& path = {})
{
    using namespace cmaf::muxer;
    const auto muxerBuilder = Muxer::Builder();
    if (chunkSeconds) {
        muxerBuilder->SetChunkDuration(*chunkSeconds);
    }
    if (output == Output::segmentDirectory) {
        muxerBuilder->SetSegmentDirectory(path);
    }
    const auto muxer = muxerBuilder->Build();
    const FrameTiming timing = TimingOf(frames.media);
    VideoCodecData video;
    video.frameTimescale = timing.timescale;
    AudioCodecData audio;
    audio.samplingFrequency = ValueToSamplingFrequency(kAudioHertz);
    audio.channelConfiguration = kAudioChannels;
    const auto trackBuilder = muxer->NewTrackBuilder();
    if (frames.media == Media::h264) {
        trackBuilder->SetCodec(Codec::H264).SetCodecData(&video);
    } else {
        trackBuilder->SetCodec(Codec::AAC).SetCodecData(&audio);
    }
    if (output == Output::trackFile) {
        trackBuilder->SetTrackFilePath(path);
    }
    const auto track = trackBuilder->Build();
    uint64_t outputs = 0;
    if (output == Output::callback) {
        track->AddCallback([&outputs](MuxingTrack*, const uint8_t*, uint64_t) { ++outputs; });
    }
    muxer->AddTrack(track);
    const auto frame = Frame::GetInstance();
    frame->SetDuration(timing.duration);
    frame->SetTimescale(timing.timescale);
    int64_t pts = 0;
    for (const bench::IndexedUnit& unit : frames.units) {
        frame->SetData(frames.bytes.data() + unit.offset, unit.size);
        frame->SetPts(pts);
        pts += timing.duration;
        frame->SetKeyFrame(unit.key != 0);
        track->AddFrame(frame);
    }
    muxer->Close();
    return outputs;
}

// Reads every frame of the track file, or of its bytes pushed whole before
// the track opens into a ring that holds them, so that the read never waits
// and no second thread runs.
uint64_t Demux(const fs::path& trackFile, const std::vector<uint8_t>* pushed)
{
    using namespace cmaf::muxer;
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    constexpr uint64_t kPiece = kMiB;
    const auto demuxer = Demuxer::Builder()->Build();
    const auto trackBuilder = demuxer->NewTrackBuilder();
    if (pushed != nullptr) {
        const uint64_t ring = pushed->size() + kMiB;
        trackBuilder->SetBufferSize(ring).SetMemoryLimit(ring + 64 * kMiB);
    } else {
        trackBuilder->SetTrackFilePath(trackFile);
    }
    const auto track = trackBuilder->Build();
    demuxer->AddTrack(track);
    if (pushed != nullptr) {
        for (uint64_t at = 0; at < pushed->size(); at += kPiece) {
            track->PushData(pushed->data() + at, std::min(kPiece, pushed->size() - at));
        }
        track->EndOfInput();
    }
    if (!track->Open()) {
        throw std::runtime_error("cannot open " + trackFile.string());
    }
    const auto frame = Frame::GetInstance();
    uint64_t frames = 0;
    while (track->ReadFrame(frame)) {
        ++frames;
    }
    demuxer->Close();
    return frames;
}

// What a run reads before its work is counted, and the segment directory
// it writes.
struct Prepared {
    Frames frames;
    fs::path trackFile;
    std::vector<uint8_t> pushed;
    fs::path segments;
};

// The only part of a run callgrind counts; returns the frames read, or the
// outputs a mux wrote to its callback.
__attribute__((noinline)) uint64_t MeasuredWork(Work work, const Prepared& prepared)
{
    switch (work) {
    case Work::muxDefaultCuts:
        return Mux(prepared.frames, std::nullopt);
    case Work::muxOneFrameChunks:
        return Mux(prepared.frames, TimingOf(prepared.frames.media).Seconds());
    case Work::segmentsOneFrameChunks:
        return Mux(prepared.frames, TimingOf(prepared.frames.media).Seconds(), Output::segmentDirectory,
                   prepared.segments);
    case Work::demuxFile:
        return Demux(prepared.trackFile, nullptr);
    case Work::demuxPushed:
        return Demux(prepared.trackFile, &prepared.pushed);
    }
    return 0;
}

// The files a segment directory holds, its header among them.
uint64_t CountFiles(const fs::path& directory)
{
    uint64_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    return files;
}

// One run, as valgrind starts it: prints the outputs, files or frames and
// the allocations made in the counted part.
int Run(const Case& run, uint32_t frames, const fs::path& inputs)
{
    Prepared prepared;
    if (run.work == Work::demuxFile || run.work == Work::demuxPushed) {
        prepared.trackFile = TrackFilePath(inputs, frames);
    } else {
        prepared.frames = ReadFrames(run.media, StreamPath(inputs, run.media), frames);
    }
    if (run.work == Work::segmentsOneFrameChunks) {
        prepared.segments = inputs / ("segments-" + std::to_string(::getpid()));
        fs::remove_all(prepared.segments);
    }
    if (run.work == Work::demuxPushed) {
        prepared.pushed = ReadFile(prepared.trackFile);
    }
    counting = true;
    uint64_t made = MeasuredWork(run.work, prepared);
    counting = false;
    if (!prepared.segments.empty()) {
        made = CountFiles(prepared.segments);
        fs::remove_all(prepared.segments);
    }
    std::printf("made=%llu allocations=%llu\n", static_cast<unsigned long long>(made),
                static_cast<unsigned long long>(allocations));
    return 0;
}

// The instructions of each object in a callgrind profile, from its cost
// lines: "ob=" names the object of the lines that follow, and the line
// after "calls=" is the inclusive cost of a call, counted in the callee's
// own lines already.
std::map<std::string, uint64_t> InstructionsByObject(const fs::path& profile)
{
    std::ifstream file(profile);
    std::map<std::string, uint64_t> byObject;
    std::string object;
    std::string line;
    bool callCost = false;
    while (std::getline(file, line)) {
        if (line.starts_with("ob=")) {
            object = line.substr(3);
        } else if (line.starts_with("calls=")) {
            callCost = true;
        } else if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) != 0 || line[0] == '+' ||
                                     line[0] == '-' || line[0] == '*')) {
            if (!callCost) {
                const size_t space = line.find(' ');
                byObject[object] += space == std::string::npos ? 0 : std::stoull(line.substr(space + 1));
            }
            callCost = false;
        }
    }
    return byObject;
}

struct Count {
    // By Counted.
    std::array<uint64_t, 2> instructions{};
    uint64_t allocations = 0;
    uint64_t made = 0;
};

uint64_t ReportedValue(const std::string& report, const std::string& key)
{
    const size_t at = report.find(key + "=");
    if (at == std::string::npos) {
        throw std::runtime_error("no " + key + " in: " + report);
    }
    return std::stoull(report.substr(at + key.size() + 1));
}

Count Profile(const std::string& program, const Case& run, uint32_t frames, const fs::path& inputs)
{
    const fs::path profile = inputs / ("callgrind.out." + std::to_string(::getpid()));
    const std::string command = "valgrind -q --tool=callgrind --callgrind-out-file=" + bench::Quoted(profile) +
                                " --collect-atstart=no '--toggle-collect=*MeasuredWork*' --compress-strings=no "
                                "--compress-pos=no " +
                                bench::Quoted(program) + " --run " + std::to_string(&run - kCases.data()) + " " +
                                std::to_string(frames) + " " + bench::Quoted(inputs);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot start valgrind");
    }
    std::string report;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        report += buffer.data();
    }
    if (::pclose(pipe) != 0) {
        throw std::runtime_error("failed: " + command);
    }
    Count count;
    count.allocations = ReportedValue(report, "allocations");
    count.made = ReportedValue(report, "made");
    for (const auto& [object, instructions] : InstructionsByObject(profile)) {
        const bool ours = fs::path(object).filename().string().starts_with("libboxloom.so");
        const bool library = fs::path(object) != fs::path(program);
        count.instructions[static_cast<size_t>(Counted::libboxloomOwn)] += ours ? instructions : 0;
        count.instructions[static_cast<size_t>(Counted::libraryWithLibc)] += library ? instructions : 0;
    }
    fs::remove(profile);
    return count;
}

double PerFrame(uint64_t longRun, uint64_t shortRun)
{
    return (static_cast<double>(longRun) - static_cast<double>(shortRun)) / (kLongRun - kShortRun);
}

void PrepareInputs(const fs::path& inputs)
{
    fs::create_directories(inputs);
    const fs::path h264 = StreamPath(inputs, Media::h264);
    bench::MakeH264Stream(h264, kShape, Encoding());
    for (const uint32_t frames : {kShortRun, kLongRun}) {
        bench::MakeFileOnce(TrackFilePath(inputs, frames), [&](const fs::path& partial) {
            bench::RunInChild(
                [&] { Mux(ReadFrames(Media::h264, h264, frames), std::nullopt, Output::trackFile, partial); });
        });
    }
    const fs::path aac = StreamPath(inputs, Media::aac);
    bench::MakeFileOnce(aac, [&](const fs::path& partial) {
        std::printf("making %s with ffmpeg\n", aac.string().c_str());
        bench::RunCommand(
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=" +
            std::to_string(kAudioHertz) + "' -t " + std::to_string(kAudioSeconds) + " -ac " +
            std::to_string(kAudioChannels) + " -c:a aac -b:a " + std::to_string(kAudioKbits) + "k -f adts " +
            bench::Quoted(partial));
    });
}

int Compare(const std::string& program, const fs::path& inputs)
{
    if (std::system("valgrind --version > /dev/null 2>&1") != 0) {
        throw std::runtime_error("valgrind is needed (scripts/setup.sh installs it)");
    }
    PrepareInputs(inputs);
    std::printf("per frame, between %u and %u frames of %ux%u H.264 at %u fps, 8 Mbit/s, and of AAC at %u Hz, %u "
                "channels, %u kbit/s (callgrind)\n",
                kShortRun, kLongRun, kShape.width, kShape.height, kShape.fps, kAudioHertz, kAudioChannels, kAudioKbits);
    std::printf("%-36s %-32s %12s %12s %16s\n", "", "instructions counted", "instructions", "allocations",
                "outputs/frames");
    for (const Case& run : kCases) {
        const Count shortRun = Profile(program, run, kShortRun, inputs);
        const Count longRun = Profile(program, run, kLongRun, inputs);
        for (const Counted counted : run.counted) {
            const auto by = static_cast<size_t>(counted);
            const char* whose =
                counted == Counted::libboxloomOwn ? "libboxloom's own" : "library calls with libc's work";
            std::printf("%-36s %-32s %12.1f %12.2f %16.3f\n", run.name, whose,
                        PerFrame(longRun.instructions[by], shortRun.instructions[by]),
                        PerFrame(longRun.allocations, shortRun.allocations), PerFrame(longRun.made, shortRun.made));
        }
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 5 && std::strcmp(argv[1], "--run") == 0) {
            const unsigned long index = std::stoul(argv[2]);
            return Run(kCases.at(index), static_cast<uint32_t>(std::stoul(argv[3])), argv[4]);
        }
        const std::string program = fs::read_symlink("/proc/self/exe").string();
        if (argc == 3 && std::strcmp(argv[1], "--inputs") == 0) {
            return Compare(program, fs::absolute(argv[2]));
        }
        if (argc != 1) {
            std::fprintf(stderr, "usage: frame_instructions [--inputs DIR]\n");
            return 2;
        }
        return Compare(program, bench::CacheDirectory("bench-frame-instructions"));
    } catch (const qv::common::exceptions::QvException& error) {
        std::fprintf(stderr, "frame_instructions: %s (code %d)\n", error.message, error.code);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "frame_instructions: %s\n", error.what());
        return 1;
    }
}
