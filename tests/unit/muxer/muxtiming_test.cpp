// How a muxing track times its samples and where it cuts: decode times from
// the host's accumulated clock, timelines far from zero, the frame's own
// timescale, refused durations and repeated presentation times, fragments
// that begin with a sync sample and the sync state of every sample.

#include "../../support/boxtest.h"
#include "../../support/iohandlertest.h"
#include "muxingtrackrig.h"

#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace cmaf::muxer;
using namespace testing_support;
using cmaf::box::isobmff::SegmentIndexBox;
using cmaf::box::isobmff::TrackRunBox;

std::shared_ptr<Frame> TimedFrame(Timescale timescale, int64_t pts, uint32_t duration, bool key = true)
{
    auto frame = Frame::GetInstance();
    frame->SetTimescale(timescale);
    frame->SetPts(pts);
    frame->SetDuration(duration);
    frame->SetKeyFrame(key);
    return frame;
}

// --- Decode times from the accumulated host clock ---------------------------

// The host's time of frame n in its own timescale.
using HostClock = int64_t (*)(int64_t n);

// 30000/1001 frames per second as hosts count them.
int64_t VideoMicroseconds(int64_t n)
{
    return n * 1001 * 1000000 / 30000;
}
int64_t VideoMilliseconds(int64_t n)
{
    return n * 1001 * 1000 / 30000;
}
int64_t VideoFrames(int64_t n)
{
    return n;
}
int64_t Video90kHz(int64_t n)
{
    return n * 3003;
}
int64_t ConstantMicroseconds(int64_t n)
{
    return n * 33367;
}
// 1024-sample frames at 44100 Hz.
int64_t AudioMilliseconds(int64_t n)
{
    return n * 1024 * 1000 / 44100;
}
int64_t AudioSamples(int64_t n)
{
    return n * 1024;
}

struct ClockCase {
    const char* name;
    Timescale host;
    Timescale media;
    HostClock clock;
    // The codec data's constant frame duration in the host timescale; 0
    // when every frame gives its own.
    uint32_t constantDuration;
    bool audio;
    // Frames in 10 minutes.
    int64_t frames;
};

class MuxTimingAccumulated : public ::testing::TestWithParam<ClockCase> {};

// Every decode time is the host's clock rescaled, so after 10 minutes the
// timeline is where the host's is, to the tick; summing per-frame truncated
// durations would have drifted by tens of milliseconds.
TEST_P(MuxTimingAccumulated, TenMinutesEndExactlyWhereTheHostClockDoes)
{
    const ClockCase& c = GetParam();
    std::shared_ptr<MediaHandler> handler;
    if (c.audio) {
        AudioCodecData data;
        data.frameTimescale = c.host;
        data.mediaTimescale = c.media;
        data.frameDuration = c.constantDuration;
        handler = std::make_shared<FakeAudioHandler>(data);
    } else {
        VideoCodecData data = Video30fps();
        data.frameTimescale = c.host;
        data.mediaTimescale = c.media;
        data.frameDuration = c.constantDuration;
        handler = std::make_shared<FakeVideoHandler>(data);
    }
    Rig rig(handler, MakeMuxer(2, 2, 10));
    for (int64_t n = 0; n < c.frames; ++n) {
        const auto frame = Frame::GetInstance();
        frame->SetPts(c.clock(n));
        frame->SetDuration(static_cast<uint32_t>(c.clock(n + 1) - c.clock(n)));
        frame->SetKeyFrame(true);
        rig.Add(frame);
    }
    rig.track->Close();

    const std::vector<ReadSample> samples = ReadSamples(rig.Ended());
    ASSERT_EQ(samples.size(), static_cast<size_t>(c.frames));
    for (int64_t n = 0; n < c.frames; ++n) {
        const ReadSample& sample = samples[static_cast<size_t>(n)];
        ASSERT_EQ(sample.dts, c.media.Rescale(c.host, c.clock(n))) << "frame " << n;
        ASSERT_GT(sample.duration, 0u) << "frame " << n;
    }
    const ReadSample& last = samples.back();
    EXPECT_EQ(last.dts + last.duration, c.media.Rescale(c.host, c.clock(c.frames)));
}

constexpr int64_t kVideoFrames = 600 * 30000 / 1001;
constexpr int64_t kAudioFrames = 600 * 44100 / 1024;

INSTANTIATE_TEST_SUITE_P(
    Clocks, MuxTimingAccumulated,
    ::testing::Values(
        ClockCase{"us_to_90k", {1, 1000000}, {1, 90000}, VideoMicroseconds, 0, false, kVideoFrames},
        ClockCase{"us_to_30k", {1, 1000000}, {1, 30000}, VideoMicroseconds, 0, false, kVideoFrames},
        ClockCase{"ms_to_90k", {1, 1000}, {1, 90000}, VideoMilliseconds, 0, false, kVideoFrames},
        ClockCase{"ms_to_30k", {1, 1000}, {1, 30000}, VideoMilliseconds, 0, false, kVideoFrames},
        ClockCase{"frames_to_90k", {1001, 30000}, {1, 90000}, VideoFrames, 0, false, kVideoFrames},
        ClockCase{"frames_to_30k", {1001, 30000}, {1, 30000}, VideoFrames, 0, false, kVideoFrames},
        ClockCase{"90k_to_30k", {1, 90000}, {1, 30000}, Video90kHz, 0, false, kVideoFrames},
        ClockCase{"constant_frames_to_90k", {1001, 30000}, {1, 90000}, VideoFrames, 1, false, kVideoFrames},
        ClockCase{"constant_us_to_90k", {1, 1000000}, {1, 90000}, ConstantMicroseconds, 33367, false, kVideoFrames},
        ClockCase{"audio_ms_to_44100", {1, 1000}, {1, 44100}, AudioMilliseconds, 0, true, kAudioFrames},
        ClockCase{"audio_constant_44100_to_48000", {1, 44100}, {1, 48000}, AudioSamples, 1024, true, kAudioFrames}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

// The per-frame rescale of 33366 us is 3002 ticks; the timeline stays on
// the 3003-tick grid to within one tick.
TEST(MuxTimingAccumulated, MicrosecondDurationsStayWithinOneTickOfTheTrueFrameRate)
{
    VideoCodecData data = Video30fps();
    data.frameTimescale = {1, 1000000};
    Rig rig(std::make_shared<FakeVideoHandler>(data), MakeMuxer(2, 2, 10));
    for (int64_t n = 0; n < kVideoFrames; ++n) {
        rig.AddFrame(VideoMicroseconds(n), static_cast<uint32_t>(VideoMicroseconds(n + 1) - VideoMicroseconds(n)),
                     true, 4);
    }
    rig.track->Close();

    const std::vector<ReadSample> samples = ReadSamples(rig.Ended());
    for (int64_t n = 0; n < kVideoFrames; ++n) {
        ASSERT_LE(std::llabs(samples[static_cast<size_t>(n)].dts - n * 3003), 1) << "frame " << n;
    }
}

// --- Timelines far from zero ------------------------------------------------

struct StartCase {
    const char* name;
    int64_t start;
    // Presentation order of the frames in decode order, in frames.
    std::vector<int64_t> order;
    // Each frame's decode time after the start, in ticks.
    std::vector<int64_t> decodeTimes;
    int64_t earliest;
    uint8_t indexVersion;
};

constexpr int64_t kHour = 3600 * 90000;
constexpr int64_t kTick = 3003;

class MuxTimingStart : public ::testing::TestWithParam<StartCase> {
protected:
    TempDirectory temp_;
};

// One frame reordered: the first frame decodes a frame before the earliest
// presentation (the leading pictures' of an open GOP), every later one at
// the presentation time a frame back in presentation order, so no offset is
// negative; from 0 the first frames decode a tick apart. The offsets stay
// small however late the clock, and 'sidx' starts at the lowest
// presentation time of its first subsegment.
TEST_P(MuxTimingStart, TheDecodeTimelineStartsAtTheFirstFrame)
{
    const StartCase& c = GetParam();
    const fs::path path = temp_ / "track.cmfv";
    VideoCodecData data = Video30fps();
    data.frameTimescale = {1, 90000};
    auto handler = std::make_shared<FakeVideoHandler>(data);
    handler->SetReorderDepth(1);
    Rig rig(handler, MakeMuxer(10, 10, 10));
    rig.track->AddIOHandler(std::make_unique<TrackFileHandler>(path));
    for (size_t i = 0; i < c.order.size(); ++i) {
        rig.AddFrame(c.start + c.order[i] * kTick, kTick, i == 0, 4);
    }
    rig.track->Close();

    const auto& ended = rig.Ended();
    ASSERT_EQ(ended.size(), 1u);
    const std::vector<ReadSample> samples = ReadSamples(ended);
    ASSERT_EQ(samples.size(), c.order.size());
    for (size_t i = 0; i < c.order.size(); ++i) {
        EXPECT_EQ(samples[i].pts, c.start + c.order[i] * kTick) << "frame " << i;
        EXPECT_EQ(samples[i].dts, c.start + c.decodeTimes[i]) << "frame " << i;
    }

    TrackFileHandler input(path);
    input.OpenInput();
    input.ReadHeader();
    const SegmentIndexBox& index = input.GetHeader().GetSegmentIndexBox().Value();
    EXPECT_EQ(index.GetVersion(), c.indexVersion);
    EXPECT_EQ(index.GetEarliestPresentationTime(), static_cast<uint64_t>(c.start + c.earliest * kTick));
    EXPECT_EQ(index.GetFirstOffset(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, MuxTimingStart,
    ::testing::Values(
        StartCase{"zero", 0, {0, 3, 1, 2, 6, 4, 5}, {0, 1, kTick, 2 * kTick, 3 * kTick, 4 * kTick, 5 * kTick}, 0, 0},
        StartCase{"one_hour", kHour, {0, 3, 1, 2, 6, 4, 5}, {-kTick, 0, kTick, 2 * kTick, 3 * kTick, 4 * kTick, 5 * kTick},
                  0, 0},
        StartCase{"eight_hours", 8 * kHour, {0, 3, 1, 2, 6, 4, 5},
                  {-kTick, 0, kTick, 2 * kTick, 3 * kTick, 4 * kTick, 5 * kTick}, 0, 0},
        // Leading pictures presented before the first frame.
        StartCase{"eight_hours_open_gop", 8 * kHour, {2, 0, 1, 5, 3, 4},
                  {-kTick, 0, kTick, 2 * kTick, 3 * kTick, 4 * kTick}, 0, 0},
        // Past 32 bits of 1/90000.
        StartCase{"a_day", 24 * kHour, {0, 3, 1, 2}, {-kTick, 0, kTick, 2 * kTick}, 0, 1}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// --- The frame's own timescale ----------------------------------------------

// 12 s at 25 frames per second in ffmpeg's 1/12800, the codec data left at
// its 1/30: the frame's own timescale times it.
TEST(MuxTimingFrameTimescale, AFramesOwnTimescaleIsHonoured)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(10, 10, 100));
    for (int64_t n = 0; n < 300; ++n) {
        rig.Add(TimedFrame({1, 12800}, n * 512, 512, n % 25 == 0));
    }
    rig.track->Close();

    const std::vector<ReadSample> samples = ReadSamples(rig.Ended());
    ASSERT_EQ(samples.size(), 300u);
    EXPECT_EQ(samples.back().dts + samples.back().duration, 12 * 90000);
    EXPECT_EQ(samples[1].duration, 3600u);
}

// A frame without a timescale of its own keeps the codec data's.
TEST(MuxTimingFrameTimescale, AFrameWithoutOneIsTimedInTheCodecDataTimescale)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(10, 10, 100));
    rig.AddFrames(30);
    rig.track->Close();

    const std::vector<ReadSample> samples = ReadSamples(rig.Ended());
    ASSERT_EQ(samples.size(), 30u);
    EXPECT_EQ(samples.back().dts + samples.back().duration, 90000);
}

// A change of the host's timescale goes on from where the timeline is.
TEST(MuxTimingFrameTimescale, AChangedTimescaleContinuesTheTimeline)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(10, 10, 100));
    rig.Add(TimedFrame({1, 1000}, 0, 40));
    rig.Add(TimedFrame({1, 1000}, 40, 40));
    rig.Add(TimedFrame({1, 90000}, 7200, 3600));
    rig.Add(TimedFrame({1, 90000}, 10800, 3600));
    rig.track->Close();

    const std::vector<ReadSample> samples = ReadSamples(rig.Ended());
    ASSERT_EQ(samples.size(), 4u);
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].dts, static_cast<int64_t>(i) * 3600);
        EXPECT_EQ(samples[i].pts, static_cast<int64_t>(i) * 3600);
    }
}

TEST(MuxTimingFrameTimescale, NoUsableTimescaleIsRefused)
{
    Rig rig;
    EXPECT_QV_ERROR_STARTS(rig.Add(TimedFrame({0, 90000}, 0, 1)), "Invalid frame timescale 0/90000: ");
    EXPECT_QV_ERROR_STARTS(rig.Add(TimedFrame({1, 0}, 0, 1)), "Invalid frame timescale 1/0: ");

    VideoCodecData data = Video30fps();
    data.frameTimescale = {0, 0};
    Rig unset(std::make_shared<FakeVideoHandler>(data));
    EXPECT_QV_ERROR(unset.AddFrame(0, 1, true, 4), "Frame timescale must be set on the frame or in the codec data: "
                                                   "the codec data's frameTimescale is 0/0 and the frame sets none");
    unset.Add(TimedFrame({1, 30}, 0, 1));
    unset.track->Close();
    EXPECT_EQ(ReadSamples(unset.Ended()).size(), 1u);
}

// --- Durations that cannot be written ---------------------------------------

// A frame of duration 0, or one that would give its sample 0 ticks, is
// refused before anything of it is written; the track goes on. A frame
// shorter than a tick is taken while the host's clock still reaches the
// next tick.
TEST(MuxTimingDuration, AFrameThatWouldGetNoTicksIsRefusedAndTheTrackGoesOn)
{
    VideoCodecData data = Video30fps();
    data.frameTimescale = {1, 1000000};
    Rig rig(std::make_shared<FakeVideoHandler>(data), MakeMuxer(10, 10, 100));
    EXPECT_QV_ERROR(rig.AddFrame(0, 0, true, 4),
                    "Frame duration is 0: set the frame's duration or the codec data's frame duration");
    EXPECT_QV_ERROR(rig.AddFrame(0, 5, true, 4), "Frame duration is below one tick of the media timescale");
    EXPECT_TRUE(rig.log.empty());

    rig.AddFrame(0, 33366, true, 4);
    rig.AddFrame(33366, 10, false, 4);
    rig.AddFrame(33376, 5, false, 4);
    EXPECT_QV_ERROR(rig.AddFrame(33381, 5, false, 4), "Frame duration is below one tick of the media timescale");
    EXPECT_QV_ERROR(rig.AddFrame(33381, 0, false, 4),
                    "Frame duration is 0: set the frame's duration or the codec data's frame duration");
    rig.AddFrame(33381, 33366, false, 4);
    rig.track->Close();

    const std::vector<ReadSample> samples = ReadSamples(rig.Ended());
    ASSERT_EQ(samples.size(), 4u);
    const uint32_t expected[] = {3002, 1, 1, 3003};
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].duration, expected[i]) << "sample " << i;
    }
    EXPECT_EQ(rig.Ended()[0].dataSize, 16u);
}

TEST(MuxTimingDuration, FramesThatAllLackADurationWriteNothing)
{
    Rig rig;
    for (int i = 0; i < 3; ++i) {
        EXPECT_QV_ERROR(rig.AddFrame(i, 0, true, 4),
                        "Frame duration is 0: set the frame's duration or the codec data's frame duration");
    }
    rig.track->Close();
    EXPECT_EQ(rig.log, std::vector<std::string>{"A:Close"});
}

// --- Presentation times repeated -------------------------------------------

// A video stream that may reorder as far as any decoder does.
std::shared_ptr<FakeVideoHandler> ReorderingVideo(const VideoCodecData& data)
{
    auto handler = std::make_shared<FakeVideoHandler>(data);
    handler->SetReorderDepth(VideoHandler::kMostReorderedFrames);
    return handler;
}

// With B-frames the times go back and forth; one that an earlier frame has,
// not only the last one, is refused naming both as the host gave them, and
// the refused frame, like one refused for another reason, leaves nothing:
// the stream goes on and its own time is free.
TEST(MuxTimingRepeatedTime, ARepeatedTimeIsRefusedNamingBothAndTheTrackGoesOn)
{
    Rig rig(ReorderingVideo(Video30fps()), MakeMuxer(10, 10, 100));
    rig.AddFrame(0, 1, true, 4);
    rig.AddFrame(3, 1, false, 4);
    rig.AddFrame(1, 1, false, 4);
    rig.AddFrame(2, 1, false, 4);
    const size_t calls = rig.log.size();
    EXPECT_QV_ERROR(rig.AddFrame(3, 1, false, 4),
                    "Frame presentation time 3 x 1/30 s repeats an earlier frame's 3 x 1/30 s: each frame of a "
                    "track needs a presentation time of its own (with B-frames, the one its encoder or demuxer "
                    "reports)");
    EXPECT_QV_ERROR(rig.AddFrame(6, 0, false, 4),
                    "Frame duration is 0: set the frame's duration or the codec data's frame duration");
    EXPECT_EQ(rig.log.size(), calls);
    rig.AddFrame(6, 1, false, 4);
    rig.AddFrame(4, 1, false, 4);
    rig.AddFrame(5, 1, false, 4);
    rig.track->Close();

    std::vector<int64_t> pts;
    for (const ReadSample& sample : ReadSamples(rig.Ended())) {
        pts.push_back(sample.pts / 3000);
    }
    EXPECT_EQ(pts, (std::vector<int64_t>{0, 3, 1, 2, 6, 4, 5}));
}

// Microseconds the host told apart that the 1/90000 media clock cannot: the
// message says so.
TEST(MuxTimingRepeatedTime, TimesThatFallOnOneMediaTickAreRefused)
{
    VideoCodecData data = Video30fps();
    data.frameTimescale = {1, 1000000};
    Rig rig(ReorderingVideo(data), MakeMuxer(10, 10, 100));
    rig.AddFrame(0, 33367, true, 4);
    rig.AddFrame(33367, 33367, false, 4);
    EXPECT_QV_ERROR(rig.AddFrame(33370, 33367, false, 4),
                    "Frame presentation time 33370 x 1/1000000 s repeats an earlier frame's 33367 x 1/1000000 s: "
                    "both fall on 3003 x 1/90000 s, as the media timescale is too coarse to tell them apart; use a "
                    "finer one");
}

// The times of the last 32 frames are kept, twice the deepest reordering a
// decoder's picture buffer allows: the 32nd frame back still counts.
TEST(MuxTimingRepeatedTime, TheTimeOfTheThirtySecondFrameBackIsRemembered)
{
    Rig rig(ReorderingVideo(Video30fps()), MakeMuxer(10, 10, 100));
    for (int64_t pts = 100; pts < 132; ++pts) {
        rig.AddFrame(pts, 1, pts == 100, 4);
    }
    EXPECT_QV_ERROR_STARTS(rig.AddFrame(100, 1, false, 4),
                           "Frame presentation time 100 x 1/30 s repeats an earlier frame's 100 x 1/30 s: ");
}

// --- Fragments and segments begin with a sync sample ------------------------

struct GopCase {
    const char* name;
    // Key frames at these frame numbers.
    std::set<int> keys;
};

std::set<int> EveryNth(int n, int frames, std::set<int> extra = {})
{
    for (int i = 0; i < frames; i += n) {
        extra.insert(i);
    }
    return extra;
}

constexpr int kCutFrames = 700;

class MuxTimingCuts : public ::testing::TestWithParam<GopCase> {};

// At 30 frames per second with chunks of 0.5 s, fragments of 2 s and
// segments of 6 s: every fragment and segment starts with a key frame, no
// fragment is shorter than its duration unless it is the last, chunks still
// keep their 15 frames within a fragment, and the durations add up. A
// segment cut ends its fragment too, however long that has run.
TEST_P(MuxTimingCuts, EveryFragmentAndSegmentStartsWithASyncSample)
{
    const GopCase& c = GetParam();
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.5, 2, 6));
    for (int i = 0; i < kCutFrames; ++i) {
        rig.AddFrame(i, 1, c.keys.contains(i), 4);
    }
    rig.track->Close();

    const auto& ended = rig.Ended();
    int frame = 0;
    uint64_t total = 0;
    uint64_t fragment = 0;
    uint64_t segment = 0;
    bool startsUnit = true;
    for (size_t i = 0; i < ended.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "chunk " << i << " at frame " << frame);
        const EndedChunk& chunk = ended[i];
        if (startsUnit) {
            EXPECT_TRUE(c.keys.contains(frame));
            EXPECT_TRUE(chunk.chunk.IsSync());
            EXPECT_TRUE(ReadSamples({chunk}).front().sync);
        }
        EXPECT_EQ(chunk.duration, Samples(chunk).size() * 3000u);
        EXPECT_LE(chunk.duration, 45000u + 3000u);
        frame += static_cast<int>(Samples(chunk).size());
        total += chunk.duration;
        fragment += chunk.duration;
        segment += chunk.duration;
        startsUnit = chunk.end != "EndChunk";
        if (i + 1 == ended.size()) {
            break;
        }
        if (chunk.end == "EndFragment") {
            EXPECT_GE(fragment, 180000u);
        }
        if (chunk.end == "EndSegment") {
            EXPECT_GE(segment, 540000u);
            segment = 0;
        }
        if (startsUnit) {
            fragment = 0;
        }
    }
    EXPECT_EQ(frame, kCutFrames);
    EXPECT_EQ(total, kCutFrames * 3000u);
}

INSTANTIATE_TEST_SUITE_P(Gops, MuxTimingCuts,
                         ::testing::Values(GopCase{"gop_of_48", EveryNth(48, kCutFrames)},
                                           GopCase{"gop_of_250", EveryNth(250, kCutFrames)},
                                           GopCase{"scene_cuts", EveryNth(48, kCutFrames, {70, 133, 134, 301, 599})},
                                           GopCase{"all_key", EveryNth(1, kCutFrames)}),
                         [](const ::testing::TestParamInfo<GopCase>& info) { return std::string(info.param.name); });

// --- The sync state of every sample -----------------------------------------

TEST(MuxTimingSyncFlags, AKeyFrameInsideAChunkKeepsItsSyncFlags)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(10, 10, 100));
    const std::vector<bool> keys = {true, false, false, true, false, false, false, true};
    for (size_t i = 0; i < keys.size(); ++i) {
        rig.AddFrame(static_cast<int64_t>(i), 1, keys[i], 4);
    }
    rig.track->Close();

    const auto& run = Fragment(rig.Ended().at(0)).GetTrackRunBox();
    const auto flags = TrackRunBox::ToFlags(run.GetFlags());
    EXPECT_TRUE(TrackRunBox::HasFlags(flags, TrackRunBox::Flags::sampleFlagsPresent));
    EXPECT_FALSE(TrackRunBox::HasFlags(flags, TrackRunBox::Flags::firstSampleFlagsPresent));
    const std::vector<ReadSample> samples = ReadSamples(rig.Ended());
    ASSERT_EQ(samples.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(samples[i].sync, keys[i]) << "sample " << i;
    }
}

// Only the first sample differs from the defaults: the shortcut stays.
TEST(MuxTimingSyncFlags, AChunkWithOnlyItsFirstSampleSyncUsesTheFirstSampleFlags)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(10, 10, 100));
    rig.AddFrames(5);
    rig.track->Close();

    const auto flags = TrackRunBox::ToFlags(Fragment(rig.Ended().at(0)).GetTrackRunBox().GetFlags());
    EXPECT_TRUE(TrackRunBox::HasFlags(flags, TrackRunBox::Flags::firstSampleFlagsPresent));
    EXPECT_FALSE(TrackRunBox::HasFlags(flags, TrackRunBox::Flags::sampleFlagsPresent));
}

// Every audio sample is a sync sample, whatever the host's key flag says,
// so audio fragments are cut on time.
TEST(MuxTimingSyncFlags, AudioSamplesAreSyncSamplesWithoutTheKeyFlag)
{
    Rig rig(std::make_shared<FakeAudioHandler>(AudioCodecData()), MakeMuxer(0.1, 0.2, 10));
    for (int i = 0; i < 30; ++i) {
        rig.AddFrame(i * 1024, 1024, false, 4);
    }

    const auto& ended = rig.Ended();
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.front().end, "EndChunk");
    EXPECT_EQ(ended.at(1).end, "EndFragment");
    for (const ReadSample& sample : ReadSamples(ended)) {
        EXPECT_TRUE(sample.sync);
    }
}

} // namespace
