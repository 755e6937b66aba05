// Encode throughput: encodes 1080p pictures to H.264 through gpupress and,
// in turn with it, has ffmpeg encode the same pictures with libx264 at the
// same settings (`ffmpeg -f rawvideo -i RAW -c:v libx264 ... -f null -`).
// Both read the same raw file, made once from ffmpeg's testsrc2, and both run
// as processes of their own, timed from start to exit; each side runs a few
// times and its best run counts.
//
// gpupress runs with video profile 1 and quality level 0, which the
// accelerator layer hands to libx264 as preset veryfast with the options in
// X264Options(); ffmpeg gets the same preset and options.
//
// The same program, started as `gpu_encode_throughput --encode RAW`, is our
// side: it reads each picture into host memory, copies it into the
// encoder's input buffer and encodes it synchronously.

#include "benchutil.h"

#include <qv/accel/runtime.h>
#include <qv/codec/iencoder.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kFrameRate = 30;
constexpr uint32_t kPictures = 120;
constexpr uint32_t kGopLength = 30;
constexpr size_t kPictureBytes = size_t{kWidth} * kHeight * 3 / 2;
// Profile 1 (CBR 50 x 1048576 bit/s, two B-frames, look-ahead 1, GOP 30) as
// the layer spells it for libx264. Its ring of five leaves room for two frame
// threads only, so on more than four cores the layer has threads share the
// slices of each picture, one per core up to 16.
std::string X264Options()
{
    const uint32_t cores = std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 16);
    const std::string threads = 2 * 2 >= cores ? "threads=2" : "sliced-threads=1:threads=" + std::to_string(cores);
    return "keyint=30:min-keyint=30:scenecut=0:repeat-headers=1:bframes=2:b-pyramid=strict:rc-lookahead=1:"
           "aq-mode=1:bitrate=52428:vbv-maxrate=52428:vbv-bufsize=52428:sync-lookahead=0:"
        + threads;
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string(what) + " failed");
    }
}

// Our side: every picture of the raw file through gpupress.
void Encode(const fs::path& raw)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(raw.c_str(), "rb"), &std::fclose);
    Check(file != nullptr, "opening the raw file");
    Check(qv::accel::Init(0) == qv::accel::Status::Success, "runtime start");
    qv::accel::Context context = nullptr;
    Check(qv::accel::CtxCreate(&context, qv::accel::kContextBlockingSync, 0) == qv::accel::Status::Success,
        "context creation");
    auto encoder = qv::codec::IEncoder::Create();
    Check(encoder->Initialize(context, 0, 0, 0, kWidth, kHeight, kFrameRate, 0, 1, kGopLength, false),
        "encoder set-up");
    std::vector<uint8_t> picture(kPictureBytes);
    qv::codec::FrameVector frames;
    uint64_t encodedBytes = 0;
    for (uint32_t index = 0; std::fread(picture.data(), 1, picture.size(), file.get()) == picture.size(); ++index) {
        const qv::codec::InputFrame* input = encoder->GetNextInputFrame();
        Check(input != nullptr, "taking an input buffer");
        // Luma rows, then both chroma planes at half the pitch.
        qv::accel::Copy2D copy;
        copy.sourceHost = picture.data();
        copy.sourcePitch = kWidth;
        copy.destinationKind = qv::accel::MemoryKind::Device;
        copy.destinationDevice = input->devicePtr;
        copy.destinationPitch = input->pitch;
        copy.widthInBytes = kWidth;
        copy.height = kHeight;
        Check(qv::accel::Memcpy2D(copy) == qv::accel::Status::Success, "luma copy");
        for (uint32_t plane = 0; plane < 2; ++plane) {
            copy.sourceHost = picture.data() + size_t{kWidth} * kHeight + plane * size_t{kWidth / 2} * (kHeight / 2);
            copy.sourcePitch = kWidth / 2;
            copy.destinationDevice = input->devicePtr + input->chromaOffsets[plane];
            copy.destinationPitch = input->chromaPitch;
            copy.widthInBytes = kWidth / 2;
            copy.height = kHeight / 2;
            Check(qv::accel::Memcpy2D(copy) == qv::accel::Status::Success, "chroma copy");
        }
        Check(encoder->Encode(index, frames), "encoding");
        for (const auto& frame : frames) {
            encodedBytes += frame->GetData().size;
        }
    }
    Check(encoder->EndEncode(frames), "ending");
    for (const auto& frame : frames) {
        encodedBytes += frame->GetData().size;
    }
    encoder->Destroy();
    qv::accel::CtxDestroy(context);
    std::printf("  gpupress wrote %.1f MB\n", static_cast<double>(encodedBytes) / 1e6);
}

double TimeRun(const std::string& command)
{
    const auto start = Clock::now();
    bench::RunCommand(command);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double BestOf(const std::string& command)
{
    double best = std::numeric_limits<double>::max();
    for (int run = 0; run < kRuns; ++run) {
        best = std::min(best, TimeRun(command));
    }
    return best;
}

fs::path MakeRawPictures()
{
    const fs::path directory = bench::CacheDirectory("bench-data");
    fs::create_directories(directory);
    const fs::path raw = directory / "testsrc2_1080p_120.yuv";
    if (!fs::exists(raw)) {
        std::printf("making %s with ffmpeg\n", raw.string().c_str());
        const fs::path partial = raw.string() + ".part";
        bench::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30"
                          " -frames:v " + std::to_string(kPictures) + " -pix_fmt yuv420p -f rawvideo "
                          + bench::Quoted(partial));
        fs::rename(partial, raw);
    }
    return raw;
}

void Compare(const fs::path& self)
{
    const fs::path raw = MakeRawPictures();
    const double ours = BestOf(bench::Quoted(self) + " --encode " + bench::Quoted(raw));
    const double theirs = BestOf(std::string("ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt yuv420p")
        + " -s 1920x1080 -framerate 30 -i " + bench::Quoted(raw) + " -c:v libx264 -preset veryfast -forced-idr 1"
        + " -x264-params " + X264Options() + " -f null -");
    std::printf("1080p H.264, %u pictures, preset veryfast, %s\n", kPictures, X264Options().c_str());
    std::printf("  gpupress: %.2f s, %.1f frames/s\n", ours, kPictures / ours);
    std::printf("  ffmpeg:   %.2f s, %.1f frames/s\n", theirs, kPictures / theirs);
    std::printf("  throughput ratio %.2f (aim: at least 0.9)\n", theirs / ours);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 3 && std::string(argv[1]) == "--encode") {
            Encode(argv[2]);
        } else {
            Compare(fs::read_symlink("/proc/self/exe"));
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gpu_encode_throughput: %s\n", error.what());
        return 1;
    }
}
