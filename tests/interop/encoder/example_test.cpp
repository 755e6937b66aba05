/*
 * Runs the GPU encode example once per case and checks the track file it writes: ffprobe reads it
 * without a warning, ffmpeg decodes it close to the source picture file the example leaves in its
 * output directory, and both ffprobe and the project's demuxer find a key frame at the start of
 * every GOP. SetUp runs the example into a directory named after the case and the process, and
 * keeps the track file found under "tracks". The single test then runs the three checks in order,
 * and TearDown removes the directory.
 */
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// 60 pictures with a GOP of 15 give key frames at presentation positions 0, 15, 30 and 45.
constexpr uint32_t kPictures = 60;
constexpr uint32_t kGopLength = 15;

// The format indexes the source table in ExpectCloseToTheSource: 0 is yuv420p, 1 is nv12 and 2 is
// bgra.
struct ExampleCase {
    int32_t format;
    bool async;
    const char* codec;
};

// What a command prints on standard output and standard error.
std::string RunCommand(const std::string& command)
{
    std::string output;
    // Standard error is merged in because ffmpeg prints its PSNR summary and ffprobe its warnings
    // there. ExpectNoProbeWarning needs that output to be empty.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "cannot run " + command;
    }
    char buffer[4096];
    while (size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, read);
    }
    // The exit status is dropped, so a failing command shows only through what it printed.
    pclose(pipe);
    return output;
}

std::string Quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// The positions, in presentation order, of the flagged ones among all
// presentation times.
std::vector<size_t> Positions(std::vector<std::pair<int64_t, bool>> times)
{
    // Sorting the pairs by time puts them in presentation order. For example, (0,key), (1024,no),
    // (512,no) sorts to 0, 512, 1024, giving positions {0}.
    std::sort(times.begin(), times.end());
    std::vector<size_t> positions;
    for (size_t index = 0; index < times.size(); ++index) {
        if (times[index].second) {
            positions.push_back(index);
        }
    }
    return positions;
}

std::vector<size_t> EveryGop()
{
    std::vector<size_t> positions;
    for (size_t index = 0; index < kPictures; index += kGopLength) {
        positions.push_back(index);
    }
    return positions;
}

class EncoderExample : public ::testing::TestWithParam<ExampleCase> {
protected:
    void SetUp() override
    {
        const ExampleCase& example = GetParam();
        // Named by process too: other checkouts' suites may run at the same time.
        directory_ = fs::path(::testing::TempDir())
            / ("gpu_encode_" + std::to_string(example.format) + (example.async ? "_async_" : "_sync_")
                + example.codec + "_" + std::to_string(::getpid()));
        fs::remove_all(directory_);
        const std::string command = std::string(GPU_ENCODE_EXAMPLE) + " --out " + Quoted(directory_)
            + " --format " + std::to_string(example.format) + " --mode " + (example.async ? "async" : "sync")
            + " --codec " + example.codec + " --size 320x240 --frames " + std::to_string(kPictures) + " --gop "
            + std::to_string(kGopLength);
        const std::string printed = RunCommand(command);
        // If several regular files lie under "tracks", the last one the iteration yields is kept.
        for (const auto& entry : fs::recursive_directory_iterator(directory_ / "tracks")) {
            if (entry.is_regular_file()) {
                trackFile_ = entry.path();
            }
        }
        // An empty path means the example wrote no track file, so its printed output is shown.
        ASSERT_FALSE(trackFile_.empty()) << printed;
    }

    void TearDown() override { fs::remove_all(directory_); }

    void ExpectNoProbeWarning() { EXPECT_EQ(RunCommand("ffprobe -v warning " + Quoted(trackFile_)), ""); }
    void ExpectCloseToTheSource();
    void ExpectKeyFramesEveryGop();

    fs::path directory_;
    fs::path trackFile_;
};

// One run of the example per case, checked by ffprobe, by ffmpeg's decode
// against the source and by our own demuxer.
TEST_P(EncoderExample, WritesATrackFileThatDecodesCloseToTheSourceWithKeysEveryGop)
{
    ExpectNoProbeWarning();
    ExpectCloseToTheSource();
    ExpectKeyFramesEveryGop();
}

void EncoderExample::ExpectCloseToTheSource()
{
    static const char* const kSources[][2] = {{"source.yuv", "yuv420p"}, {"source.nv12", "nv12"},
        {"source.bgra", "bgra"}};
    // The format picks the file name and the pixel format ffmpeg must read it with; all sources
    // are raw 320x240 at 30 fps.
    const auto& [name, pixelFormat] = kSources[GetParam().format];
    // Both start at time 0 at 30 pictures a second, so pictures pair by index.
    const std::string printed = RunCommand("ffmpeg -nostats -hide_banner -i " + Quoted(trackFile_)
        + " -f rawvideo -pix_fmt " + pixelFormat + " -s 320x240 -framerate 30 -i "
        + Quoted(directory_ / name)
        + " -lavfi '[0:v]setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS[b];[a][b]psnr' -f null -");
    const size_t at = printed.find("average:");
    ASSERT_NE(at, std::string::npos) << printed;
    // Skipping the 8 characters of "average:" leaves the value, which stod reads up to the first
    // character that is not part of a number.
    EXPECT_GE(std::stod(printed.substr(at + 8)), 35.0) << printed;
    // The frame count must read 60, padded as ffmpeg pads it, so a decode that stopped early
    // fails.
    EXPECT_NE(printed.find("frame=   60"), std::string::npos) << printed;
}

void EncoderExample::ExpectKeyFramesEveryGop()
{
    std::vector<std::pair<int64_t, bool>> probed;
    std::istringstream lines(RunCommand("ffprobe -v error -select_streams v -show_entries packet=pts,flags -of csv=p=0 "
        + Quoted(trackFile_)));
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        // Each CSV line is "pts,flags", and a 'K' after the comma marks a key packet.
        probed.emplace_back(std::stoll(line.substr(0, comma)), line.find('K', comma) != std::string::npos);
    }
    ASSERT_EQ(probed.size(), kPictures);
    EXPECT_EQ(Positions(probed), EveryGop());

    // The project's demuxer gives a second reading, independent of ffmpeg, of the same pts and key
    // flags.
    auto demuxer = cmaf::muxer::Demuxer::Builder()->Build();
    auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(trackFile_).Build();
    demuxer->AddTrack(track);
    ASSERT_TRUE(track->Open());
    std::vector<std::pair<int64_t, bool>> demuxed;
    auto frame = cmaf::muxer::Frame::GetInstance();
    while (track->ReadFrame(frame)) {
        demuxed.emplace_back(frame->GetPts(), frame->IsKeyFrame());
    }
    demuxer->Close();
    ASSERT_EQ(demuxed.size(), kPictures);
    EXPECT_EQ(Positions(demuxed), EveryGop());
}

std::vector<ExampleCase> AllCases()
{
    std::vector<ExampleCase> cases;
    // 3 formats by 2 modes by 2 codecs give 12 cases.
    for (int32_t format = 0; format < 3; ++format) {
        for (bool async : {false, true}) {
            for (const char* codec : {"h264", "hevc"}) {
                cases.push_back(ExampleCase{format, async, codec});
            }
        }
    }
    return cases;
}

// Names are built like Format0Synch264, and each must be unique among the cases.
INSTANTIATE_TEST_SUITE_P(Runs, EncoderExample, ::testing::ValuesIn(AllCases()), [](const auto& info) {
    return "Format" + std::to_string(info.param.format) + (info.param.async ? "Async" : "Sync")
        + info.param.codec;
});

}  // namespace
