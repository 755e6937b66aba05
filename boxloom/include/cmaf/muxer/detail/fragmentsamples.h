#pragma once

#include <cmaf/box/isobmff/sampleflags.h>
#include <cmaf/box/isobmff/trackextendsbox.h>
#include <cmaf/box/isobmff/trackfragmentbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/detail/cmafchunk.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace cmaf::muxer {

// One sample of a chunk as its boxes describe it.
struct FragmentSample {
    // Where its bytes begin in the chunk's 'mdat' payload.
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t duration = 0;
    int64_t decodeTime = 0;
    int32_t compositionOffset = 0;
    // The decode time moved by the composition offset.
    int64_t pts = 0;
    box::isobmff::SampleFlags flags;
};

// Walks the samples of a chunk's track: every 'traf' in order, and every
// 'trun' of each in order. Each value comes from the run, else from the
// 'tfhd' defaults, else from the 'trex' ones; each run's data begins where
// its data offset puts it, counted from the track fragment's base (the
// 'tfhd' base data offset, else the 'moof' for the first track fragment or
// one marked default-base-is-moof, else the end of the previous track
// fragment's data), or, without an offset, where the previous run's data
// ended.
class FragmentSamples {
public:
    FragmentSamples() = default;
    // Checks every run of the chunk before any sample is read, so that no
    // sample is read from bytes outside the 'mdat' payload and the samples,
    // and the work of reading them, are bounded by the chunk's bytes.
    // decodeTime is where a track fragment without 'tfdt' begins.
    FragmentSamples(const CMAFChunk& chunk, const box::isobmff::TrackExtendsBox& defaults, uint32_t trackId,
                    int64_t decodeTime);

    uint32_t GetCount() const { return count_; }
    // The index of the next sample in the chunk.
    uint32_t GetPosition() const { return position_; }
    bool AtEnd() const { return position_ >= count_; }
    // Takes the next sample; false after the last.
    bool Next(FragmentSample& sample);
    // The decode time of the next sample, or where the chunk's samples end.
    int64_t GetDecodeTime() const { return decodeTime_; }
    // Leaves the rest of the chunk unread.
    void PassOver() { position_ = count_; }
    // The number of track fragments that hold samples.
    uint32_t GetFragmentsWithSamples() const { return fragmentsWithSamples_; }

private:
    struct Run {
        const box::isobmff::TrackFragmentBox* fragment = nullptr;
        const box::isobmff::TrackRunBox* run = nullptr;
        uint64_t offset = 0;
        // The 'tfdt' of a track fragment's first run.
        std::optional<int64_t> decodeTime;
    };

    void AddFragment(const box::isobmff::TrackFragmentBox& fragment, uint64_t base);
    FragmentSample SampleOf(const Run& run, uint32_t index) const;

    const box::isobmff::TrackExtendsBox* defaults_ = nullptr;
    uint64_t dataPosition_ = 0;
    uint64_t dataSize_ = 0;
    std::vector<Run> runs_;
    // Where the data of the last run added ends, in the file.
    uint64_t dataEnd_ = 0;
    uint64_t emptySamples_ = 0;
    uint32_t count_ = 0;
    uint32_t fragmentsWithSamples_ = 0;
    uint32_t position_ = 0;
    size_t runIndex_ = 0;
    uint32_t inRun_ = 0;
    uint64_t offset_ = 0;
    int64_t decodeTime_ = 0;
};

} // namespace cmaf::muxer
