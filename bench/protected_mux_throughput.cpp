// Protected mux throughput: muxes one 5-minute 1080p H.264 stream into a
// track file in the clear, under 'cenc' and under 'cbcs' (the cloakmod
// plug-in, loaded by name), in turn within one run, and prints each one's
// throughput and its ratio to the clear mux. Each variant runs a few times
// and its best run counts. The aim: every protected mux keeps at least 0.75
// of the clear mux's throughput.

#include "benchutil.h"

#include <cmaf/common/types.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/extensions.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using cmaf::muxer::CryptoInfo;

constexpr int kRuns = 3;
constexpr bench::StreamShape kShape{1920, 1080, 25, 300};
constexpr double kAim = 0.75;

struct Variant {
    const char* name;
    const CryptoInfo* protection;
    double seconds = std::numeric_limits<double>::infinity();
};

CryptoInfo Protection(uint32_t scheme)
{
    CryptoInfo info;
    info.scheme = scheme;
    info.key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    info.iv = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
    info.pssh.push_back({"edef8ba9-79d6-4ace-a3c8-27dcd51d21ed", {"a0b1c2d3-e4f5-0617-2839-4a5b6c7d8e9f"}, {}});
    return info;
}

double TimeMux(const fs::path& stream, const fs::path& trackFile, const CryptoInfo* protection)
{
    const Clock::time_point start = Clock::now();
    bench::MuxH264Stream(stream, trackFile, kShape, protection);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int Run()
{
    const char* names[] = {"cloakmod"};
    cmaf::muxer::LoadCMAFExtensions(names, 1);
    const fs::path cache = bench::CacheDirectory("protected-mux-throughput");
    fs::create_directories(cache);
    const fs::path stream = cache / "testsrc2-1080p-300s-fast.h264";
    bench::MakeH264Stream(stream, kShape, "fast");
    std::string pattern = (fs::temp_directory_path() / "protected-mux-throughput-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    const fs::path scratch = pattern;
    const CryptoInfo cenc = Protection(cmaf::common::Fourcc("cenc"));
    const CryptoInfo cbcs = Protection(cmaf::common::Fourcc("cbcs"));
    Variant variants[] = {{"clear", nullptr}, {"cenc", &cenc}, {"cbcs", &cbcs}};
    try {
        // Interleaved, so that a busy spell of the machine does not fall on
        // one variant alone.
        for (int run = 0; run < kRuns; ++run) {
            for (Variant& variant : variants) {
                const fs::path trackFile = scratch / (std::string(variant.name) + ".cmfv");
                variant.seconds = std::min(variant.seconds, TimeMux(stream, trackFile, variant.protection));
                fs::remove(trackFile);
            }
        }
    } catch (...) {
        fs::remove_all(scratch);
        throw;
    }
    fs::remove_all(scratch);

    const double megabytes = fs::file_size(stream) / 1e6;
    std::printf("%s: %.1f MB, muxed into a track file (best of %d)\n", stream.filename().string().c_str(), megabytes,
                kRuns);
    const double clearSeconds = variants[0].seconds;
    bool metAim = true;
    for (const Variant& variant : variants) {
        const double ratio = clearSeconds / variant.seconds;
        std::printf("  %-6s %8.1f MB/s  %.3f s  ratio to clear %.2f\n", variant.name, megabytes / variant.seconds,
                    variant.seconds, ratio);
        metAim = metAim && ratio >= kAim;
    }
    std::printf("  aim: each protected mux at least %.2f of the clear mux's throughput: %s\n", kAim,
                metAim ? "met" : "NOT met");
    return 0;
}

} // namespace

int main()
{
    try {
        return Run();
    } catch (const qv::common::exceptions::QvException& error) {
        std::fprintf(stderr, "protected_mux_throughput: %s (code %d)\n", error.message, error.code);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "protected_mux_throughput: %s\n", error.what());
        return 1;
    }
}
