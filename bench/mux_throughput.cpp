// Mux throughput: muxes a 1080p H.264 Annex B stream into a track file and,
// in turn with it, has ffmpeg copy the same stream into a CMAF file
// (`ffmpeg -f h264 -i STREAM -c copy -movflags cmaf+global_sidx`). Each side
// runs as a process of its own, timed from its start to its exit, and its
// peak resident memory is the kernel's account of it (wait4). Streams of one
// and of five minutes show whether memory grows with the stream; each side
// runs a few times and its best run counts.
//
// The same program, started as `mux_throughput --mux STREAM TRACKFILE`, is
// our side: it reads the stream in blocks, splits it into access units and
// hands them to a muxing track, as a host would.
//
// The bytes of a sample are copied three times, each one needed: by read()
// into the host's block; by the media handler into the chunk's sample
// buffer, where start codes become length prefixes (the frame and the
// 'mdat' only point at bytes); and by write() into the side file. Closing
// adds the kernel's own copy of the side file behind the header, which
// never passes through the process (copy_file_range).

#include "benchutil.h"

#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr bench::StreamShape kShape{1920, 1080, 25, 0};
constexpr int kLengths[] = {60, 300};

struct Run {
    double seconds = 0;
    long peakKilobytes = 0;
};

// Starts the program with its arguments, waits for it and reports its wall
// time and peak resident memory.
Run RunProcess(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(arguments[0] + " failed");
    }
    return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss};
}

uint64_t CountFrames(const fs::path& stream)
{
    uint64_t frames = 0;
    bench::ForEachAccessUnit(stream, [&frames](const uint8_t*, uint32_t, bool) { ++frames; });
    return frames;
}

// The best time of a side's runs and the highest peak of any of them.
struct Side {
    const char* name;
    double seconds = std::numeric_limits<double>::infinity();
    long peakKilobytes = 0;

    void Add(const Run& run)
    {
        seconds = std::min(seconds, run.seconds);
        peakKilobytes = std::max(peakKilobytes, run.peakKilobytes);
    }

    void Print(uint64_t streamBytes, uint64_t frames) const
    {
        std::printf("  %-8s %8.1f MB/s %9.0f frames/s  peak RSS %7.1f MB  (best of %d: %.3f s)\n", name,
                    streamBytes / seconds / 1e6, frames / seconds, peakKilobytes / 1024.0, kRuns, seconds);
    }
};

void Compare(const std::string& self, const fs::path& stream, const fs::path& scratch)
{
    const uint64_t streamBytes = fs::file_size(stream);
    const uint64_t frames = CountFrames(stream);
    const fs::path ours = scratch / "boxloom.cmfv";
    const fs::path theirs = scratch / "ffmpeg.mp4";
    Side boxloom{"boxloom"};
    Side ffmpeg{"ffmpeg"};
    for (int run = 0; run < kRuns; ++run) {
        boxloom.Add(RunProcess({self, "--mux", stream.string(), ours.string()}));
        ffmpeg.Add(RunProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "h264", "-i",
                               stream.string(), "-c", "copy", "-movflags", "cmaf+global_sidx", theirs.string()}));
    }
    std::printf("%s: %.1f MB, %llu frames; track file %.1f MB, ffmpeg's file %.1f MB\n",
                stream.filename().string().c_str(), streamBytes / 1e6, static_cast<unsigned long long>(frames),
                fs::file_size(ours) / 1e6, fs::file_size(theirs) / 1e6);
    boxloom.Print(streamBytes, frames);
    ffmpeg.Print(streamBytes, frames);
    std::printf("  throughput ratio %.2f (aim: at least 1.5)\n", ffmpeg.seconds / boxloom.seconds);
}

int CompareWithFfmpeg(const std::string& self)
{
    const fs::path cache = bench::CacheDirectory("mux-throughput");
    fs::create_directories(cache);
    std::string pattern = (fs::temp_directory_path() / "mux-throughput-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    const fs::path scratch = pattern;
    try {
        for (const int seconds : kLengths) {
            bench::StreamShape shape = kShape;
            shape.seconds = seconds;
            const fs::path stream = cache / ("testsrc2-1080p-" + std::to_string(seconds) + "s.h264");
            bench::MakeH264Stream(stream, shape);
            Compare(self, stream, scratch);
        }
    } catch (...) {
        fs::remove_all(scratch);
        throw;
    }
    fs::remove_all(scratch);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 4 && std::strcmp(argv[1], "--mux") == 0) {
            bench::MuxH264Stream(argv[2], argv[3], kShape);
            return 0;
        }
        return CompareWithFfmpeg(fs::read_symlink("/proc/self/exe").string());
    } catch (const qv::common::exceptions::QvException& error) {
        std::fprintf(stderr, "mux_throughput: %s (code %d)\n", error.message, error.code);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mux_throughput: %s\n", error.what());
        return 1;
    }
}
