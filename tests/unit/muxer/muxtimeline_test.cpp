// Every frame is shown at the time the host gave it or refused with why:
// each frame timed with its own sequence's reordering, decode times that
// rise and never pass a frame's presentation, and chunks cut by the decode
// steps the track derives.

#include "../../support/avformatfeed.h"
#include "../../support/boxtest.h"
#include "../../support/externaltools.h"
#include "../../support/iohandlertest.h"
#include "../../support/requiretool.h"
#include "muxingtrackrig.h"

#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace cmaf::muxer;
using namespace testing_support;

constexpr int kKeepDepth = -1;
constexpr int kNoDepth = -2;

struct Step {
    // In the case's frame timescale.
    int64_t pts;
    // The reordering the frame's sequence states from this frame on.
    int depth = kKeepDepth;
    // What the refusal says, or null when the frame is taken.
    const char* refusal = nullptr;
};

struct TimelineCase {
    const char* name;
    Timescale frameTimescale;
    Timescale mediaTimescale;
    uint32_t duration;
    // Chunks, fragments and segments alike.
    double cutSeconds;
    std::vector<Step> steps;
    // The samples of each chunk, when the case is about where cuts fall.
    std::vector<size_t> chunkSamples;
    // The sample the host's clock jumps forward at, when the case is about
    // where the gap lands: on the sample before it, all offsets staying
    // within a second.
    size_t jumpAt = 0;
};

const Timescale kFrames25{1, 25};
const Timescale k90kHz{1, 90000};
constexpr const char* kLate = "is before its decode time";
constexpr const char* kDeeper = "reordered deeper";
constexpr const char* kTooLong = "more than a sample can last (2^32 - 1 ticks)";
constexpr const char* kWentBack = "its clock went back";
constexpr const char* kPauseTooLong = "as a pause the stream cannot be written";
// A clock jump, in frames of 1/25 s: 7 h passes 2^31 ticks at 90 kHz, so no
// composition offset reaches across it; 14 h passes 2^32 - 1, so no sample
// lasts across it.
constexpr int64_t kOneHour = 3600 * 25;
constexpr int64_t kSevenHours = 7 * kOneHour;
constexpr int64_t kFourteenHours = 14 * kOneHour;

// Decode order of a pyramid of three B-frames from `first`, as x264 -bf 3
// gives it (it states two frames of reordering).
std::vector<Step> Pyramid(int64_t first, int gops, int depth = 2, const std::vector<int64_t>& refusedPts = {})
{
    std::vector<Step> steps{{first, depth}};
    for (int g = 0; g < gops; ++g) {
        const int64_t base = first + 4 * g;
        for (const int64_t pts : {base + 4, base + 2, base + 1, base + 3}) {
            const bool refused = std::find(refusedPts.begin(), refusedPts.end(), pts) != refusedPts.end();
            steps.push_back({pts, kKeepDepth, refused ? kLate : nullptr});
        }
    }
    return steps;
}

// An open GOP from `first`: a recovery point presented after the three
// leading pictures decoded behind it, then pyramids.
std::vector<Step> OpenGop(int64_t first, int gops)
{
    std::vector<Step> steps = Pyramid(first + 3, gops);
    steps.insert(steps.begin() + 1, {{first + 1}, {first}, {first + 2}});
    return steps;
}

std::vector<Step> Plain(int64_t first, int count, int depth = kKeepDepth, const char* refusal = nullptr)
{
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        steps.push_back({first + i, i == 0 ? depth : kKeepDepth, refusal});
    }
    return steps;
}

std::vector<Step> Join(std::vector<Step> first, const std::vector<Step>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<Step> Refused(std::vector<Step> steps, const char* refusal)
{
    for (Step& step : steps) {
        step.refusal = refusal;
    }
    return steps;
}

// The frames from decode index `from` on presented `frames` later, as a host
// whose clock jumps there gives them.
std::vector<Step> MovedFrom(std::vector<Step> steps, size_t from, int64_t frames)
{
    for (size_t i = from; i < steps.size(); ++i) {
        steps[i].pts += frames;
    }
    return steps;
}

// The frames presented from `fromPts` on later by `frames`, as a host whose
// picture froze there gives them: the frame decoded first after the pause
// may be presented after frames decoded behind it, which the pause did not
// move.
std::vector<Step> PausedFrom(std::vector<Step> steps, int64_t fromPts, int64_t frames)
{
    for (Step& step : steps) {
        if (step.pts >= fromPts) {
            step.pts += frames;
        }
    }
    return steps;
}

// A pause of 7 h between reordered frames: an offset across it passes
// 2^31 - 1 ticks at 90 kHz, so the frames decoded after the frame that
// ends it and presented before it are refused, saying so.
std::vector<Step> PauseTooLongForAnOffset()
{
    std::vector<Step> steps = PausedFrom(Pyramid(0, 20), 43, kSevenHours);
    for (Step& step : steps) {
        if (step.pts == 41 || step.pts == 42) {
            step.refusal = kPauseTooLong;
        }
    }
    return steps;
}

// A clock 7 h later after ten pyramids, the sequence it begins stating four
// frames of reordering, and within the frames held for that jump a pause
// that a B-frame shows: the pause joins the jump's sequence while its
// frames are still held.
std::vector<Step> PauseWhileAJumpIsHeld()
{
    const int64_t base = kSevenHours + 41;
    const int64_t pause = 60;
    std::vector<Step> steps = Pyramid(0, 10);
    for (const int64_t pts : {base + 4, base + 2, base + 8 + pause, base + 3, base + 1, base + 6, base + 5, base + 7}) {
        steps.push_back({pts, pts == base + 4 ? 4 : kKeepDepth});
    }
    std::vector<Step> after = Pyramid(base + 8 + pause, 3);
    after.erase(after.begin()); // the P-frame after the pause, given above
    return Join(steps, after);
}

// Two pauses in one reorder window, two frames of reordering: I0 P3 B2 B1
// P6 B5 B4 ..., 50 frames of pause before place 1 and 100 before place 2.
// B1, between the pauses, is decoded after P3 and B2, presented after both:
// neither gap is a clean cut, so the stream is one sequence.
std::vector<Step> TwoPausesInOneWindow()
{
    std::vector<Step> steps{{0, 2}};
    for (int64_t base = 0; base < 9; base += 3) {
        for (const int64_t pts : {base + 3, base + 2, base + 1}) {
            steps.push_back({pts});
        }
    }
    return PausedFrom(PausedFrom(steps, 2, 100), 1, 50);
}

// The longest composition offset, in ticks.
constexpr int64_t kLargestOffset = 2147483647;

// Pyramid(0, gops) with its frames `frame` ticks apart.
std::vector<Step> PyramidInTicks(int gops, int64_t frame)
{
    std::vector<Step> steps = Pyramid(0, gops);
    for (Step& step : steps) {
        step.pts *= frame;
    }
    return steps;
}

// x264 -bf 3 at 1/10,000,000: a pause after the fourth frame, which the
// B-frames decoded after the frame that ends it show, then within the
// reorder reach a clean jump after the tenth; both gaps lie within 10
// frames of 2^31 ticks. The pause, kept in the sequence, does not widen
// what reordering reaches after it.
std::vector<Step> PauseThenJumpNear2To31()
{
    constexpr int64_t kFrame = 400000;
    const std::vector<Step> steps = PyramidInTicks(74, kFrame);
    return PausedFrom(PausedFrom(steps, 9 * kFrame, kLargestOffset + 10 * kFrame), 3 * kFrame,
                      kLargestOffset - 10 * kFrame);
}

// x264 -bf 3 at 90 kHz with two pauses in one pyramid: 20 frames before
// its B-frame, and 2^31 - 1 ticks less 4.5 frames before its P-frame. The
// b-frame decoded after both and presented before both is refused, as no
// offset reaches from it to the P-frame; the B-frame between the pauses is
// the P-frame's sequence, which the next pyramid's P-frame, decoded before
// the B-frames after the pause, keeps within an offset too.
std::vector<Step> PauseNear2To31AfterAShortOne()
{
    constexpr int64_t kFrame = 3600;
    std::vector<Step> steps = PyramidInTicks(20, kFrame);
    for (Step& step : steps) {
        step.refusal = step.pts == 41 * kFrame ? kPauseTooLong : nullptr;
    }
    return PausedFrom(PausedFrom(steps, 44 * kFrame, kLargestOffset - 9 * kFrame / 2), 42 * kFrame, 20 * kFrame);
}

// A clock 7 h later from decode index 50 that goes back at `back`: every
// frame from there on is refused.
std::vector<Step> JumpThenBack(size_t back)
{
    std::vector<Step> steps = MovedFrom(MovedFrom(Pyramid(0, 20), 50, kSevenHours), back, -kSevenHours);
    std::vector<Step> refused = Refused({steps.begin() + static_cast<std::ptrdiff_t>(back), steps.end()}, kWentBack);
    steps.resize(back);
    return Join(steps, refused);
}

// I P B B with the times given and no reordering stated.
std::vector<Step> UnstatedIPBB(int gops)
{
    std::vector<Step> steps{{0, kNoDepth}};
    for (int g = 0; g < gops; ++g) {
        for (const int64_t pts : {3, 1, 2}) {
            steps.push_back({3 * g + pts});
        }
    }
    return steps;
}

std::vector<TimelineCase> Cases()
{
    return {
        // A reordering stream spliced to a plain one before the first cut:
        // each part is timed with its own depth.
        {"splice_to_plain_before_first_cut", kFrames25, k90kHz, 1, 4, Join(Pyramid(0, 2), Plain(9, 8, 0)), {}},
        {"splice_to_bframes_before_first_cut", kFrames25, k90kHz, 1, 4, Join(Plain(0, 5, 0), Pyramid(5, 2)), {}},
        // Times from 0 with B-frames: at a frame a tick, the first frames
        // use up the ticks the reordered ones need; those that cannot be
        // placed are refused, naming the timescale, and the clock falls back
        // into step.
        {"bframes_from_zero_at_one_tick_a_frame", kFrames25, kFrames25, 1, 10, Pyramid(0, 4, 2, {1, 5}), {}},
        {"bframes_from_zero_at_two_ticks_a_frame", kFrames25, {1, 50}, 1, 10, Pyramid(0, 4, 2, {1}), {}},
        {"bframes_from_zero_at_90kHz", kFrames25, k90kHz, 1, 10, Pyramid(0, 4), {}},
        // A pause between reordered frames: the frame after it is presented
        // later than reordering reaches, and frames decoded behind it before
        // the pause, so the stream is one sequence, its offsets as long as
        // its order needs (the pause and more on the frame after it), at any
        // depth, from the second frame on, however long (one hour at 90 kHz
        // fits an offset) and however often.
        {"bframes_pause_between_reordered_frames", kFrames25, k90kHz, 1, 10, PausedFrom(Pyramid(0, 20), 43, 20), {}},
        {"bframes_depth_3_pause_between_reordered_frames",
         kFrames25,
         k90kHz,
         1,
         10,
         PausedFrom(Pyramid(0, 20, 3), 43, 20),
         {}},
        {"bframes_pause_after_the_first_frame", kFrames25, k90kHz, 1, 10, PausedFrom(Pyramid(0, 10), 3, 20), {}},
        {"bframes_pauses_now_and_then",
         kFrames25,
         k90kHz,
         1,
         2,
         PausedFrom(PausedFrom(PausedFrom(Pyramid(0, 60), 43, 20), 102, kOneHour), 203, 37),
         {}},
        {"no_depth_stated_pause_between_reordered_frames",
         kFrames25,
         k90kHz,
         1,
         10,
         PausedFrom(UnstatedIPBB(30), 32, 25),
         {}},
        {"bframes_pause_while_a_jump_is_held", kFrames25, k90kHz, 1, 10, PauseWhileAJumpIsHeld(), {}},
        {"bframes_pause_too_long_for_an_offset", kFrames25, k90kHz, 1, 10, PauseTooLongForAnOffset(), {}},
        {"two_pauses_in_one_reorder_window", kFrames25, k90kHz, 1, 10, TwoPausesInOneWindow(), {}},
        {"two_pauses_in_one_reorder_window_one_frame_chunks", kFrames25, k90kHz, 1, 0.04, TwoPausesInOneWindow(), {}},
        {"pause_near_2_to_31_after_a_short_one_in_one_pyramid",
         k90kHz,
         k90kHz,
         3600,
         1,
         PauseNear2To31AfterAShortOne(),
         {}},
        {"pause_then_jump_near_2_to_31_at_1_10000000",
         {1, 10000000},
         {1, 10000000},
         400000,
         1,
         PauseThenJumpNear2To31(),
         {}},
        // A pause that every frame after it follows in presentation is a gap,
        // as a clock that jumps is: the sample before it lasts across it.
        {"bframes_pause_before_every_frame_after_it",
         kFrames25,
         k90kHz,
         1,
         10,
         PausedFrom(Pyramid(0, 20), 41, 20),
         {},
         41},
        // A clock that goes back ten seconds at a key frame: every frame
        // after it refused, with B-frames or without.
        {"clock_back_with_bframes",
         kFrames25,
         k90kHz,
         1,
         10,
         Join(Pyramid(250, 2), Plain(0, 3, kKeepDepth, kLate)),
         {}},
        {"clock_back_without_bframes",
         kFrames25,
         k90kHz,
         1,
         10,
         Join(Plain(250, 5, 0), Plain(0, 3, kKeepDepth, "does not follow")),
         {}},
        // A clock that jumps forward: the frames after it are timed from
        // their own times, with B-frames as without. Without, the jump
        // begins a chunk; with, its first frames wait in the chunk before
        // them until their earliest presentation shows, as a track's first
        // frames do, so an open GOP's leading pictures behind it are placed
        // too. A jump no sample can last across is refused, naming it.
        {"clock_jumps_1h_forward_with_bframes",
         kFrames25,
         k90kHz,
         1,
         10,
         Join(Pyramid(0, 3), Pyramid(kOneHour, 3)),
         {}},
        {"clock_jumps_7h_forward_with_bframes",
         kFrames25,
         k90kHz,
         1,
         10,
         Join(Pyramid(0, 3), Pyramid(kSevenHours, 3)),
         {16, 10}},
        {"clock_jumps_7h_forward_at_an_open_gop",
         kFrames25,
         k90kHz,
         1,
         10,
         Join(Pyramid(0, 3), OpenGop(kSevenHours, 2)),
         {}},
        {"clock_jumps_7h_forward_without_bframes",
         kFrames25,
         k90kHz,
         1,
         10,
         Join(Plain(0, 5, 0), Plain(kSevenHours, 5)),
         {5, 5}},
        // A jump at the second frame, before the first frames' reordering
        // has shown (or a codec that states none has shown any), is taken
        // too; and one an offset could reach (1 h at 90 kHz, 7 h at
        // 1/15360) as any other: the sample before it lasts across the gap.
        {"clock_jumps_7h_forward_at_the_second_frame_depth_2",
         kFrames25,
         k90kHz,
         1,
         10,
         MovedFrom(Pyramid(0, 3), 1, kSevenHours),
         {},
         1},
        {"clock_jumps_7h_forward_at_the_second_frame_depth_3",
         kFrames25,
         k90kHz,
         1,
         10,
         MovedFrom(Pyramid(0, 3, 3), 1, kSevenHours),
         {},
         1},
        // Before the first chunk's reordering has come, too: the frame far
        // ahead waits with the first frames.
        {"clock_jumps_7h_forward_at_the_fourth_frame_depth_4",
         kFrames25,
         k90kHz,
         1,
         10,
         MovedFrom(Pyramid(0, 5, 4), 3, kSevenHours),
         {},
         3},
        {"clock_jumps_1h_forward_at_the_second_frame_no_depth_stated",
         kFrames25,
         k90kHz,
         1,
         10,
         MovedFrom(UnstatedIPBB(8), 1, kOneHour),
         {},
         1},
        {"clock_jumps_1h_forward_with_bframes_lands_before_the_jump",
         kFrames25,
         k90kHz,
         1,
         10,
         MovedFrom(Pyramid(0, 20), 50, kOneHour),
         {},
         50},
        {"clock_jumps_7h_forward_with_bframes_at_1_15360",
         kFrames25,
         {1, 15360},
         1,
         10,
         MovedFrom(Pyramid(0, 20), 49, kSevenHours),
         {},
         49},
        // A clock that jumped forward and goes back: every frame after it
        // refused, saying so.
        {"clock_jumps_7h_forward_and_back_at_the_next_frame", kFrames25, k90kHz, 1, 10, JumpThenBack(51), {}},
        {"clock_jumps_7h_forward_and_back_ten_frames_later", kFrames25, k90kHz, 1, 10, JumpThenBack(60), {}},
        {"clock_jumps_14h_forward_with_bframes",
         kFrames25,
         k90kHz,
         1,
         10,
         Join(Pyramid(0, 2), Refused(Pyramid(kFourteenHours, 1), kTooLong)),
         {}},
        {"clock_jumps_14h_forward_without_bframes",
         kFrames25,
         k90kHz,
         1,
         10,
         Join(Plain(0, 5, 0), Refused(Plain(kFourteenHours, 3), kTooLong)),
         {}},
        // One frame of reordering stated, two shown.
        {"reordered_deeper_than_stated",
         kFrames25,
         k90kHz,
         1,
         10,
         {{0, 1}, {3}, {2}, {1, kKeepDepth, kDeeper}, {4}},
         {}},
        // A codec that states no depth holds its first chunk until a
        // decoder's deepest reordering could have shown.
        {"no_depth_stated_one_frame_chunks", kFrames25, k90kHz, 1, 0.04, UnstatedIPBB(7), {17, 1, 1, 1, 1, 1}},
        {"no_depth_stated_half_second_chunks", kFrames25, k90kHz, 1, 0.5, UnstatedIPBB(7), {17, 5}},
        // One-frame chunks stay one frame whatever durations the host gives.
        {"one_frame_chunks_exact_durations",
         {1, 90000},
         k90kHz,
         3600,
         0.04,
         {{0, 0}, {3600}, {7200}, {10800}, {14400}},
         {1, 1, 1, 1, 1}},
        {"one_frame_chunks_rounded_durations",
         {1, 90000},
         k90kHz,
         3599,
         0.04,
         {{0, 0}, {3600}, {7200}, {10800}, {14400}},
         {1, 1, 1, 1, 1}},
        {"one_frame_chunks_display_durations",
         {1, 90000},
         k90kHz,
         3000,
         0.04,
         {{0, 0}, {3600}, {7200}, {10800}, {14400}},
         {1, 1, 1, 1, 1}},
    };
}

// The decode step into the sample at `jump` is the longest, and no sample
// is presented a second or more after its decode time.
void ExpectGapBefore(const std::vector<ReadSample>& samples, size_t jump, const Timescale& media)
{
    ASSERT_LT(jump, samples.size());
    const int64_t second = media.Rescale({1, 1}, 1);
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_LT(samples[i].pts - samples[i].dts, second) << "sample " << i;
        if (i > 0 && i != jump) {
            EXPECT_LT(samples[i].dts - samples[i - 1].dts, samples[jump].dts - samples[jump - 1].dts)
                << "decode step into sample " << i;
        }
    }
}

class MuxTimeline : public testing::TestWithParam<TimelineCase> {};

TEST_P(MuxTimeline, EveryFrameIsShownAtItsTimeOrRefusedWithWhy)
{
    const TimelineCase& c = GetParam();
    VideoCodecData data = Video30fps();
    data.frameTimescale = c.frameTimescale;
    data.mediaTimescale = c.mediaTimescale;
    const auto handler = std::make_shared<FakeVideoHandler>(data);
    Rig rig(handler, MakeMuxer(c.cutSeconds, c.cutSeconds, c.cutSeconds));
    std::vector<int64_t> taken;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        if (step.depth == kNoDepth) {
            handler->StateNoReorderDepth();
        } else if (step.depth != kKeepDepth) {
            handler->SetReorderDepth(static_cast<uint32_t>(step.depth));
        }
        const auto frame = Frame::GetInstance();
        frame->SetTimescale(c.frameTimescale);
        frame->SetPts(step.pts);
        frame->SetDuration(c.duration);
        frame->SetKeyFrame(i == 0);
        if (step.refusal == nullptr) {
            rig.Add(frame);
            taken.push_back(c.mediaTimescale.Rescale(c.frameTimescale, step.pts));
            continue;
        }
        EXPECT_QV_ERROR_WHERE(rig.Add(frame), {
            const std::string_view message = error.message;
            EXPECT_NE(message.find(step.refusal), std::string_view::npos) << message;
            EXPECT_NE(message.find(std::to_string(c.mediaTimescale.Rescale(c.frameTimescale, step.pts)) + " x "),
                      std::string_view::npos)
                << "names the frame's time: " << message;
            if (std::string_view(step.refusal) == kLate && c.mediaTimescale.denominator < 1000) {
                EXPECT_NE(message.find("1/" + std::to_string(c.mediaTimescale.denominator)), std::string_view::npos)
                    << "names the media timescale: " << message;
            }
        });
    }
    rig.track->Close();

    const std::vector<ReadSample> samples = ReadSamples(rig.Ended());
    ASSERT_EQ(samples.size(), taken.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].pts, taken[i]) << "sample " << i;
        EXPECT_LE(samples[i].dts, samples[i].pts) << "sample " << i << " is decoded after its presentation";
        if (i > 0) {
            EXPECT_LT(samples[i - 1].dts, samples[i].dts) << "sample " << i;
        }
    }
    if (c.jumpAt != 0) {
        ExpectGapBefore(samples, c.jumpAt, c.mediaTimescale);
    }
    if (!c.chunkSamples.empty()) {
        std::vector<size_t> chunkSamples;
        for (const EndedChunk& chunk : rig.Ended()) {
            chunkSamples.push_back(Samples(chunk).size());
        }
        EXPECT_EQ(chunkSamples, c.chunkSamples);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MuxTimeline, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TimelineCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    Timescale mediaTimescale;
    std::vector<int64_t> pts;
    // The last frame is refused, saying these and not those.
    std::vector<const char*> says;
    std::vector<const char*> saysNot;
    // Of each frame, in frames.
    uint32_t duration = 1;
};

// Frames this far apart reach past an offset within a few frames.
constexpr uint32_t kFar = uint32_t{1} << 27;

// What a refusal says where an offset bounds how soon frames are decoded.
const std::vector<const char*> kOffsetBound = {"2^31 - 1 ticks before its presentation",
                                               "as far as a composition offset reaches"};

std::vector<int64_t> Counting(int64_t first, int count)
{
    std::vector<int64_t> pts;
    for (int i = 0; i < count; ++i) {
        pts.push_back(first + i);
    }
    return pts;
}

// A refusal names the cause it found first, and advises a finer timescale
// only where the ticks ran out.
TEST(MuxTimelineRefusal, NamesTheCauseFoundFirst)
{
    std::vector<int64_t> clockBack = Counting(100, 20);
    clockBack.push_back(50);
    const RefusalCase cases[] = {
        // Two frames of reordering stated (x264 -bf 3), three shown.
        {"moved_later", k90kHz, {0, 4, 2, 3, 1}, {kDeeper, "3 frames", "allows 2"}, {"finer", "timescale 1/90000"}},
        {"ticks_ran_out", kFrames25, {0, 4, 2, 1}, {"finer media timescale than 1/25", "later start"}, {kDeeper}},
        {"clock_back", k90kHz, clockBack, {"its clock went back"}, {"finer", kDeeper}},
        // A pause of exactly 2^31 - 1 ticks before the frame decoded first
        // after it, and frames 2^27 ticks apart whose order decodes one
        // farther than that before its presentation: the offset bounds them.
        {"offset_across_a_pause", kFrames25, {10, 12 + kLargestOffset, 12}, kOffsetBound, {"finer"}},
        {"offset_between_far_frames",
         kFrames25,
         {kFar * 2, kFar * 19, kFar * 10, kFar * 3},
         kOffsetBound,
         {"finer", kWentBack},
         kFar},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        VideoCodecData data = Video30fps();
        data.frameTimescale = kFrames25;
        data.mediaTimescale = c.mediaTimescale;
        const auto handler = std::make_shared<FakeVideoHandler>(data);
        handler->SetReorderDepth(2);
        Rig rig(handler, MakeMuxer(10, 10, 10));
        for (size_t i = 0; i + 1 < c.pts.size(); ++i) {
            rig.AddFrame(c.pts[i], c.duration, i == 0, 4);
        }
        EXPECT_QV_ERROR_WHERE(rig.AddFrame(c.pts.back(), c.duration, false, 4), {
            const std::string_view message = error.message;
            EXPECT_NE(message.find(kLate), std::string_view::npos) << message;
            for (const char* words : c.says) {
                EXPECT_NE(message.find(words), std::string_view::npos) << words << " in: " << message;
            }
            for (const char* words : c.saysNot) {
                EXPECT_EQ(message.find(words), std::string_view::npos) << words << " in: " << message;
            }
        });
    }
}

// A jump in frames of 1/25 s: after 47,721.8 s the sample before the jump
// lasts just under 2^32 - 1 ticks at 90 kHz, and its chunk, with the
// samples before it, past that.
constexpr int64_t kJustUnderASample = 1'193'045;

struct IndexCase {
    const char* name;
    // Decode order, in frames of 1/25 s.
    std::vector<int64_t> pts;
    int depth;
    // Frames from one key frame to the next.
    size_t gop;
};

// From the frame `first` on, in decode order, every time later by `jump`.
std::vector<int64_t> JumpingFrom(size_t first, int64_t jump, std::vector<int64_t> pts)
{
    for (size_t n = first; n < pts.size(); ++n) {
        pts[n] += jump;
    }
    return pts;
}

std::vector<int64_t> TimesOf(const std::vector<Step>& steps)
{
    std::vector<int64_t> pts;
    for (const Step& step : steps) {
        pts.push_back(step.pts);
    }
    return pts;
}

// What a track file's 'sidx' states of each chunk beside what its samples
// last, and the samples it holds.
struct IndexedChunks {
    std::vector<uint64_t> referenced;
    std::vector<uint64_t> lasting;
    size_t samples = 0;
};

IndexedChunks ReadIndexedChunks(const fs::path& path)
{
    TrackFileHandler input(path);
    input.OpenInput();
    input.ReadHeader();
    IndexedChunks indexed;
    EXPECT_TRUE(input.GetHeader().GetSegmentIndexBox().HasValue());
    if (!input.GetHeader().GetSegmentIndexBox().HasValue()) {
        return indexed;
    }
    const auto& references = input.GetHeader().GetSegmentIndexBox().Value().GetReferences();
    for (input.ReadChunk(); input.GetCurrentChunk() != nullptr; input.ReadChunk()) {
        indexed.referenced.push_back(references.at(indexed.referenced.size()).GetSubsegmentDuration());
        uint64_t total = 0;
        for (const ReadSample& sample : ReadSamples({{*input.GetCurrentChunk(), "EndChunk"}})) {
            total += sample.duration;
            ++indexed.samples;
        }
        indexed.lasting.push_back(total);
    }
    return indexed;
}

// Every reference of the track file's 'sidx' lasts as long as the samples
// of its chunk: a frame that would make a chunk last past the 32 bits of a
// reference is refused, naming that bound, and leaves nothing behind.
TEST(MuxTimelineIndex, EveryReferenceLastsAsLongAsTheSamplesOfItsChunk)
{
    const IndexCase cases[] = {
        {"jump_of_47721_8s_without_bframes", JumpingFrom(50, kJustUnderASample, TimesOf(Plain(0, 100))), 0, 50},
        // At the second key frame, and again two frames after it.
        {"two_7h_jumps_in_one_chunk_with_bframes",
         JumpingFrom(51, kSevenHours, JumpingFrom(49, kSevenHours, TimesOf(Join(Pyramid(0, 12), Pyramid(49, 12))))), 2,
         49},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        VideoCodecData data = Video30fps();
        data.frameTimescale = kFrames25;
        const auto handler = std::make_shared<FakeVideoHandler>(data);
        handler->SetReorderDepth(static_cast<uint32_t>(c.depth));
        Rig rig(handler, MakeMuxer(0.5, 1, 2));
        const TempDirectory temp;
        const fs::path path = temp / "track.cmfv";
        rig.track->AddIOHandler(TrackFileHandler::ForOutput(path));
        size_t taken = 0;
        std::vector<std::string> refusals;
        for (size_t n = 0; n < c.pts.size(); ++n) {
            const auto frame = Frame::GetInstance();
            frame->SetTimescale(kFrames25);
            frame->SetPts(c.pts[n]);
            frame->SetDuration(1);
            frame->SetKeyFrame(n % c.gop == 0);
            try {
                rig.Add(frame);
                ++taken;
            } catch (const qv::common::exceptions::QvException& error) {
                refusals.emplace_back(error.message);
            }
        }
        // The frames after the first refused are as far from the samples
        // taken, which a chunk or a sample may not last.
        for (const std::string& refusal : refusals) {
            EXPECT_NE(refusal.find("(2^32 - 1 ticks)"), std::string::npos) << refusal;
        }
        if (!refusals.empty()) {
            EXPECT_NE(refusals.front().find("more than a chunk can last"), std::string::npos) << refusals.front();
        }
        rig.track->Close();
        const IndexedChunks indexed = ReadIndexedChunks(path);
        EXPECT_EQ(indexed.referenced, indexed.lasting);
        EXPECT_EQ(indexed.samples, taken);
    }
}

// The presentation times libavformat, ffmpeg's reader, reads from a file,
// in decode order.
std::vector<int64_t> PtsReadByLibavformat(const fs::path& path)
{
    const avformat_feed::Input input = avformat_feed::OpenInput(path);
    const avformat_feed::Packet packet(av_packet_alloc());
    std::vector<int64_t> pts;
    while (input && av_read_frame(input.get(), packet.get()) == 0) {
        pts.push_back(packet->pts);
        av_packet_unref(packet.get());
    }
    return pts;
}

// The first chunk is held until its reordering shows: a frame far ahead is
// refused when it is added if the settled chunk would last longer than a
// 'sidx' reference states, and Close writes every frame taken (the last one
// in a chunk of its own where its duration would pass that bound). The
// third frame, of x264's three B-frames, sweeps across the bound.
TEST(MuxTimelineIndex, CloseWritesEveryFrameTakenWhereTheHeldChunkEndsFarAhead)
{
    const std::vector<codec_fixture::Bytes> frames =
        external_tools::FixtureFrames("slices_h264_bframes.h264", external_tools::Kind::H264);
    const TempDirectory temp;
    const int64_t bound = int64_t{1} << 32;
    REQUIRE_TOOL(external_tools::HaveFfmpeg(), "ffprobe");
    std::set<std::pair<size_t, size_t>> outcomes;
    for (int64_t third = bound - 40'000; third <= bound + 40'000; third += 500) {
        SCOPED_TRACE(third);
        const fs::path path = temp / "track.cmfv";
        VideoCodecData data;
        data.frameTimescale = k90kHz;
        data.mediaTimescale = k90kHz;
        auto muxer = MakeMuxer(0.5, 0.5, 0.5);
        const auto track =
            muxer->NewTrackBuilder()->SetCodec(Codec::H264).SetCodecData(&data).SetTrackFilePath(path).Build();
        muxer->AddTrack(track);
        std::vector<int64_t> taken;
        for (const int64_t pts : {int64_t{36'000}, int64_t{28'800}, third}) {
            const codec_fixture::Bytes& bytes = frames[taken.size()];
            const auto frame = Frame::GetInstance();
            frame->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
            frame->SetPts(pts);
            frame->SetDuration(3'600);
            frame->SetKeyFrame(taken.empty());
            try {
                track->AddFrame(frame);
                taken.push_back(pts);
            } catch (const qv::common::exceptions::QvException& error) {
                EXPECT_EQ(pts, third) << error.message;
                EXPECT_NE(std::string(error.message).find("(2^32 - 1 ticks)"), std::string::npos) << error.message;
            }
        }
        EXPECT_NO_THROW(track->Close());
        const IndexedChunks indexed = ReadIndexedChunks(path);
        EXPECT_EQ(indexed.referenced, indexed.lasting);
        EXPECT_EQ(indexed.samples, taken.size());
        EXPECT_EQ(PtsReadByLibavformat(path), taken);
        // ffprobe, a process each, reads the first file of each outcome:
        // every frame in one chunk, the last in a chunk of its own, the
        // third frame refused.
        if (outcomes.insert({taken.size(), indexed.referenced.size()}).second) {
            const std::string packets = external_tools::PacketTimesAndFlags(path, temp.Path());
            EXPECT_EQ(static_cast<size_t>(std::count(packets.begin(), packets.end(), '\n')), taken.size()) << packets;
        }
    }
    EXPECT_EQ(outcomes.size(), 3u);
}

// A pause between reordered frames swept across the longest offset, at the
// track's start and after ten frames and a 1 h jump: H.264 stating four
// frames of reordering at 90 kHz, a key frame, the frame after the pause,
// the B-frame before it, then frames after the pause. Where the pause cannot
// be written the B-frame is refused, naming it, and the gap stays a jump;
// every other frame is taken, and Close writes all of them.
TEST(MuxTimelineIndex, APauseTooLongForAnOffsetRefusesOnlyTheFrameThatShowsIt)
{
    constexpr int64_t kFrame = 3'600;
    const int64_t bound = int64_t{1} << 31;
    const TempDirectory temp;
    std::set<size_t> refusedCounts;
    for (const int64_t lead : {int64_t{0}, int64_t{10}}) {
        for (int64_t pause = bound - 40'000; pause <= bound + 40'000; pause += 2'500) {
            SCOPED_TRACE("lead " + std::to_string(lead) + ", pause " + std::to_string(pause));
            std::vector<int64_t> pts;
            for (int64_t n = 0; n < lead; ++n) {
                pts.push_back(n * kFrame);
            }
            const int64_t start = lead == 0 ? 0 : (lead + 1'000) * kFrame + 3'600 * 90'000;
            for (const int64_t place : {0, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10}) {
                pts.push_back(start + place * kFrame + (place >= 2 ? pause : 0));
            }
            VideoCodecData data = Video30fps();
            data.frameTimescale = k90kHz;
            data.mediaTimescale = k90kHz;
            const auto handler = std::make_shared<FakeVideoHandler>(data);
            handler->SetReorderDepth(4);
            Rig rig(handler, MakeMuxer(1, 1, 1));
            const fs::path path = temp / "track.cmfv";
            rig.track->AddIOHandler(TrackFileHandler::ForOutput(path));
            std::vector<int64_t> taken;
            for (size_t n = 0; n < pts.size(); ++n) {
                const auto frame = Frame::GetInstance();
                frame->SetTimescale(k90kHz);
                frame->SetPts(pts[n]);
                frame->SetDuration(kFrame);
                frame->SetKeyFrame(n == 0 || n == static_cast<size_t>(lead));
                try {
                    rig.Add(frame);
                    taken.push_back(pts[n]);
                } catch (const qv::common::exceptions::QvException& error) {
                    EXPECT_EQ(n, static_cast<size_t>(lead) + 2) << error.message;
                    EXPECT_NE(std::string(error.message).find(kPauseTooLong), std::string::npos) << error.message;
                    EXPECT_NE(std::string(error.message).find("shows a pause of " + std::to_string(pause + kFrame)),
                              std::string::npos)
                        << error.message;
                }
            }
            EXPECT_NO_THROW(rig.track->Close());
            refusedCounts.insert(pts.size() - taken.size());
            const IndexedChunks indexed = ReadIndexedChunks(path);
            EXPECT_EQ(indexed.referenced, indexed.lasting);
            EXPECT_EQ(indexed.samples, taken.size());
            const std::vector<ReadSample> samples = ReadSamples(rig.Ended());
            ASSERT_EQ(samples.size(), taken.size());
            for (size_t i = 0; i < samples.size(); ++i) {
                EXPECT_EQ(samples[i].pts, taken[i]) << "sample " << i;
                EXPECT_LE(samples[i].dts, samples[i].pts) << "sample " << i;
            }
        }
    }
    // Both sides of the bound are swept: a pause taken, and one refused.
    EXPECT_EQ(refusedCounts, (std::set<size_t>{0, 1}));
}

// A chunk is written when the frame after it is given, and no sooner.
TEST(MuxTimelineDelivery, AOneFrameChunkGoesOutWithTheNextFrame)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.04, 0.04, 0.04));
    for (int i = 0; i < 4; ++i) {
        rig.AddFrame(i * 3, 2, i == 0, 10);
        EXPECT_EQ(rig.Ended().size(), static_cast<size_t>(i)) << "after frame " << i;
    }
}

} // namespace
