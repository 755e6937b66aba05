// Chunk memory: the peak resident memory and the minor page faults of muxing
// 40 s of 1080p H.264 in long chunks (chunk = fragment = segment = 10 s, 4 s
// and 2 s, 20 Mbit/s), in 10 s chunks of a stream whose rate rises after its
// first chunk (4 Mbit/s, then 20), and in the default ones (0.5 s, 8 Mbit/s),
// into a track file and into a callback that drops the bytes. A chunk's
// samples are held until it is cut, so the peak follows the largest chunk:
// the aim is that it stays near one chunk's bytes above what the process
// holds anyway (a callback's copy of the chunk besides), and that a chunk's
// storage is not taken afresh from the system for every chunk, which shows
// as page faults and as kernel time. Each run is a process of its own, its
// peak, faults and time read from the kernel (wait4); three runs give the
// range.
//
// The long chunks are also muxed by a host that freed a 30 MiB block first.
// glibc's malloc then takes blocks below that size from its heap rather than
// mapping them afresh, and freed heap memory keeps its pages: where the
// library's storage lands then decides what it holds.
//
// Another commit is measured by copying this file into its worktree and
// building the target there (bench/README.md); the streams are made once
// under build/bench-chunk-memory, and a run reads them from another build's
// folder with --inputs <folder>.

#include "benchutil.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

constexpr bench::StreamShape kShape{1920, 1080, 30, 40};
constexpr int kRuns = 3;

struct Input {
    const char* name;
    const char* rate;
    // libx264's rate-control buffer: two seconds of the rate.
    const char* buffer;
    int seconds = kShape.seconds;
    // libx264 picks the level from the rate unless it is given; the parts of
    // one stream need the same parameter sets.
    const char* level = nullptr;
};

constexpr Input kHighRate{"testsrc2-1080p-40s-20M-2s", "20M", "40M"};
constexpr Input kDefaultRate{"testsrc2-1080p-40s-8M-2s", "8M", "16M"};
// The rising stream: its first 10 s, then the 30 s behind them.
constexpr Input kRisingStart{"testsrc2-1080p-10s-4M-2s", "4M", "8M", 10, "4.1"};
constexpr Input kRisingRest{"testsrc2-1080p-30s-20M-2s", "20M", "40M", 30, "4.1"};
constexpr Input kRising{"testsrc2-1080p-40s-4M-then-20M-2s", "", ""};

struct Case {
    const char* name;
    const Input* input;
    // Chunk, fragment and segment duration; none for the muxer's defaults.
    std::optional<double> seconds;
    bool hostFreedLargeBlock = false;
};

constexpr std::array<Case, 7> kCases = {
    Case{"10 s chunks, 20 Mbit/s", &kHighRate, 10.0},
    Case{"  host freed 30 MiB first", &kHighRate, 10.0, true},
    Case{"4 s chunks, 20 Mbit/s", &kHighRate, 4.0},
    Case{"  host freed 30 MiB first", &kHighRate, 4.0, true},
    Case{"2 s chunks, 20 Mbit/s", &kHighRate, 2.0},
    Case{"10 s chunks, 4 then 20 Mbit/s", &kRising, 10.0},
    Case{"0.5 s chunks (default), 8 Mbit/s", &kDefaultRate, std::nullopt},
};

// A block past the allocator's first mapping threshold, never touched, so it
// takes no pages; freeing it raises the threshold to its size.
void FreeLargeBlock()
{
    void* volatile block = std::malloc(size_t{30} << 20);
    std::free(block);
}

struct Output {
    const char* name;
    bench::MuxOutput kind;
};

constexpr std::array<Output, 2> kOutputs = {Output{"track file", bench::MuxOutput::trackFile},
                                            Output{"callback", bench::MuxOutput::callback}};

// Noise keeps the encoder from saving the bits, so the chunks are as large as
// the rate makes them. A key frame comes every two seconds exactly (no scene
// cuts), so every cut falls on its duration and each chunk but the last
// lasts it whole: no short chunk between two long ones lets a buffer rest.
fs::path MakeInput(const fs::path& directory, const Input& input)
{
    bench::H264Encoding encoding;
    encoding.filters = ",noise=alls=12:allf=t";
    encoding.options = std::string("-b:v ") + input.rate + " -maxrate " + input.rate + " -bufsize " + input.buffer +
                       " -sc_threshold 0 -threads 4";
    if (input.level != nullptr) {
        encoding.options += std::string(" -level ") + input.level;
    }
    const fs::path stream = directory / (std::string(input.name) + ".h264");
    bench::StreamShape shape = kShape;
    shape.seconds = input.seconds;
    bench::MakeH264Stream(stream, shape, encoding);
    return stream;
}

// Two encodes one behind the other: libx264 keeps to a rate over the whole
// stream, so one encode would not hold its first 10 s to a fifth of the rest.
fs::path MakeRisingInput(const fs::path& directory)
{
    const fs::path start = MakeInput(directory, kRisingStart);
    const fs::path rest = MakeInput(directory, kRisingRest);
    const fs::path stream = directory / (std::string(kRising.name) + ".h264");
    bench::MakeFileOnce(stream, [&](const fs::path& partial) {
        bench::RunCommand("cat " + bench::Quoted(start) + " " + bench::Quoted(rest) + " > " + bench::Quoted(partial));
    });
    bench::IndexAccessUnits(stream);
    return stream;
}

void Mux(const fs::path& stream, const Case& run, const Output& output, const fs::path& target)
{
    if (run.hostFreedLargeBlock) {
        FreeLargeBlock();
    }
    cmaf::muxer::VideoCodecData codecData;
    codecData.width = kShape.width;
    codecData.height = kShape.height;
    codecData.frameTimescale = {1, kShape.fps};
    const auto muxerBuilder = cmaf::muxer::Muxer::Builder();
    if (run.seconds) {
        muxerBuilder->SetChunkDuration(*run.seconds).SetFragmentDuration(*run.seconds).SetSegmentDuration(*run.seconds);
    }
    const auto muxer = muxerBuilder->Build();
    const auto trackBuilder = muxer->NewTrackBuilder();
    trackBuilder->SetCodec(cmaf::muxer::Codec::H264).SetCodecData(&codecData);
    if (output.kind == bench::MuxOutput::trackFile) {
        trackBuilder->SetTrackFilePath(target);
    }
    const auto track = trackBuilder->Build();
    if (output.kind == bench::MuxOutput::callback) {
        track->AddCallback([](cmaf::muxer::MuxingTrack*, const uint8_t*, uint64_t) {});
    }
    muxer->AddTrack(track);
    int64_t pts = 0;
    const auto frame = cmaf::muxer::Frame::GetInstance();
    frame->SetDuration(1);
    frame->SetTimescale({1, kShape.fps});
    bench::ForEachAccessUnit(stream, [&](const uint8_t* bytes, uint32_t size, bool key) {
        frame->SetData(bytes, size);
        frame->SetPts(pts++);
        frame->SetKeyFrame(key);
        track->AddFrame(frame);
    });
    muxer->Close();
}

struct Usage {
    double peakMebibytes;
    double minorFaults;
    // User and system time.
    double seconds;
};

// What one mux in a process of its own took.
Usage UsageOf(const fs::path& stream, const Case& run, const Output& output, const fs::path& target)
{
    const rusage usage = bench::RunInChild([&] { Mux(stream, run, output, target); });
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return {static_cast<double>(usage.ru_maxrss) / 1024.0, static_cast<double>(usage.ru_minflt),
            seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// Each figure of two usages, as `pick` chooses between them.
template <class Pick>
Usage EachOf(const Usage& a, const Usage& b, Pick pick)
{
    return {pick(a.peakMebibytes, b.peakMebibytes), pick(a.minorFaults, b.minorFaults), pick(a.seconds, b.seconds)};
}

// The least and the most of each figure over the runs.
struct Range {
    static constexpr double kNone = std::numeric_limits<double>::infinity();
    Usage least{kNone, kNone, kNone};
    Usage most{};

    void Add(const Usage& usage)
    {
        least = EachOf(least, usage, [](double a, double b) { return std::min(a, b); });
        most = EachOf(most, usage, [](double a, double b) { return std::max(a, b); });
    }
};

fs::path InputDirectory(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--inputs") == 0) {
        return argv[2];
    }
    if (argc != 1) {
        throw std::runtime_error("usage: chunk_memory [--inputs <folder of the streams>]");
    }
    return bench::CacheDirectory("bench-chunk-memory");
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const fs::path directory = InputDirectory(argc, argv);
        fs::create_directories(directory);
        const fs::path highRate = MakeInput(directory, kHighRate);
        const fs::path defaultRate = MakeInput(directory, kDefaultRate);
        const fs::path rising = MakeRisingInput(directory);
        const auto streamOf = [&](const Input* input) {
            return input == &kHighRate ? highRate : input == &kRising ? rising : defaultRate;
        };
        const fs::path target = bench::CacheDirectory("bench-chunk-memory") / "out.cmfv";
        fs::create_directories(target.parent_path());

        std::printf("chunk memory: muxing 40 s of 1080p30 H.264, least-most of %d runs: peak resident MiB, minor page "
                    "faults, user+system s\n",
                    kRuns);
        for (const Case& run : kCases) {
            for (const Output& output : kOutputs) {
                Range range;
                for (int i = 0; i < kRuns; ++i) {
                    range.Add(UsageOf(streamOf(run.input), run, output, target));
                    fs::remove(target);
                }
                std::printf("%-34s %-10s %6.1f-%-6.1f %7.0f-%-7.0f %5.2f-%.2f\n", run.name, output.name,
                            range.least.peakMebibytes, range.most.peakMebibytes, range.least.minorFaults,
                            range.most.minorFaults, range.least.seconds, range.most.seconds);
            }
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "chunk_memory: %s\n", error.what());
        return 1;
    }
}
