// The demo host times frames in the order they come, so it refuses a video
// stream with B slices, saying why and what to use instead, and writes
// nothing; streams without them it muxes.

#include "../../support/codecfixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace demo_test {
namespace {

namespace fs = std::filesystem;

struct DemoCase {
    const char* name;
    const char* option;
    const char* stream;
    const char* size;
    bool refused;
};

const DemoCase kCases[] = {
    {"X264BFrames", "--h264", "slices_h264_bframes.h264", "64x48", true},
    {"X265BFrames", "--hevc", "slices_hevc_bframes.hevc", "128x96", true},
    {"X264WithoutBFrames", "--h264", "demo/demo.h264", "320x180", false},
    {"X265WithoutBFrames", "--hevc", "slices_hevc_slices.hevc", "128x96", false},
};

struct DemoRun {
    int status = -1;
    std::string output;
};

// What the command prints on standard output and standard error, and its
// exit status.
DemoRun RunCommand(const std::string& command)
{
    DemoRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    while (const size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) {
        run.output.append(buffer, read);
    }
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class Demo : public testing::TestWithParam<DemoCase> {};

TEST_P(Demo, RefusesVideoWithBSlicesAndMuxesTheRest)
{
    const DemoCase& demo = GetParam();
    const fs::path out = fs::temp_directory_path() / ("demo_test_" + std::to_string(::getpid()) + "_" + demo.name);
    fs::remove_all(out);
    const DemoRun run =
        RunCommand(std::string(CMAF_DEMO_EXAMPLE) + " --out '" + out.string() + "' " + demo.option + " '" +
                   (codec_fixture::kDataDirectory / demo.stream).string() + "' --size " + demo.size + " --fps 25");
    if (demo.refused) {
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.output.starts_with("cmaf_demo: the video has B slices (picture ")) << run.output;
        EXPECT_NE(run.output.find("encode without B-frames"), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(out));
    } else {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("read back:"), std::string::npos) << run.output;
    }
    fs::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Streams, Demo, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DemoCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace demo_test
