#pragma once

// The muxing track's timing rule, written once more, plainly and slowly:
// frames in decode order with their presentation times in, and for each
// frame taken or refused, and the decode times of the frames taken, out.
// Every new frame recomputes the whole timeline from the frames taken so
// far; nothing is carried from one frame to the next but the frames taken
// and whether each, as it came, was presented too far after the frames
// before it for reordering to explain (a candidate for a pause or a jump).
// All times are ticks of the media timescale, and the stream states one
// reorder depth from 0 to 16 for all its frames.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace timeline_reference {

// A composition offset is written in 31 bits, a sample's duration and a
// chunk's span in 32.
inline constexpr int64_t kLargestOffset = (int64_t{1} << 31) - 1;
inline constexpr int64_t kLongestSpan = (int64_t{1} << 32) - 1;
// The most frames a decoder reorders, and a step more is as far as
// reordering reaches; so many of a sequence's highest times tell the
// spacing of its frames.
inline constexpr int64_t kMostReordered = 16;
inline constexpr int64_t kReachSteps = kMostReordered + 1;
inline constexpr size_t kSpacingTimes = kMostReordered + 1;
// A presentation time may not repeat one of the last so many frames taken.
inline constexpr size_t kRecentFrames = 32;

struct Frame {
    int64_t pts = 0;
    // The duration the host gives, in ticks.
    int64_t duration = 1;
};

// The checks a frame can fail.
enum Check : unsigned {
    repeatsRecentTime = 1U << 0,
    notAfterPrevious = 1U << 1,
    decodedAfterPresented = 1U << 2,
    reorderedDeeper = 1U << 3,
    sampleTooLong = 1U << 4,
    chunkTooLong = 1U << 5,
};

struct Verdict {
    bool taken = false;
    // The checks it failed, when refused.
    unsigned failed = 0;
    // It was presented before a candidate of its window: a pause that
    // cannot be written.
    bool pause = false;
};

struct Outcome {
    std::vector<Verdict> verdicts;
    // Of the frames taken, in decode order, as the track closes.
    std::vector<int64_t> decodeTimes;
    std::vector<int64_t> durations;
    // The first sample of each chunk.
    std::vector<size_t> chunkStarts;
};

namespace detail {

struct Taken {
    Frame frame;
    bool candidate = false;
};

using Frames = std::vector<Taken>;

// The highest times of a sequence so far, highest first; more than the
// depth plus one are never asked for.
class Highest {
public:
    void Add(int64_t pts)
    {
        times_.insert(std::upper_bound(times_.begin(), times_.end(), pts, std::greater<>()), pts);
        if (times_.size() > kSpacingTimes) {
            times_.pop_back();
        }
    }
    size_t Count() const { return times_.size(); }
    // The n-th highest, from 1.
    int64_t Nth(size_t n) const { return times_[n - 1]; }
    // How many are above `pts`, told exactly up to kSpacingTimes - 1.
    size_t CountAbove(int64_t pts) const
    {
        return static_cast<size_t>(std::count_if(times_.begin(), times_.end(), [pts](int64_t t) { return t > pts; }));
    }

private:
    std::vector<int64_t> times_;
};

// How far the frames of a sequence from `first` to before `end` reach:
// their highest time, and a step more than a decoder reorders, a step the
// sequence's `step` or the spacing of its highest times where that is
// wider. Every candidate after `first` is a pause the sequence keeps;
// the spacing counts only the times from the latest one on.
struct Reach {
    int64_t most = std::numeric_limits<int64_t>::min();
    int64_t reach = 0;
};

inline Reach ReachOf(const Frames& frames, size_t first, size_t end, int64_t step)
{
    Reach reach;
    int64_t pauseEnd = std::numeric_limits<int64_t>::min();
    for (size_t k = first; k < end; ++k) {
        reach.most = std::max(reach.most, frames[k].frame.pts);
        if (k > first && frames[k].candidate) {
            pauseEnd = frames[k].frame.pts;
        }
    }
    Highest sincePause;
    for (size_t k = first; k < end; ++k) {
        if (frames[k].frame.pts >= pauseEnd) {
            sincePause.Add(frames[k].frame.pts);
        }
    }
    const size_t k = sincePause.Count();
    const int64_t spacing = k > 1 ? (sincePause.Nth(1) - sincePause.Nth(k)) / static_cast<int64_t>(k - 1) : 0;
    reach.reach = kReachSteps * std::max(step, spacing);
    return reach;
}

// The step of a sequence that `first` begins after a sequence of `step`:
// the first frame's duration, or the step before where that is shorter (a
// duration given across the gap says nothing of the frames' spacing).
inline int64_t StepAfter(int64_t step, const Frame& first)
{
    return std::min(step, first.duration);
}

// Which frames begin a sequence, as the frames up to `last` tell: the
// first, and each candidate at which no pause shows. A pause shows when a
// frame decoded after the candidate, within the depth, is presented before
// it, and not so far after the sequence before it that it would have
// jumped from there itself (such a frame lies between two gaps, after the
// jump).
inline std::vector<bool> SequenceStarts(const Frames& frames, size_t depth, size_t last)
{
    std::vector<bool> starts(last + 1);
    size_t sequence = 0;
    int64_t step = frames[0].frame.duration;
    for (size_t c = 0; c <= last; ++c) {
        starts[c] = c == 0;
        if (c > 0 && frames[c].candidate) {
            const Reach before = ReachOf(frames, sequence, c, step);
            bool pause = false;
            for (size_t g = c + 1; g <= std::min(c + depth, last); ++g) {
                const int64_t pts = frames[g].frame.pts;
                pause = pause || (pts < frames[c].frame.pts && pts - before.most <= before.reach);
            }
            starts[c] = !pause;
            step = starts[c] ? StepAfter(step, frames[c].frame) : step;
        }
        sequence = starts[c] ? c : sequence;
    }
    return starts;
}

struct Timeline {
    std::vector<int64_t> decodeTimes;
    // The first frame of each frame's sequence.
    std::vector<size_t> sequenceOf;
    // Frames of its sequence decoded before it and presented after it.
    std::vector<size_t> reorderedAbove;
    // The step of the last sequence.
    int64_t step = 0;
};

// The raw decode time of the frame `j` frames into a sequence: the first
// `depth` step up to the earliest time `earliest` by the sequence's step;
// each later one is decoded at the time `depth` places below the highest
// before it, or at its own when fewer are above it; but never farther
// before its presentation than an offset reaches.
inline int64_t RawDecodeTime(int64_t pts, size_t j, size_t depth, int64_t earliest, int64_t step, const Highest& before)
{
    int64_t raw = pts;
    if (j < depth) {
        raw = std::max<int64_t>(earliest - static_cast<int64_t>(depth - j) * step, 0);
    } else if (depth > 0 && before.CountAbove(pts) < depth) {
        raw = before.Nth(depth);
    }
    return std::max(raw, pts - kLargestOffset);
}

// The timeline of `frames`, all taken: split into sequences where a
// candidate stands unbroken, each decoded as its own, decode times rising
// by a tick at least across them all.
inline Timeline Settle(const Frames& frames, size_t depth)
{
    const size_t n = frames.size();
    Timeline timeline;
    if (n == 0) {
        return timeline;
    }
    const std::vector<bool> starts = SequenceStarts(frames, depth, n - 1);
    for (size_t a = 0; a < n;) {
        size_t b = a + 1;
        while (b < n && !starts[b]) {
            ++b;
        }
        int64_t earliest = frames[a].frame.pts;
        for (size_t k = a; k < std::min(a + depth + 1, b); ++k) {
            earliest = std::min(earliest, frames[k].frame.pts);
        }
        timeline.step = a == 0 ? frames[0].frame.duration : StepAfter(timeline.step, frames[a].frame);
        const int64_t step = timeline.step;
        Highest before;
        for (size_t i = a; i < b; ++i) {
            const int64_t pts = frames[i].frame.pts;
            const int64_t raw = RawDecodeTime(pts, i - a, depth, earliest, step, before);
            timeline.decodeTimes.push_back(i == 0 ? raw : std::max(raw, timeline.decodeTimes.back() + 1));
            timeline.sequenceOf.push_back(a);
            timeline.reorderedAbove.push_back(before.CountAbove(pts));
            before.Add(pts);
        }
        a = b;
    }
    return timeline;
}

// Whether `next` is presented farther after the last sequence of `taken`
// than reordering reaches.
inline bool IsCandidate(const Frames& taken, const Timeline& timeline, const Frame& next, size_t depth)
{
    if (taken.empty() || depth == 0) {
        return false;
    }
    const Reach sequence = ReachOf(taken, timeline.sequenceOf.back(), taken.size(), timeline.step);
    return next.pts - sequence.most > sequence.reach;
}

// Frames are held from a sequence start (the track's first frame, or a
// candidate) until every sequence start among them has the depth of frames
// after it, or none is left unbroken; the frame that settles them is held
// too. `windowStart` is the first frame held with each held frame.
struct Holds {
    std::vector<bool> held;
    std::vector<size_t> windowStart;
};

inline Holds HoldsOf(const Frames& frames, size_t depth)
{
    Holds holds;
    bool open = false;
    size_t start = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const bool held = open || i == 0 || frames[i].candidate;
        if (!open && held) {
            open = true;
            start = i;
        }
        holds.held.push_back(held);
        holds.windowStart.push_back(held ? start : i);
        bool settled = true;
        if (open) {
            const std::vector<bool> starts = SequenceStarts(frames, depth, i);
            for (size_t s = start; s <= i; ++s) {
                settled = settled && !(starts[s] && i - s < depth);
            }
        }
        open = open && !settled;
    }
    return holds;
}

// The first frame of each chunk: a chunk is cut before a frame not held
// once the frame is decoded the chunk duration or more after the chunk's
// first.
inline std::vector<size_t> ChunkStarts(const Frames& frames, const Timeline& timeline, const Holds& holds,
                                       int64_t chunkTicks)
{
    std::vector<size_t> starts{0};
    for (size_t i = 1; i < frames.size(); ++i) {
        if (!holds.held[i] && timeline.decodeTimes[i] - timeline.decodeTimes[starts.back()] >= chunkTicks) {
            starts.push_back(i);
        }
    }
    return starts;
}

// The checks of the frames taken with the new last frame, over every frame
// held with it.
inline unsigned FailedChecks(const Frames& frames, size_t depth, int64_t chunkTicks)
{
    const Timeline timeline = Settle(frames, depth);
    const Holds holds = HoldsOf(frames, depth);
    const size_t last = frames.size() - 1;
    unsigned failed = 0;
    for (size_t i = holds.windowStart[last]; i <= last; ++i) {
        const int64_t pts = frames[i].frame.pts;
        const int64_t decodeTime = timeline.decodeTimes[i];
        if (decodeTime > pts) {
            failed |= decodedAfterPresented;
        }
        if (timeline.reorderedAbove[i] > depth) {
            failed |= reorderedDeeper;
        }
        if (i > 0 && decodeTime - timeline.decodeTimes[i - 1] > kLongestSpan) {
            failed |= sampleTooLong;
        }
    }
    // The chunk in progress lasts until the new frame is decoded, whether
    // the frame joins it or a cut before the frame ends it: its last sample
    // lasts until then.
    std::vector<size_t> starts = ChunkStarts(frames, timeline, holds, chunkTicks);
    if (starts.back() == last && last > 0) {
        starts.pop_back();
    }
    if (timeline.decodeTimes[last] - timeline.decodeTimes[starts.back()] > kLongestSpan) {
        failed |= chunkTooLong;
    }
    return failed;
}

// The new last frame shows a pause at a candidate that began a sequence
// without it.
inline bool BreaksACandidate(const Frames& frames, size_t depth)
{
    const size_t last = frames.size() - 1;
    if (last == 0) {
        return false;
    }
    std::vector<bool> without = SequenceStarts(frames, depth, last - 1);
    without.push_back(false);
    return SequenceStarts(frames, depth, last) != without;
}

inline unsigned OrderChecks(const Frames& taken, const Frame& next, size_t depth)
{
    unsigned failed = 0;
    for (size_t k = taken.size() > kRecentFrames ? taken.size() - kRecentFrames : 0; k < taken.size(); ++k) {
        if (taken[k].frame.pts == next.pts) {
            failed |= repeatsRecentTime;
        }
    }
    if (depth == 0 && !taken.empty() && next.pts <= taken.back().frame.pts) {
        failed |= notAfterPrevious;
    }
    return failed;
}

} // namespace detail

// Each frame is taken when the timeline of the frames taken with it passes
// every check, else refused and forgotten; at the end every frame taken
// lasts until the next one's decode time, the last its own duration, in a
// chunk of its own where it would make its chunk last too long.
inline Outcome Run(const std::vector<Frame>& frames, size_t depth, int64_t chunkTicks)
{
    using namespace detail;
    Outcome outcome;
    Frames taken;
    for (const Frame& next : frames) {
        Verdict verdict;
        verdict.failed = OrderChecks(taken, next, depth);
        if (verdict.failed == 0) {
            Frames with = taken;
            with.push_back({next, IsCandidate(taken, Settle(taken, depth), next, depth)});
            verdict.failed = FailedChecks(with, depth, chunkTicks);
            verdict.pause = verdict.failed != 0 && BreaksACandidate(with, depth);
            if (verdict.failed == 0) {
                taken = std::move(with);
            }
        }
        verdict.taken = verdict.failed == 0;
        outcome.verdicts.push_back(verdict);
    }
    if (!taken.empty()) {
        outcome.decodeTimes = Settle(taken, depth).decodeTimes;
        for (size_t i = 0; i + 1 < taken.size(); ++i) {
            outcome.durations.push_back(outcome.decodeTimes[i + 1] - outcome.decodeTimes[i]);
        }
        outcome.durations.push_back(taken.back().frame.duration);
        outcome.chunkStarts = ChunkStarts(taken, Settle(taken, depth), HoldsOf(taken, depth), chunkTicks);
        const size_t last = taken.size() - 1;
        const int64_t end = outcome.decodeTimes[last] + outcome.durations[last];
        if (outcome.chunkStarts.back() != last &&
            end - outcome.decodeTimes[outcome.chunkStarts.back()] > kLongestSpan) {
            outcome.chunkStarts.push_back(last);
        }
    }
    return outcome;
}

} // namespace timeline_reference
