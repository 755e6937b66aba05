#pragma once

#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <cstdint>

namespace cmaf::muxer {

enum class CutKind { none, chunk, fragment, segment };

// The muxer's chunk, fragment and segment durations in media ticks.
struct CutLimits {
    int64_t chunk = 0;
    int64_t fragment = 0;
    int64_t segment = 0;

    static CutLimits Of(const Muxer& muxer, const Timescale& media);
};

// When a track ends its chunk, fragment or segment. Every cut is made before
// a sample, once the one before it knows how long it lasts (until the next
// one's decode time). Fragments and segments begin with a sync sample: one
// that is due waits for the next, while the chunks go on being cut by their
// duration. The first chunk is not cut while it still awaits reordered
// frames.
class CutPolicy {
public:
    // The cut to make before a sample, once the sample shows whether it is
    // a sync sample.
    CutKind BeforeSample(const CutLimits& limits, bool sync, bool firstChunkAwaitsReorderedFrames) const;
    void AddSample(uint32_t duration);
    // The samples since the last cut last that much longer (or shorter).
    void Lengthen(int64_t ticks);
    // Starts the durations the cut ends afresh, and the next chunk.
    void Cut(CutKind cut);
    // Starts every duration afresh; the chunk in progress keeps its samples.
    void ResetDurations();

    bool ChunkInProgress() const { return chunkSamples_ != 0; }
    int64_t ChunkDuration() const { return chunkDuration_; }

private:
    CutKind Due(const CutLimits& limits) const;

    int64_t chunkDuration_ = 0;
    int64_t fragmentDuration_ = 0;
    int64_t segmentDuration_ = 0;
    // Samples added since the last cut.
    uint64_t chunkSamples_ = 0;
};

} // namespace cmaf::muxer
