// GPU decode throughput: decodes a 1080p H.264 track file through gpureel
// (demuxed with a demuxing track, pictures taken from the ring by a second
// thread) and compares that with ffmpeg decoding the same file to nowhere
// (`ffmpeg -i FILE -f null -`, the whole process timed). Both decode with
// FFmpeg's automatic thread count. Each side runs a few times and its best
// run counts.
//
// The Annex B stream (ffmpeg's testsrc2 through libx264) and the track file
// muxed from it are made once and kept under the build folder.

#include "benchutil.h"

#include "../tests/support/asyncdecoding.h"

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <qv/codec/decoder.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr uint32_t kRingBuffers = 8;
constexpr bench::StreamShape kShape{1920, 1080, 30, 20};

struct Run {
    double seconds = 0;
    uint64_t frames = 0;
};

Run DecodeOnce(const fs::path& path)
{
    const Clock::time_point start = Clock::now();
    const auto demuxer = cmaf::muxer::Demuxer::Builder()->Build();
    const auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(path).Build();
    demuxer->AddTrack(track);
    if (!track->Open()) {
        throw std::runtime_error("cannot open " + path.string());
    }
    const auto decoder = qv::codec::IDecoder::Create();
    if (!decoder->Initialize(0, 0, 0, static_cast<int32_t>(kShape.width), static_cast<int32_t>(kShape.height),
            kRingBuffers, false)) {
        throw std::runtime_error("cannot initialise the decoder");
    }
    Run run;
    const auto count = [&](const qv::codec::DecodedFrame&) { ++run.frames; };
    const uint64_t failures = async_decoding::DecodeTrack(*decoder, *track, count);
    demuxer->Close();
    if (failures > 0) {
        throw std::runtime_error("decoding failed");
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

Run FfmpegOnce(const fs::path& path, uint64_t frames)
{
    const Clock::time_point start = Clock::now();
    bench::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -i " + bench::Quoted(path) + " -f null -");
    return {std::chrono::duration<double>(Clock::now() - start).count(), frames};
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

void Print(const char* name, const Run& run)
{
    std::printf("%-22s %10.1f frames/s  (best of %d: %.3f s)\n", name, run.frames / run.seconds, kRuns,
        run.seconds);
}

}  // namespace

int main()
{
    try {
        const fs::path trackFile =
            bench::PrepareH264TrackFile(bench::CacheDirectory("gpu-decode-throughput"), "testsrc2-1080p", kShape);
        // One untimed pass of each puts the file in the page cache for both.
        const uint64_t frames = DecodeOnce(trackFile).frames;
        FfmpegOnce(trackFile, frames);

        const Run ours = Best([&] { return DecodeOnce(trackFile); });
        const Run ffmpeg = Best([&] { return FfmpegOnce(trackFile, frames); });
        std::printf("decode of %s: %llu frames of %ux%u\n", trackFile.filename().string().c_str(),
            static_cast<unsigned long long>(frames), kShape.width, kShape.height);
        Print("gpureel", ours);
        Print("ffmpeg (whole process)", ffmpeg);
        std::printf("ratio %.2f of ffmpeg's frames per second (aim: at least 0.9)\n", ffmpeg.seconds / ours.seconds);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gpu_decode_throughput: %s\n", error.what());
        return 1;
    }
}
