/*
 * Tests how the cut policy decides, before each sample arrives, whether a chunk, fragment or
 * segment ends there, measured in ticks against fixed limits. The table cases replay earlier
 * samples and the cuts made before them, then ask BeforeSample about the next decode time and sync
 * flag. A longer unit ends only when it is due and the sample is a sync sample; otherwise a due
 * chunk ends alone. Further tests cover retiming with Rebase, ResetDurations, and MediaCutLimits,
 * which derives the limits from a muxer's durations and a media timescale.
 */
#include <cmaf/muxer/detail/cutpolicy.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace cmaf::muxer;

// Chunks of 10 ticks, fragments of 30, segments of 60.
constexpr CutLimits kLimits{.chunk = 10, .fragment = 30, .segment = 60};

struct Step {
    int64_t decodeTime;
    CutKind cutBefore = CutKind::none;
};

// The expected cut is named before because it is decided before the next sample is added.
struct CutCase {
    std::string name;
    std::vector<Step> steps;
    int64_t nextDecodeTime;
    bool nextIsSync;
    CutKind before;
};

class CutPolicyDecisions : public testing::TestWithParam<CutCase> {};

// Replays the samples and the cuts before them, then asks what the next
// sample's arrival cuts.
TEST_P(CutPolicyDecisions, CutsAsTheDecodeTimesAndSyncSamplesAllow)
{
    const CutCase& test = GetParam();
    CutPolicy policy;
    for (const Step& step : test.steps) {
        // The cut comes before AddSample, so the new unit starts at this step's decode time.
        if (step.cutBefore != CutKind::none) {
            policy.Cut(step.cutBefore);
        }
        policy.AddSample(step.decodeTime);
    }
    // For example, in DueFragmentWithoutSyncKeepsAShortChunk the fragment is 35 ticks long, over
    // its 30, but the sample is not sync. The chunk started at 1030 is only 5 ticks old, so
    // nothing is cut.
    EXPECT_EQ(policy.BeforeSample(kLimits, test.nextDecodeTime, test.nextIsSync), test.before);
}

constexpr CutKind none = CutKind::none;
constexpr CutKind chunk = CutKind::chunk;
constexpr CutKind fragment = CutKind::fragment;
constexpr CutKind segment = CutKind::segment;

// Decode times start far from 0, as a host's clock may.
INSTANTIATE_TEST_SUITE_P(
    Table, CutPolicyDecisions,
    testing::Values(
        CutCase{"NothingBeforeTheFirstSample", {}, 1000, true, none},
        CutCase{"ChunkEndsOnceItsDurationIsReached", {{1000}}, 1010, false, chunk},
        CutCase{"ChunkGoesOnBelowItsDuration", {{1000}}, 1009, true, none},
        CutCase{"DueFragmentEndsAtASyncSample", {{1000}, {1010, chunk}, {1020, chunk}}, 1030, true, fragment},
        CutCase{"DueFragmentWithoutSyncEndsTheChunk", {{1000}, {1010, chunk}, {1020, chunk}}, 1030, false, chunk},
        CutCase{"DueFragmentWithoutSyncKeepsAShortChunk", {{1000}, {1030, chunk}}, 1035, false, none},
        CutCase{"DueSegmentEndsAtASyncSample", {{1000}, {1030, fragment}}, 1060, true, segment},
        CutCase{"FragmentCutKeepsTheSegmentGoing", {{1000}, {1030, fragment}}, 1050, false, chunk},
        CutCase{"SegmentCutStartsEveryDurationAfresh", {{1000}, {1060, segment}}, 1065, true, none}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST(CutPolicy, RetimedFirstSamplesStartEveryUnitAtTheirNewTime)
{
    CutPolicy policy;
    policy.AddSample(40);
    policy.AddSample(41);
    // After rebasing to 5, 35 is 30 ticks in, which is a due fragment at a sync sample. 34 is 29
    // ticks in, past the chunk limit only.
    policy.Rebase(5);
    EXPECT_EQ(policy.ChunkDurationUntil(35), 30);
    EXPECT_EQ(policy.BeforeSample(kLimits, 35, true), fragment);
    EXPECT_EQ(policy.BeforeSample(kLimits, 34, true), chunk);
}

TEST(CutPolicy, ResetDurationsKeepsTheChunkInProgress)
{
    CutPolicy policy;
    policy.AddSample(0);
    // The durations count again from the next sample, 100: 109 is 9 ticks in, and 110 reaches 10.
    policy.ResetDurations();
    EXPECT_TRUE(policy.ChunkInProgress());
    EXPECT_EQ(policy.BeforeSample(kLimits, 60, true), none);
    policy.AddSample(100);
    EXPECT_EQ(policy.BeforeSample(kLimits, 109, true), none);
    EXPECT_EQ(policy.BeforeSample(kLimits, 110, false), chunk);
}

// Kept from frame to frame, the limits follow an AAC track's media timescale
// once its first frame sets it, and a muxer of other durations.
TEST(MediaCutLimits, FollowTheMediaTimescaleAndTheMuxer)
{
    const auto halfSecond = Muxer::Builder()->Build();
    const auto quarterSecond = Muxer::Builder()->SetChunkDuration(0.25).Build();
    MediaCutLimits limits;
    // The default chunk lasts half a second: 0.5 × 90000 = 45000.
    EXPECT_EQ(limits.Of(*halfSecond, Timescale{1, 90000}).chunk, 45000);
    EXPECT_EQ(limits.Of(*halfSecond, Timescale{1, 48000}).chunk, 24000);
    EXPECT_EQ(limits.Of(*halfSecond, Timescale{1, 48000}).segment, 480000);
    // The limits are kept, so without Reset the quarter-second muxer would get the half-second
    // ones, not 0.25 × 48000 = 12000.
    limits.Reset();
    EXPECT_EQ(limits.Of(*quarterSecond, Timescale{1, 48000}).chunk, 12000);
}

} // namespace
