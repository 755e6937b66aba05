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

#include "../examples/annexb.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 360;
constexpr uint32_t kFps = 25;
constexpr int kSeconds = 300;

struct Run {
    double seconds = 0;
    uint64_t frames = 0;
};

// build-bench/bench/demux_throughput keeps its files in build-bench/.
fs::path CacheDirectory()
{
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "demux-throughput";
}

void RunCommand(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

std::string Quoted(const fs::path& path)
{
    std::string quoted = path.string();
    quoted.insert(quoted.begin(), '\'');
    quoted.push_back('\'');
    return quoted;
}

annexb::Bytes ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Written under a temporary name and renamed, so an interrupted run never
// leaves a half file that later runs would take as made.
void MakeAnnexBStream(const fs::path& path)
{
    const fs::path partial = path.string() + ".part";
    RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) +
               "x" + std::to_string(kHeight) + ":rate=" + std::to_string(kFps) + " -t " + std::to_string(kSeconds) +
               " -c:v libx264 -preset veryfast -bf 0 -g " + std::to_string(2 * kFps) + " -pix_fmt yuv420p -f h264 " +
               Quoted(partial));
    fs::rename(partial, path);
}

void MuxTrackFile(const fs::path& stream, const fs::path& path)
{
    const annexb::Bytes bytes = ReadFile(stream);
    const fs::path partial = path.string() + ".part";
    cmaf::muxer::VideoCodecData codecData;
    codecData.width = kWidth;
    codecData.height = kHeight;
    codecData.frameTimescale = {1, kFps};
    const auto muxer = cmaf::muxer::Muxer::Builder()->Build();
    const auto track = muxer->NewTrackBuilder()
                           ->SetCodec(cmaf::muxer::Codec::H264)
                           .SetCodecData(&codecData)
                           .SetTrackFilePath(partial)
                           .Build();
    muxer->AddTrack(track);
    int64_t pts = 0;
    const auto frame = cmaf::muxer::Frame::GetInstance();
    for (const annexb::AccessUnit& unit : annexb::SplitAccessUnits(bytes, false)) {
        frame->SetData(bytes.data() + unit.begin, static_cast<uint32_t>(unit.end - unit.begin));
        frame->SetPts(pts++);
        frame->SetDuration(1);
        frame->SetTimescale({1, kFps});
        frame->SetKeyFrame(unit.key);
        track->AddFrame(frame);
    }
    muxer->Close();
    fs::rename(partial, path);
}

fs::path PrepareTrackFile()
{
    const fs::path directory = CacheDirectory();
    fs::create_directories(directory);
    const fs::path stream = directory / "testsrc2-5min.h264";
    const fs::path trackFile = directory / "testsrc2-5min.cmfv";
    if (!fs::exists(stream)) {
        std::printf("making %s with ffmpeg\n", stream.string().c_str());
        MakeAnnexBStream(stream);
    }
    if (!fs::exists(trackFile)) {
        std::printf("muxing %s\n", trackFile.string().c_str());
        MuxTrackFile(stream, trackFile);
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
    RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -i " + Quoted(path) + " -c copy -f null -");
    return {std::chrono::duration<double>(Clock::now() - start).count(), frames};
}

// The "bench: ... rtime=Ns" line of -benchmark: ffmpeg's own loop, without
// loading its libraries and probing the input.
Run FfmpegLoopOnce(const fs::path& path, uint64_t frames)
{
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel info -benchmark -i " + Quoted(path) + " -c copy -f null - 2>&1";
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
