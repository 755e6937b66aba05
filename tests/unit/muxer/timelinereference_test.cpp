// The track against the timing rule written plainly (timelinereference.h),
// over thousands of timelines drawn with fixed seeds: which frames it takes,
// each sample's decode time, presentation time and duration, and why it
// refuses; and, apart from the rule, that a timeline that can be written
// with room to spare is taken whole, whatever its gaps. A timeline it times
// otherwise is shrunk to a few frames and printed as a row of the table
// below.

#include "../../support/timelinereference.h"
#include "muxingtrackrig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace cmaf::muxer;
using namespace testing_support;
namespace ref = timeline_reference;

// Under a sanitizer the same seeds draw fewer timelines each.
#if defined(__SANITIZE_ADDRESS__)
#define BOXLOOM_FEWER_TIMELINES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOXLOOM_FEWER_TIMELINES 1
#endif
#endif
#ifdef BOXLOOM_FEWER_TIMELINES
constexpr int kTimelinesPerSeed = 10;
#else
constexpr int kTimelinesPerSeed = 80;
#endif
constexpr uint64_t kSeeds[] = {1, 2, 3, 5, 8, 13, 21, 34};
// Failures shrunk and printed for each generator; the rest are counted.
constexpr int kFailuresShown = 2;

// A timeline as a row: frames and media timed alike.
struct Row {
    std::string name;
    uint32_t ticksPerSecond;
    size_t depth;
    int64_t chunkTicks;
    std::vector<ref::Frame> frames;
};

constexpr int64_t kOffsetBound = int64_t{1} << 31;
constexpr int64_t kSpanBound = int64_t{1} << 32;

class Random {
public:
    explicit Random(std::seed_seq seeds) : engine_(seeds) {}
    // From `low` to `high`, both included.
    int64_t Between(int64_t low, int64_t high)
    {
        return low + static_cast<int64_t>(engine_() % static_cast<uint64_t>(high - low + 1));
    }
    bool Percent(int percent) { return Between(1, 100) <= percent; }
    // Spread evenly over the powers of two.
    int64_t Logarithmic(int64_t low, int64_t high)
    {
        const auto bits = Between(0, 62 - __builtin_clzll(static_cast<uint64_t>(high)) + 1);
        return std::clamp<int64_t>(Between(0, (int64_t{1} << bits) - 1) + low, low, high);
    }
    template <class T>
    const T& Pick(const std::vector<T>& choices)
    {
        return choices[static_cast<size_t>(Between(0, static_cast<int64_t>(choices.size()) - 1))];
    }

private:
    std::mt19937_64 engine_;
};

// How the B-frames between two references are ordered: each one decoded
// references those around it, as x264's pyramid (the middle first), plain
// B-frames (in order) or any.
enum class Split { middle, inOrder, any };

// Decode order of the B-frames presented at the slots from `low` to `high`.
void DecodeBetween(int64_t low, int64_t high, Split split, Random& random, std::vector<int64_t>& order)
{
    if (low > high) {
        return;
    }
    const int64_t first = split == Split::middle    ? (low + high) / 2
                          : split == Split::inOrder ? low
                                                    : random.Between(low, high);
    order.push_back(first);
    DecodeBetween(low, first - 1, split, random, order);
    DecodeBetween(first + 1, high, split, random, order);
}

// Presentation slots in decode order: a reference every up to `most`
// B-frames, the first with `leading` pictures presented before it (an
// open GOP).
std::vector<int64_t> Slots(size_t count, int most, Split split, int64_t leading, Random& random)
{
    std::vector<int64_t> order{leading};
    DecodeBetween(0, leading - 1, split, random, order);
    for (int64_t next = leading + 1; order.size() < count;) {
        const int64_t reference = next + random.Between(0, most);
        order.push_back(reference);
        DecodeBetween(next, reference - 1, split, random, order);
        next = reference + 1;
    }
    order.resize(count);
    return order;
}

// The most frames decoded before one and presented after it.
size_t DepthShown(const std::vector<int64_t>& slots)
{
    size_t depth = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        depth = std::max<size_t>(depth, std::count_if(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(i),
                                                      [&](int64_t slot) { return slot > slots[i]; }));
    }
    return depth;
}

// Where gaps fall: anywhere, within one reorder window, or a pause and,
// within the frames reordering reaches, a jump at a clean cut.
enum class Gaps { spread, oneWindow, pauseThenJump };

struct Generator {
    const char* name;
    int mostBFrames;
    Split split;
    bool openGop;
    Gaps gaps;
};

// Named so in a failure.
void PrintTo(const Generator& generator, std::ostream* out)
{
    *out << generator.name;
}

// A gap's length: a frame or a few, about as far as reordering reaches, up
// to 10 h, or about where an offset, a sample or a chunk passes its bound.
int64_t GapLength(Random& random, int64_t frame, int64_t chunk, uint32_t second)
{
    const int64_t nearBound = random.Between(-30'000, 30'000) - random.Between(0, 20) * frame;
    int64_t length = 0;
    switch (random.Between(0, 5)) {
    case 0:
        length = random.Between(1, 5) * frame;
        break;
    case 1:
        length = ref::kReachSteps * frame + random.Between(-3 * frame, 3 * frame);
        break;
    case 2:
        length = random.Logarithmic(frame, 36'000 * int64_t{second});
        break;
    case 3:
        length = kOffsetBound + nearBound;
        break;
    case 4:
        length = kSpanBound + nearBound;
        break;
    default:
        length = kSpanBound + random.Between(-30'000, 30'000) - random.Between(0, chunk);
        break;
    }
    return std::max<int64_t>(length, 1);
}

// The frames from decode index `from` on later by `length`: a clock that
// jumps there.
void MoveFrom(std::vector<ref::Frame>& frames, size_t from, int64_t length)
{
    for (size_t i = from; i < frames.size(); ++i) {
        frames[i].pts += length;
    }
}

// The frames presented from `pts` on later by `length`: a picture that
// froze there.
void PauseFrom(std::vector<ref::Frame>& frames, int64_t pts, int64_t length)
{
    for (ref::Frame& frame : frames) {
        if (frame.pts >= pts) {
            frame.pts += length;
        }
    }
}

// Whether every frame decoded before `at` is presented before every frame
// from `at` on: a jump there leaves no frame reordered across it.
bool CleanCut(const std::vector<ref::Frame>& frames, size_t at)
{
    const auto by = [](const ref::Frame& a, const ref::Frame& b) { return a.pts < b.pts; };
    const auto cut = frames.begin() + static_cast<std::ptrdiff_t>(at);
    return std::max_element(frames.begin(), cut, by)->pts < std::min_element(cut, frames.end(), by)->pts;
}

// A pause at a random frame, then a jump at the first clean cut a few
// frames later, while the times before the pause are still among the
// latest.
void PauseThenJump(Row& row, int64_t frame, Random& random)
{
    const size_t count = row.frames.size();
    const auto at = static_cast<size_t>(random.Between(1, static_cast<int64_t>(count) - 2));
    PauseFrom(row.frames, row.frames[at].pts, GapLength(random, frame, row.chunkTicks, row.ticksPerSecond));
    for (size_t cut = at + 1 + static_cast<size_t>(random.Between(0, 8)); cut < std::min(count, at + 17); ++cut) {
        if (CleanCut(row.frames, cut)) {
            MoveFrom(row.frames, cut, GapLength(random, frame, row.chunkTicks, row.ticksPerSecond));
            return;
        }
    }
}

Row Draw(const Generator& generator, Random& random)
{
    Row row;
    row.ticksPerSecond = random.Pick<uint32_t>({1'000, 90'000, 10'000'000});
    const int64_t frame = row.ticksPerSecond / random.Pick<int64_t>({24, 25, 30, 50, 60});
    const auto count = static_cast<size_t>(random.Between(20, 200));
    const int64_t leading = generator.openGop ? random.Between(1, generator.mostBFrames) : 0;
    const std::vector<int64_t> slots = Slots(count, generator.mostBFrames, generator.split, leading, random);
    row.depth = std::min<size_t>(DepthShown(slots) + (random.Percent(25) ? random.Between(0, 3) : 0), 16);
    const int64_t second = row.ticksPerSecond;
    row.chunkTicks =
        random.Pick<int64_t>({frame, random.Between(1, 10) * frame, random.Logarithmic(frame, 30 * second)});
    const int64_t start =
        random.Pick<int64_t>({0, random.Logarithmic(1, 36'000 * second),
                              random.Pick<int64_t>({kOffsetBound, kSpanBound}) + random.Between(-30'000, 30'000)});
    const int durations = static_cast<int>(random.Between(0, 2));
    for (const int64_t slot : slots) {
        const int64_t duration = durations == 0   ? frame
                                 : durations == 1 ? frame + random.Between(-1, 1)
                                                  : random.Between(1, 2 * frame);
        row.frames.push_back({start + slot * frame, duration});
    }
    if (generator.gaps == Gaps::pauseThenJump) {
        PauseThenJump(row, frame, random);
        return row;
    }
    const auto gaps = static_cast<size_t>(random.Between(1, 5));
    const auto window = static_cast<size_t>(random.Between(1, static_cast<int64_t>(count) - 1));
    for (size_t g = 0; g < gaps; ++g) {
        const size_t at = generator.gaps == Gaps::spread
                              ? static_cast<size_t>(random.Between(1, static_cast<int64_t>(count) - 1))
                              : std::min(count - 1, window + static_cast<size_t>(random.Between(0, row.depth)));
        const int64_t length = GapLength(random, frame, row.chunkTicks, row.ticksPerSecond);
        if (random.Percent(50)) {
            PauseFrom(row.frames, row.frames[at].pts, length);
        } else {
            MoveFrom(row.frames, at, length);
        }
    }
    return row;
}

const std::vector<Generator> kGenerators = {
    {"ip_only", 0, Split::inOrder, false, Gaps::spread},
    {"x264_pyramid", 3, Split::middle, false, Gaps::spread},
    {"x264_pyramid_gaps_in_one_window", 3, Split::middle, false, Gaps::oneWindow},
    {"plain_bframes_gaps_in_one_window", 2, Split::inOrder, false, Gaps::oneWindow},
    {"deep_pyramid", 16, Split::any, false, Gaps::spread},
    {"deep_pyramid_gaps_in_one_window", 16, Split::any, false, Gaps::oneWindow},
    {"open_gop", 7, Split::middle, true, Gaps::spread},
    {"open_gop_gaps_in_one_window", 7, Split::middle, true, Gaps::oneWindow},
    {"x264_pyramid_pause_then_jump", 3, Split::middle, false, Gaps::pauseThenJump},
    {"deep_pyramid_pause_then_jump", 16, Split::any, false, Gaps::pauseThenJump},
};

// What a refusal says for each check of the rule.
const std::vector<std::pair<ref::Check, const char*>> kCheckWords = {
    {ref::repeatsRecentTime, "repeats an earlier frame's"},    {ref::notAfterPrevious, "does not follow"},
    {ref::decodedAfterPresented, "is before its decode time"}, {ref::reorderedDeeper, "reordered deeper"},
    {ref::sampleTooLong, "more than a sample can last"},       {ref::chunkTooLong, "more than a chunk can last"},
};
constexpr const char* kPauseWords = "as a pause the stream cannot be written";
constexpr const char* kWentBackWords = "its clock went back";

std::string Checks(unsigned failed)
{
    std::string named;
    for (const auto& [check, words] : kCheckWords) {
        if ((failed & check) != 0) {
            named += std::string(named.empty() ? "" : " or ") + "\"" + words + "\"";
        }
    }
    return named;
}

// Whether the message says why the rule refuses: a pause's own words where
// it cannot be written, or any check the frame fails.
bool SaysWhy(const std::string& message, const ref::Verdict& verdict)
{
    if (verdict.pause && (verdict.failed & ref::decodedAfterPresented) != 0) {
        return message.find(kPauseWords) != std::string::npos;
    }
    // A frame presented far before the frames before it is refused as a
    // clock gone back, where the rule finds a time it cannot write.
    if ((verdict.failed & ref::decodedAfterPresented) != 0 && message.find(kWentBackWords) != std::string::npos) {
        return true;
    }
    return std::any_of(kCheckWords.begin(), kCheckWords.end(), [&](const auto& check) {
        return (verdict.failed & check.first) != 0 && message.find(check.second) != std::string::npos;
    });
}

struct TrackOutcome {
    // Each frame's refusal, or none when taken.
    std::vector<std::optional<std::string>> refusals;
    std::vector<ReadSample> samples;
    std::vector<size_t> chunkStarts;
};

int64_t ChunkTicksOf(const Row& row)
{
    return Timescale{1, row.ticksPerSecond}.ToTicks(static_cast<double>(row.chunkTicks) / row.ticksPerSecond);
}

TrackOutcome RunTrack(const Row& row)
{
    const Timescale timescale{1, row.ticksPerSecond};
    VideoCodecData data = Video30fps();
    data.frameTimescale = timescale;
    data.mediaTimescale = timescale;
    const auto handler = std::make_shared<FakeVideoHandler>(data);
    handler->SetReorderDepth(static_cast<uint32_t>(row.depth));
    const double chunk = static_cast<double>(row.chunkTicks) / row.ticksPerSecond;
    Rig rig(handler, MakeMuxer(chunk, chunk, chunk));
    TrackOutcome outcome;
    for (size_t i = 0; i < row.frames.size(); ++i) {
        const auto frame = Frame::GetInstance();
        frame->SetTimescale(timescale);
        frame->SetPts(row.frames[i].pts);
        frame->SetDuration(static_cast<uint32_t>(row.frames[i].duration));
        frame->SetKeyFrame(i == 0);
        try {
            rig.Add(frame);
            outcome.refusals.emplace_back();
        } catch (const std::exception& error) {
            outcome.refusals.emplace_back(error.what());
        }
    }
    rig.track->Close();
    outcome.samples = ReadSamples(rig.Ended());
    size_t first = 0;
    for (const EndedChunk& chunk : rig.Ended()) {
        outcome.chunkStarts.push_back(first);
        first += Samples(chunk).size();
    }
    return outcome;
}

std::string Listed(const std::vector<size_t>& values)
{
    std::string listed;
    for (const size_t value : values) {
        listed += (listed.empty() ? "" : " ") + std::to_string(value);
    }
    return listed;
}

// Whether decode times exist that write every frame with room to spare,
// however the rule places them: rising a tick at least, none after its
// frame's presentation, each offset within 2^31 - 1 (to the tick, as the
// rule decodes a frame no sooner than its offset reaches), and the whole
// track a chunk and 40 frames short of 2^32 - 1, so that no sample or
// chunk can pass its bound. No time repeats a recent one, and the stated
// depth covers all reordering.
bool WritableWithRoom(const Row& row)
{
    const std::vector<ref::Frame>& frames = row.frames;
    int64_t longest = 0;
    int64_t lowest = frames[0].pts;
    int64_t highest = frames[0].pts;
    for (size_t i = 0; i < frames.size(); ++i) {
        longest = std::max(longest, frames[i].duration);
        lowest = std::min(lowest, frames[i].pts);
        highest = std::max(highest, frames[i].pts);
        size_t above = 0;
        for (size_t k = 0; k < i; ++k) {
            const bool recent = i - k <= ref::kRecentFrames;
            if ((recent && frames[k].pts == frames[i].pts) || (row.depth == 0 && frames[k].pts >= frames[i].pts)) {
                return false;
            }
            above += frames[k].pts > frames[i].pts ? 1 : 0;
        }
        if (above > row.depth) {
            return false;
        }
    }
    const int64_t room = 40 * longest;
    if (highest - lowest > ref::kLongestSpan - ChunkTicksOf(row) - room) {
        return false;
    }
    // Each decode time as early and as late as the frames allow: at most a
    // tick below every later frame's presentation per frame between.
    std::vector<int64_t> latest(frames.size());
    for (size_t i = frames.size(); i-- > 0;) {
        latest[i] = i + 1 < frames.size() ? std::min(frames[i].pts, latest[i + 1] - 1) : frames[i].pts;
    }
    int64_t earliest = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        earliest = std::max({earliest + 1, frames[i].pts - ref::kLargestOffset, int64_t{0}});
        if (earliest > latest[i]) {
            return false;
        }
    }
    return true;
}

// The first frame the rule refuses of a row that can be written with room
// to spare, or nothing.
std::string RefusedThoughWritable(const Row& row)
{
    if (!WritableWithRoom(row)) {
        return {};
    }
    const ref::Outcome expected = ref::Run(row.frames, row.depth, ChunkTicksOf(row));
    for (size_t i = 0; i < row.frames.size(); ++i) {
        if (!expected.verdicts[i].taken) {
            return "frame " + std::to_string(i) + " (pts " + std::to_string(row.frames[i].pts) +
                   "): the rule refuses it" + (expected.verdicts[i].pause ? " as a pause" : "") + " for " +
                   Checks(expected.verdicts[i].failed) + ", though every frame can be written with room to spare";
        }
    }
    return {};
}

// The first difference between the track and the rule, or nothing.
std::string Mismatch(const Row& row)
{
    const ref::Outcome expected = ref::Run(row.frames, row.depth, ChunkTicksOf(row));
    const TrackOutcome track = RunTrack(row);
    std::vector<int64_t> takenPts;
    for (size_t i = 0; i < row.frames.size(); ++i) {
        const ref::Verdict& verdict = expected.verdicts[i];
        const std::optional<std::string>& refusal = track.refusals[i];
        std::ostringstream frame;
        frame << "frame " << i << " (pts " << row.frames[i].pts << "): ";
        if (verdict.taken && refusal) {
            return frame.str() + "the rule takes it, the track refuses it: " + *refusal;
        }
        if (!verdict.taken && !refusal) {
            return frame.str() + "the rule refuses it" + (verdict.pause ? " as a pause" : "") + " for " +
                   Checks(verdict.failed) + ", the track takes it";
        }
        if (refusal && !SaysWhy(*refusal, verdict)) {
            return frame.str() + "the rule refuses it" + (verdict.pause ? " as a pause" : "") + " for " +
                   Checks(verdict.failed) + ", the track says: " + *refusal;
        }
        if (verdict.taken) {
            takenPts.push_back(row.frames[i].pts);
        }
    }
    if (track.samples.size() != takenPts.size()) {
        return std::to_string(track.samples.size()) + " samples written of " + std::to_string(takenPts.size()) +
               " frames taken";
    }
    for (size_t s = 0; s < track.samples.size(); ++s) {
        const ReadSample& sample = track.samples[s];
        std::ostringstream wrong;
        if (sample.dts != expected.decodeTimes[s]) {
            wrong << "decode time " << sample.dts << ", the rule's " << expected.decodeTimes[s];
        } else if (sample.pts != takenPts[s]) {
            wrong << "presentation time " << sample.pts << ", given " << takenPts[s];
        } else if (sample.duration != expected.durations[s]) {
            wrong << "duration " << sample.duration << ", the rule's " << expected.durations[s];
        }
        if (!wrong.str().empty()) {
            return "sample " + std::to_string(s) + " (pts " + std::to_string(takenPts[s]) + "): " + wrong.str();
        }
    }
    if (track.chunkStarts != expected.chunkStarts) {
        return "chunks begin at samples " + Listed(track.chunkStarts) + ", the rule's at " +
               Listed(expected.chunkStarts);
    }
    return {};
}

// Frame by frame, what the rule and the track make of the row.
std::string Compared(const Row& row)
{
    const ref::Outcome expected = ref::Run(row.frames, row.depth, ChunkTicksOf(row));
    const TrackOutcome track = RunTrack(row);
    std::ostringstream text;
    size_t ruleSample = 0;
    size_t trackSample = 0;
    for (size_t i = 0; i < row.frames.size(); ++i) {
        text << "  pts " << row.frames[i].pts << " duration " << row.frames[i].duration << ": rule ";
        if (expected.verdicts[i].taken) {
            text << "decodes at " << expected.decodeTimes[ruleSample] << " for " << expected.durations[ruleSample];
            ++ruleSample;
        } else {
            text << "refuses" << (expected.verdicts[i].pause ? " as a pause" : "") << " for "
                 << Checks(expected.verdicts[i].failed);
        }
        text << "; track ";
        if (!track.refusals[i] && trackSample < track.samples.size()) {
            text << "decodes at " << track.samples[trackSample].dts << " for " << track.samples[trackSample].duration;
            ++trackSample;
        } else {
            text << "refuses: " << track.refusals[i].value_or("(no sample)");
        }
        text << "\n";
    }
    text << "  chunks begin at samples: rule " << Listed(expected.chunkStarts) << "; track "
         << Listed(track.chunkStarts) << "\n";
    return text.str();
}

using Fault = std::function<std::string(const Row&)>;

// Fewer frames that still show the fault: runs of frames are dropped,
// halving the run until single frames stay.
Row Shrink(Row row, const Fault& fault)
{
    for (size_t run = row.frames.size() / 2; run >= 1;) {
        bool dropped = false;
        for (size_t at = 0; at < row.frames.size();) {
            Row fewer = row;
            const auto first = fewer.frames.begin() + static_cast<std::ptrdiff_t>(at);
            fewer.frames.erase(first, first + static_cast<std::ptrdiff_t>(std::min(run, row.frames.size() - at)));
            if (!fewer.frames.empty() && !fault(fewer).empty()) {
                row = std::move(fewer);
                dropped = true;
            } else {
                at += run;
            }
        }
        if (!dropped) {
            run /= 2;
        }
    }
    return row;
}

// The row as the table below holds it.
std::string AsRow(const Row& row)
{
    std::ostringstream text;
    text << "{\"" << row.name << "\", " << row.ticksPerSecond << ", " << row.depth << ", " << row.chunkTicks << ", {";
    for (size_t i = 0; i < row.frames.size(); ++i) {
        text << (i == 0 ? "" : ", ") << "{" << row.frames[i].pts << ", " << row.frames[i].duration << "}";
    }
    text << "}},";
    return text.str();
}

class TimelineReference : public testing::TestWithParam<Generator> {};

TEST_P(TimelineReference, TheTrackTimesEveryTimelineAsTheRuleSays)
{
    const Generator& generator = GetParam();
    const auto index = static_cast<uint64_t>(
        std::find_if(kGenerators.begin(), kGenerators.end(),
                     [&](const Generator& g) { return std::string_view(g.name) == generator.name; }) -
        kGenerators.begin());
    // Where the frames can be written with room to spare, however many
    // gaps lie in one window, the rule takes them all.
    const Fault fault = [](const Row& row) {
        std::string mismatch = Mismatch(row);
        return mismatch.empty() ? RefusedThoughWritable(row) : mismatch;
    };
    int drawn = 0;
    int failures = 0;
    for (const uint64_t seed : kSeeds) {
        for (int n = 0; n < kTimelinesPerSeed; ++n, ++drawn) {
            Random random({seed, index, static_cast<uint64_t>(n)});
            Row row = Draw(generator, random);
            row.name = std::string(generator.name) + " seed " + std::to_string(seed) + " timeline " + std::to_string(n);
            if (fault(row).empty()) {
                continue;
            }
            if (++failures <= kFailuresShown) {
                const Row shrunk = Shrink(row, fault);
                ADD_FAILURE() << row.name << " (" << row.frames.size() << " frames, shrunk to " << shrunk.frames.size()
                              << "): " << fault(shrunk) << "\n"
                              << Compared(shrunk) << AsRow(shrunk);
            }
        }
    }
    EXPECT_EQ(failures, 0) << "timelines of the " << drawn << " drawn that the track times otherwise than the rule";
}

INSTANTIATE_TEST_SUITE_P(Generators, TimelineReference, testing::ValuesIn(kGenerators),
                         [](const testing::TestParamInfo<Generator>& info) { return std::string(info.param.name); });

// Timelines the generators found, shrunk: name, ticks a second, stated
// depth, chunk duration in ticks, and the frames' presentation times and
// durations in decode order.
const std::vector<Row> kRows = {
    // A clock 25 frames later at a P-frame whose B-frame follows it, 20
    // frames after the frames before: the B-frame lies after the gap, so
    // the P-frame begins a sequence with it.
    {"jump_at_a_pframe_whose_bframe_follows", 90000, 2, 45000, {{360000, 3600}, {450000, 3600}, {432000, 3600}}},
    // The same 7 h later: the offsets a pause would need pass 31 bits at
    // 90 kHz, but the B-frame is no pause.
    {"jump_of_7h_at_a_pframe_whose_bframe_follows",
     90000,
     2,
     45000,
     {{360000, 3600}, {2268367200, 3600}, {2268363600, 3600}}},
    // The first frame presented 100 frames after the second, with two
    // frames of reordering stated: the held frames settle in time.
    {"held_first_frame_far_after_the_second", 90000, 2, 45000, {{720000, 3600}, {360000, 3600}}},
};

TEST(TimelineReferenceRows, TheTrackTimesEachRowAsTheRuleSays)
{
    for (const Row& row : kRows) {
        EXPECT_EQ(Mismatch(row), "") << row.name << "\n" << Compared(row);
    }
}

} // namespace
