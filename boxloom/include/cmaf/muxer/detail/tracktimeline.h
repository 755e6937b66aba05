#pragma once

#include <cmaf/muxer/detail/iohandler.h>
#include <cmaf/muxer/mediahandler.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace cmaf::muxer {

// The host's durations summed since the timeline's anchor, in the timescale
// they were given in; the anchor moves only when that timescale changes.
struct HostClock {
    int64_t anchorTicks = 0;
    Timescale timescale{0, 0};
    int64_t elapsed = 0;
};

// A presentation time as the host gave it.
struct HostTime {
    int64_t pts = 0;
    Timescale timescale{0, 0};
};

// One sample's times in media ticks.
struct SampleTiming {
    int32_t compositionOffset = 0;
    uint32_t duration = 0;
    // The codec's constant sample duration in media ticks; 0 when it has
    // none or it is not a whole number of ticks.
    uint32_t constantDuration = 0;
    int64_t decodeTime = 0;
    // The clock once this sample is counted.
    HostClock clock;
    int64_t nextDecodeTime = 0;
    // The presentation time in media ticks.
    int64_t pts = 0;
    HostTime hostPts;
};

// A track's decode timeline. It starts at the first frame's presentation
// time and advances by the host's durations, summed in the host's own
// timescale and rescaled as a whole, so it never drifts from the host's
// clock. At the first cut it is anchored: the first chunk's decode times
// move back by the reordering it shows.
class TrackTimeline {
public:
    // Starts afresh, as for a track's first frame.
    void Reset();
    // The handler whose frames are timed, which must outlive its use here;
    // its kind is noted once: audio is presented as decoded, video may rule
    // reordering out.
    void SetHandler(MediaHandler* handler);
    // The frame's times as the next sample. Raises QvException for times
    // that cannot be written; nothing changes, so a refused frame leaves the
    // timeline as it was.
    SampleTiming Convert(const Frame& frame) const;
    // The same for a frame that follows a cut, which anchors the timeline
    // first when it is the first cut.
    SampleTiming ConvertAfterCut(const Frame& frame) const;
    // Counts the sample the timing was converted for.
    void Advance(const SampleTiming& timing);

    // Frames shown before the last one decoded are still to come while the
    // first chunk is not anchored and its presentation span is longer than
    // the durations it holds.
    bool FirstChunkAwaitsReorderedFrames() const;
    // Anchors the timeline once: how far the chunk in progress must move
    // its decode times back, 0 when not at all.
    int64_t Anchor();
    static void MoveDecodeTimesBack(IOHandler& output, int64_t shift);

private:
    // What the first chunk shows until the first cut anchors the timeline.
    struct FirstChunk {
        bool anchored = false;
        int64_t firstDecodeTime = 0;
        // How far the decode times run ahead of the presentation times
        // (reordered frames).
        int64_t reorderLead = 0;
        // The presentation span and the durations it holds: they match once
        // every reordered frame has come.
        int64_t presentedStart = 0;
        int64_t presentedEnd = 0;
        int64_t presentedDuration = 0;

        void Add(int64_t decodeTime, int32_t compositionOffset, int64_t duration, bool first);
        bool AwaitsReorderedFrames() const;
    };

    // The presentation times of the last frames taken, which a frame must
    // not repeat. A decoder reorders pictures within its picture buffer, at
    // most 16 of them, so twice that many frames hold every one a repeated
    // time would meet there; keeping only those bounds the memory whatever
    // the length of the track or its fragments. A time repeated from further
    // back goes unnoticed.
    class RecentPresentationTimes {
    public:
        static constexpr size_t kFrames = 32;

        struct Entry {
            int64_t ticks = 0;
            HostTime host;
        };

        // The earlier frame presented at these media ticks, or null.
        const Entry* Find(int64_t ticks) const;
        void Add(const Entry& entry);
        void Clear();

    private:
        std::array<Entry, kFrames> entries_{};
        size_t count_ = 0;
        size_t next_ = 0;
    };

    // How far Anchor moves the decode times back.
    int64_t AnchorShift() const;
    Timescale FrameTimescaleOf(const Frame& frame) const;
    bool PresentsInDecodeOrder() const;

    // Decode time of the next sample in media ticks.
    int64_t decodeTime_ = 0;
    HostClock clock_;
    bool started_ = false;
    // The presentation time of the last sample, in media ticks.
    int64_t lastPts_ = 0;
    FirstChunk firstChunk_;
    MediaHandler* handler_ = nullptr;
    bool audio_ = false;
    // The handler as video; null for other kinds.
    const VideoHandler* video_ = nullptr;
    RecentPresentationTimes recentTimes_;
};

} // namespace cmaf::muxer
