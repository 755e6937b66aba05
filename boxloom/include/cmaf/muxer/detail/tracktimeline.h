#pragma once

#include <cmaf/muxer/detail/iohandler.h>
#include <cmaf/muxer/mediahandler.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace cmaf::muxer {

// A presentation time as the host gave it.
struct HostTime {
    int64_t pts = 0;
    Timescale timescale{0, 0};
};

// How the samples of the chunk in progress change once the next frame's
// decode time is known: the last one lasts until then, and held frames'
// decode times (the first chunk's, or those after a clock jumped forward)
// settle once their reordering has been seen.
struct ChunkRetiming {
    // The decode times of the chunk's last samples: all of them, from the
    // first, unless `previousDuration` is set; empty when only the last
    // sample changes.
    std::vector<int64_t> decodeTimes;
    // The last sample's duration.
    uint32_t lastDuration = 0;
    // After a clock that jumped forward, the duration of the sample before
    // the retimed ones, from an earlier sequence.
    std::optional<uint32_t> previousDuration;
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
    // The reorder depth the frame's own sequence states, or
    // VideoHandler::kUnstatedReorderDepth.
    uint8_t statedDepth = 0;
    // What the chunk in progress changes before this sample follows it;
    // none for a track's first sample, or when nothing changes.
    std::optional<ChunkRetiming> retiming;
    // The frame may follow a clock that jumped forward: judged as it came,
    // against the frames before it as they then settled.
    bool jumpsForward = false;
    // The frame joins, or begins, the frames whose decode times wait for
    // the frames after them; they are settled whole with it.
    bool held = false;
    // Where the chunk in progress begins once this frame settles the held
    // frames of the track's first chunk: a chunk lasts no longer than a
    // 'sidx' reference states.
    std::optional<int64_t> settledChunkStart;
};

// A track's decode timeline. Presentation times are the host's; decode
// times follow from them alone, so durations that are display durations or
// rounded ones never make readers show a frame elsewhere. Each frame is
// timed with the reorder depth its own sequence states: a stream that
// presents in decode order is decoded at its presentation times; one that
// reorders up to `depth` frames is decoded at the presentation time `depth`
// frames earlier in presentation order, which precedes every later frame's
// presentation, and its first `depth` frames step up to its earliest
// presentation time. The first chunk is held until that time is known; a
// codec that states no depth holds it for as many frames as a decoder may
// reorder, and reorders as deep as its frames have shown. No frame is
// decoded farther before its presentation than a composition offset
// reaches: where its order would decode it sooner, it is decoded as soon as
// the offset lets it. A reordering frame presented farther after the times
// before it than reordering reaches, at any frame from the second, may
// follow a clock that jumped forward or a pause: it and the frames after it
// are held as a track's first frames are. A gap is a jump only at a clean
// cut: when none of the frames the stream may reorder after it is presented
// before it, it begins a new sequence, so the sample before it lasts across
// the gap. Any frame presented before it shows a pause: the stream is one
// sequence there, each frame with the offset its order needs, however many
// gaps lie in one reorder window. The held frames are settled whole with
// every frame that comes, and a frame is taken only when all of them can
// be written. Each sample lasts until the next one's decode time; decode
// times always rise, and a frame that would be decoded after its own
// presentation is refused. Audio presents as it is decoded, and skips what
// only reordering needs.
class TrackTimeline {
public:
    // Starts afresh, as for a track's first frame.
    void Reset();
    // The handler whose frames are timed, which must outlive its use here;
    // its kind is noted once: audio is presented as decoded, video states
    // its reordering.
    void SetHandler(MediaHandler* handler);
    // The frame's decode time as the reordering stated so far gives it,
    // before the handler has seen the frame; none while the first chunk is
    // held, or for times that cannot be written.
    std::optional<int64_t> PredictDecodeTime(const Frame& frame) const;
    // The frame's times as the next sample. Raises QvException for times
    // that cannot be written; nothing changes, so a refused frame leaves the
    // timeline as it was.
    SampleTiming Convert(const Frame& frame) const;
    // Counts the sample the timing was converted for; `beginsChunk` when it
    // begins a chunk, whose sample before is written.
    void Advance(const SampleTiming& timing, bool beginsChunk);
    int64_t LastDecodeTime() const { return clock_.lastDecodeTime; }
    // Where the last sample taken ends.
    int64_t End() const { return clock_.lastDecodeTime + lastDuration_; }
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
        // Whether the time comes before more frames than a decoder reorders.
        bool Below(int64_t ticks) const;
        // How many are at the time or later.
        size_t CountFrom(int64_t ticks) const;
        int64_t Lowest() const { return times_[count_ - 1]; }
        size_t Count() const { return count_; }

    private:
        // How many are later than the time, all of them.
        size_t CountOver(int64_t ticks) const;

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

        // The earlier frame's time as given, when one was presented at these
        // media ticks; null otherwise.
        const HostTime* Find(int64_t ticks) const;
        void Add(int64_t ticks, const HostTime& host);
        void Clear();

    private:
        // The ticks apart from the host's times, so that a search reads only
        // them; a time above every one kept needs none.
        std::array<int64_t, kFrames> ticks_{};
        std::array<HostTime, kFrames> hosts_{};
        int64_t highest_ = 0;
        size_t count_ = 0;
        size_t next_ = 0;
    };

    // Where a frame is decoded, and whether it begins a sequence of its own.
    struct Placement {
        int64_t decodeTime = 0;
        bool beginsSequence = false;
    };

    // Where the decode times stand after some frames: the state the next
    // frame's decode time follows from.
    struct DecodeClock {
        // Of the frames since the sequence began.
        LatestPresentationTimes latest;
        uint64_t frames = 0;
        uint64_t sequenceFrames = 0;
        int64_t lastDecodeTime = 0;
        // The step of the sequence's first frames' decode times up to its
        // earliest presentation time: its first frame's duration, or the
        // step of the sequence before where that is shorter.
        int64_t step = 0;
        // The presentation time of the frame that ended the latest pause the
        // sequence keeps: the spacing of its frames is told from there on.
        int64_t spacingFrom = std::numeric_limits<int64_t>::min();

        // Where the next frame, presented at `pts`, is decoded: in the
        // sequence so far, or beginning one after a clock that jumped
        // forward.
        Placement Place(int64_t pts, size_t depth, int64_t duration, bool mayReorder) const;
        // Where the next frame is decoded in the sequence so far, whatever
        // its time; the first frames of a sequence step up to `earliest`
        // when given, else to the earliest presentation time so far.
        Placement Follow(int64_t pts, size_t depth, int64_t duration, std::optional<int64_t> earliest) const;
        // Where a frame that begins a sequence is decoded.
        Placement BeginSequence(int64_t pts, size_t depth, int64_t duration, std::optional<int64_t> earliest) const;
        // Takes the placed frame; `reorders` is false for a stream that
        // never reorders, which needs no presentation times kept.
        void Take(int64_t pts, const Placement& placement, int64_t duration, bool reorders);
        // Whether a frame at `pts` is presented so far from the sequence's
        // latest times that no reordering explains it: after them (a clock
        // that jumped forward, or a pause), or before them (one that went
        // back).
        bool JumpsForward(int64_t pts) const;
        bool WentBack(int64_t pts) const;

    private:
        // The farthest a frame may be presented from the sequence's latest
        // time by reordering alone.
        int64_t ReorderReach() const;
        // The decode time the sequence so far gives a frame at `pts`.
        int64_t SequenceTime(int64_t pts, size_t depth, int64_t duration, std::optional<int64_t> earliest) const;
        int64_t WithinBounds(int64_t pts, int64_t decodeTime) const;
        // The step of a sequence that a frame of `duration` begins.
        int64_t NextStep(int64_t duration) const;
    };

    // A held frame, while its decode times are not known.
    struct HeldFrame {
        int64_t pts = 0;
        uint8_t statedDepth = 0;
        int64_t duration = 0;
        // It came presented past every frame before it by more than
        // reordering reaches: a jump, unless a frame decoded after it is
        // presented before it.
        bool jumpsForward = false;
    };

    // The held frames as the frames so far settle them.
    struct Settlement {
        std::vector<int64_t> decodeTimes;
        // The clock after them, and the reordering a codec that states none
        // has shown with them.
        DecodeClock clock;
        size_t shownDepth = 0;
        // Every decode time is final: no sequence among them waits for more
        // frames.
        bool anchors = false;
    };

    // A frame's times as given, checked and in media ticks.
    struct FrameTimes {
        int64_t pts = 0;
        HostTime hostPts;
        uint32_t duration = 0;
        uint32_t constantDuration = 0;
    };

    FrameTimes TimesOf(const Frame& frame) const;
    // Whether the codec's constant duration is whole ticks of the media
    // timescale; reckoned again only when one of them changes, since it is
    // asked for every frame.
    bool IsWholeTicks(const Timescale& media, const Timescale& from, uint32_t duration) const
    {
        const WholeTicks& cached = wholeTicks_;
        const bool same = cached.duration == duration && cached.media.numerator == media.numerator &&
                          cached.media.denominator == media.denominator && cached.from.numerator == from.numerator &&
                          cached.from.denominator == from.denominator;
        return same ? cached.whole : ReckonWholeTicks(media, from, duration);
    }
    bool ReckonWholeTicks(const Timescale& media, const Timescale& from, uint32_t duration) const;
    // The frame's times on the clock as it stands, or with the held frames
    // settled whole.
    SampleTiming Place(const FrameTimes& times, uint8_t statedDepth) const;
    SampleTiming PlaceHeld(SampleTiming timing, bool jumpsForward) const;
    // Takes a held frame on `clock`; one that jumped forward and begins no
    // sequence ends a pause the sequence keeps.
    static void TakeHeld(DecodeClock& clock, const HeldFrame& frame, const Placement& placement, bool reorders);
    // The held frames and, after them, the frame given.
    std::vector<HeldFrame> HeldWith(const HeldFrame& frame) const;
    // Where each frame begins a sequence: the track's first, and each that
    // jumped forward unless a frame decoded after it, within the frames the
    // stream may reorder, is presented before it. The last frame is not
    // asked unless `lastShowsPauses`.
    std::vector<bool> SequenceStarts(const std::vector<HeldFrame>& frames, bool lastShowsPauses) const;
    // Raises, naming what cannot be written, where the frames cannot be
    // settled so; `checked` is then the frame whose times could not be.
    Settlement Settle(const std::vector<HeldFrame>& frames, const std::vector<bool>& starts, size_t& checked) const;
    // Settles the frames with the last, and where it shows a pause that
    // cannot be written, refuses it saying so.
    Settlement SettleWithLast(const std::vector<HeldFrame>& frames) const;
    // What the refusal of a frame gone back from the frames so far says
    // first; empty for another frame.
    std::string LateNote(const HeldFrame& frame) const;
    // The highest presentation time before the held frame at `index`.
    int64_t LatestBeforeHeld(const std::vector<HeldFrame>& frames, size_t index) const;
    Timescale FrameTimescaleOf(const Frame& frame) const;
    uint8_t StatedDepth() const;
    static bool MayReorder(uint8_t statedDepth);
    // How many frames after a frame of that depth are held before their
    // decode times are known.
    static uint64_t FramesHeld(uint8_t statedDepth);
    // The depth a frame at `pts` is decoded with.
    size_t ReorderDepth(int64_t pts, uint8_t statedDepth) const;
    void CheckOrder(const FrameTimes& times, uint8_t statedDepth) const;
    // Raises when a frame timed with `depth` on `clock` would be decoded
    // after its presentation.
    void CheckDecodedInTime(const DecodeClock& clock, int64_t pts, int64_t decodeTime, size_t depth) const;
    void CheckReorderWithinStated(const DecodeClock& clock, int64_t pts, uint8_t statedDepth) const;
    // Why a frame timed with `depth` on `clock` would be decoded after its
    // presentation, and what would let it be placed.
    std::string LateCause(const DecodeClock& clock, int64_t pts, size_t depth) const;
    // The soonest decode time an offset allows the latest frame on `clock`,
    // where the frames decoded from there reach past `pts`.
    static std::optional<int64_t> OffsetBoundTo(const DecodeClock& clock, int64_t pts);

    DecodeClock clock_;
    // The deepest reordering the frames have shown.
    size_t shownDepth_ = 0;
    bool anchored_ = false;
    // Until the held frames are anchored: those frames, and the clock and
    // shown depth as they stood before them (empty at a track's start).
    std::vector<HeldFrame> held_;
    DecodeClock heldFrom_;
    size_t heldFromShownDepth_ = 0;
    uint32_t lastDuration_ = 0;
    // The presentation time of the last sample, in media ticks.
    int64_t lastPts_ = 0;
    MediaHandler* handler_ = nullptr;
    bool audio_ = false;
    // The handler as video; null for other kinds.
    const VideoHandler* video_ = nullptr;
    RecentPresentationTimes recentTimes_;
    struct WholeTicks {
        Timescale media{0, 0};
        Timescale from{0, 0};
        uint32_t duration = 0;
        bool whole = false;
    };
    mutable WholeTicks wholeTicks_;
};

} // namespace cmaf::muxer
