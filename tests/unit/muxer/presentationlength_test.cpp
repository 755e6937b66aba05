// The length the track-file and segment-directory headers declare in 'mehd':
// where the last presented sample ends on the composition timeline, counted
// from 0, since a track without an edit list is presented on that timeline.

#include <cmaf/box/isobmff/trackfragmentheaderbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/detail/handler/io/chunkoutput.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using cmaf::box::isobmff::TrackFragmentHeaderBox;
using cmaf::box::isobmff::TrackRunBox;
using cmaf::muxer::CMAFChunk;
using cmaf::muxer::CMAFHeader;
using cmaf::muxer::PresentationLength;

struct TimedSample {
    uint32_t duration;
    int32_t compositionOffset;
};

struct TimedChunk {
    uint64_t decodeTime;
    std::vector<TimedSample> samples;
    // The duration every sample takes from 'tfhd' instead of its own.
    uint32_t defaultDuration = 0;
};

struct PresentationLengthCase {
    const char* name;
    std::vector<TimedChunk> chunks;
    uint64_t length;
};

// A chunk as the muxing track fills it: a version-1 run with composition
// offsets, and durations in the run or as the 'tfhd' default.
CMAFChunk TimedChunkOf(const TimedChunk& timed)
{
    CMAFChunk chunk;
    auto& fragment = chunk.GetMovieFragmentBox().GetTrackFragmentBox();
    fragment.GetTrackFragmentBaseMediaDecodeTimeBox().SetBaseMediaDecodeTime(timed.decodeTime);
    using RunFlags = TrackRunBox::Flags;
    RunFlags flags = RunFlags::sampleSizePresent | RunFlags::sampleCompositionTimeOffsetsPresent;
    if (timed.defaultDuration != 0) {
        auto& header = fragment.GetTrackFragmentHeaderBox();
        header.SetFlags(static_cast<uint32_t>(TrackFragmentHeaderBox::Flags::defaultSampleDurationPresent));
        header.SetDefaultSampleDuration(timed.defaultDuration);
    } else {
        flags = flags | RunFlags::sampleDurationPresent;
    }
    auto& run = fragment.GetTrackRunBox();
    run.SetVersion(1);
    run.SetFlags(TrackRunBox::FromFlags(flags));
    for (const TimedSample& sample : timed.samples) {
        run.GetSamples().push_back(
            {timed.defaultDuration != 0 ? 0 : sample.duration, 16, {}, sample.compositionOffset});
    }
    return chunk;
}

class PresentationLengthTest : public ::testing::TestWithParam<PresentationLengthCase> {};

TEST_P(PresentationLengthTest, TheHeaderDeclaresWhereTheLastPresentedSampleEnds)
{
    PresentationLength length;
    for (const TimedChunk& chunk : GetParam().chunks) {
        length.Add(TimedChunkOf(chunk));
    }
    CMAFHeader header;
    length.DeclareIn(header);
    const auto& declared = header.GetMovieBox().GetMovieExtendsBox().GetMovieExtendsHeaderBox();
    ASSERT_TRUE(declared.HasValue());
    EXPECT_EQ(declared.Value().GetVersion(), 1);
    EXPECT_EQ(declared.Value().GetFragmentDuration(), GetParam().length);
}

constexpr uint64_t kHourTicks = uint64_t{3600} * 90000;

// Frames of 3000 ticks in the order I P B B: the P frame, shown last, ends
// the presentation 6000 ticks after the decode times do.
const std::vector<TimedSample> kReordered = {{3000, 3000}, {3000, 9000}, {3000, 0}, {3000, 0}};

INSTANTIATE_TEST_SUITE_P(
    Chunks, PresentationLengthTest,
    ::testing::ValuesIn(std::vector<PresentationLengthCase>{
        {"NoChunk", {}, 0},
        {"InDecodeOrder", {{0, {{3000, 0}, {3000, 0}}}, {6000, {{3000, 0}}}}, 9000},
        {"ReorderedPastTheDecodeTimes", {{0, kReordered}, {12000, kReordered}}, 27000},
        {"OnAClockAnHourIn", {{kHourTicks, kReordered}, {kHourTicks + 12000, kReordered}}, kHourTicks + 27000},
        {"ALaterChunkShownEarlier", {{0, {{3000, 30000}}}, {3000, {{3000, 0}}}}, 33000},
        {"DefaultDurations", {{kHourTicks, {{0, 1024}, {0, 3072}, {0, 0}, {0, 0}}, 1024}}, kHourTicks + 5120},
        {"NegativeOffsets", {{0, {{3000, 0}, {3000, -3000}}}}, 3000},
        {"EveryFrameBeforeZero", {{0, {{3000, -9000}, {3000, -9000}}}}, 0},
    }),
    [](const ::testing::TestParamInfo<PresentationLengthCase>& info) { return std::string(info.param.name); });

} // namespace
