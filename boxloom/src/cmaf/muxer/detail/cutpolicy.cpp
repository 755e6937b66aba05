/*
 * Decides where a track is cut into chunks, fragments and segments, using decode times in media
 * ticks. CutLimits converts the muxer's three durations to ticks. BeforeSample is asked before
 * each sample, Cut records the chosen cut, and AddSample then restarts the timers that the pending
 * cut names.
 */
#include <cmaf/muxer/detail/cutpolicy.h>
#include <qv/common/exceptions/qvexception.h>

#include <string>

namespace cmaf::muxer {

CutLimits CutLimits::Of(const Muxer& muxer, const Timescale& media)
{
    return {
        .chunk = media.ToTicks(muxer.GetChunkDuration().count()),
        .fragment = media.ToTicks(muxer.GetFragmentDuration().count()),
        .segment = media.ToTicks(muxer.GetSegmentDuration().count()),
    };
}

CutKind CutPolicy::BeforeSample(const CutLimits& limits, int64_t decodeTime, bool sync) const
{
    // No cut is made before a chunk's first sample, nor while a cut is still pending.
    if (chunkSamples_ == 0 || starts_ != CutKind::none) {
        return CutKind::none;
    }
    const bool chunkDue = decodeTime - chunkStart_ >= limits.chunk;
    // Segment and fragment cuts need a sync sample, and the larger one wins. For example, with
    // limits of 1000/4000/8000 ticks and all timers at 0, a sync sample at 4000 returns fragment.
    if (sync && decodeTime - segmentStart_ >= limits.segment) {
        return CutKind::segment;
    }
    if (sync && decodeTime - fragmentStart_ >= limits.fragment) {
        return CutKind::fragment;
    }
    return chunkDue ? CutKind::chunk : CutKind::none;
}

void CutPolicy::AddSample(int64_t decodeTime)
{
    // After any Cut, chunkSamples_ is 0, so the next sample restarts the chunk timer.
    if (chunkSamples_ == 0 || starts_ == CutKind::segment) {
        chunkStart_ = decodeTime;
    }
    if (BeginsFragment(starts_)) {
        fragmentStart_ = decodeTime;
    }
    if (starts_ == CutKind::segment) {
        segmentStart_ = decodeTime;
    }
    starts_ = CutKind::none;
    ++chunkSamples_;
}

void CutPolicy::Rebase(int64_t firstDecodeTime)
{
    chunkStart_ = firstDecodeTime;
    fragmentStart_ = firstDecodeTime;
    segmentStart_ = firstDecodeTime;
}

void CutPolicy::Cut(CutKind cut)
{
    starts_ = cut;
    chunkSamples_ = 0;
}

void CutPolicy::CheckChunkLastsUntil(int64_t end, std::optional<int64_t> retimedStart, int64_t pts) const
{
    const int64_t duration = end - retimedStart.value_or(chunkStart_);
    if (chunkSamples_ == 0 || duration <= kLongestChunk) {
        return;
    }
    QV_THROW(-1, "Chunk duration too long for the segment index: the frame presented at tick " + std::to_string(pts) +
                     " would make the chunk in progress last " + std::to_string(duration) +
                     " ticks, more than a chunk can last (2^32 - 1 ticks); a clock that jumps that far forward "
                     "needs a new track");
}

void CutPolicy::ResetDurations()
{
    // Leaves a segment cut pending, so BeforeSample holds off until the next AddSample restarts
    // the timers.
    starts_ = CutKind::segment;
}

} // namespace cmaf::muxer
