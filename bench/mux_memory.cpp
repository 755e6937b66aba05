// Mux memory: the peak resident memory of muxing a long synthetic H.264
// stream into a track file and into a segment directory, with one key frame
// at the start and nothing after it (as an infinite-GOP encoder makes) beside
// a key frame every two seconds, at three stream lengths. Each run is a process
// of its own, its peak read from the kernel (wait4). The aim: the peak does
// not grow with the stream's length, whatever the key-frame spacing.
//
// The stream is synthetic so that it is quick to make: the first access unit
// of a one-frame ffmpeg stream (parameter sets and an IDR picture) stands for
// every key frame, and a non-IDR slice of filler bytes for every other frame.
// The muxer never decodes a slice, so its work and memory are a real stream's.

#include "benchutil.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFps = 25;
constexpr std::array<uint32_t, 3> kFrameCounts = {25000, 400000, 1000000};
constexpr size_t kSliceBytes = 400;

struct Spacing {
    const char* name;
    // Frames from one key frame to the next; 0 for the first frame only.
    uint32_t keyInterval;
};

constexpr std::array<Spacing, 2> kSpacings = {Spacing{"one key frame", 0}, Spacing{"key frame every 2 s", 2 * kFps}};

struct Output {
    const char* name;
    bench::MuxOutput kind;
};

constexpr std::array<Output, 2> kOutputs = {Output{"track file", bench::MuxOutput::trackFile},
                                            Output{"segment directory", bench::MuxOutput::segmentDirectory}};

std::vector<uint8_t> FirstAccessUnit(const fs::path& stream)
{
    std::vector<uint8_t> first;
    bench::ForEachAccessUnit(stream, [&first](const uint8_t* bytes, uint32_t size, bool) {
        if (first.empty()) {
            first.assign(bytes, bytes + size);
        }
    });
    return first;
}

// A non-IDR slice (nal_ref_idc 2, type 1) of filler bytes.
std::vector<uint8_t> FillerSlice()
{
    std::vector<uint8_t> slice = {0x00, 0x00, 0x00, 0x01, 0x41};
    for (size_t i = 0; i < kSliceBytes; ++i) {
        slice.push_back(static_cast<uint8_t>(0x80 | (i % 0x7F)));
    }
    return slice;
}

void Mux(const std::vector<uint8_t>& keyFrame, const Output& output, const Spacing& spacing, uint32_t frames,
         const fs::path& target)
{
    cmaf::muxer::VideoCodecData codecData;
    codecData.frameTimescale = {1, kFps};
    const auto builder = cmaf::muxer::Muxer::Builder();
    if (output.kind == bench::MuxOutput::segmentDirectory) {
        builder->SetSegmentDirectory(target);
    }
    const auto muxer = builder->Build();
    const auto trackBuilder = muxer->NewTrackBuilder();
    trackBuilder->SetCodec(cmaf::muxer::Codec::H264).SetCodecData(&codecData);
    if (output.kind == bench::MuxOutput::trackFile) {
        trackBuilder->SetTrackFilePath(target);
    }
    const auto track = trackBuilder->Build();
    muxer->AddTrack(track);
    const std::vector<uint8_t> slice = FillerSlice();
    const auto frame = cmaf::muxer::Frame::GetInstance();
    frame->SetDuration(1);
    frame->SetTimescale({1, kFps});
    for (uint32_t index = 0; index < frames; ++index) {
        const bool key = index == 0 || (spacing.keyInterval != 0 && index % spacing.keyInterval == 0);
        const std::vector<uint8_t>& bytes = key ? keyFrame : slice;
        frame->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
        frame->SetPts(index);
        frame->SetKeyFrame(key);
        track->AddFrame(frame);
    }
    muxer->Close();
}

// The peak resident memory of one mux in a process of its own, in MB.
double PeakMegabytes(const std::vector<uint8_t>& keyFrame, const Output& output, const Spacing& spacing,
                     uint32_t frames, const fs::path& target)
{
    const rusage usage = bench::RunInChild([&] { Mux(keyFrame, output, spacing, frames, target); });
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main()
{
    try {
        const fs::path directory = bench::CacheDirectory("bench-mux-memory");
        fs::create_directories(directory);
        const fs::path stream = directory / "one-frame.h264";
        bench::MakeH264Stream(stream, {64, 64, kFps, 1});
        const std::vector<uint8_t> keyFrame = FirstAccessUnit(stream);

        std::printf("mux memory: peak resident MB, %zu-byte frames at %u fps\n", kSliceBytes, kFps);
        std::printf("%-18s %-20s", "output", "key frames");
        for (const uint32_t frames : kFrameCounts) {
            std::printf(" %9u fr", frames);
        }
        std::printf("\n");
        for (const Output& output : kOutputs) {
            for (const Spacing& spacing : kSpacings) {
                std::printf("%-18s %-20s", output.name, spacing.name);
                for (const uint32_t frames : kFrameCounts) {
                    const fs::path target = directory / "out";
                    fs::remove_all(target);
                    std::printf(" %12.1f", PeakMegabytes(keyFrame, output, spacing, frames, target));
                    fs::remove_all(target);
                }
                std::printf("\n");
            }
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mux_memory: %s\n", error.what());
        return 1;
    }
}
