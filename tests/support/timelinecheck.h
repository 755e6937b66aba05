#pragma once

// The timeline as readers see it, for the suites that mux a host's frames
// into every output (a track file, a segment directory joined, callback
// bytes) and read them back with ffprobe, GStreamer's qtdemux, mp4box.js and
// our own demuxer: every frame taken is shown at the time the host gave it,
// within a tick of its time base; every frame refused is refused with a
// message naming its time; no sample is decoded after its presentation, and
// no composition offset passes the reordering window the stream states.

#include "externaltools.h"

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace timeline_check {

namespace fs = std::filesystem;
using cmaf::muxer::Timescale;
using external_tools::Record;

struct Chunking {
    double chunk;
    double fragment;
    double segment;
};

inline constexpr Chunking kHalfSecondChunks{0.5, 1.0, 2.0};
// Low-latency CMAF at 25 frames a second.
inline constexpr Chunking kOneFrameChunks{0.04, 0.04, 0.04};
// Five frames at 25 a second: the open GOP's CRA, its sixth frame, begins
// a segment with its leading pictures.
inline constexpr Chunking kFiveFrameChunks{0.2, 0.2, 0.2};
// Chunk, fragment and segment alike: a splice a few seconds in falls before
// the first cut.
inline constexpr Chunking kFourSecondChunks{4.0, 4.0, 4.0};

enum class Output { trackFile, joinedSegments, callback };
enum class Reader { ffprobe, qtdemux, mp4box, ours };

inline const std::map<Output, const char*> kOutputs = {
    {Output::trackFile, "track file"}, {Output::joinedSegments, "segments joined"}, {Output::callback, "callback"}};
inline const std::map<Reader, const char*> kReaderNames = {
    {Reader::ffprobe, "ffprobe"}, {Reader::qtdemux, "qtdemux"}, {Reader::mp4box, "mp4box.js"}, {Reader::ours, "ours"}};

// A track as the host gave it: the presentation times (the shift included)
// and key flags of the frames it took, in decode order and the source's
// time base, and the files of its outputs.
struct GivenTrack {
    Timescale timeBase{1, 1};
    // The frames its sequence parameter set lets a decoder hold back; the
    // track decodes that far behind.
    size_t statedDelay = 0;
    std::vector<int64_t> pts;
    std::vector<bool> key;
    std::map<Output, fs::path> outputs;
    // The chunks its callback had received after each frame given.
    std::vector<size_t> chunksOutAfter;
};

// A frame the track refused.
struct Refusal {
    std::string message{};
    // Its place among the frames given, counted from 0, and its presentation
    // time as given and in media ticks, where the host knows them.
    std::optional<size_t> frame{};
    std::vector<int64_t> pts{};
};

struct Muxed {
    std::vector<GivenTrack> tracks;
    std::vector<Refusal> refused;
    // The frames whose times the host moved back or forward, which the
    // track may refuse.
    std::vector<size_t> shifted;
};

enum class Refusals {
    none,
    // At least one.
    some,
    // None or some.
    allowed,
    // Exactly the frames whose times the host moved.
    shifted,
};

// Frames from `first` to before `end`, counted from 0 among those given.
struct FrameRange {
    size_t first = 0;
    size_t end = std::numeric_limits<size_t>::max();
};

struct Expected {
    Refusals refusals = Refusals::none;
    // Where the refused frames may be.
    FrameRange among{};
    // What every refusal's message says.
    std::vector<std::string> words{};
    // Every refusal's message names the frame's presentation time.
    bool namesFrameTime = false;
    // Samples in every chunk; 0 for any number.
    size_t samplesPerChunk = 0;
    // Each chunk reaches the callback once the frame after it is given.
    bool chunkOutAtNextFrame = false;
    // The frame taken, in decode order, at which the host's clock jumps
    // forward: the decode step into it is the longest, and the frames on
    // each side keep their offsets within their own side's reordering
    // window.
    std::optional<size_t> clockJumpsAt{};
};

inline double Seconds(int64_t ticks, const Timescale& timeBase)
{
    return static_cast<double>(ticks) * timeBase.numerator / timeBase.denominator;
}

inline double TickSeconds(const Timescale& timeBase)
{
    return Seconds(1, timeBase);
}

// The 'moof' boxes whole in the bytes: one a chunk.
inline size_t CountChunks(const std::vector<uint8_t>& bytes)
{
    size_t chunks = 0;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        uint64_t size = 0;
        for (size_t i = 0; i < 4; ++i) {
            size = size << 8 | bytes[at + i];
        }
        if (size < 8 || at + size > bytes.size()) {
            break;
        }
        chunks += std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 8), "moof");
        at += size;
    }
    return chunks;
}

// One muxer with every output: each track's file, its segments (joined once
// the muxer closes) and the bytes its callback delivers.
class TimelineMux {
public:
    TimelineMux(const Chunking& chunking, fs::path root)
        : root_(std::move(root)),
          muxer_(cmaf::muxer::Muxer::Builder()
                     ->SetSegmentDirectory(root_ / "segments")
                     .SetChunkDuration(chunking.chunk)
                     .SetFragmentDuration(chunking.fragment)
                     .SetSegmentDuration(chunking.segment)
                     .Build())
    {}

    using Build = std::function<std::shared_ptr<cmaf::muxer::MuxingTrack>(cmaf::muxer::MuxingTrackBuilder&)>;

    // The track `build` makes of a builder that names it and its track file.
    std::shared_ptr<cmaf::muxer::MuxingTrack> AddTrack(const Build& build)
    {
        const std::string index = std::to_string(tracks_.size());
        GivenTrack& given = tracks_.emplace_back();
        given.outputs = {{Output::trackFile, root_ / ("track" + index + ".mp4")},
                         {Output::joinedSegments, root_ / ("joined" + index + ".mp4")},
                         {Output::callback, root_ / ("callback" + index + ".mp4")}};
        const auto builder = muxer_->NewTrackBuilder();
        builder->SetSelectionSetName("timeline")
            .SetSwitchingSetName(index.c_str())
            .SetTrackName(index.c_str())
            .SetTrackFilePath(given.outputs.at(Output::trackFile));
        auto track = build(*builder);
        muxer_->AddTrack(track);
        track->AddCallback([&bytes = *delivered_.emplace_back(std::make_unique<std::vector<uint8_t>>())](
                               cmaf::muxer::MuxingTrack*, const uint8_t* data, uint64_t size) {
            bytes.insert(bytes.end(), data, data + size);
        });
        return track;
    }

    // The chunks the track's callback has received so far.
    size_t ChunksOut(size_t track) const { return CountChunks(*delivered_.at(track)); }

    std::vector<GivenTrack> Close()
    {
        muxer_->Close();
        for (size_t index = 0; index < tracks_.size(); ++index) {
            const std::string name = std::to_string(index);
            std::ofstream(tracks_[index].outputs.at(Output::callback), std::ios::binary)
                .write(reinterpret_cast<const char*>(delivered_[index]->data()),
                       static_cast<std::streamsize>(delivered_[index]->size()));
            external_tools::JoinFiles(
                external_tools::SegmentFilesInOrder(root_ / "segments" / "timeline" / name / name),
                tracks_[index].outputs.at(Output::joinedSegments));
        }
        return tracks_;
    }

private:
    fs::path root_;
    std::shared_ptr<cmaf::muxer::Muxer> muxer_;
    std::vector<GivenTrack> tracks_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> delivered_;
};

// Adds as a host that goes on past a refused frame, keeping what the track
// raised.
inline void AddOrKeepRefusal(const std::function<void()>& add, std::vector<Refusal>& refused, Refusal refusal = {})
{
    try {
        add();
    } catch (const std::exception& error) {
        refusal.message = error.what();
        refused.push_back(std::move(refusal));
    }
}

// A host that gives a muxer's one track its frames in decode order and
// goes on past a refused frame: the track given holds the frames taken.
class TrackFeed {
public:
    TrackFeed(TimelineMux& mux, std::shared_ptr<cmaf::muxer::MuxingTrack> track) : mux_(mux), track_(std::move(track))
    {}

    // `names`: the frame's presentation time as its refusal may name it;
    // its pts when none.
    void Give(const std::shared_ptr<cmaf::muxer::Frame>& frame, std::vector<int64_t> names = {})
    {
        const size_t refused = muxed_.refused.size();
        if (names.empty()) {
            names.push_back(frame->GetPts());
        }
        AddOrKeepRefusal([&] { track_->AddFrame(frame); }, muxed_.refused,
                         {.frame = taken_.chunksOutAfter.size(), .pts = std::move(names)});
        if (muxed_.refused.size() == refused) {
            taken_.pts.push_back(frame->GetPts());
            taken_.key.push_back(frame->IsKeyFrame());
        }
        taken_.chunksOutAfter.push_back(mux_.ChunksOut(0));
    }

    // The muxer closed; the frames' times count in the time base, and the
    // stream states the delay.
    Muxed Close(const Timescale& timeBase, size_t statedDelay, std::vector<size_t> shifted = {})
    {
        muxed_.tracks = mux_.Close();
        GivenTrack& given = muxed_.tracks.front();
        given.timeBase = timeBase;
        given.statedDelay = statedDelay;
        given.pts = std::move(taken_.pts);
        given.key = std::move(taken_.key);
        given.chunksOutAfter = std::move(taken_.chunksOutAfter);
        muxed_.shifted = std::move(shifted);
        return std::move(muxed_);
    }

private:
    TimelineMux& mux_;
    std::shared_ptr<cmaf::muxer::MuxingTrack> track_;
    GivenTrack taken_;
    Muxed muxed_;
};

// Whether the message holds the number whole, not as a part of another
// number or of a timescale.
inline bool NamesNumber(const std::string& message, int64_t number)
{
    const std::string text = std::to_string(number);
    const auto joined = [&](size_t at) {
        return at < message.size() && (std::isdigit(static_cast<unsigned char>(message[at])) || message[at] == '/');
    };
    for (size_t at = message.find(text); at != std::string::npos; at = message.find(text, at + 1)) {
        if ((at == 0 || !joined(at - 1)) && !joined(at + text.size())) {
            return true;
        }
    }
    return false;
}

inline void ExpectRefusals(const Muxed& muxed, const Expected& expected)
{
    const size_t count = muxed.refused.size();
    const std::string first = count == 0 ? "" : muxed.refused.front().message;
    switch (expected.refusals) {
    case Refusals::none:
        EXPECT_EQ(count, 0u) << "frames refused, the first: " << first;
        break;
    case Refusals::some:
        EXPECT_GT(count, 0u) << "no frame refused";
        break;
    case Refusals::allowed:
        break;
    case Refusals::shifted: {
        std::vector<size_t> frames;
        for (const Refusal& refusal : muxed.refused) {
            frames.push_back(refusal.frame.value_or(std::numeric_limits<size_t>::max()));
        }
        EXPECT_EQ(frames, muxed.shifted) << "frames refused of those given, the first: " << first;
        break;
    }
    }
    for (const Refusal& refusal : muxed.refused) {
        for (const std::string& word : expected.words) {
            EXPECT_NE(refusal.message.find(word), std::string::npos) << "no \"" << word << "\" in: " << refusal.message;
        }
        if (refusal.frame) {
            EXPECT_TRUE(*refusal.frame >= expected.among.first && *refusal.frame < expected.among.end)
                << "frame " << *refusal.frame << " refused: " << refusal.message;
        }
        if (expected.namesFrameTime) {
            EXPECT_TRUE(std::any_of(refusal.pts.begin(), refusal.pts.end(),
                                    [&](int64_t pts) { return NamesNumber(refusal.message, pts); }))
                << "the frame's presentation time not named in: " << refusal.message;
        }
    }
}

// With a chunk a frame: after the frame n is given, the callback holds n
// chunks, so none waits for more than the frame after it.
inline void ExpectChunkOutAtNextFrame(const GivenTrack& track)
{
    std::ostringstream wrong;
    for (size_t n = 0; n < track.chunksOutAfter.size(); ++n) {
        if (track.chunksOutAfter[n] != n) {
            wrong << "after frame " << n << ": " << track.chunksOutAfter[n] << " chunks; ";
        }
    }
    EXPECT_EQ(wrong.str(), "");
}

inline std::vector<double> ProbedSeconds(const fs::path& file, const fs::path& scratch)
{
    using namespace external_tools;
    std::istringstream lines(
        RunCommand("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 " + Quoted(file), scratch).out);
    std::vector<double> seconds;
    for (std::string line; std::getline(lines, line);) {
        // A packet's side data follows its time.
        const std::string time = line.substr(0, line.find(','));
        if (!time.empty()) {
            seconds.push_back(time == "N/A" ? std::numeric_limits<double>::quiet_NaN() : std::stod(time));
        }
    }
    return seconds;
}

inline std::vector<double> QtdemuxSeconds(const fs::path& file, const fs::path& scratch)
{
    std::vector<double> seconds;
    for (const int64_t nanoseconds : external_tools::QtdemuxPresentationTimes(file, scratch)) {
        seconds.push_back(static_cast<double>(nanoseconds) / 1e9);
    }
    return seconds;
}

// What our demuxer reads of the file's bytes, pushed as they are.
inline std::vector<double> DemuxedSeconds(const fs::path& file)
{
    const codec_fixture::Bytes bytes = codec_fixture::ReadFile(file.string());
    std::vector<double> seconds;
    try {
        const auto demuxer = cmaf::muxer::Demuxer::Builder()->Build();
        const auto track = demuxer->NewTrackBuilder()->SetBufferSize(bytes.size()).Build();
        demuxer->AddTrack(track);
        EXPECT_EQ(track->PushData(bytes.data(), bytes.size()), bytes.size());
        track->EndOfInput();
        for (const auto frame = cmaf::muxer::Frame::GetInstance(); track->ReadFrame(frame);) {
            seconds.push_back(Seconds(frame->GetPts(), frame->GetTimescale()));
        }
        demuxer->Close();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "our demuxer: " << error.what();
    }
    return seconds;
}

inline int64_t TrackTimescale(const std::vector<Record>& records)
{
    const std::vector<Record> tracks = external_tools::OfKind(records, "track");
    return tracks.size() == 1 ? tracks.front().Number("timescale") : 0;
}

// Each 'trun' sample's decode time plus its composition offset.
inline std::vector<double> SampleSeconds(const std::vector<Record>& records)
{
    const auto timescale = static_cast<double>(TrackTimescale(records));
    std::vector<double> seconds;
    for (const Record& sample : external_tools::OfKind(records, "sample")) {
        seconds.push_back(static_cast<double>(sample.Number("pts")) / timescale);
    }
    return seconds;
}

// The times read as a multiset against those given: each within a tick of
// the source's time base.
inline void ExpectTimesGiven(std::vector<double> shown, const GivenTrack& track)
{
    ASSERT_EQ(shown.size(), track.pts.size()) << "frames read back of those taken";
    std::vector<double> given;
    for (const int64_t pts : track.pts) {
        given.push_back(Seconds(pts, track.timeBase));
    }
    std::sort(shown.begin(), shown.end());
    std::sort(given.begin(), given.end());
    const double tolerance = TickSeconds(track.timeBase) + 1e-6;
    size_t off = 0;
    double furthest = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        const double error = shown[i] - given[i];
        if (!(std::abs(error) <= tolerance)) {
            ++off;
            furthest = std::abs(error) > std::abs(furthest) || std::isnan(error) ? error : furthest;
        }
    }
    EXPECT_EQ(off, 0u) << off << " of " << shown.size() << " frames shown more than a tick from the time given, "
                       << "the furthest by " << furthest * 1000 << " ms";
}

// Where the second track starts after the first.
inline void ExpectOffsetBetweenTracksAsGiven(const std::vector<std::vector<double>>& shown,
                                             const std::vector<GivenTrack>& tracks)
{
    ASSERT_EQ(shown.size(), 2u);
    if (shown[0].empty() || shown[1].empty()) {
        ADD_FAILURE() << "a track read back empty";
        return;
    }
    const auto start = [](const GivenTrack& track) {
        return Seconds(*std::min_element(track.pts.begin(), track.pts.end()), track.timeBase);
    };
    const double given = start(tracks[1]) - start(tracks[0]);
    const double read =
        *std::min_element(shown[1].begin(), shown[1].end()) - *std::min_element(shown[0].begin(), shown[0].end());
    const double tolerance = std::max(TickSeconds(tracks[0].timeBase), TickSeconds(tracks[1].timeBase)) + 1e-6;
    EXPECT_NEAR(read, given, tolerance) << "seconds from the first track's start to the second's";
}

// The most frames of the track that are decoded on one side of a frame and
// presented on the other: after it and before it when `later`, before it
// and after it otherwise.
inline size_t MostReorderedAround(const std::vector<int64_t>& pts, bool later)
{
    size_t most = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const auto begin = later ? pts.begin() + static_cast<std::ptrdiff_t>(i) + 1 : pts.begin();
        const auto end = later ? pts.end() : pts.begin() + static_cast<std::ptrdiff_t>(i);
        most = std::max<size_t>(
            most, std::count_if(begin, end, [&](int64_t other) { return later ? other < pts[i] : other > pts[i]; }));
    }
    return most;
}

inline std::vector<int64_t> Sorted(std::vector<int64_t> ticks)
{
    std::sort(ticks.begin(), ticks.end());
    return ticks;
}

// How long each frame may wait from its decode time to its presentation,
// in decode order and ticks. Each frame is decoded when the frame `delay`
// places earlier in presentation order is shown (`delay`: the most frames
// decoded before one and presented after it, or what the sequence parameter
// set states where that is more), and presented after at most the frames
// decoded after it and presented before it, and `delay` more: the span of
// the presentation times that many places back (before the first, steps
// `longest` long).
inline std::vector<int64_t> ReorderWindows(const GivenTrack& track, int64_t longest)
{
    const size_t places =
        MostReorderedAround(track.pts, true) + std::max(MostReorderedAround(track.pts, false), track.statedDelay);
    const std::vector<int64_t> presented = Sorted(track.pts);
    std::vector<int64_t> windows;
    for (const int64_t pts : track.pts) {
        const auto place =
            static_cast<size_t>(std::lower_bound(presented.begin(), presented.end(), pts) - presented.begin());
        windows.push_back(place >= places ? pts - presented[place - places]
                                          : pts - presented.front() + static_cast<int64_t>(places - place) * longest);
    }
    return windows;
}

// The longest step between the times in presentation order.
inline int64_t LongestStep(const std::vector<int64_t>& pts)
{
    const std::vector<int64_t> presented = Sorted(pts);
    int64_t longest = 0;
    for (size_t i = 1; i < presented.size(); ++i) {
        longest = std::max(longest, presented[i] - presented[i - 1]);
    }
    return longest;
}

// The windows of the frames before a clock that jumped forward at `jump`,
// and of those from it on, each side on its own with the longest step of
// either (a side may hold one frame).
inline std::vector<int64_t> ReorderWindows(const GivenTrack& track, std::optional<size_t> jump)
{
    if (!jump || *jump >= track.pts.size()) {
        return ReorderWindows(track, LongestStep(track.pts));
    }
    const auto split = track.pts.begin() + static_cast<std::ptrdiff_t>(*jump);
    GivenTrack before = track;
    before.pts.assign(track.pts.begin(), split);
    GivenTrack after = track;
    after.pts.assign(split, track.pts.end());
    const int64_t longest = std::max(LongestStep(before.pts), LongestStep(after.pts));
    std::vector<int64_t> windows = ReorderWindows(before, longest);
    const std::vector<int64_t> windowsAfter = ReorderWindows(after, longest);
    windows.insert(windows.end(), windowsAfter.begin(), windowsAfter.end());
    return windows;
}

// No sample decoded after its presentation (no offset below 0), and no
// offset past its frame's window, give or take a tick of the source's time
// base and one of the track's.
inline void ExpectOffsetsWithinReorderWindow(const std::vector<Record>& records, const GivenTrack& track,
                                             std::optional<size_t> clockJumpsAt)
{
    const std::vector<Record> samples = external_tools::OfKind(records, "sample");
    if (samples.size() != track.pts.size()) {
        return; // no sample is known for its frame, and the times tell
    }
    const std::vector<int64_t> windows = ReorderWindows(track, clockJumpsAt);
    const auto timescale = static_cast<double>(TrackTimescale(records));
    size_t late = 0;
    size_t early = 0;
    double furthest = 0;
    double lowest = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double offset = static_cast<double>(samples[i].Number("cto")) / timescale;
        const double past = offset - Seconds(windows[i], track.timeBase);
        if (past > TickSeconds(track.timeBase) + 1 / timescale + 1e-9) {
            ++late;
            furthest = std::max(furthest, past);
        } else if (offset < 0) {
            ++early;
            lowest = std::min(lowest, offset);
        }
    }
    EXPECT_EQ(late, 0u) << late << " of " << samples.size()
                        << " composition offsets past their frame's reordering window, the furthest by "
                        << furthest * 1000 << " ms";
    EXPECT_EQ(early, 0u) << early << " of " << samples.size()
                         << " samples decoded after their presentation, the offset lowest at " << lowest * 1000
                         << " ms";
}

// Each reference of the track file's 'sidx' against the frames of its chunk:
// type 1 at a key frame that no frame of its chunk presents before, 3 with
// the delta to the earliest frame presented when some do (these streams
// have no RADL pictures, which would make it 2), 0 at no key frame.
inline void ExpectAccessPoints(const std::vector<Record>& records, const GivenTrack& track)
{
    using external_tools::OfKind;
    if (OfKind(records, "sample").size() != track.pts.size()) {
        return; // no chunk is known for its frames, and the times tell
    }
    const std::vector<Record> references = OfKind(records, "ref");
    const std::vector<Record> chunks = OfKind(records, "moof");
    const std::vector<Record> indexes = OfKind(records, "sidx");
    ASSERT_EQ(indexes.size(), 1u);
    ASSERT_EQ(references.size(), chunks.size());
    const Timescale indexTimescale(1, static_cast<uint32_t>(indexes.front().Number("timescale")));
    std::ostringstream wrong;
    size_t first = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
        const auto end = track.pts.begin() + static_cast<std::ptrdiff_t>(first + chunks[k].Number("samples"));
        const int64_t earliest = *std::min_element(track.pts.begin() + static_cast<std::ptrdiff_t>(first), end);
        const int64_t lead = track.pts[first] - earliest;
        const int64_t type = !track.key[first] ? 0 : lead > 0 ? 3 : 1;
        const int64_t delta = indexTimescale.Rescale(track.timeBase, lead);
        const int64_t shownType = references[k].Number("sap_type");
        const int64_t shownDelta = references[k].Number("sap_delta");
        if (shownType != type || (type != 0 && std::abs(shownDelta - delta) > 1)) {
            wrong << "reference " << k << ": SAP type " << shownType << " delta " << shownDelta << ", expected " << type
                  << " delta " << delta << "; ";
        }
        first = static_cast<size_t>(end - track.pts.begin());
    }
    EXPECT_EQ(wrong.str(), "");
}

// The sample before the jump lasts across it: no decode step is as long as
// the one into the sample at `jump`.
inline void ExpectDecodeStepAt(const std::vector<Record>& records, size_t jump)
{
    const std::vector<Record> samples = external_tools::OfKind(records, "sample");
    ASSERT_LT(jump, samples.size());
    ASSERT_GT(jump, 0u);
    const auto stepInto = [&samples](size_t i) { return samples[i].Number("dts") - samples[i - 1].Number("dts"); };
    std::ostringstream wrong;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (i != jump && stepInto(i) >= stepInto(jump)) {
            wrong << "decode step into sample " << i << ": " << stepInto(i) << " ticks; ";
        }
    }
    EXPECT_EQ(wrong.str(), "") << "the step into sample " << jump << ": " << stepInto(jump) << " ticks";
}

// Each reference of the track file's 'sidx' lasts as long as the samples
// of its chunk, as their 'trun' gives them.
inline void ExpectReferencesLastAsTheirSamples(const std::vector<Record>& records)
{
    using external_tools::OfKind;
    const std::vector<Record> references = OfKind(records, "ref");
    const std::vector<Record> chunks = OfKind(records, "moof");
    const std::vector<Record> samples = OfKind(records, "sample");
    ASSERT_EQ(references.size(), chunks.size());
    std::ostringstream wrong;
    size_t first = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
        const size_t end = std::min(samples.size(), first + static_cast<size_t>(chunks[k].Number("samples")));
        int64_t lasting = 0;
        for (size_t i = first; i < end; ++i) {
            lasting += samples[i].Number("duration");
        }
        if (references[k].Number("duration") != lasting) {
            wrong << "reference " << k << ": " << references[k]["duration"] << " ticks, its samples " << lasting
                  << "; ";
        }
        first = end;
    }
    EXPECT_EQ(wrong.str(), "");
}

inline void ExpectSamplesPerChunk(const std::vector<Record>& records, size_t samples)
{
    std::ostringstream wrong;
    for (const Record& chunk : external_tools::OfKind(records, "moof")) {
        if (chunk.Number("samples") != static_cast<int64_t>(samples)) {
            wrong << "chunk " << chunk["index"] << ": " << chunk["samples"] << " samples; ";
        }
    }
    EXPECT_EQ(wrong.str(), "");
}

// Reads every output of every track with the readers and checks what they
// show; scratch is a folder of the test's own.
class TimelineReading {
public:
    TimelineReading(std::vector<Reader> readers, fs::path scratch)
        : readers_(std::move(readers)), scratch_(std::move(scratch))
    {}

    void ExpectEveryOutputAsGiven(const Muxed& muxed, const Expected& expected) const
    {
        ExpectRefusals(muxed, expected);
        for (const auto& [output, outputName] : kOutputs) {
            for (const Reader reader : readers_) {
                SCOPED_TRACE(std::string(kReaderNames.at(reader)) + " reading the " + outputName);
                std::vector<std::vector<double>> shown;
                for (size_t index = 0; index < muxed.tracks.size(); ++index) {
                    SCOPED_TRACE("track " + std::to_string(index));
                    shown.push_back(Read(reader, output, muxed.tracks[index], expected));
                    ExpectTimesGiven(shown.back(), muxed.tracks[index]);
                }
                if (shown.size() == 2) {
                    ExpectOffsetBetweenTracksAsGiven(shown, muxed.tracks);
                }
            }
        }
        if (expected.chunkOutAtNextFrame) {
            for (const GivenTrack& track : muxed.tracks) {
                ExpectChunkOutAtNextFrame(track);
            }
        }
    }

private:
    // What the reader shows of the output; mp4box.js also checks the
    // offsets, the samples of each chunk, and the access points and
    // durations of the track file's references.
    std::vector<double> Read(Reader reader, Output output, const GivenTrack& track, const Expected& expected) const
    {
        const fs::path& file = track.outputs.at(output);
        switch (reader) {
        case Reader::ffprobe:
            return ProbedSeconds(file, scratch_);
        case Reader::qtdemux:
            return QtdemuxSeconds(file, scratch_);
        case Reader::ours:
            return DemuxedSeconds(file);
        case Reader::mp4box:
            break;
        }
        const std::vector<Record> records = external_tools::Mp4Check({file}, scratch_);
        EXPECT_EQ(external_tools::OfKind(records, "error").size(), 0u);
        ExpectOffsetsWithinReorderWindow(records, track, expected.clockJumpsAt);
        if (expected.clockJumpsAt) {
            ExpectDecodeStepAt(records, *expected.clockJumpsAt);
        }
        if (expected.samplesPerChunk != 0) {
            ExpectSamplesPerChunk(records, expected.samplesPerChunk);
        }
        if (output == Output::trackFile) {
            ExpectAccessPoints(records, track);
            ExpectReferencesLastAsTheirSamples(records);
        }
        return SampleSeconds(records);
    }

    std::vector<Reader> readers_;
    fs::path scratch_;
};

// A folder of the process's own.
inline fs::path ScratchFolder(const std::string& suite)
{
    return fs::temp_directory_path() / ("boxloom_" + suite + "_" + std::to_string(::getpid()));
}

} // namespace timeline_check
