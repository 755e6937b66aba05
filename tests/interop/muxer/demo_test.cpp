// The demo host times frames in the order they come, so it refuses a video
// stream with B slices, saying why and what to use instead, and writes
// nothing; streams without them it muxes. It removes only what an earlier
// run wrote in its output folder, times frames exactly at the rate given,
// and refuses option values it cannot read, or rates its files cannot
// state, naming the option.

#include "../../support/boxtest.h"
#include "../../support/codecfixture.h"
#include "../../support/externaltools.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

INSTANTIATE_TEST_SUITE_P(Streams, Demo, testing::ValuesIn(kCases), testing_support::CaseName());

// A scratch folder of the test's own, new.
fs::path Scratch(const std::string& name)
{
    const fs::path root = fs::temp_directory_path() / ("demo_test_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

// The demo on the bundled sample's video (and audio), with more arguments.
DemoRun RunDemo(const fs::path& out, const std::string& more, bool audio = true)
{
    const fs::path sample = codec_fixture::kDataDirectory / "demo";
    return RunCommand(std::string(CMAF_DEMO_EXAMPLE) + " --out '" + out.string() + "' --h264 '" +
                      (sample / "demo.h264").string() + "'" +
                      (audio ? " --aac '" + (sample / "demo.aac").string() + "'" : std::string()) + " " + more);
}

// Every entry below the root, links not followed, with the size of each
// regular file: what removing or overwriting anything would change.
std::map<std::string, uintmax_t> Snapshot(const fs::path& root)
{
    std::map<std::string, uintmax_t> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const bool file = entry.is_regular_file() && !entry.is_symlink();
        entries[fs::relative(entry.path(), root).string()] = file ? entry.file_size() : 0;
    }
    return entries;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

void Touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "not the demo's";
}

const char* const kVideoTracks = "tracks/Advanced Video Coding/0";

// What the output folder holds before the demo runs, beside a folder
// outside it; `named` is the entry a refusal names, below the scratch
// folder, or empty where the demo runs.
struct FolderCase {
    const char* name;
    void (*prepare)(const fs::path& out, const fs::path& outside);
    const char* named;
};

void EarlierRun(const fs::path& out)
{
    ASSERT_EQ(RunDemo(out, "").status, 0);
}

const FolderCase kFolderCases[] = {
    {"New", [](const fs::path&, const fs::path&) {}, ""},
    {"Empty", [](const fs::path& out, const fs::path&) { fs::create_directories(out); }, ""},
    // Another codec's folders and a side file left by a run that stopped:
    // all of it the demo's, all of it cleared.
    {"EarlierRuns",
     [](const fs::path& out, const fs::path&) {
         ASSERT_EQ(RunCommand(std::string(CMAF_DEMO_EXAMPLE) + " --out '" + out.string() + "' --hevc '" +
                              (codec_fixture::kDataDirectory / "slices_hevc_slices.hevc").string() + "' --size 128x96")
                       .status,
                   0);
         EarlierRun(out);
         fs::copy_file(out / kVideoTracks / "video.cmfv", out / kVideoTracks / "video.cmfv.boxloom.mdat");
     },
     ""},
    {"StrayFile",
     [](const fs::path& out, const fs::path&) {
         EarlierRun(out);
         Touch(out / "notes.txt");
     },
     "out/notes.txt"},
    {"StrayFileAmongTrackFiles",
     [](const fs::path& out, const fs::path&) {
         EarlierRun(out);
         Touch(out / kVideoTracks / "video.txt");
     },
     "out/tracks/Advanced Video Coding/0/video.txt"},
    {"StrayEmptyFolder",
     [](const fs::path& out, const fs::path&) {
         EarlierRun(out);
         fs::create_directory(out / "segments" / "keep");
     },
     "out/segments/keep"},
    {"LinkToFolderOutside",
     [](const fs::path& out, const fs::path& outside) {
         EarlierRun(out);
         Touch(outside / "kept.txt");
         fs::create_directory_symlink(outside, out / "elsewhere");
     },
     "out/elsewhere"},
    // Linked where the demo's own folder goes, to a folder holding what the
    // demo would write there.
    {"LinkInPlaceOfItsFolder",
     [](const fs::path& out, const fs::path& outside) {
         EarlierRun(outside);
         fs::create_directories(out);
         fs::create_directory_symlink(outside / "tracks", out / "tracks");
     },
     "out/tracks"},
    {"AFile", [](const fs::path& out, const fs::path&) { Touch(out); }, "out"},
};

class DemoOutputFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(DemoOutputFolder, ClearsOnlyWhatAnEarlierRunWroteAndRefusesTheRest)
{
    const FolderCase& folder = GetParam();
    const fs::path root = Scratch(std::string("folder_") + folder.name);
    const fs::path out = root / "out";
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    ASSERT_NO_FATAL_FAILURE(folder.prepare(out, outside));
    const std::map<std::string, uintmax_t> before = Snapshot(root);

    const DemoRun run = RunDemo(out, "");
    if (*folder.named != '\0') {
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.output.starts_with("cmaf_demo: --out ")) << run.output;
        EXPECT_NE(run.output.find('"' + (root / folder.named).string() + '"'), std::string::npos) << run.output;
        EXPECT_EQ(Snapshot(root), before);
    } else {
        ASSERT_EQ(run.status, 0) << run.output;
        // Just what a run into a new folder leaves, and prints.
        const fs::path fresh = root / "fresh";
        const DemoRun freshRun = RunDemo(fresh, "");
        EXPECT_EQ(Snapshot(out), Snapshot(fresh));
        EXPECT_EQ(Replaced(run.output, out.string(), fresh.string()), freshRun.output);
    }
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, DemoOutputFolder, testing::ValuesIn(kFolderCases), testing_support::CaseName());

// The rate given, and as ffprobe states it. At the bounds of what a track
// file states ffprobe guesses a rate of its own (25/1), so only the times
// are compared there.
struct RateCase {
    const char* name;
    const char* given;
    uint64_t frames;
    uint64_t seconds;
    bool probedAsGiven = true;
};

const RateCase kRateCases[] = {
    {"Whole", "24", 24, 1},
    {"Decimal", "29.97", 2997, 100},
    {"Fraction", "30000/1001", 30000, 1001},
    {"LargestTimescale", "4294967294/2", 2147483647, 1, false},
    {"LongestFrame", "1/47721", 1, 47721, false},
};

class DemoFrameRate : public testing::TestWithParam<RateCase> {};

TEST_P(DemoFrameRate, TimesFramesExactlyAtTheRate)
{
    REQUIRE_TOOL(external_tools::HaveFfmpeg(), "ffprobe");
    const RateCase& rate = GetParam();
    const fs::path root = Scratch(std::string("rate_") + rate.name);
    const DemoRun run = RunDemo(root / "out", std::string("--fps ") + rate.given, false);
    ASSERT_EQ(run.status, 0) << run.output;

    const fs::path trackFile = root / "out" / kVideoTracks / "video.cmfv";
    const auto records = external_tools::ParseCompact(
        external_tools::RunCommand("ffprobe -v error -show_entries stream=r_frame_rate,time_base "
                                   "-show_entries packet=pts -of compact " +
                                       external_tools::Quoted(trackFile),
                                   root)
            .out);
    const auto streams = external_tools::OfKind(records, "stream");
    ASSERT_EQ(streams.size(), 1u);
    if (rate.probedAsGiven) {
        EXPECT_EQ(streams[0]["r_frame_rate"], std::to_string(rate.frames) + "/" + std::to_string(rate.seconds));
    }
    // Frame k at k * seconds / frames exactly: pts * tick == k * seconds / frames.
    const std::string timeBase = streams[0]["time_base"];
    ASSERT_TRUE(timeBase.starts_with("1/")) << timeBase;
    const uint64_t ticks = std::stoull(timeBase.substr(2));
    const auto packets = external_tools::OfKind(records, "packet");
    ASSERT_EQ(packets.size(), 100u);
    for (uint64_t frame = 0; frame < packets.size(); ++frame) {
        EXPECT_EQ(static_cast<uint64_t>(packets[frame].Number("pts")) * rate.frames, frame * rate.seconds * ticks)
            << "frame " << frame;
    }
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Rates, DemoFrameRate, testing::ValuesIn(kRateCases), testing_support::CaseName());

// Arguments after the sample's, and the start of the message refusing them.
struct OptionCase {
    const char* name;
    const char* arguments;
    std::string message;
};

const std::string kFps = "--fps takes frames a second as N, N.NN or N/M: ";
const std::string kFpsTimescale = "--fps takes at most 2147483647 frames a second in lowest terms, the most ticks a "
                                  "second a track file's timescale gives its readers: ";
const std::string kFpsFrame = "--fps takes a rate whose frames last at most 4294967295 ticks of the media timescale, "
                              "the longest a sample lasts: ";
const std::string kSize = "--size takes the picture's width and height as WxH, each 1 to 65535: ";

const OptionCase kOptionCases[] = {
    {"FpsWord", "--fps abc", kFps + "abc\n"},
    {"FpsZero", "--fps 0", kFps + "0\n"},
    {"FpsNegative", "--fps -25", kFps + "-25\n"},
    {"FpsZeroDenominator", "--fps 30/0", kFps + "30/0\n"},
    {"FpsTrailingJunk", "--fps 25fps", kFps + "25fps\n"},
    {"FpsPointWithoutDigits", "--fps 25.", kFps + "25.\n"},
    {"FpsPast32Bits", "--fps 4294967296", kFps + "4294967296\n"},
    {"FpsDenominatorPast32Bits", "--fps 0.00000000001", kFps + "0.00000000001\n"},
    {"FpsPast64Bits", "--fps 1/18446744073709551616", kFps + "1/18446744073709551616\n"},
    {"FpsWithoutValue", "--fps", kFps + "none given\n"},
    {"FpsTimescaleAll32Bits", "--fps 4294967295", kFpsTimescale + "4294967295\n"},
    {"FpsTimescaleOnePastSigned", "--fps 2147483648", kFpsTimescale + "2147483648\n"},
    {"FpsFrameTooLong", "--fps 1/4294967295",
     kFpsFrame + "1/4294967295 makes each frame 386547056550000 ticks of 1/90000 s\n"},
    {"FpsFrameOneTickTooLong", "--fps 1/47722", kFpsFrame + "1/47722 makes each frame 4294980000 ticks of 1/90000 s\n"},
    {"SizeOneNumber", "--size 320", kSize + "320\n"},
    {"SizeZero", "--size 0x180", kSize + "0x180\n"},
    {"SizeNegative", "--size 320x-180", kSize + "320x-180\n"},
    {"SizeTrailingJunk", "--size 320x180p", kSize + "320x180p\n"},
    {"SizePast16Bits", "--size 65536x180", kSize + "65536x180\n"},
    {"SizeWithoutValue", "--size", kSize + "none given\n"},
    {"OutWithoutValue", "--out", "--out takes a folder: none given\n"},
    {"UnknownOption", "--rate 25", "unknown option: --rate; usage: cmaf_demo --out DIR"},
};

class DemoOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(DemoOptions, RefusesWhatItCannotReadNamingTheOption)
{
    const OptionCase& option = GetParam();
    const fs::path root = Scratch(std::string("option_") + option.name);
    const DemoRun run = RunDemo(root / "out", option.arguments);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.output.starts_with(std::string("cmaf_demo: ") + option.message)) << run.output;
    EXPECT_FALSE(fs::exists(root / "out"));
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Values, DemoOptions, testing::ValuesIn(kOptionCases), testing_support::CaseName());

// A track file whose path just fits the file system has a side file whose
// path does not: the refusal says which file that is, since the host never
// named it.
TEST(DemoLongPath, NamesTheSideFileTheFileSystemCannotHold)
{
    const fs::path root = Scratch("long_path");
    const std::string trackFile = "tracks/Advanced Audio Coding/0/audio.cmfa";
    // The output folder, a slash and the track file take PATH_MAX - 1 bytes.
    const size_t outLength = PATH_MAX - 1 - 1 - trackFile.size();
    fs::path out = root;
    while (out.native().size() + 1 + NAME_MAX < outLength) {
        out /= std::string(NAME_MAX, 'd');
    }
    out /= std::string(outLength - out.native().size() - 1, 'd');
    ASSERT_EQ((out / trackFile).native().size(), size_t{PATH_MAX - 1});
    const DemoRun run = RunCommand(std::string(CMAF_DEMO_EXAMPLE) + " --out '" + out.string() + "' --aac '" +
                                   (codec_fixture::kDataDirectory / "demo" / "demo.aac").string() + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string side = "audio.cmfa.boxloom.mdat\" (the side file of track file \"" + (out / trackFile).string() +
                             "\", which holds its chunks until the track closes)";
    EXPECT_TRUE(run.output.starts_with("cmaf_demo: Path too long for the file system: \"")) << run.output;
    EXPECT_NE(run.output.find(side), std::string::npos) << run.output;
    fs::remove_all(root);
}

} // namespace
} // namespace demo_test
