#pragma once

#include <cmaf/muxer/detail/iohandler.h>
#include <cmaf/muxer/mediahandler.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace cmaf::muxer {

// A presentation time as the host gave it.
struct HostTime {
    int64_t pts = 0;
    Timescale timescale{0, 0};
};

// How the samples of the chunk in progress change once the next frame's
// decode time is known: the last one lasts until then, and the first
// chunk's decode times settle once its reordering has been seen.
struct ChunkRetiming {
    // Every sample's decode time, from the chunk's first; empty when only
    // the last sample changes.
    std::vector<int64_t> decodeTimes;
    // The last sample's duration.
    uint32_t lastDuration = 0;
    // How much longer the chunk becomes; below 0 when shorter.
    int64_t lengthening = 0;
};

// One sample's times in media ticks.
struct SampleTiming {
    int32_t compositionOffset = 0;
    // The host's duration in media ticks; the sample lasts until the next
    // one's decode time, so this stands only for a track's last sample.
    uint32_t duration = 0;
    // The codec's constant sample duration in media ticks; 0 when it has
    // none or it is not a whole number of ticks.
    uint32_t constantDuration = 0;
    int64_t decodeTime = 0;
    // The presentation time in media ticks.
    int64_t pts = 0;
    HostTime hostPts;
    // What the chunk in progress changes before this sample follows it;
    // none for a track's first sample.
    std::optional<ChunkRetiming> retiming;
};

// A track's decode timeline. Presentation times are the host's; decode
// times follow from them alone, so durations that are display durations or
// rounded ones never make readers show a frame elsewhere. A stream that
// presents in decode order is decoded at its presentation times; one that
// reorders up to `depth` frames (its sequence parameter set's number) is
// decoded at the presentation time `depth` frames earlier in presentation
// order, which precedes every later frame's presentation, and its first
// `depth` frames step up to its earliest presentation time. The first
// chunk is held until that time is known. A codec that states no depth
// reorders as deep as its frames have shown. Each sample lasts until the next
// one's decode time, and decode times always rise.
class TrackTimeline {
public:
    // Starts afresh, as for a track's first frame.
    void Reset();
    // The handler whose frames are timed, which must outlive its use here;
    // its kind is noted once: audio is presented as decoded, video states
    // its reordering.
    void SetHandler(MediaHandler* handler);
    // The frame's times as the next sample, after a cut when `cutBefore`.
    // Raises QvException for times that cannot be written; nothing changes,
    // so a refused frame leaves the timeline as it was.
    SampleTiming Convert(const Frame& frame, bool cutBefore) const;
    // Counts the sample the timing was converted for.
    void Advance(const SampleTiming& timing);
    // The first chunk is not cut until its earliest presentation time is
    // known: until a frame past the reordering has come.
    bool FirstChunkAwaitsReorderedFrames() const;
    // How the chunk in progress changes when the track ends with it: its
    // last sample keeps the host's duration. None when nothing changes.
    std::optional<ChunkRetiming> SettleAtEnd();
    // Gives the chunk in progress of the output the retiming's times.
    static void Retime(IOHandler& output, const ChunkRetiming& retiming);

private:
    // The latest presentation times taken, highest first: as many as a
    // decoder reorders, and one more.
    class LatestPresentationTimes {
    public:
        void Add(int64_t ticks);
        void Clear() { count_ = 0; }
        // The nth highest, from 0.
        int64_t operator[](size_t n) const { return times_[n]; }
        // How many are later than the time, at most as many as a decoder
        // reorders.
        size_t CountAbove(int64_t ticks) const;
        int64_t Lowest() const { return times_[count_ - 1]; }

    private:
        std::array<int64_t, VideoHandler::kMostReorderedFrames + 1> times_{};
        size_t count_ = 0;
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

    // Where the decode times stand after some frames: the state the next
    // frame's decode time follows from.
    struct DecodeClock {
        LatestPresentationTimes latest;
        uint64_t frames = 0;
        int64_t lastDecodeTime = 0;
        // The first frame's duration: the step of the first frames' decode
        // times up to the earliest presentation time.
        int64_t step = 0;

        // The decode time of the next frame, presented at `pts`; the first
        // frames step up to `earliest` when given, else to the earliest
        // presentation time so far.
        int64_t Next(int64_t pts, size_t depth, int64_t duration, std::optional<int64_t> earliest) const;
        void Take(int64_t pts, int64_t decodeTime, int64_t duration);
    };

    Timescale FrameTimescaleOf(const Frame& frame) const;
    size_t ReorderDepth(int64_t pts) const;
    // The decode times of frames presented at `times` from a track's first,
    // each timed knowing all of them.
    std::vector<int64_t> FirstChunkDecodeTimes(const std::vector<int64_t>& times, size_t depth, int64_t step) const;
    ChunkRetiming AnchoredRetiming(std::vector<int64_t> decodeTimes, int64_t end) const;

    DecodeClock clock_;
    // The deepest reordering the frames have shown.
    size_t shownDepth_ = 0;
    bool anchored_ = false;
    // Until the first chunk is anchored: its samples' presentation times,
    // and the decode time its first sample has so far.
    std::vector<int64_t> firstChunkTimes_;
    int64_t firstDecodeTime_ = 0;
    uint32_t lastDuration_ = 0;
    // The presentation time of the last sample, in media ticks.
    int64_t lastPts_ = 0;
    MediaHandler* handler_ = nullptr;
    bool audio_ = false;
    // The handler as video; null for other kinds.
    const VideoHandler* video_ = nullptr;
    RecentPresentationTimes recentTimes_;
};

} // namespace cmaf::muxer
