// What a raise from AddFrame or Close tells the host, held against what the
// outputs wrote: OutputFailure means the frame was taken, any other error
// that it was not, so a host that adds again exactly the frames not taken
// gets every frame into every healthy output once.

#include "../../support/boxtest.h"
#include "muxingtrackrig.h"

#include <cmaf/muxer/muxer.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using cmaf::muxer::OutputFailure;
using testing_support::MakeMuxer;
using testing_support::MakeTrack;
using testing_support::ReadSamples;
using testing_support::Rig;
using testing_support::Video30fps;
using testing_support::FakeVideoHandler;

constexpr int64_t kTicksPerFrame = 3000;

// Each frame's presentation time as a reader of the output sees it, in
// frames.
std::vector<int64_t> FramesIn(const std::vector<testing_support::EndedChunk>& ended)
{
    std::vector<int64_t> frames;
    for (const auto& sample : ReadSamples(ended)) {
        frames.push_back(sample.pts / kTicksPerFrame);
    }
    return frames;
}

std::vector<int64_t> FramesUpTo(int64_t count)
{
    std::vector<int64_t> frames(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        frames[static_cast<size_t>(i)] = i;
    }
    return frames;
}

// A host that trusts the rule: a frame whose AddFrame raised anything but
// OutputFailure is added again. Returns the frames whose AddFrame raised
// OutputFailure.
template <class OnFailure>
std::vector<int> AddAsTheRuleSays(Rig& rig, int count, OnFailure onFailure)
{
    std::vector<int> failedAt;
    for (int i = 0; i < count; ++i) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                rig.AddFrame(i, 1, i % Rig::kGop == 0, 10);
                break;
            } catch (const OutputFailure& failure) {
                failedAt.push_back(i);
                onFailure(failure);
                break;
            } catch (const std::exception&) {
                EXPECT_EQ(attempt, 0) << "frame " << i << " refused twice";
            }
        }
    }
    return failedAt;
}

// Chunks of 3 frames are cut as the fourth comes; a fragment, due after 6,
// waits for the key frame at 30 and is cut before it.
struct CutFailureCase {
    const char* name;
    const char* failingCall;
    int raisedAt;
};

class MuxingTrackRaise : public testing::TestWithParam<CutFailureCase> {};

TEST_P(MuxingTrackRaise, AnOutputFailingAtACutRaisesOutputFailureAndTheHealthyOutputHasEveryFrameOnce)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.1, 0.2, 100));
    rig.output->failOn = GetParam().failingCall;
    rig.AddOutput("B");
    const std::vector<int> failedAt = AddAsTheRuleSays(rig, 45, [&rig](const OutputFailure& failure) {
        EXPECT_STREQ(failure.message, "A failed");
        EXPECT_EQ(failure.code, -1);
        EXPECT_EQ(failure.GetOutput(), "output");
        EXPECT_EQ(failure.GetCallback(), nullptr);
        EXPECT_THROW(std::rethrow_exception(failure.GetCause()), std::runtime_error);
        rig.output->failOn.clear();
    });
    rig.track->Close();

    EXPECT_EQ(failedAt, std::vector<int>{GetParam().raisedAt});
    EXPECT_EQ(FramesIn(rig.Ended("B")), FramesUpTo(45));
}

INSTANTIATE_TEST_SUITE_P(Cuts, MuxingTrackRaise,
                         testing::Values(CutFailureCase{"ChunkCutBeforeTheFrame", "EndChunk", 3},
                                         CutFailureCase{"FragmentCutBeforeTheKeyFrame", "EndFragment", 30}),
                         testing_support::CaseName{});

TEST(MuxingTrackRaiseNamesTheOutput, AThrowingCallbackIsNamedByItsHandleAndItsErrorIsKept)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.1, 100, 100));
    int deliveries = 0;
    const cmaf::muxer::CallbackHandle handle =
        rig.track->AddCallback([&deliveries](cmaf::muxer::MuxingTrack*, const uint8_t*, uint64_t) {
            if (++deliveries == 2) {
                throw std::runtime_error("host failure");
            }
        });
    const std::vector<int> failedAt = AddAsTheRuleSays(rig, 9, [handle](const OutputFailure& failure) {
        EXPECT_STREQ(failure.what(), "host failure");
        EXPECT_EQ(failure.GetOutput(), "callback");
        EXPECT_EQ(failure.GetCallback(), handle);
    });
    rig.track->Close();

    EXPECT_EQ(failedAt, std::vector<int>{3});
    EXPECT_EQ(FramesIn(rig.Ended("A")), FramesUpTo(9));
}

// A key frame refused where a fragment is due makes no cut: the refusal is
// all AddFrame raises, and the output that fails at the cut fails when the
// frame, added again, is taken.
TEST(MuxingTrackRaiseNamesTheOutput, AKeyFrameRefusedMakesNoCutAndTheFailureComesWithTheFrameTaken)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.1, 0.2, 100));
    rig.output->failOn = "EndFragment";
    rig.AddOutput("B");
    rig.AddFrames(30);
    EXPECT_QV_ERROR(rig.AddFrame(30, 0, true, 10),
                    "Frame duration is 0: set the frame's duration or the codec data's frame duration");
    EXPECT_THROW(rig.AddFrame(30, 1, true, 10), OutputFailure);
    rig.output->failOn.clear();
    rig.AddFrames(2, 31);
    rig.track->Close();

    EXPECT_EQ(FramesIn(rig.Ended("B")), FramesUpTo(33));
}

TEST(MuxingTrackClosed, AFailedCloseRaisesAgainOnEveryLaterCloseOfTheTrackOrItsMuxer)
{
    Rig rig;
    rig.output->failOn = "EndSegment";
    rig.AddFrames(2);
    for (int close = 0; close < 2; ++close) {
        EXPECT_THROW(rig.track->Close(), std::runtime_error) << "close " << close;
    }
    EXPECT_THROW(rig.muxer->Close(), std::runtime_error);
}

TEST(MuxingTrackWithoutOutput, FramesAreRefusedUntilAnOutputIsAdded)
{
    const auto muxer = MakeMuxer();
    const auto track = MakeTrack(std::make_shared<FakeVideoHandler>(Video30fps()));
    muxer->AddTrack(track);
    const auto frame = cmaf::muxer::Frame::GetInstance();
    const uint8_t bytes[4] = {1, 2, 3, 4};
    frame->SetData(bytes, sizeof(bytes));
    frame->SetDuration(1);
    frame->SetKeyFrame(true);
    const char* refusal = "Track has no output: give the muxer a segment or track-file directory, or add a callback";
    EXPECT_QV_ERROR(track->AddFrame(frame), refusal);

    int deliveries = 0;
    const auto handle = track->AddCallback([&deliveries](cmaf::muxer::MuxingTrack*, const uint8_t*, uint64_t) {
        ++deliveries;
    });
    EXPECT_TRUE(track->AddFrame(frame));
    track->RemoveCallback(handle);
    EXPECT_QV_ERROR(track->AddFrame(frame), refusal);
    EXPECT_EQ(deliveries, 0);
}

} // namespace
