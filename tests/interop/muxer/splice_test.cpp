// Two H.264 streams of other parameter sets spliced into one Annex B stream
// (tests/data/make_stream_variants.sh), muxed through the public interface
// into a track file with the picture size left to the stream: ffmpeg must
// decode every frame of the track file as it decodes the spliced stream.

#include "../../support/annexb.h"
#include "../../support/codecfixture.h"
#include "../../support/requiretool.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using codec_fixture::Bytes;

// Size and hash of each decoded frame, in output order: the two inputs
// differ in time base, so the framemd5 times are left out.
std::vector<std::string> DecodedFrames(const fs::path& file)
{
    const std::string command = "ffmpeg -v error -i '" + file.string() + "' -fps_mode passthrough -f framemd5 -";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string output;
    std::array<char, 4096> buffer{};
    for (size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        output.append(buffer.data(), read);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    std::vector<std::string> frames;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') {
            const size_t sizeField = line.rfind(',', line.rfind(',') - 1);
            frames.push_back(line.substr(sizeField + 1));
        }
    }
    return frames;
}

TEST(H264Splice, EveryFrameAfterTheSpliceDecodesAsInTheSplicedStream)
{
    REQUIRE_TOOL(testing_support::Runs("ffmpeg -version"), "ffmpeg");
    const fs::path scratch = fs::temp_directory_path() / ("boxloom_splice_" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    const fs::path source = codec_fixture::kDataDirectory / "stream_h264_spliced.h264";
    const Bytes stream = codec_fixture::ReadFile(source.filename().string());

    const auto muxer = Muxer::Builder()->SetTrackFileDirectory(scratch).Build();
    VideoCodecData codecData;
    codecData.frameTimescale = Timescale(1, 25);
    const auto track = muxer->NewTrackBuilder()->SetCodec(Codec::H264).SetCodecData(&codecData).Build();
    muxer->AddTrack(track);
    const std::vector<annexb::AccessUnit> units = annexb::SplitAccessUnits(stream, false);
    for (size_t i = 0; i < units.size(); ++i) {
        const auto frame = Frame::GetInstance();
        frame->SetData(stream.data() + units[i].begin, static_cast<uint32_t>(units[i].end - units[i].begin));
        frame->SetTimescale({1, 25});
        frame->SetPts(static_cast<int64_t>(i));
        frame->SetDuration(1);
        frame->SetKeyFrame(units[i].key);
        track->AddFrame(frame);
    }
    muxer->Close();

    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    ASSERT_EQ(files.size(), 1u);
    const std::vector<std::string> expected = DecodedFrames(source);
    EXPECT_EQ(expected.size(), units.size());
    EXPECT_EQ(DecodedFrames(files.front()), expected);
    fs::remove_all(scratch);
}

} // namespace
