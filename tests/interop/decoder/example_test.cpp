#include "../../support/requiretool.h"
#include "../../unit/decoder/decodefixture.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace decode_fixture;

// The fixtures' MP4 timing: 30 frames a second in 1/15360.
constexpr uint32_t kTimescale = 15360;
constexpr uint32_t kFrameDuration = 512;

std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buffer{};
    for (size_t read = 0; (read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        out.append(buffer.data(), read);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

std::string Quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// Muxes the units with their times into a track file of the directory.
fs::path MuxTrackFile(const std::vector<Unit>& units, bool hevc, const fs::path& directory)
{
    using namespace cmaf::muxer;
    fs::remove_all(directory);
    fs::create_directories(directory);
    {
        auto muxer = Muxer::Builder()->SetTrackFileDirectory(directory).Build();
        VideoCodecData codecData;
        codecData.width = 128;
        codecData.height = 96;
        codecData.frameTimescale = {1, kTimescale};
        codecData.mediaTimescale = {1, kTimescale};
        auto track = muxer->NewTrackBuilder()
                         ->SetCodec(hevc ? Codec::HEVC : Codec::H264)
                         .SetCodecData(&codecData)
                         .SetTrackName("video")
                         .Build();
        muxer->AddTrack(track);
        for (const Unit& unit : units) {
            auto frame = FrameOf(unit);
            frame->SetDuration(kFrameDuration);
            frame->SetTimescale({1, kTimescale});
            frame->SetKeyFrame(unit.key);
            EXPECT_TRUE(track->AddFrame(frame));
        }
        muxer->Close();
    }
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            return entry.path();
        }
    }
    ADD_FAILURE() << "no track file";
    return {};
}

// The hash column of framemd5 lines.
std::vector<std::string> Hashes(const std::string& framemd5)
{
    std::vector<std::string> hashes;
    std::istringstream lines(framemd5);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') {
            hashes.push_back(line.substr(line.rfind(',') + 2));
        }
    }
    return hashes;
}

std::vector<int64_t> ReadTimes(const fs::path& path)
{
    std::vector<int64_t> times;
    std::ifstream file(path);
    for (int64_t time = 0; file >> time;) {
        times.push_back(time);
    }
    return times;
}

struct ExampleCase {
    const char* label;
    const char* stream;
    bool hevc;
};

class GpuDecodeExample : public ::testing::TestWithParam<ExampleCase> {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL(testing_support::Runs("ffmpeg -version"), "ffmpeg");
        units_ = ReadUnits(GetParam().stream, GetParam().hevc);
        trackFile_ = MuxTrackFile(units_, GetParam().hevc, scratch_ / "track");
    }

    // Runs the example at the size; its NV12 pictures.
    fs::path Decode(const char* size) const
    {
        const fs::path out = scratch_ / (std::string(size) + ".nv12");
        RunCommand(std::string(GPU_DECODE_EXAMPLE) + " --in " + Quoted(trackFile_) + " --out " + Quoted(out) + " --size "
            + size);
        return out;
    }

    // Named by process too: other checkouts' suites may run at the same time.
    const fs::path scratch_ = fs::temp_directory_path()
        / ("gpu_decode_example_" + std::string(GetParam().label) + "_" + std::to_string(::getpid()));
    std::vector<Unit> units_;
    fs::path trackFile_;
};

// At the source size the pictures are ffmpeg's decode of the same track,
// byte for byte and in display order, with the units' times.
TEST_P(GpuDecodeExample, SourceSizeEqualsFfmpegsDecode)
{
    const fs::path pictures = Decode("128x96");
    const std::string ours = RunCommand("ffmpeg -v error -f rawvideo -pix_fmt nv12 -s 128x96 -i " + Quoted(pictures)
        + " -f framemd5 -");
    const std::string theirs = RunCommand("ffmpeg -v error -i " + Quoted(trackFile_) + " -pix_fmt nv12 -f framemd5 -");
    EXPECT_EQ(Hashes(ours), Hashes(theirs));
    EXPECT_EQ(Hashes(ours).size(), units_.size());
    EXPECT_EQ(ReadTimes(pictures.string() + ".pts"), DisplayOrder(units_));
}

// Scaled, the pictures stay close to ffmpeg's scaled decode.
TEST_P(GpuDecodeExample, OtherSizeIsWithinPsnrOfFfmpegsScaledDecode)
{
    const fs::path pictures = Decode("200x150");
    const fs::path reference = scratch_ / "reference.nv12";
    RunCommand("ffmpeg -v error -y -i " + Quoted(trackFile_) + " -vf scale=200:150 -pix_fmt nv12 -f rawvideo "
        + Quoted(reference));
    const std::string psnr = RunCommand("ffmpeg -v info -hide_banner -f rawvideo -pix_fmt nv12 -s 200x150 -i "
        + Quoted(pictures) + " -f rawvideo -pix_fmt nv12 -s 200x150 -i " + Quoted(reference)
        + " -lavfi psnr -f null - 2>&1");
    const size_t average = psnr.find("average:");
    ASSERT_NE(average, std::string::npos) << psnr;
    const std::string value = psnr.substr(average + 8, psnr.find(' ', average) - average - 8);
    EXPECT_TRUE(value == "inf" || std::stod(value) >= 35.0) << psnr;
    EXPECT_EQ(ReadTimes(pictures.string() + ".pts"), DisplayOrder(units_));
}

std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// At an odd size every chroma row holds its last U and V pair: the pictures
// are ffmpeg's decode through the same bicubic scaler, byte for byte.
TEST_P(GpuDecodeExample, OddSizeEqualsFfmpegsScaledDecodeByteForByte)
{
    const fs::path pictures = Decode("129x97");
    const fs::path reference = scratch_ / "odd.nv12";
    RunCommand("ffmpeg -v error -y -i " + Quoted(trackFile_)
        + " -vf scale=129:97:flags=bicubic -pix_fmt nv12 -f rawvideo " + Quoted(reference));
    const std::vector<uint8_t> ours = ReadBytes(pictures);
    const std::vector<uint8_t> theirs = ReadBytes(reference);
    constexpr size_t kPictureBytes = 129 * 97 + 130 * 49;
    EXPECT_EQ(ours.size(), kPictureBytes * units_.size());
    EXPECT_EQ(theirs.size(), kPictureBytes * units_.size());
    EXPECT_TRUE(ours == theirs);
}

// The demuxer refuses the track's last chunk, cut short, while the second
// thread is writing pictures: the example reports the refusal and exits with
// 1 instead of aborting.
TEST_P(GpuDecodeExample, ATrackFileCutShortEndsWithAnErrorNotAnAbort)
{
    const fs::path cut = scratch_ / "cut.cmfv";
    fs::copy_file(trackFile_, cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, fs::file_size(cut) - 16);
    const fs::path errors = scratch_ / "cut.stderr";
    // exec, so that a signal ending the example is not turned into the shell's exit status.
    const std::string command = "exec " + std::string(GPU_DECODE_EXAMPLE) + " --in " + Quoted(cut) + " --out "
        + Quoted(scratch_ / "cut.nv12") + " --size 128x96 2> " + Quoted(errors);
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream file(errors);
    const std::string message{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(message.rfind("gpu_decode: ", 0), 0U) << message;
}

const ExampleCase kExampleCases[] = {
    {"H264", "codec_h264.h264", false},
    {"Hevc", "codec_hevc.hevc", true},
};

INSTANTIATE_TEST_SUITE_P(Streams, GpuDecodeExample, ::testing::ValuesIn(kExampleCases),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
