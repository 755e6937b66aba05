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
    CutKind after;
};

class CutPolicyDecisions : public testing::TestWithParam<CutCase> {};

// Replays the samples and cuts, then asks what the next sample's arrival
// cuts, and what is cut right after the last sample.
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
    EXPECT_EQ(policy.AfterSample(kLimits, test.firstChunkAwaitsReorderedFrames), test.after);
}

constexpr CutKind none = CutKind::none;
constexpr CutKind chunk = CutKind::chunk;
constexpr CutKind fragment = CutKind::fragment;
constexpr CutKind segment = CutKind::segment;

INSTANTIATE_TEST_SUITE_P(Table, CutPolicyDecisions,
    testing::Values(CutCase{"NothingBeforeTheFirstSample", {}, true, false, none, none},
        CutCase{"ChunkEndsOnceItsDurationIsReached", {{10}}, false, false, none, chunk},
        CutCase{"FirstChunkWaitsForReorderedFrames", {{10}}, false, true, none, none},
        CutCase{"DueFragmentEndsAtASyncSample", {{10, chunk}, {10, chunk}, {10}}, true, false, fragment, none},
        CutCase{"DueFragmentWithoutSyncEndsTheChunk", {{10, chunk}, {10, chunk}, {10}}, false, false, chunk, none},
        CutCase{"DueFragmentWithoutSyncWaitsForReorderedFrames", {{10, chunk}, {10, chunk}, {10}}, false, true, none,
            none},
        CutCase{"DueFragmentWithoutSyncKeepsAShortChunk", {{30, chunk}, {5}}, false, false, none, none},
        CutCase{"DueSegmentEndsAtASyncSample", {{30, fragment}, {30}}, true, false, segment, none},
        CutCase{"FragmentCutKeepsTheSegmentGoing", {{30, fragment}, {20}}, true, false, none, chunk},
        CutCase{"SegmentCutStartsEveryDurationAfresh", {{60, segment}, {5}}, true, false, none, none}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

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
