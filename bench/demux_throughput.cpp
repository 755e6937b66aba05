// Demux throughput: reads a five-minute H.264 track file frame by frame with
// a demuxing track, and compares that with ffmpeg copying the same file to
// nowhere (`ffmpeg -i FILE -c copy -f null -`, the whole process timed).
// Most of ffmpeg's time is its start-up, so the loop time its -benchmark
// option reports (rtime) is shown beside it. Each side runs a few times and
// its best run counts.
//
// The Annex B stream (ffmpeg's testsrc2 through libx264, no B-frames so
// that frames are timed in the order they come) and the track file muxed
// from it are made once and kept under the build folder.

#include "benchutil.h"

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr bench::StreamShape kShape{640, 360, 25, 300};

struct Run {
    double seconds = 0;
    uint64_t frames = 0;
};

fs::path PrepareTrackFile()
{
    const fs::path directory = bench::CacheDirectory("demux-throughput");
    fs::create_directories(directory);
    const fs::path stream = directory / "testsrc2-5min.h264";
    const fs::path trackFile = directory / "testsrc2-5min.cmfv";
    bench::MakeH264Stream(stream, kShape);
    if (!fs::exists(trackFile)) {
        std::printf("muxing %s\n", trackFile.string().c_str());
        const fs::path partial = trackFile.string() + ".part";
        bench::MuxH264Stream(stream, partial, kShape);
        fs::rename(partial, trackFile);
    }
    return trackFile;
}

Run DemuxOnce(const fs::path& path)
{
    const Clock::time_point start = Clock::now();
    const auto demuxer = cmaf::muxer::Demuxer::Builder()->Build();
    const auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(path).Build();
    demuxer->AddTrack(track);
    if (!track->Open()) {
        throw std::runtime_error("cannot open " + path.string());
    }
    const auto frame = cmaf::muxer::Frame::GetInstance();
    Run run;
    while (track->ReadFrame(frame)) {
        ++run.frames;
    }
    demuxer->Close();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

Run FfmpegOnce(const fs::path& path, uint64_t frames)
{
    const Clock::time_point start = Clock::now();
    bench::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -i " + bench::Quoted(path) + " -c copy -f null -");
    return {std::chrono::duration<double>(Clock::now() - start).count(), frames};
}

// The "bench: ... rtime=Ns" line of -benchmark: ffmpeg's own loop, without
// loading its libraries and probing the input.
Run FfmpegLoopOnce(const fs::path& path, uint64_t frames)
{
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel info -benchmark -i " + bench::Quoted(path) + " -c copy -f null - 2>&1";
    std::FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string text;
    char buffer[4096];
    while (const size_t count = std::fread(buffer, 1, sizeof(buffer), output)) {
        text.append(buffer, count);
    }
    const size_t at = text.find("rtime=");
    if (pclose(output) != 0 || at == std::string::npos) {
        throw std::runtime_error("no rtime from " + command);
    }
    return {std::stod(text.substr(at + 6)), frames};
}

template <class Measure>
Run Best(Measure measure)
{
    Run best = measure();
    for (int i = 1; i < kRuns; ++i) {
        const Run run = measure();
        if (run.seconds < best.seconds) {
            best = run;
        }
    }
    return best;
}

void Print(const char* name, const Run& run, uint64_t fileSize)
{
    std::printf("%-22s %8.1f MB/s %10.0f frames/s  (best of %d: %.4f s)\n", name, fileSize / run.seconds / 1e6,
                run.frames / run.seconds, kRuns, run.seconds);
}

} // namespace

int main()
{
    try {
        const fs::path trackFile = PrepareTrackFile();
        const uint64_t fileSize = fs::file_size(trackFile);
        // One untimed pass of each puts the file in the page cache for both.
        const uint64_t frames = DemuxOnce(trackFile).frames;
        FfmpegOnce(trackFile, frames);

        const Run ours = Best([&] { return DemuxOnce(trackFile); });
        const Run ffmpeg = Best([&] { return FfmpegOnce(trackFile, frames); });
        const Run ffmpegLoop = Best([&] { return FfmpegLoopOnce(trackFile, frames); });
        std::printf("demux of %s: %.1f MB, %llu frames\n", trackFile.filename().string().c_str(), fileSize / 1e6,
                    static_cast<unsigned long long>(frames));
        Print("boxloom", ours, fileSize);
        Print("ffmpeg (whole process)", ffmpeg, fileSize);
        Print("ffmpeg (loop, rtime)", ffmpegLoop, fileSize);
        std::printf("ratio %.2f to the whole process (aim: at least 1.5), %.2f to the loop alone\n",
                    ffmpeg.seconds / ours.seconds, ffmpegLoop.seconds / ours.seconds);
        return 0;
    } catch (const qv::common::exceptions::QvException& error) {
        std::fprintf(stderr, "demux_throughput: %s (code %d)\n", error.message, error.code);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "demux_throughput: %s\n", error.what());
        return 1;
    }
}
