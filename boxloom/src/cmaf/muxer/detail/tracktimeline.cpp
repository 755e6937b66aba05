#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/detail/frameimpl.h>
#include <cmaf/muxer/detail/tracktimeline.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace cmaf::muxer {

namespace {

using box::isobmff::TrackFragmentBox;
using box::isobmff::TrackRunBox;

std::string TickText(int64_t ticks, const Timescale& media)
{
    return std::to_string(ticks) + " x " + std::to_string(media.numerator) + "/" + std::to_string(media.denominator) +
           " s";
}

bool SameTimescale(const Timescale& a, const Timescale& b)
{
    return a.numerator == b.numerator && a.denominator == b.denominator;
}

std::string TimescaleText(const Timescale& timescale)
{
    return std::to_string(timescale.numerator) + "/" + std::to_string(timescale.denominator);
}

// Where a frame timescale comes from: the frame itself, or the codec data
// for the frame's times or for its constant duration.
enum class TimescaleSource { frame, codecData, constantDuration };

// Where a timescale of 0/0 came from, and which one to use instead.
std::string UnsetTimescaleDetail(TimescaleSource source, const Timescale& codecData)
{
    switch (source) {
    case TimescaleSource::frame:
        break;
    case TimescaleSource::codecData:
        return "the codec data's frameTimescale is 0/0 and the frame sets none";
    case TimescaleSource::constantDuration:
        return "the codec data's frameTimescale is 0/0, and its frameDuration counts in it";
    }
    const bool codecDataHasOne = codecData.numerator != 0 && codecData.denominator != 0;
    return "0/0 was given on the frame (Frame::SetTimescale)" +
           (codecDataHasOne ? "; leave it unset to time the frame in the codec data's " + TimescaleText(codecData)
                            : std::string(", and the codec data's frameTimescale is 0/0 too"));
}

void CheckFrameTimescale(const Timescale& timescale, TimescaleSource source, const Timescale& codecData)
{
    if (timescale.numerator == 0 && timescale.denominator == 0) {
        QV_THROW(-1, "Frame timescale must be set on the frame or in the codec data: " +
                         UnsetTimescaleDetail(source, codecData));
    }
    if (timescale.numerator == 0 || timescale.denominator == 0) {
        QV_THROW(-1, "Invalid frame timescale " + TimescaleText(timescale) +
                         ": a tick lasts numerator/denominator seconds, so both must be above 0 (1/30 for 30 "
                         "frames a second)");
    }
}

// Names both frames' times as given; times the host told apart that land
// on one media tick ask for a finer media timescale.
std::string RepeatedTimeMessage(const HostTime& frame, const HostTime& earlier, int64_t ticks, const Timescale& media)
{
    std::string message = "Frame presentation time " + TickText(frame.pts, frame.timescale) +
                          " repeats an earlier frame's " + TickText(earlier.pts, earlier.timescale) + ": ";
    if (SameTimescale(frame.timescale, earlier.timescale) && frame.pts == earlier.pts) {
        return message + "each frame of a track needs a presentation time of its own (with B-frames, the one its "
                         "encoder or demuxer reports)";
    }
    return message + "both fall on " + TickText(ticks, media) +
           ", as the media timescale is too coarse to tell them apart; use a finer one";
}

constexpr const char* kOffsetOutOfRange = "Composition offset out of range: pts too far from the decode time";

// libavformat marks a packet without a presentation time with the lowest
// 64-bit value (AV_NOPTS_VALUE); no real frame is presented there.
void CheckPtsSet(int64_t pts)
{
    if (pts == std::numeric_limits<int64_t>::min()) {
        QV_THROW(-1, std::string(kOffsetOutOfRange) +
                         ": the frame's presentation time looks unset (the lowest 64-bit value, libavformat's "
                         "AV_NOPTS_VALUE); give every frame the time it is presented at with SetPts");
    }
}

// A 'tfdt' holds no time below 0, and the offsets that would present a
// frame there are read differently by different readers (ffmpeg moves the
// whole track later), so a track alone cannot keep such a time in step
// with the others: the host shifts all of them alike.
void CheckPtsNotBelowZero(const HostTime& time)
{
    if (time.pts < 0) {
        QV_THROW(-1, "Frame presentation time " + TickText(time.pts, time.timescale) +
                         " is below 0: add the same offset to the times of every track of the presentation, so that "
                         "none is below 0 (reading with libavformat, minus the lowest dts of its streams; "
                         "ffmpeg's -avoid_negative_ts make_zero does the same to a file)");
    }
}

// Times far enough below the top of 64 bits that a duration or a tick added
// to them never passes it.
constexpr int64_t kFarthestTicks = int64_t{1} << 62;

void CheckPtsWithinReach(const HostTime& time, int64_t ticks, const Timescale& media)
{
    if (ticks >= kFarthestTicks) {
        QV_THROW(-1, "Frame presentation time " + TickText(time.pts, time.timescale) + " lies past 2^62 ticks of the "
                         "media timescale " + TimescaleText(media) +
                         ", farther than a track's times can reach; start the times of every track nearer 0");
    }
}

// The farthest a frame is presented after its decode time: 'trun' holds
// composition offsets in 32 bits.
constexpr int64_t kLargestOffset = std::numeric_limits<int32_t>::max();

// An offset that cannot be written cannot be kept without moving the frame.
int32_t CompositionOffset(int64_t pts, int64_t decodeTime)
{
    int64_t offset = 0;
    if (__builtin_sub_overflow(pts, decodeTime, &offset) || offset < std::numeric_limits<int32_t>::min() ||
        offset > kLargestOffset) {
        QV_THROW(-1, std::string(kOffsetOutOfRange) + ": the frame is presented at tick " + std::to_string(pts) +
                         " and decoded at tick " + std::to_string(decodeTime) +
                         ", farther apart than a composition offset reaches (2^31 - 1 ticks)");
    }
    return static_cast<int32_t>(offset);
}

// A sample lasts from its decode time to the next one's, which 'trun'
// holds in 32 bits; the next frame, presented at `nextPts`, is named.
uint32_t SampleDuration(int64_t decodeTime, int64_t nextDecodeTime, int64_t nextPts, const Timescale& media)
{
    const int64_t ticks = nextDecodeTime - decodeTime;
    if (ticks > std::numeric_limits<uint32_t>::max()) {
        QV_THROW(-1, "Frame duration too long for the media timescale: the frame presented at " +
                         TickText(nextPts, media) + " is decoded " + std::to_string(ticks) +
                         " ticks after the one before it, more than a sample can last (2^32 - 1 ticks); a clock "
                         "that jumps that far forward needs a new track");
    }
    return static_cast<uint32_t>(ticks);
}

// The host's duration in media ticks, which the codec record's constant
// duration, when it has one, stands for. Counted in the frame's own
// timescale, it ends where the host's clock does: the end is rescaled as a
// whole, as the start (`startTicks`) was.
uint32_t HostDuration(const Timescale& media, const HostTime& start, int64_t startTicks, const Timescale& timescale,
                      uint32_t duration)
{
    if (duration == 0) {
        QV_THROW(-1, "Frame duration is 0: set the frame's duration or the codec data's frame duration");
    }
    int64_t end = 0;
    const bool onFrameClock = SameTimescale(start.timescale, timescale) &&
                              !__builtin_add_overflow(start.pts, int64_t{duration}, &end);
    const int64_t ticks =
        onFrameClock ? media.Rescale(timescale, end) - startTicks : media.Rescale(timescale, duration);
    if (ticks == 0) {
        QV_THROW(-1, "Frame duration is below one tick of the media timescale");
    }
    if (ticks > std::numeric_limits<uint32_t>::max()) {
        QV_THROW(-1, "Frame duration too long for the media timescale");
    }
    return static_cast<uint32_t>(ticks);
}

// A sample's duration, written for every sample once one differs from the
// fragment's default.
void SetSampleDuration(TrackFragmentBox& fragment, TrackRunBox::Sample& sample, uint32_t duration)
{
    sample.sample_duration = duration;
    TrackRunBox& run = fragment.GetTrackRunBox();
    const auto flags = TrackRunBox::ToFlags(run.GetFlags());
    if (!TrackRunBox::HasFlags(flags, TrackRunBox::Flags::sampleDurationPresent) &&
        duration != fragment.GetTrackFragmentHeaderBox().GetDefaultSampleDuration()) {
        run.SetFlags(run.GetFlags() | TrackRunBox::FromFlags(TrackRunBox::Flags::sampleDurationPresent));
    }
}

} // namespace

void TrackTimeline::Reset()
{
    clock_ = {};
    shownDepth_ = 0;
    anchored_ = false;
    held_.clear();
    heldFrom_ = {};
    heldFromShownDepth_ = 0;
    lastDuration_ = 0;
    lastPts_ = 0;
    recentTimes_.Clear();
}

// The kind is decided here, once for the track, not for every frame.
void TrackTimeline::SetHandler(MediaHandler* handler)
{
    handler_ = handler;
    audio_ = dynamic_cast<AudioHandler*>(handler) != nullptr;
    video_ = dynamic_cast<VideoHandler*>(handler);
}

// A stream that states none may reorder as deep as a decoder can.
bool TrackTimeline::MayReorder(uint8_t statedDepth)
{
    return statedDepth != 0;
}

// Audio presents in decode order; video as its current sequence says.
uint8_t TrackTimeline::StatedDepth() const
{
    if (audio_) {
        return 0;
    }
    return video_ != nullptr ? video_->GetReorderDepth() : VideoHandler::kUnstatedReorderDepth;
}

// A stream that does not state its depth (a codec that states no
// reordering) reorders as deep as it has shown so far, the frame at `pts`
// included.
size_t TrackTimeline::ReorderDepth(int64_t pts, uint8_t statedDepth) const
{
    if (statedDepth != VideoHandler::kUnstatedReorderDepth) {
        return statedDepth;
    }
    return std::max(shownDepth_, clock_.latest.CountAbove(pts));
}

// A frame the host gave a timescale is timed in it; any other in its codec
// record's frame timescale. A frame of another implementation always
// carries its own. The library's own frames are told by their type alone,
// which costs less than a cast on every frame.
Timescale TrackTimeline::FrameTimescaleOf(const Frame& frame) const
{
    const bool own = typeid(frame) == typeid(FrameImpl);
    const bool onFrame = !own || static_cast<const FrameImpl&>(frame).HasOwnTimescale();
    const Timescale timescale = onFrame ? frame.GetTimescale() : handler_->GetFrameTimescale();
    CheckFrameTimescale(timescale, onFrame ? TimescaleSource::frame : TimescaleSource::codecData,
                        handler_->GetFrameTimescale());
    return timescale;
}

TrackTimeline::FrameTimes TrackTimeline::TimesOf(const Frame& frame) const
{
    const Timescale media = handler_->GetMediaTimescale();
    const Timescale frameTimescale = FrameTimescaleOf(frame);
    const uint32_t constantDuration = handler_->GetFrameDuration();
    const Timescale durationTimescale = constantDuration != 0 ? handler_->GetFrameTimescale() : frameTimescale;
    if (constantDuration != 0) {
        CheckFrameTimescale(durationTimescale, TimescaleSource::constantDuration, durationTimescale);
    }
    CheckPtsSet(frame.GetPts());
    FrameTimes times;
    times.hostPts = {frame.GetPts(), frameTimescale};
    CheckPtsNotBelowZero(times.hostPts);
    times.pts = media.Rescale(frameTimescale, frame.GetPts());
    CheckPtsWithinReach(times.hostPts, times.pts, media);
    times.duration = HostDuration(media, times.hostPts, times.pts, durationTimescale,
                                  constantDuration != 0 ? constantDuration : frame.GetDuration());
    if (constantDuration != 0 && IsWholeTicks(media, durationTimescale, constantDuration)) {
        times.constantDuration = times.duration;
    }
    return times;
}

// A whole number of media ticks lets one default duration stand for every
// sample that lasts as long.
bool TrackTimeline::ReckonWholeTicks(const Timescale& media, const Timescale& from, uint32_t duration) const
{
    wholeTicks_ = {media, from, duration, from.Rescale(media, media.Rescale(from, duration)) == duration};
    return wholeTicks_.whole;
}

// A stream that states no reordering presents its frames in the order they
// come, and no frame repeats a time a recent one had: audio, which never
// reorders, cannot repeat one.
void TrackTimeline::CheckOrder(const FrameTimes& times, uint8_t statedDepth) const
{
    const Timescale media = handler_->GetMediaTimescale();
    if (statedDepth == 0 && clock_.frames != 0 && times.pts <= lastPts_) {
        QV_THROW(-1, "Frame presentation time " + TickText(times.pts, media) +
                         " does not follow the previous frame's " + TickText(lastPts_, media) +
                         ": this track's frames are presented in the order they are added, so each time must be "
                         "later than the last");
    }
    if (audio_) {
        return;
    }
    if (const HostTime* earlier = recentTimes_.Find(times.pts)) {
        QV_THROW(-1, RepeatedTimeMessage(times.hostPts, *earlier, times.pts, media));
    }
}

// Decode times rise from frame to frame, and a frame is never presented
// before it is decoded: a frame that cannot be placed so is refused, and the
// clock stays where it was, so the frames after it fall back into step.
void TrackTimeline::CheckDecodedInTime(const DecodeClock& clock, int64_t pts, int64_t decodeTime, size_t depth) const
{
    if (decodeTime <= pts) {
        return;
    }
    const Timescale media = handler_->GetMediaTimescale();
    QV_THROW(-1, "Frame presentation time " + TickText(pts, media) + " is before its decode time " +
                     TickText(decodeTime, media) + ": " + LateCause(clock, pts, depth));
}

// The first cause found: the frames decoded before it took every tick up
// to its presentation from where an offset lets the latest of them be
// decoded, when it lies before a pause the sequence keeps or its clock did
// not go back (frames that far apart); more frames presented after it than
// a decoder reorders, or farther after it than reordering reaches (a clock
// that went back); more than its sequence states; or else (its reordering
// within what is stated) the frames decoded before it took a tick each up
// to its presentation, which only a finer timescale or a later start makes
// room for.
std::string TrackTimeline::LateCause(const DecodeClock& clock, int64_t pts, size_t depth) const
{
    const std::optional<int64_t> soonest = OffsetBoundTo(clock, pts);
    if (soonest && (pts < clock.spacingFrom || !clock.WentBack(pts))) {
        return "the frame presented at tick " + std::to_string(clock.latest[0]) +
               ", decoded before it, cannot be decoded sooner than tick " + std::to_string(*soonest) +
               ", 2^31 - 1 ticks before its presentation (as far as a composition offset reaches), and the frames "
               "decoded from there on take a tick each up to this one's presentation";
    }
    if (clock.WentBack(pts)) {
        return "its clock went back: frames added before it are presented after it, more of them than a decoder "
               "reorders (" +
               std::to_string(VideoHandler::kMostReorderedFrames) +
               ") or farther than reordering reaches; a clock that goes back needs a new track";
    }
    if (const size_t above = clock.latest.CountAbove(pts); above > depth) {
        return "it is reordered deeper than its stream states (" + std::to_string(above) +
               " frames added before it are presented after it, where its sequence allows " + std::to_string(depth) +
               "); frames need the presentation times their encoder or demuxer reports, in decode order";
    }
    const std::string media = TimescaleText(handler_->GetMediaTimescale());
    return "the frames decoded before it took every tick of the media timescale " + media +
           " up to its presentation, as each is decoded at least a tick after the one before; a finer media "
           "timescale than " +
           media + " leaves them room, and with times from 0 so does the same later start for the times of every track";
}

// Where the frames decoded before a frame at `pts` ran from the soonest
// tick the latest of them may be decoded at, as an offset bounds it, past
// that frame's presentation: that tick.
std::optional<int64_t> TrackTimeline::OffsetBoundTo(const DecodeClock& clock, int64_t pts)
{
    if (clock.latest.Count() == 0 || clock.lastDecodeTime < pts) {
        return std::nullopt;
    }
    const int64_t soonest = clock.latest[0] - kLargestOffset;
    const bool fromThere = clock.lastDecodeTime - soonest < static_cast<int64_t>(clock.sequenceFrames);
    return fromThere ? std::optional<int64_t>(soonest) : std::nullopt;
}

// A sequence that states its reordering holds its frames to it.
void TrackTimeline::CheckReorderWithinStated(const DecodeClock& clock, int64_t pts, uint8_t statedDepth) const
{
    const size_t above = clock.latest.CountAbove(pts);
    if (statedDepth == VideoHandler::kUnstatedReorderDepth || above <= statedDepth) {
        return;
    }
    QV_THROW(-1, "Frame presentation time " + TickText(pts, handler_->GetMediaTimescale()) +
                     " is reordered deeper than its stream states: " + std::to_string(above) +
                     " frames added before it are presented after it, where its sequence allows " +
                     std::to_string(statedDepth) +
                     "; frames need the presentation times their encoder or demuxer reports, in decode order");
}

// Only the presentation time counts here; a frame whose times cannot be
// written is refused once the handler has seen it.
std::optional<int64_t> TrackTimeline::PredictDecodeTime(const Frame& frame) const
{
    if (!anchored_) {
        return std::nullopt;
    }
    try {
        const int64_t pts = handler_->GetMediaTimescale().Rescale(FrameTimescaleOf(frame), frame.GetPts());
        const uint8_t statedDepth = StatedDepth();
        const Placement placement =
            clock_.Place(pts, ReorderDepth(pts, statedDepth), lastDuration_, MayReorder(statedDepth));
        // A frame that begins a sequence waits in the chunk before it until
        // the frames after it show its earliest presentation.
        return placement.beginsSequence ? std::nullopt : std::optional<int64_t>(placement.decodeTime);
    } catch (const qv::common::exceptions::QvException&) {
        return std::nullopt;
    }
}

// A codec that states no depth may reorder as deep as a decoder can.
uint64_t TrackTimeline::FramesHeld(uint8_t statedDepth)
{
    return statedDepth != VideoHandler::kUnstatedReorderDepth ? statedDepth : VideoHandler::kMostReorderedFrames;
}

// Inlined into Convert: a call there costs every frame a few instructions.
[[gnu::always_inline]] inline SampleTiming TrackTimeline::Place(const FrameTimes& times, uint8_t statedDepth) const
{
    SampleTiming timing;
    timing.pts = times.pts;
    timing.hostPts = times.hostPts;
    timing.duration = times.duration;
    timing.constantDuration = times.constantDuration;
    timing.statedDepth = statedDepth;
    const uint64_t frames = clock_.frames;
    const size_t depth = ReorderDepth(times.pts, statedDepth);
    const Placement placement = clock_.Place(times.pts, depth, times.duration, MayReorder(statedDepth));
    if (!anchored_ || placement.beginsSequence) {
        return PlaceHeld(std::move(timing), placement.beginsSequence);
    }
    timing.decodeTime = placement.decodeTime;
    CheckDecodedInTime(clock_, times.pts, timing.decodeTime, depth);
    // The last sample was given its frame's duration: it changes only where
    // the decode steps differ from the durations.
    if (frames != 0) {
        const uint32_t lastDuration =
            SampleDuration(clock_.lastDecodeTime, timing.decodeTime, times.pts, handler_->GetMediaTimescale());
        if (lastDuration != lastDuration_) {
            timing.retiming = ChunkRetiming{{}, lastDuration, std::nullopt};
        }
    }
    if (!audio_) {
        CheckReorderWithinStated(clock_, times.pts, statedDepth);
    }
    timing.compositionOffset = CompositionOffset(times.pts, timing.decodeTime);
    return timing;
}

// The held frames and this one are settled whole, as Close would write them
// were this the last frame: the outputs hold those times from now on, and a
// frame that would leave any held frame unwritable is refused.
SampleTiming TrackTimeline::PlaceHeld(SampleTiming timing, bool jumpsForward) const
{
    timing.held = true;
    timing.jumpsForward = jumpsForward;
    const HeldFrame frame{timing.pts, timing.statedDepth, timing.duration, jumpsForward};
    const bool holding = !anchored_;
    const std::vector<HeldFrame> frames = holding ? HeldWith(frame) : std::vector<HeldFrame>{frame};
    const DecodeClock& before = holding ? heldFrom_ : clock_;
    const Settlement settled = SettleWithLast(frames);
    std::vector<int64_t> decodeTimes = settled.decodeTimes;
    timing.decodeTime = decodeTimes.back();
    timing.compositionOffset = CompositionOffset(timing.pts, timing.decodeTime);
    if (before.frames == 0) {
        timing.settledChunkStart = decodeTimes.front();
    }
    const Timescale media = handler_->GetMediaTimescale();
    decodeTimes.pop_back();
    if (decodeTimes.empty()) {
        if (before.frames != 0 && timing.decodeTime - before.lastDecodeTime != lastDuration_) {
            timing.retiming = ChunkRetiming{
                {}, SampleDuration(before.lastDecodeTime, timing.decodeTime, timing.pts, media), std::nullopt};
        }
        return timing;
    }
    ChunkRetiming retiming;
    retiming.lastDuration = SampleDuration(decodeTimes.back(), timing.decodeTime, timing.pts, media);
    if (before.frames != 0) {
        retiming.previousDuration =
            SampleDuration(before.lastDecodeTime, decodeTimes.front(), frames.front().pts, media);
    }
    retiming.decodeTimes = std::move(decodeTimes);
    timing.retiming = std::move(retiming);
    return timing;
}

void TrackTimeline::TakeHeld(DecodeClock& clock, const HeldFrame& frame, const Placement& placement, bool reorders)
{
    clock.Take(frame.pts, placement, frame.duration, reorders);
    if (frame.jumpsForward && !placement.beginsSequence) {
        clock.spacingFrom = frame.pts;
    }
}

std::vector<TrackTimeline::HeldFrame> TrackTimeline::HeldWith(const HeldFrame& frame) const
{
    std::vector<HeldFrame> frames;
    frames.reserve(held_.size() + 1);
    frames.insert(frames.end(), held_.begin(), held_.end());
    frames.push_back(frame);
    return frames;
}

// A frame decoded after a jump and presented before it shows a pause when
// the clock before the jump would not take it for a jump of its own: it is
// presented before the gap, not between two gaps.
std::vector<bool> TrackTimeline::SequenceStarts(const std::vector<HeldFrame>& frames, bool lastShowsPauses) const
{
    const size_t asked = lastShowsPauses ? frames.size() : frames.size() - 1;
    std::vector<bool> starts(frames.size());
    DecodeClock clock = anchored_ ? clock_ : heldFrom_;
    for (size_t k = 0; k < frames.size(); ++k) {
        const HeldFrame& frame = frames[k];
        if (k == 0 && clock.frames == 0) {
            starts[k] = true;
        } else if (frame.jumpsForward) {
            const size_t end = std::max(k + 1, std::min<size_t>(asked, k + 1 + FramesHeld(frame.statedDepth)));
            starts[k] = std::none_of(
                frames.begin() + static_cast<std::ptrdiff_t>(k + 1), frames.begin() + static_cast<std::ptrdiff_t>(end),
                [&](const HeldFrame& after) { return after.pts < frame.pts && !clock.JumpsForward(after.pts); });
        }
        TakeHeld(clock, frame, {0, starts[k]}, true);
    }
    return starts;
}

// Each sequence's first frames step up to the earliest presentation time
// among its depth + 1 first, which every one of them now knows; each frame
// is decoded with its own sequence's depth, and one whose codec states none
// with the deepest reordering the frames show. Every frame is checked as
// the frame at hand would be: decoded in time, reordered within its
// stream's depth, and the step to it within what 'trun' holds (its offset
// is, as no frame is placed farther before its presentation).
TrackTimeline::Settlement TrackTimeline::Settle(const std::vector<HeldFrame>& frames, const std::vector<bool>& starts,
                                                size_t& checked) const
{
    const DecodeClock& from = anchored_ ? clock_ : heldFrom_;
    Settlement settled;
    settled.shownDepth = anchored_ ? shownDepth_ : heldFromShownDepth_;
    DecodeClock replay = from;
    for (size_t k = 0; k < frames.size(); ++k) {
        if (frames[k].statedDepth == VideoHandler::kUnstatedReorderDepth) {
            settled.shownDepth = std::max(settled.shownDepth, replay.latest.CountAbove(frames[k].pts));
        }
        TakeHeld(replay, frames[k], {0, starts[k]}, true);
    }
    const auto depthOf = [&settled](const HeldFrame& frame) {
        return frame.statedDepth == VideoHandler::kUnstatedReorderDepth ? settled.shownDepth
                                                                        : size_t{frame.statedDepth};
    };
    // The earliest presentation among a sequence's first frames.
    const auto earliestOf = [&](size_t first) {
        int64_t earliest = frames[first].pts;
        for (size_t k = first + 1; k < frames.size() && k <= first + depthOf(frames[first]) && !starts[k]; ++k) {
            earliest = std::min(earliest, frames[k].pts);
        }
        return earliest;
    };
    const Timescale media = handler_->GetMediaTimescale();
    replay = from;
    settled.decodeTimes.reserve(frames.size());
    std::optional<int64_t> earliest;
    for (size_t k = 0; k < frames.size(); ++k) {
        const HeldFrame& frame = frames[k];
        checked = k;
        if (starts[k]) {
            earliest = earliestOf(k);
        }
        const size_t depth = depthOf(frame);
        const Placement placement = starts[k] && replay.frames != 0
                                        ? replay.BeginSequence(frame.pts, depth, frame.duration, earliest)
                                        : replay.Follow(frame.pts, depth, frame.duration, earliest);
        CheckDecodedInTime(replay, frame.pts, placement.decodeTime, depth);
        if (!audio_) {
            CheckReorderWithinStated(replay, frame.pts, frame.statedDepth);
        }
        if (replay.frames != 0) {
            SampleDuration(replay.lastDecodeTime, placement.decodeTime, frame.pts, media);
        }
        settled.decodeTimes.push_back(placement.decodeTime);
        TakeHeld(replay, frame, {placement.decodeTime, starts[k]}, !audio_);
    }
    settled.clock = replay;
    // Without a sequence of their own, the held frames follow one whose
    // decode times are known.
    settled.anchors = from.frames != 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        if (starts[k]) {
            settled.anchors = frames.size() - k > FramesHeld(frames[k].statedDepth);
        }
    }
    return settled;
}

// A frame presented before a held jump's gap shows that the stream reorders
// across it: a pause. Where the pause cannot be written, the frame is
// refused, saying why, and the gap stays a jump for the frames after it.
TrackTimeline::Settlement TrackTimeline::SettleWithLast(const std::vector<HeldFrame>& frames) const
{
    const std::vector<bool> starts = SequenceStarts(frames, true);
    const std::vector<bool> startsWithout = SequenceStarts(frames, false);
    const bool showsPause = starts != startsWithout;
    const HeldFrame& last = frames.back();
    const Timescale media = handler_->GetMediaTimescale();
    size_t checked = 0;
    try {
        return Settle(frames, starts, checked);
    } catch (const qv::common::exceptions::QvException& refusal) {
        if (!showsPause && checked + 1 == frames.size()) {
            throw;
        }
        const std::string message = refusal.what();
        if (!showsPause) {
            QV_THROW(refusal.code, LateNote(last) + "Frame presentation time " + TickText(last.pts, media) +
                                       " cannot be taken, since the frames held with it could then not be "
                                       "written: " +
                                       message);
        }
        size_t gap = 0;
        while (starts[gap] == startsWithout[gap]) {
            ++gap;
        }
        // The pause runs from the latest frame presented before the gap,
        // this one among them.
        const int64_t latest = std::max(LatestBeforeHeld(frames, gap), last.pts);
        const std::string pause = "the frame presented at tick " + std::to_string(frames[gap].pts) +
                                  ", decoded before it, shows a pause of " + std::to_string(frames[gap].pts - latest) +
                                  " ticks after tick " + std::to_string(latest) +
                                  ", and as a pause the stream cannot be written: " + message;
        QV_THROW(refusal.code, LateNote(last) + "Frame presentation time " + TickText(last.pts, media) +
                                   " is presented before a gap: " + pause);
    }
}

// Were the held frames' gaps jumps, a frame presented that far before the
// frames after them would be late as a clock gone back: a refusal says so
// first.
std::string TrackTimeline::LateNote(const HeldFrame& frame) const
{
    if (!clock_.WentBack(frame.pts)) {
        return {};
    }
    const Timescale media = handler_->GetMediaTimescale();
    const size_t depth = ReorderDepth(frame.pts, frame.statedDepth);
    const int64_t decodeTime = clock_.Follow(frame.pts, depth, frame.duration, std::nullopt).decodeTime;
    if (decodeTime <= frame.pts) {
        return {};
    }
    return "Frame presentation time " + TickText(frame.pts, media) + " is before its decode time " +
           TickText(decodeTime, media) + ": " + LateCause(clock_, frame.pts, depth) + ". ";
}

int64_t TrackTimeline::LatestBeforeHeld(const std::vector<HeldFrame>& frames, size_t index) const
{
    const DecodeClock& from = anchored_ ? clock_ : heldFrom_;
    int64_t latest = from.latest.Count() != 0 ? from.latest[0] : 0;
    for (size_t k = 0; k < index; ++k) {
        latest = std::max(latest, frames[k].pts);
    }
    return latest;
}

SampleTiming TrackTimeline::Convert(const Frame& frame) const
{
    const FrameTimes times = TimesOf(frame);
    const uint8_t statedDepth = StatedDepth();
    CheckOrder(times, statedDepth);
    return Place(times, statedDepth);
}

// Held frames take the times their settling gave them; a frame that may
// follow a jump begins a hold of its own, unless it begins a chunk, whose
// sample before is written.
void TrackTimeline::Advance(const SampleTiming& timing, bool beginsChunk)
{
    const HeldFrame frame{timing.pts, timing.statedDepth, timing.duration, timing.jumpsForward};
    if (timing.held && (!anchored_ || !beginsChunk)) {
        if (anchored_) {
            anchored_ = false;
            heldFrom_ = clock_;
            heldFromShownDepth_ = shownDepth_;
        }
        held_.push_back(frame);
        size_t checked = 0;
        const Settlement settled = Settle(held_, SequenceStarts(held_, true), checked);
        clock_ = settled.clock;
        shownDepth_ = settled.shownDepth;
        if (settled.anchors) {
            anchored_ = true;
            held_ = {};
        }
    } else {
        if (timing.statedDepth == VideoHandler::kUnstatedReorderDepth) {
            shownDepth_ = std::max(shownDepth_, clock_.latest.CountAbove(timing.pts));
        }
        clock_.Take(timing.pts, {timing.decodeTime, timing.jumpsForward}, timing.duration, !audio_);
    }
    lastDuration_ = timing.duration;
    lastPts_ = timing.pts;
    if (!audio_) {
        recentTimes_.Add(timing.pts, timing.hostPts);
    }
}

// Every active output holds each sample of the chunk in progress: the
// retimed ones are its last, after the one that lasts `previousDuration`
// when a clock jumped, else all of them.
void TrackTimeline::Retime(IOHandler& output, const ChunkRetiming& retiming)
{
    CMAFChunk* chunk = output.GetCurrentChunk();
    if (chunk == nullptr) {
        return;
    }
    TrackFragmentBox& fragment = chunk->GetMovieFragmentBox().GetTrackFragmentBox();
    std::vector<TrackRunBox::Sample>& samples = fragment.GetTrackRunBox().GetSamples();
    if (samples.empty()) {
        return;
    }
    const std::vector<int64_t>& decodeTimes = retiming.decodeTimes;
    if (decodeTimes.empty()) {
        SetSampleDuration(fragment, samples.back(), retiming.lastDuration);
        return;
    }
    const size_t before = retiming.previousDuration ? 1 : 0;
    if (decodeTimes.size() + before > samples.size() || (before == 0 && decodeTimes.size() != samples.size())) {
        QV_THROW(-1, "Output out of step: its chunk holds " + std::to_string(samples.size()) +
                         " samples where the track retimes " + std::to_string(decodeTimes.size() + before));
    }
    const size_t first = samples.size() - decodeTimes.size();
    uint64_t& baseDecodeTime = fragment.GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime();
    auto decodeTime = static_cast<int64_t>(baseDecodeTime);
    for (size_t k = 0; k < samples.size(); ++k) {
        TrackRunBox::Sample& sample = samples[k];
        const int64_t pts = decodeTime + sample.sample_composition_time_offset;
        decodeTime += sample.sample_duration;
        if (k + 1 == first) {
            SetSampleDuration(fragment, sample, *retiming.previousDuration);
        }
        if (k < first) {
            continue;
        }
        const size_t j = k - first;
        sample.sample_composition_time_offset = CompositionOffset(pts, decodeTimes[j]);
        SetSampleDuration(fragment, sample,
                          j + 1 < decodeTimes.size() ? static_cast<uint32_t>(decodeTimes[j + 1] - decodeTimes[j])
                                                     : retiming.lastDuration);
    }
    if (first == 0) {
        baseDecodeTime = static_cast<uint64_t>(decodeTimes.front());
    }
}

// The first `depth` frames of a sequence step up to its earliest
// presentation time, by its first frame's duration as far as 0 allows; every
// later frame is decoded at the presentation time `depth` frames before the
// latest, or at its own when that is earlier.
int64_t TrackTimeline::DecodeClock::SequenceTime(int64_t pts, size_t depth, int64_t duration,
                                                 std::optional<int64_t> earliest) const
{
    if (sequenceFrames < depth) {
        const int64_t stepSize = sequenceFrames == 0 ? duration : step;
        const auto stepsLeft = static_cast<int64_t>(depth - sequenceFrames);
        const int64_t lowest = sequenceFrames == 0 ? pts : std::min(pts, latest.Lowest());
        return std::max<int64_t>(earliest.value_or(lowest) - stepsLeft * stepSize, 0);
    }
    if (depth > 0 && latest.CountAbove(pts) < depth) {
        // The time `depth` places below the highest, counting this frame's.
        return latest[depth - 1];
    }
    return pts;
}

// A frame never decodes before the last one, nor farther before its
// presentation than an offset reaches: where its order would decode it
// sooner, as after a pause near 2^31 ticks that its sequence keeps, it is
// decoded as soon as the offset lets it, and a frame after it presented
// before then cannot be written with it.
int64_t TrackTimeline::DecodeClock::WithinBounds(int64_t pts, int64_t decodeTime) const
{
    const int64_t reached = std::max(decodeTime, pts - kLargestOffset);
    return frames == 0 ? reached : std::max(reached, lastDecodeTime + 1);
}

// A frame of a stream that may reorder, presented farther after the frames
// before it than reordering explains, comes after a clock that jumped
// forward: it begins a sequence of its own, as a track's first frame does,
// and the sample before it lasts until then. A stream that never reorders
// is decoded at its presentation times, jump or not.
TrackTimeline::Placement TrackTimeline::DecodeClock::Place(int64_t pts, size_t depth, int64_t duration,
                                                           bool mayReorder) const
{
    if (mayReorder && JumpsForward(pts)) {
        return BeginSequence(pts, depth, duration, std::nullopt);
    }
    return Follow(pts, depth, duration, std::nullopt);
}

// `earliest`, when known, is the earliest presentation time of the frames
// that began the sequence.
TrackTimeline::Placement TrackTimeline::DecodeClock::Follow(int64_t pts, size_t depth, int64_t duration,
                                                            std::optional<int64_t> earliest) const
{
    return {WithinBounds(pts, SequenceTime(pts, depth, duration, earliest)), false};
}

// A decoder reorders at most so many frames, so a frame presented later
// than every frame before it by more steps than that spans (a step the
// sequence's first frame's duration, or the spacing of its latest times
// where that is wider) follows no reordering.
bool TrackTimeline::DecodeClock::JumpsForward(int64_t pts) const
{
    return latest.Count() != 0 && pts - latest[0] > ReorderReach();
}

bool TrackTimeline::DecodeClock::WentBack(int64_t pts) const
{
    return latest.Below(pts) || (latest.Count() != 0 && latest[0] - pts > ReorderReach());
}

// A pause the sequence keeps tells nothing of how far apart its frames
// are: the spacing counts only the times from the latest one on.
int64_t TrackTimeline::DecodeClock::ReorderReach() const
{
    const auto kept = static_cast<int64_t>(latest.CountFrom(spacingFrom));
    const int64_t spacing = kept > 1 ? (latest[0] - latest[static_cast<size_t>(kept - 1)]) / (kept - 1) : 0;
    return (int64_t{VideoHandler::kMostReorderedFrames} + 1) * std::max(step, spacing);
}

// As a track's first frame: `depth` steps before the earliest presentation
// time of the frames that begin the sequence, known or taken to be this
// frame's. A step is this frame's duration or the sequence's before where
// that is shorter: a host that times a frame by the next one's decode
// time gives the frame after a gap a duration across it.
TrackTimeline::Placement TrackTimeline::DecodeClock::BeginSequence(int64_t pts, size_t depth, int64_t duration,
                                                                   std::optional<int64_t> earliest) const
{
    const int64_t reordering = static_cast<int64_t>(depth) * NextStep(duration);
    return {WithinBounds(pts, std::max<int64_t>(earliest.value_or(pts) - reordering, 0)), true};
}

int64_t TrackTimeline::DecodeClock::NextStep(int64_t duration) const
{
    return frames == 0 ? duration : std::min(duration, step);
}

void TrackTimeline::DecodeClock::Take(int64_t pts, const Placement& placement, int64_t duration, bool reorders)
{
    if (frames == 0 || placement.beginsSequence) {
        latest.Clear();
        sequenceFrames = 0;
        step = NextStep(duration);
        spacingFrom = std::numeric_limits<int64_t>::min();
    }
    if (reorders) {
        latest.Add(pts);
    }
    ++frames;
    ++sequenceFrames;
    lastDecodeTime = placement.decodeTime;
}

// Every time kept is later, and more are kept than a decoder reorders.
bool TrackTimeline::LatestPresentationTimes::Below(int64_t ticks) const
{
    return count_ == times_.size() && ticks < times_[count_ - 1];
}

// Past the lowest time only when a pause is kept: the common case reads
// no time.
size_t TrackTimeline::LatestPresentationTimes::CountFrom(int64_t ticks) const
{
    return count_ == 0 || ticks <= times_[count_ - 1] ? count_ : CountOver(ticks - 1);
}

size_t TrackTimeline::LatestPresentationTimes::CountAbove(int64_t ticks) const
{
    return std::min<size_t>(CountOver(ticks), VideoHandler::kMostReorderedFrames);
}

size_t TrackTimeline::LatestPresentationTimes::CountOver(int64_t ticks) const
{
    const auto end = times_.begin() + static_cast<std::ptrdiff_t>(count_);
    return static_cast<size_t>(std::find_if(times_.begin(), end, [ticks](int64_t time) { return time <= ticks; }) -
                               times_.begin());
}

// Kept sorted, highest first; when full, the lowest drops out.
void TrackTimeline::LatestPresentationTimes::Add(int64_t ticks)
{
    const bool full = count_ == times_.size();
    if (full && ticks <= times_.back()) {
        return;
    }
    const auto end = times_.begin() + static_cast<std::ptrdiff_t>(count_);
    const auto at = std::find_if(times_.begin(), end, [ticks](int64_t time) { return time < ticks; });
    std::move_backward(at, full ? end - 1 : end, full ? end : end + 1);
    *at = ticks;
    count_ = full ? count_ : count_ + 1;
}

const HostTime* TrackTimeline::RecentPresentationTimes::Find(int64_t ticks) const
{
    if (count_ == 0 || ticks > highest_) {
        return nullptr;
    }
    const auto end = ticks_.begin() + static_cast<std::ptrdiff_t>(count_);
    const auto found = std::find(ticks_.begin(), end, ticks);
    return found == end ? nullptr : &hosts_[static_cast<size_t>(found - ticks_.begin())];
}

void TrackTimeline::RecentPresentationTimes::Add(int64_t ticks, const HostTime& host)
{
    ticks_[next_] = ticks;
    hosts_[next_] = host;
    highest_ = count_ == 0 ? ticks : std::max(highest_, ticks);
    next_ = (next_ + 1) % kFrames;
    count_ = std::min(count_ + 1, kFrames);
}

void TrackTimeline::RecentPresentationTimes::Clear()
{
    count_ = 0;
    next_ = 0;
}

} // namespace cmaf::muxer
