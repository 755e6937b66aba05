#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/detail/frameimpl.h>
#include <cmaf/muxer/detail/tracktimeline.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <limits>
#include <string>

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

// Whether a duration is a whole number of media ticks, so that one default
// duration can stand for every sample.
bool IsWholeTicks(const Timescale& media, const Timescale& from, uint32_t duration)
{
    const int64_t ticks = media.Rescale(from, duration);
    return from.Rescale(media, ticks) == duration;
}

int64_t CheckedSum(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        QV_THROW(-1, "Frame time out of range");
    }
    return sum;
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

// 'trun' holds composition offsets in 32 bits; a larger one cannot be
// written without moving the frame.
int32_t CompositionOffset(int64_t pts, int64_t decodeTime)
{
    int64_t offset = 0;
    if (__builtin_sub_overflow(pts, decodeTime, &offset) || offset < std::numeric_limits<int32_t>::min() ||
        offset > std::numeric_limits<int32_t>::max()) {
        QV_THROW(-1, kOffsetOutOfRange);
    }
    return static_cast<int32_t>(offset);
}

} // namespace

void TrackTimeline::Reset()
{
    decodeTime_ = 0;
    clock_ = {};
    started_ = false;
    firstChunk_ = {};
    recentTimes_.Clear();
}

// The kind is decided here, once for the track, not for every frame.
void TrackTimeline::SetHandler(MediaHandler* handler)
{
    handler_ = handler;
    audio_ = dynamic_cast<AudioHandler*>(handler) != nullptr;
    video_ = dynamic_cast<VideoHandler*>(handler);
}

// Audio, and video whose parameter sets rule reordering out.
bool TrackTimeline::PresentsInDecodeOrder() const
{
    return audio_ || (video_ != nullptr && video_->PresentsInDecodeOrder());
}

// A frame the host gave a timescale is timed in it; any other in its codec
// record's frame timescale. A frame of another implementation always
// carries its own.
Timescale TrackTimeline::FrameTimescaleOf(const Frame& frame) const
{
    const auto* own = dynamic_cast<const FrameImpl*>(&frame);
    const bool onFrame = own == nullptr || own->HasOwnTimescale();
    const Timescale timescale = onFrame ? frame.GetTimescale() : handler_->GetFrameTimescale();
    CheckFrameTimescale(timescale, onFrame ? TimescaleSource::frame : TimescaleSource::codecData,
                        handler_->GetFrameTimescale());
    return timescale;
}

// Decode times are the host's summed durations rescaled as a whole, so that
// truncation never accumulates: each sample lasts the difference of two
// such times. The codec record's constant duration, when it has one, stands
// for every frame's own and counts in the record's frame timescale.
SampleTiming TrackTimeline::Convert(const Frame& frame) const
{
    const Timescale media = handler_->GetMediaTimescale();
    const Timescale frameTimescale = FrameTimescaleOf(frame);
    const uint32_t constantDuration = handler_->GetFrameDuration();
    const Timescale durationTimescale = constantDuration != 0 ? handler_->GetFrameTimescale() : frameTimescale;
    const uint32_t duration = constantDuration != 0 ? constantDuration : frame.GetDuration();
    if (duration == 0) {
        QV_THROW(-1, "Frame duration is 0: set the frame's duration or the codec data's frame duration");
    }
    if (constantDuration != 0) {
        CheckFrameTimescale(durationTimescale, TimescaleSource::constantDuration, durationTimescale);
    }
    CheckPtsSet(frame.GetPts());
    CheckPtsNotBelowZero({frame.GetPts(), frameTimescale});
    const int64_t pts = media.Rescale(frameTimescale, frame.GetPts());

    SampleTiming timing;
    if (!started_) {
        timing.clock = {pts, durationTimescale, 0};
    } else if (!SameTimescale(clock_.timescale, durationTimescale)) {
        timing.clock = {decodeTime_, durationTimescale, 0};
    } else {
        timing.clock = clock_;
    }
    timing.decodeTime =
        CheckedSum(timing.clock.anchorTicks, media.Rescale(timing.clock.timescale, timing.clock.elapsed));
    timing.clock.elapsed = CheckedSum(timing.clock.elapsed, duration);
    timing.nextDecodeTime =
        CheckedSum(timing.clock.anchorTicks, media.Rescale(timing.clock.timescale, timing.clock.elapsed));
    const int64_t ticks = timing.nextDecodeTime - timing.decodeTime;
    if (ticks == 0) {
        QV_THROW(-1, "Frame duration is below one tick of the media timescale");
    }
    if (ticks > std::numeric_limits<uint32_t>::max()) {
        QV_THROW(-1, "Frame duration too long for the media timescale");
    }
    timing.duration = static_cast<uint32_t>(ticks);
    timing.pts = pts;
    if (PresentsInDecodeOrder() && started_ && pts <= lastPts_) {
        QV_THROW(-1, "Frame presentation time " + TickText(pts, media) + " does not follow the previous frame's " +
                         TickText(lastPts_, media) +
                         ": this track's frames are presented in the order they are added, so each time must be "
                         "later than the last");
    }
    if (const RecentPresentationTimes::Entry* earlier = recentTimes_.Find(pts)) {
        QV_THROW(-1, RepeatedTimeMessage({frame.GetPts(), frameTimescale}, earlier->host, pts, media));
    }
    timing.hostPts = {frame.GetPts(), frameTimescale};
    // Audio samples are presented as decoded: times the host rounded (an
    // AAC frame in milliseconds) must not become composition offsets.
    timing.compositionOffset = audio_ ? 0 : CompositionOffset(pts, timing.decodeTime);
    if (constantDuration != 0 && IsWholeTicks(media, durationTimescale, constantDuration)) {
        timing.constantDuration = timing.duration;
    }
    return timing;
}

SampleTiming TrackTimeline::ConvertAfterCut(const Frame& frame) const
{
    SampleTiming timing = Convert(frame);
    const int64_t shift = AnchorShift();
    if (shift > 0) {
        timing.clock.anchorTicks -= shift;
        timing.decodeTime -= shift;
        timing.nextDecodeTime -= shift;
        timing.compositionOffset = audio_ ? 0 : CompositionOffset(timing.pts, timing.decodeTime);
    }
    return timing;
}

void TrackTimeline::Advance(const SampleTiming& timing)
{
    if (!firstChunk_.anchored) {
        firstChunk_.Add(timing.decodeTime, timing.compositionOffset, timing.duration, !started_);
    }
    decodeTime_ = timing.nextDecodeTime;
    lastPts_ = timing.pts;
    recentTimes_.Add({timing.pts, timing.hostPts});
    clock_ = timing.clock;
    started_ = true;
}

bool TrackTimeline::FirstChunkAwaitsReorderedFrames() const
{
    return !firstChunk_.anchored && firstChunk_.AwaitsReorderedFrames();
}

// Readers mis-time negative composition offsets, so before the first chunk
// is written its decode times move back by the reordering it shows, as far
// as 0 allows; presentation times stay the host's.
int64_t TrackTimeline::Anchor()
{
    const int64_t shift = AnchorShift();
    firstChunk_.anchored = true;
    decodeTime_ -= shift;
    clock_.anchorTicks -= shift;
    return shift;
}

int64_t TrackTimeline::AnchorShift() const
{
    if (firstChunk_.anchored) {
        return 0;
    }
    return std::max<int64_t>(std::min(firstChunk_.reorderLead, firstChunk_.firstDecodeTime), 0);
}

void TrackTimeline::MoveDecodeTimesBack(IOHandler& output, int64_t shift)
{
    CMAFChunk* chunk = output.GetCurrentChunk();
    if (chunk == nullptr) {
        return;
    }
    TrackFragmentBox& fragment = chunk->GetMovieFragmentBox().GetTrackFragmentBox();
    fragment.GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime() -= static_cast<uint64_t>(shift);
    for (TrackRunBox::Sample& sample : fragment.GetTrackRunBox().GetSamples()) {
        sample.sample_composition_time_offset = CompositionOffset(sample.sample_composition_time_offset + shift, 0);
    }
}

const TrackTimeline::RecentPresentationTimes::Entry* TrackTimeline::RecentPresentationTimes::Find(int64_t ticks) const
{
    const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(count_);
    const auto found =
        std::find_if(entries_.begin(), end, [ticks](const Entry& entry) { return entry.ticks == ticks; });
    return found == end ? nullptr : &*found;
}

void TrackTimeline::RecentPresentationTimes::Add(const Entry& entry)
{
    entries_[next_] = entry;
    next_ = (next_ + 1) % kFrames;
    count_ = std::min(count_ + 1, kFrames);
}

void TrackTimeline::RecentPresentationTimes::Clear()
{
    count_ = 0;
    next_ = 0;
}

void TrackTimeline::FirstChunk::Add(int64_t decodeTime, int32_t compositionOffset, int64_t duration, bool first)
{
    const int64_t pts = decodeTime + compositionOffset;
    if (first) {
        firstDecodeTime = decodeTime;
        presentedStart = pts;
    }
    presentedStart = std::min(presentedStart, pts);
    presentedEnd = std::max(presentedEnd, pts + duration);
    presentedDuration += duration;
    reorderLead = std::max<int64_t>(reorderLead, -int64_t{compositionOffset});
}

bool TrackTimeline::FirstChunk::AwaitsReorderedFrames() const
{
    return presentedEnd - presentedStart > presentedDuration;
}

} // namespace cmaf::muxer
