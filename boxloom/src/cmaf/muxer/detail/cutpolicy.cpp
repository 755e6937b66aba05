#include <cmaf/muxer/detail/cutpolicy.h>

namespace cmaf::muxer {

CutLimits CutLimits::Of(const Muxer& muxer, const Timescale& media)
{
    return {
        .chunk = media.ToTicks(muxer.GetChunkDuration().count()),
        .fragment = media.ToTicks(muxer.GetFragmentDuration().count()),
        .segment = media.ToTicks(muxer.GetSegmentDuration().count()),
    };
}

CutKind CutPolicy::BeforeSample(const CutLimits& limits, bool sync, bool firstChunkAwaitsReorderedFrames) const
{
    if (chunkSamples_ == 0 || firstChunkAwaitsReorderedFrames) {
        return CutKind::none;
    }
    const CutKind due = Due(limits);
    if (due == CutKind::none || due == CutKind::chunk || sync) {
        return due;
    }
    return chunkDuration_ >= limits.chunk ? CutKind::chunk : CutKind::none;
}

void CutPolicy::AddSample(uint32_t duration)
{
    chunkDuration_ += duration;
    fragmentDuration_ += duration;
    segmentDuration_ += duration;
    ++chunkSamples_;
}

void CutPolicy::Lengthen(int64_t ticks)
{
    chunkDuration_ += ticks;
    fragmentDuration_ += ticks;
    segmentDuration_ += ticks;
}

void CutPolicy::Cut(CutKind cut)
{
    chunkDuration_ = 0;
    if (cut == CutKind::fragment || cut == CutKind::segment) {
        fragmentDuration_ = 0;
    }
    if (cut == CutKind::segment) {
        segmentDuration_ = 0;
    }
    chunkSamples_ = 0;
}

void CutPolicy::ResetDurations()
{
    chunkDuration_ = 0;
    fragmentDuration_ = 0;
    segmentDuration_ = 0;
}

CutKind CutPolicy::Due(const CutLimits& limits) const
{
    if (segmentDuration_ >= limits.segment) {
        return CutKind::segment;
    }
    if (fragmentDuration_ >= limits.fragment) {
        return CutKind::fragment;
    }
    if (chunkDuration_ >= limits.chunk) {
        return CutKind::chunk;
    }
    return CutKind::none;
}

} // namespace cmaf::muxer
