// Steady-state throughput beside ffmpeg, like with like in one run: muxing
// 1080p30 H.264 at 8 Mb/s into a track file, a segment directory and a
// callback, and demuxing the track file, from inputs of 1, 5 and 20 minutes.
//
// Each side runs as a process of its own, pinned with this program to one
// core, writing to tmpfs (/dev/shm). Three times are kept for each run:
//   - the whole process, from its start to its exit;
//   - the loop alone: ffmpeg's -benchmark report (rtime, utime), and our
//     process's own clock around building the muxer (or demuxer) and
//     closing it, with its user time;
//   - the peak resident memory the kernel accounts for it (wait4).
// From them: the short-input ratio (whole processes on the 1-minute input),
// the marginal rate between the 5- and the 20-minute inputs, where start-up
// cancels, and the in-process ratio on the 20-minute input.
//
// Beside the track file and the demuxer runs a floor: the kernel's part of
// the job alone, with no parsing or boxes (the input read, written once and
// moved up behind a header's room; the track file read), which no host or
// library on this machine can go below.
//
// Our host hands the library access units split before its clock starts
// (bench::IndexAccessUnits), so our times are the library's own; ffmpeg's
// include its parser's search for the units.
//
// A 1-minute clip is encoded once (testsrc2 under temporal noise, so that
// the rate holds at 8 Mb/s; no B-frames, a key frame every two seconds) and
// kept under the build folder; the longer inputs repeat it, which the
// hosts on both sides time by place anyway.
//
// Started as `throughput --mux KIND STREAM TARGET` or `throughput --demux
// FILE`, the program is our side, and as `throughput --floor-mux STREAM
// TARGET` or `throughput --floor-demux FILE` a floor: it prints its loop
// and user times.

#include "benchutil.h"

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/detail/handler/io/posixfile.h>
#include <cmaf/muxer/frame.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::MuxOutput;

constexpr int kRuns = 5;
constexpr bench::StreamShape kShape{1920, 1080, 30, 60};
constexpr std::array<int, 3> kMinutes = {1, 5, 20};
constexpr double kMuxAim = 2.5;
constexpr double kDemuxAim = 2.0;

// What one run of a process cost.
struct Run {
    double wall = 0;
    double loop = 0;
    double loopUser = 0;
    long peakKilobytes = 0;
};

// The best of a side's runs at one input length: lowest times, highest peak.
struct Best {
    double wall = std::numeric_limits<double>::infinity();
    double loop = std::numeric_limits<double>::infinity();
    double loopUser = std::numeric_limits<double>::infinity();
    long peakKilobytes = 0;

    void Add(const Run& run)
    {
        wall = std::min(wall, run.wall);
        loop = std::min(loop, run.loop);
        loopUser = std::min(loopUser, run.loopUser);
        peakKilobytes = std::max(peakKilobytes, run.peakKilobytes);
    }
};

double UserSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The number after `key` in ffmpeg's or our report.
double ReportedSeconds(const std::string& report, const std::string& key)
{
    const size_t at = report.find(key);
    if (at == std::string::npos) {
        throw std::runtime_error("no " + key + " in: " + report);
    }
    return std::stod(report.substr(at + key.size()));
}

// Starts the program with its arguments, its output and errors going to
// `log`, waits for it and reads back the loop times it reported.
Run RunProcess(const std::vector<std::string>& arguments, const fs::path& log)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
    }
    int status = 0;
    rusage usage{};
    const bool waited = wait4(pid, &status, 0, &usage) == pid;
    Run run;
    run.wall = Seconds(Clock::now() - start);
    run.peakKilobytes = usage.ru_maxrss;
    std::ifstream file(log);
    std::stringstream report;
    report << file.rdbuf();
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(arguments[0] + " failed: " + report.str());
    }
    run.loop = ReportedSeconds(report.str(), "rtime=");
    run.loopUser = ReportedSeconds(report.str(), "utime=");
    return run;
}

void PrintLoop(Clock::time_point start, double userStart)
{
    std::printf("bench: utime=%.6fs rtime=%.6fs\n", UserSeconds() - userStart, Seconds(Clock::now() - start));
}

int MuxAsProcess(const char* kind, const fs::path& stream, const fs::path& target)
{
    const Clock::time_point start = Clock::now();
    const double userStart = UserSeconds();
    const MuxOutput output = std::strcmp(kind, "segments") == 0   ? MuxOutput::segmentDirectory
                             : std::strcmp(kind, "callback") == 0 ? MuxOutput::callback
                                                                  : MuxOutput::trackFile;
    bench::MuxH264Stream(stream, output, target, kShape);
    PrintLoop(start, userStart);
    return 0;
}

int DemuxAsProcess(const fs::path& path)
{
    const Clock::time_point start = Clock::now();
    const double userStart = UserSeconds();
    const auto demuxer = cmaf::muxer::Demuxer::Builder()->Build();
    const auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(path).Build();
    demuxer->AddTrack(track);
    if (!track->Open()) {
        throw std::runtime_error("cannot open " + path.string());
    }
    const auto frame = cmaf::muxer::Frame::GetInstance();
    uint64_t frames = 0;
    while (track->ReadFrame(frame)) {
        ++frames;
    }
    demuxer->Close();
    PrintLoop(start, userStart);
    return frames == 0 ? 1 : 0;
}

// The track file's kernel work alone: the stream read in the host's blocks,
// its bytes written once, then moved up behind room for a header as the
// track file's chunks are.
int FloorMuxAsProcess(const fs::path& stream, const fs::path& target)
{
    constexpr size_t kBlock = size_t{4} << 20;
    constexpr size_t kWrite = size_t{512} << 10;
    constexpr size_t kHeaderRoom = size_t{32} << 10;
    const Clock::time_point start = Clock::now();
    const double userStart = UserSeconds();
    const auto block = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
    const int in = ::open(stream.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        throw std::runtime_error("cannot open the floor's files");
    }
    uint64_t size = 0;
    for (ssize_t count = 0; (count = ::read(in, block.get(), kBlock)) > 0;) {
        for (size_t at = 0; at < static_cast<size_t>(count); at += kWrite) {
            const size_t piece = std::min(kWrite, static_cast<size_t>(count) - at);
            if (::write(out, block.get() + at, piece) != static_cast<ssize_t>(piece)) {
                throw std::runtime_error("cannot write the floor's file");
            }
        }
        size += static_cast<uint64_t>(count);
    }
    if (::ftruncate(out, static_cast<off_t>(size + kHeaderRoom)) != 0) {
        throw std::runtime_error("cannot grow the floor's file");
    }
    cmaf::muxer::PutInFront(out, size, std::span<const uint8_t>(block.get(), kHeaderRoom), cmaf::muxer::kMoveWindow,
                            "the floor's file " + target.string());
    ::close(out);
    ::close(in);
    PrintLoop(start, userStart);
    return 0;
}

// The demuxer's kernel work alone: the file read once into one buffer.
int FloorDemuxAsProcess(const fs::path& path)
{
    constexpr size_t kRead = size_t{2} << 20;
    const Clock::time_point start = Clock::now();
    const double userStart = UserSeconds();
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kRead);
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        throw std::runtime_error("cannot open " + path.string());
    }
    while (::read(in, buffer.get(), kRead) > 0) {
    }
    ::close(in);
    PrintLoop(start, userStart);
    return 0;
}

// One of the comparisons: how each side is started on an input.
struct Task {
    const char* name;
    const char* kind;
    double aim;
    // ffmpeg's arguments behind the input.
    std::vector<std::string> ffmpegOutput;
    std::array<Best, kMinutes.size()> ours{};
    std::array<Best, kMinutes.size()> theirs{};
    // The kernel's part alone, on the longest input, where there is one.
    std::optional<Best> floor{};
};

std::vector<std::string> FfmpegCommand(const std::vector<std::string>& input, const std::vector<std::string>& output)
{
    std::vector<std::string> command = {"ffmpeg",   "-nostdin", "-hide_banner", "-nostats",
                                        "-loglevel", "info",     "-benchmark",   "-y"};
    command.insert(command.end(), input.begin(), input.end());
    command.insert(command.end(), output.begin(), output.end());
    return command;
}

// Pins this process, and so every process it starts, to the last core it
// may run on.
void PinToOneCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        throw std::runtime_error("cannot read the CPU affinity");
    }
    int core = CPU_SETSIZE - 1;
    while (core > 0 && !CPU_ISSET(core, &allowed)) {
        --core;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0) {
        throw std::runtime_error("cannot pin to one core");
    }
    std::printf("pinned to core %d\n", core);
}

// The clip repeated.
void RepeatStream(const fs::path& clip, int times, const fs::path& path)
{
    bench::MakeFileOnce(path, [&](const fs::path& partial) {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < times; ++i) {
            std::ifstream in(clip, std::ios::binary);
            out << in.rdbuf();
        }
        if (!out) {
            throw std::runtime_error("cannot write " + partial.string());
        }
    });
}

std::vector<fs::path> PrepareStreams()
{
    const fs::path cache = bench::CacheDirectory("throughput");
    fs::create_directories(cache);
    const fs::path clip = cache / "clip-60s.h264";
    bench::H264Encoding encoding;
    encoding.filters = ",noise=alls=12:allf=t";
    encoding.options = "-b:v 8M -maxrate 8M -bufsize 16M -threads 4";
    bench::MakeH264Stream(clip, kShape, encoding);
    std::vector<fs::path> streams;
    for (const int minutes : kMinutes) {
        const fs::path stream = cache / ("input-" + std::to_string(minutes) + "min.h264");
        RepeatStream(clip, minutes, stream);
        bench::IndexAccessUnits(stream);
        streams.push_back(stream);
    }
    return streams;
}

double Megabytes(const fs::path& path)
{
    return static_cast<double>(fs::file_size(path)) / 1e6;
}

// Megabytes of input per second between the 5- and the 20-minute inputs.
double MarginalRate(const std::array<Best, kMinutes.size()>& best, const std::vector<double>& sizes,
                    double Best::*time)
{
    return (sizes[2] - sizes[1]) / (best[2].*time - best[1].*time);
}

void PrintTask(const Task& task, const std::vector<double>& sizes)
{
    std::printf("\n%s\n", task.name);
    std::printf("  %-8s %-24s %-24s %-24s %s\n", "", "1 min: process/loop s", "5 min: process/loop s",
                "20 min: process/loop s", "peak MB at 1/5/20 min");
    const auto row = [](const char* side, const std::array<Best, kMinutes.size()>& best) {
        std::printf("  %-8s", side);
        for (const Best& at : best) {
            std::printf(" %9.3f / %-12.3f", at.wall, at.loop);
        }
        std::printf(" %6.1f %6.1f %6.1f\n", best[0].peakKilobytes / 1024.0, best[1].peakKilobytes / 1024.0,
                    best[2].peakKilobytes / 1024.0);
    };
    row("boxloom", task.ours);
    row("ffmpeg", task.theirs);
    const double oursMarginal = MarginalRate(task.ours, sizes, &Best::wall);
    const double theirsMarginal = MarginalRate(task.theirs, sizes, &Best::wall);
    const double oursLoopMarginal = MarginalRate(task.ours, sizes, &Best::loop);
    const double theirsLoopMarginal = MarginalRate(task.theirs, sizes, &Best::loop);
    const double marginalRatio = oursMarginal / theirsMarginal;
    const double loopRatio = task.theirs[2].loop / task.ours[2].loop;
    std::printf("  short input (1 min, whole processes): ratio %.2f\n", task.theirs[0].wall / task.ours[0].wall);
    std::printf("  marginal rate 5->20 min, processes: boxloom %.0f MB/s, ffmpeg %.0f MB/s, ratio %.2f\n",
                oursMarginal, theirsMarginal, marginalRatio);
    std::printf("  marginal rate 5->20 min, loops:     boxloom %.0f MB/s, ffmpeg %.0f MB/s, ratio %.2f\n",
                oursLoopMarginal, theirsLoopMarginal, oursLoopMarginal / theirsLoopMarginal);
    std::printf("  in-process at 20 min (ffmpeg rtime / our loop): %.2f; user time %.3f s against %.3f s\n", loopRatio,
                task.ours[2].loopUser, task.theirs[2].loopUser);
    if (task.floor) {
        std::printf("  floor at 20 min (the kernel's part alone): %.3f s; the aim needs our loop at most %.3f s\n",
                    task.floor->loop, task.theirs[2].loop / task.aim);
    }
    std::printf("  aim: at least %.1f: %s\n", task.aim,
                std::min(marginalRatio, loopRatio) >= task.aim ? "met" : "NOT met");
}

int Compare(const std::string& self)
{
    PinToOneCore();
    const std::vector<fs::path> streams = PrepareStreams();
    std::vector<double> sizes;
    for (const fs::path& stream : streams) {
        sizes.push_back(Megabytes(stream));
    }
    std::string pattern = "/dev/shm/boxloom-throughput-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder in /dev/shm");
    }
    const fs::path scratch = pattern;
    const fs::path log = scratch / "report.txt";
    const fs::path trackFile = scratch / "boxloom.cmfv";
    const std::string theirFile = (scratch / "ffmpeg.mp4").string();
    const fs::path floorFile = scratch / "floor.bin";
    const fs::path ourSegments = scratch / "boxloom-segments";
    const fs::path theirSegments = scratch / "ffmpeg-segments";
    std::vector<Task> tasks;
    tasks.push_back({.name = "mux to a track file",
                     .kind = "trackfile",
                     .aim = kMuxAim,
                     .ffmpegOutput = {"-c", "copy", "-movflags", "cmaf+global_sidx", theirFile},
                     .floor = Best{}});
    tasks.push_back({"mux to a segment directory",
                     "segments",
                     kMuxAim,
                     {"-c", "copy", "-f", "hls", "-hls_segment_type", "fmp4", "-hls_time", "2", "-hls_playlist_type",
                      "vod", (theirSegments / "index.m3u8").string()}});
    tasks.push_back({"mux to a callback (ffmpeg: fragmented MP4 to /dev/null)",
                     "callback",
                     kMuxAim,
                     {"-c", "copy", "-movflags", "cmaf", "-f", "mp4", "/dev/null"}});
    tasks.push_back({.name = "demux the track file (ffmpeg: -c copy -f null)",
                     .kind = "demux",
                     .aim = kDemuxAim,
                     .ffmpegOutput = {"-c", "copy", "-f", "null", "-"},
                     .floor = Best{}});
    try {
        for (size_t length = 0; length < streams.size(); ++length) {
            const std::string stream = streams[length].string();
            std::printf("%d min: %.0f MB\n", kMinutes[length], sizes[length]);
            for (int run = 0; run < kRuns; ++run) {
                for (Task& task : tasks) {
                    fs::remove_all(ourSegments);
                    fs::remove_all(theirSegments);
                    fs::create_directories(theirSegments);
                    const bool demux = std::strcmp(task.kind, "demux") == 0;
                    const std::vector<std::string> ours =
                        demux ? std::vector<std::string>{self, "--demux", trackFile.string()}
                              : std::vector<std::string>{self, "--mux", task.kind, stream,
                                                         (task.kind == std::string("segments") ? ourSegments
                                                                                               : trackFile)
                                                             .string()};
                    const std::vector<std::string> input =
                        demux ? std::vector<std::string>{"-i", trackFile.string()}
                              : std::vector<std::string>{"-f", "h264", "-framerate", "30", "-i", stream};
                    task.ours[length].Add(RunProcess(ours, log));
                    task.theirs[length].Add(RunProcess(FfmpegCommand(input, task.ffmpegOutput), log));
                    fs::remove(theirFile);
                    if (task.floor && length + 1 == streams.size()) {
                        const std::vector<std::string> floor =
                            demux ? std::vector<std::string>{self, "--floor-demux", trackFile.string()}
                                  : std::vector<std::string>{self, "--floor-mux", stream, floorFile.string()};
                        task.floor->Add(RunProcess(floor, log));
                        fs::remove(floorFile);
                    }
                }
            }
        }
    } catch (...) {
        fs::remove_all(scratch);
        throw;
    }
    fs::remove_all(scratch);
    std::printf("\nbest of %d runs, pinned to one core, outputs on /dev/shm\n", kRuns);
    for (const Task& task : tasks) {
        PrintTask(task, sizes);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 5 && std::strcmp(argv[1], "--mux") == 0) {
            return MuxAsProcess(argv[2], argv[3], argv[4]);
        }
        if (argc == 3 && std::strcmp(argv[1], "--demux") == 0) {
            return DemuxAsProcess(argv[2]);
        }
        if (argc == 4 && std::strcmp(argv[1], "--floor-mux") == 0) {
            return FloorMuxAsProcess(argv[2], argv[3]);
        }
        if (argc == 3 && std::strcmp(argv[1], "--floor-demux") == 0) {
            return FloorDemuxAsProcess(argv[2]);
        }
        return Compare(fs::read_symlink("/proc/self/exe").string());
    } catch (const qv::common::exceptions::QvException& error) {
        std::fprintf(stderr, "throughput: %s (code %d)\n", error.message, error.code);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "throughput: %s\n", error.what());
        return 1;
    }
}
