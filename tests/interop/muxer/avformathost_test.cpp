// A host that reads an MP4 with libavformat and hands each packet over
// through the README's own code (tests/support/avformatfeed.h). ffmpeg's
// AAC starts before 0 (its encoder's priming, which the source's edit list
// hides) while its video starts at 0: given as they are, the first audio
// time is refused with the way to shift it; with every track shifted
// alike, ffprobe reads each packet of both track files at the source's
// time plus that shift, so the tracks stay in step.

#include "../../support/avformatfeed.h"
#include "../../support/codecfixture.h"
#include "../../support/externaltools.h"

#include <cmaf/muxer/muxer.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using namespace external_tools;

const fs::path kSource = codec_fixture::kDataDirectory / "priming_h264_aac.mp4";

// Muxes every packet of the source through the README's host, its times
// moved by the shift, into track files under the root, named after their
// streams' indexes. Returns what the tracks refused.
std::vector<std::string> MuxWithLibavformat(const fs::path& root, int64_t shiftMicroseconds)
{
    auto muxer = Muxer::Builder()->SetTrackFileDirectory(root).Build();
    const auto refused = avformat_feed::FeedFile(kSource, shiftMicroseconds, [&](const AVStream& stream) {
        const auto builder = muxer->NewTrackBuilder();
        builder->SetSelectionSetName("source").SetTrackName(std::to_string(stream.index).c_str());
        auto track = avformat_feed::BuildTrackFor(*builder, stream);
        muxer->AddTrack(track);
        return track;
    });
    muxer->Close();
    return refused;
}

// ffprobe's presentation times of one stream's packets in decode order, in
// microseconds moved by the shift.
std::vector<int64_t> PresentationTimes(const fs::path& file, int stream, int64_t shift, const fs::path& scratch)
{
    const std::string command = "ffprobe -v error -select_streams " + std::to_string(stream) +
                                " -show_entries packet=pts_time -of csv=p=0 " + Quoted(file);
    std::istringstream lines(RunCommand(command, scratch).out);
    std::vector<int64_t> times;
    for (std::string line; std::getline(lines, line);) {
        // A packet's side data follows its time.
        if (!line.empty()) {
            times.push_back(std::llround(std::stod(line.substr(0, line.find(','))) * 1e6) + shift);
        }
    }
    return times;
}

class AvformatHost : public testing::Test {
protected:
    void SetUp() override { REQUIRE_TOOL(HaveFfmpeg(), "ffmpeg"); }
    void TearDown() override { fs::remove_all(root_); }

    const fs::path root_ = fs::temp_directory_path() / ("avformathost_test_" + std::to_string(::getpid()));
};

TEST_F(AvformatHost, ATimeBelowZeroIsRefusedWithTheWayToShiftIt)
{
    const std::vector<std::string> refused = MuxWithLibavformat(root_, 0);
    ASSERT_FALSE(refused.empty());
    const std::string& message = refused.front();
    EXPECT_TRUE(message.starts_with("Frame presentation time -1024 x 1/48000 s is below 0: add the same offset "
                                    "to the times of every track"))
        << message;
    EXPECT_NE(message.find("-avoid_negative_ts make_zero"), std::string::npos) << message;
}

TEST_F(AvformatHost, TracksShiftedAlikeStayInStep)
{
    const int64_t shift = ShiftMicroseconds(kSource.c_str());
    ASSERT_EQ(shift, 80000); // two pictures of B-frame delay at 25 a second
    EXPECT_EQ(MuxWithLibavformat(root_, shift), std::vector<std::string>());
    const std::vector<int64_t> audio = PresentationTimes(kSource, 1, shift, root_);
    ASSERT_EQ(audio.front(), shift - 21333); // the priming frame
    EXPECT_EQ(PresentationTimes(root_ / "source" / "0" / "0.cmfv", 0, 0, root_),
              PresentationTimes(kSource, 0, shift, root_));
    EXPECT_EQ(PresentationTimes(root_ / "source" / "1" / "1.cmfa", 0, 0, root_), audio);
}

} // namespace
