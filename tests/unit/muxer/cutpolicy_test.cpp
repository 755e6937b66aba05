#include <cmaf/muxer/detail/cutpolicy.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace cmaf::muxer;

// Chunks of 10 ticks, fragments of 30, segments of 60.
constexpr CutLimits kLimits{.chunk = 10, .fragment = 30, .segment = 60};

struct Step {
    uint32_t duration;
    CutKind cutAfter = CutKind::none;
};

struct CutCase {
    std::string name;
    std::vector<Step> steps;
    bool nextIsSync;
    bool firstChunkAwaitsReorderedFrames;
    CutKind before;
};

class CutPolicyDecisions : public testing::TestWithParam<CutCase> {};

// Replays the samples and cuts, then asks what the next sample's arrival
// cuts.
TEST_P(CutPolicyDecisions, CutsAsTheDurationsAndSyncSamplesAllow)
{
    const CutCase& test = GetParam();
    CutPolicy policy;
    for (const Step& step : test.steps) {
        policy.AddSample(step.duration);
        if (step.cutAfter != CutKind::none) {
            policy.Cut(step.cutAfter);
        }
    }
    EXPECT_EQ(policy.BeforeSample(kLimits, test.nextIsSync, test.firstChunkAwaitsReorderedFrames), test.before);
}

constexpr CutKind none = CutKind::none;
constexpr CutKind chunk = CutKind::chunk;
constexpr CutKind fragment = CutKind::fragment;
constexpr CutKind segment = CutKind::segment;

INSTANTIATE_TEST_SUITE_P(Table, CutPolicyDecisions,
    testing::Values(CutCase{"NothingBeforeTheFirstSample", {}, true, false, none},
        CutCase{"ChunkEndsOnceItsDurationIsReached", {{10}}, false, false, chunk},
        CutCase{"FirstChunkWaitsForReorderedFrames", {{10}}, false, true, none},
        CutCase{"FirstChunkWaitsEvenAtASyncSample", {{60}}, true, true, none},
        CutCase{"DueFragmentEndsAtASyncSample", {{10, chunk}, {10, chunk}, {10}}, true, false, fragment},
        CutCase{"DueFragmentWithoutSyncEndsTheChunk", {{10, chunk}, {10, chunk}, {10}}, false, false, chunk},
        CutCase{"DueFragmentWithoutSyncKeepsAShortChunk", {{30, chunk}, {5}}, false, false, none},
        CutCase{"DueSegmentEndsAtASyncSample", {{30, fragment}, {30}}, true, false, segment},
        CutCase{"FragmentCutKeepsTheSegmentGoing", {{30, fragment}, {20}}, false, false, chunk},
        CutCase{"SegmentCutStartsEveryDurationAfresh", {{60, segment}, {5}}, true, false, none}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST(CutPolicy, LengthenedSamplesCountTowardEveryDuration)
{
    CutPolicy policy;
    policy.AddSample(25);
    policy.Lengthen(5);
    EXPECT_EQ(policy.ChunkDuration(), 30);
    EXPECT_EQ(policy.BeforeSample(kLimits, true, false), fragment);
    policy.Lengthen(-6);
    EXPECT_EQ(policy.BeforeSample(kLimits, true, false), chunk);
}

TEST(CutPolicy, ResetDurationsKeepsTheChunkInProgress)
{
    CutPolicy policy;
    policy.AddSample(60);
    policy.ResetDurations();
    EXPECT_TRUE(policy.ChunkInProgress());
    EXPECT_EQ(policy.ChunkDuration(), 0);
    EXPECT_EQ(policy.BeforeSample(kLimits, true, false), none);
}

} // namespace
