#pragma once

#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace cmaf::muxer {

enum class CutKind { none, chunk, fragment, segment };

// Whether a cut begins a new fragment (a segment begins one too).
inline bool BeginsFragment(CutKind cut)
{
    return cut == CutKind::fragment || cut == CutKind::segment;
}

// The muxer's chunk, fragment and segment durations in media ticks.
struct CutLimits {
    int64_t chunk = 0;
    int64_t fragment = 0;
    int64_t segment = 0;

    static CutLimits Of(const Muxer& muxer, const Timescale& media);
};

// A muxer's limits in a media timescale, reckoned again only when the
// timescale changes: they are asked for before every frame.
class MediaCutLimits {
public:
    const CutLimits& Of(const Muxer& muxer, const Timescale& media)
    {
        if (media.numerator != media_.numerator || media.denominator != media_.denominator || !reckoned_) {
            limits_ = CutLimits::Of(muxer, media);
            media_ = media;
            reckoned_ = true;
        }
        return limits_;
    }
    // For a muxer of other limits.
    void Reset() { reckoned_ = false; }

private:
    CutLimits limits_;
    Timescale media_{0, 0};
    bool reckoned_ = false;
};

// When a track ends its chunk, fragment or segment. Every cut is made before
// a sample, and measured by decode times: a unit lasts from its first
// sample's decode time to the next sample's, whatever durations the host
// gave. Fragments and segments begin with a sync sample: one that is due
// waits for the next, while the chunks go on being cut by their duration.
class CutPolicy {
public:
    // The cut to make before a sample decoded at `decodeTime`, once the
    // sample shows whether it is a sync sample.
    CutKind BeforeSample(const CutLimits& limits, int64_t decodeTime, bool sync) const;
    // The sample decoded at `decodeTime` joins the chunk in progress; the
    // first after a cut starts what the cut ended.
    void AddSample(int64_t decodeTime);
    // The samples since the first were retimed: every unit starts at the
    // first sample's new decode time.
    void Rebase(int64_t firstDecodeTime);
    // Ends the chunk, and the fragment or segment the cut ends.
    void Cut(CutKind cut);
    // Starts every duration afresh from the next sample; the chunk in
    // progress keeps its samples.
    void ResetDurations();

    bool ChunkInProgress() const { return chunkSamples_ != 0; }
    // How long the chunk in progress lasts when it ends at `end`.
    int64_t ChunkDurationUntil(int64_t end) const { return end - chunkStart_; }
    // A track file's 'sidx' states each chunk's duration in 32 bits, so a
    // chunk lasts no longer. Whether the chunk in progress, as it began, may
    // last until `end`: made on every frame.
    bool MayLastUntil(int64_t end) const { return end - chunkStart_ <= kLongestChunk; }
    // Raises, naming the frame presented at `pts`, when the chunk in
    // progress would last until `end`; `retimedStart` is where its first
    // sample moves when the frame retimes it.
    void CheckChunkLastsUntil(int64_t end, std::optional<int64_t> retimedStart, int64_t pts) const;

private:
    static constexpr int64_t kLongestChunk = std::numeric_limits<uint32_t>::max();

    int64_t chunkStart_ = 0;
    int64_t fragmentStart_ = 0;
    int64_t segmentStart_ = 0;
    // What the next sample starts besides a chunk, when it starts one.
    CutKind starts_ = CutKind::segment;
    // Samples added since the last cut.
    uint64_t chunkSamples_ = 0;
};

} // namespace cmaf::muxer
