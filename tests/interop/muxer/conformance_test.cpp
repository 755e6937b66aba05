// Checks our output the way strict readers do: the codec fixtures are muxed
// through the public interface, repeated so that key frames fall inside
// chunks and fragment cuts fall between key frames, and the track file and
// the joined segment directory are read back by mp4box.js (through
// tests/interop/mp4check.js) and ffprobe, also when the host flags no key
// frame at all. Timing is checked over long runs: a 10-minute stream on a
// microsecond clock and a stream starting at 8 hours.

#include "../../support/codecfixture.h"
#include "../../support/externaltools.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <numeric>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using namespace external_tools;
using codec_fixture::Bytes;

// A frame as the host gives it: which of the stream's access units, its
// times in the host's timescale and whether it is a key frame.
struct HostFrame {
    size_t unit = 0;
    int64_t pts = 0;
    uint32_t duration = 0;
    bool key = false;
};

struct HostStream {
    Kind kind = Kind::H264;
    const char* elementaryStream = "";
    std::vector<Bytes> units;
    Timescale timescale{1, 1};
    uint32_t mediaTimescale = 0;
    std::vector<HostFrame> frames;
    // Whether the host passes its frames' key flags on (SetKeyFrame).
    bool flagsKeys = true;
};

struct Cuts {
    double chunk = 0.5;
    double fragment = 2.0;
    double segment = 10.0;
};

struct Fixture {
    const char* stem;
    const char* elementaryStream;
    Kind kind;
    uint32_t timescale;
    int cycles;
    bool flagsKeys = true;
};

// Four seconds of video (a key frame every second) and four of audio.
const Fixture kFixtures[] = {
    {"codec_h264", "codec_h264.h264", Kind::H264, 15360, 4},
    {"codec_hevc", "codec_hevc.hevc", Kind::HEVC, 15360, 4},
    {"codec_aac", "codec_aac.aac", Kind::AAC, 44100, 8},
};

// The video fixtures, from a host that never calls SetKeyFrame: their IDR
// pictures must become the sync samples all the same.
const Fixture kUnflaggedFixtures[] = {
    {"codec_h264", "codec_h264.h264", Kind::H264, 15360, 4, false},
    {"codec_hevc", "codec_hevc.hevc", Kind::HEVC, 15360, 4, false},
};

void PrintTo(const Fixture& fixture, std::ostream* out)
{
    *out << fixture.stem << (fixture.flagsKeys ? "" : " without key flags");
}

std::string FixtureName(const ::testing::TestParamInfo<Fixture>& info)
{
    return info.param.stem;
}

// The fixture's access units timed by its packet list, played `cycles`
// times in a row.
HostStream CycledFixture(const Fixture& fixture)
{
    HostStream stream{fixture.kind, fixture.elementaryStream, FixtureFrames(fixture.elementaryStream, fixture.kind),
                      Timescale(1, fixture.timescale), fixture.timescale, {}};
    stream.flagsKeys = fixture.flagsKeys;
    const auto packets = codec_fixture::ReadRecords(std::string(fixture.stem) + ".packets.txt");
    EXPECT_EQ(stream.units.size(), packets.size());
    int64_t span = 0;
    for (const auto& packet : packets) {
        span += std::stoll(packet.at("duration"));
    }
    for (int cycle = 0; cycle < fixture.cycles; ++cycle) {
        for (size_t i = 0; i < packets.size(); ++i) {
            stream.frames.push_back({i, std::stoll(packets[i].at("pts")) + cycle * span,
                                     static_cast<uint32_t>(std::stoul(packets[i].at("duration"))),
                                     packets[i].at("flags").starts_with('K')});
        }
    }
    return stream;
}

// What muxing left: the track file, and the segment directory's header
// followed by its chunks in segment, fragment and chunk order.
struct Output {
    fs::path trackFile;
    std::vector<fs::path> segmentFiles;
};

Output Mux(const HostStream& stream, const Cuts& cuts, const fs::path& scratch)
{
    const auto muxer = Muxer::Builder()
                           ->SetTrackFileDirectory(scratch / "tracks")
                           .SetSegmentDirectory(scratch / "segments")
                           .SetChunkDuration(cuts.chunk)
                           .SetFragmentDuration(cuts.fragment)
                           .SetSegmentDuration(cuts.segment)
                           .Build();
    const auto track = BuildTrack(*muxer, stream.kind, stream.timescale, Timescale(1, stream.mediaTimescale));
    muxer->AddTrack(track);
    for (const HostFrame& host : stream.frames) {
        const Bytes& unit = stream.units[host.unit];
        const auto frame = Frame::GetInstance();
        frame->SetData(unit.data(), static_cast<uint32_t>(unit.size()));
        frame->SetTimescale(stream.timescale);
        frame->SetPts(host.pts);
        frame->SetDuration(host.duration);
        frame->SetKeyFrame(stream.flagsKeys && host.key);
        track->AddFrame(frame);
    }
    muxer->Close();
    Output output;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch / "tracks")) {
        if (entry.is_regular_file()) {
            EXPECT_TRUE(output.trackFile.empty()) << "a second file " << entry.path();
            output.trackFile = entry.path();
        }
    }
    output.segmentFiles = SegmentFilesInOrder(scratch / "segments");
    return output;
}

// A 'moof' the checker read, with the samples of its run.
struct Chunk {
    Record moof;
    std::vector<Record> samples;
};

std::vector<Chunk> Chunks(const std::vector<Record>& records)
{
    std::vector<Chunk> chunks;
    for (const Record& record : records) {
        if (record.kind == "moof") {
            chunks.push_back({record, {}});
        } else if (record.kind == "sample" && !chunks.empty()) {
            chunks.back().samples.push_back(record);
        }
    }
    return chunks;
}

std::vector<int64_t> Column(const std::vector<Record>& records, const std::string& key)
{
    std::vector<int64_t> values;
    for (const Record& record : records) {
        values.push_back(record.Number(key));
    }
    return values;
}

Record Only(const std::vector<Record>& records, const std::string& kind)
{
    const std::vector<Record> found = OfKind(records, kind);
    EXPECT_EQ(found.size(), 1u) << kind;
    return found.empty() ? Record() : found.front();
}

std::string Findings(const std::vector<Record>& records)
{
    std::string text;
    for (const Record& record : records) {
        if (record.kind == "error" || record.kind == "warning") {
            text += record.kind + ": " + record["text"] + "\n";
        }
    }
    return text;
}

void ExpectFields(const Record& record, const std::map<std::string, std::string>& expected)
{
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(record[key], value) << record.kind << " " << key;
    }
}

std::vector<Record> ProbePackets(const fs::path& file, const fs::path& scratch)
{
    return ParseCompact(RunCommand("ffprobe -v error -show_entries packet=pts,dts,duration,flags -of compact " +
                                       Quoted(file),
                                   scratch)
                            .out);
}

std::vector<Record> ProbeStream(const fs::path& file, const fs::path& scratch)
{
    return ParseCompact(RunCommand("ffprobe -v error -show_entries "
                                   "stream=profile,level,width,height,pix_fmt,sample_rate,channels -of compact " +
                                       Quoted(file),
                                   scratch)
                            .out);
}

// Skips the test when a reader is missing, else gives it a scratch folder.
// Each test runs in a process of its own, so the process id keeps parallel
// runs apart.
template <class Base>
class WithReaders : public Base {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL(HaveFfmpeg() && HaveMp4Check(), "ffmpeg, ffprobe, node or the mp4box package");
        scratch_ = fs::temp_directory_path() / ("boxloom_conformance_" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }

    void TearDown() override { fs::remove_all(scratch_); }

    fs::path scratch_;
};

// Chunks of 0.7 s, so the key frame of every second lands inside a chunk;
// fragments of 1.4 s and segments of 2.8 s, so each cut falls due between key
// frames.
class Conformance : public WithReaders<::testing::TestWithParam<Fixture>> {
protected:
    void SetUp() override
    {
        WithReaders::SetUp();
        if (IsSkipped()) {
            return;
        }
        stream_ = CycledFixture(GetParam());
        output_ = Mux(stream_, {0.7, 1.4, 2.8}, scratch_);
        trackFile_ = Mp4Check({output_.trackFile}, scratch_);
        segments_ = Mp4Check(output_.segmentFiles, scratch_);
    }

    std::vector<int64_t> SourceKeys() const
    {
        std::vector<int64_t> keys;
        for (const HostFrame& frame : stream_.frames) {
            keys.push_back(frame.key ? 1 : 0);
        }
        return keys;
    }

    HostStream stream_;
    Output output_;
    std::vector<Record> trackFile_;
    std::vector<Record> segments_;
};

TEST_P(Conformance, TheStrictReaderFindsNothingInTheTrackFileOrTheJoinedSegments)
{
    EXPECT_EQ(Findings(trackFile_), "");
    EXPECT_EQ(Findings(segments_), "");
    EXPECT_EQ(OfKind(trackFile_, "sample").size(), stream_.frames.size());
    EXPECT_EQ(OfKind(segments_, "sample").size(), stream_.frames.size());
}

TEST_P(Conformance, EverySampleIsSyncExactlyWhenItsSourceFrameIsKey)
{
    EXPECT_EQ(Column(OfKind(trackFile_, "sample"), "sync"), SourceKeys());
    EXPECT_EQ(Column(OfKind(segments_, "sample"), "sync"), SourceKeys());
    std::vector<int64_t> probed;
    for (const Record& packet : ProbePackets(output_.trackFile, scratch_)) {
        probed.push_back(packet["flags"].starts_with('K') ? 1 : 0);
    }
    EXPECT_EQ(probed, SourceKeys());
}

// A fragment starts at a chunk whose 'styp' lists 'cmff', a segment at one
// listing 'cmfs'.
TEST_P(Conformance, EveryFragmentAndSegmentStartsWithASyncSample)
{
    size_t fragments = 0;
    for (const Chunk& chunk : Chunks(segments_)) {
        const std::string brands = chunk.moof["styp"];
        if (brands.find("cmff") == std::string::npos && brands.find("cmfs") == std::string::npos) {
            continue;
        }
        ++fragments;
        ASSERT_FALSE(chunk.samples.empty());
        EXPECT_EQ(chunk.samples.front().Number("sync"), 1)
            << "fragment of chunk " << chunk.moof["sequence"] << " (" << brands << ")";
    }
    EXPECT_GT(fragments, 1u);
}

TEST_P(Conformance, TheSegmentIndexDescribesEveryChunk)
{
    const Record sidx = Only(trackFile_, "sidx");
    const std::vector<Record> references = OfKind(trackFile_, "ref");
    const std::vector<Chunk> chunks = Chunks(trackFile_);
    ASSERT_EQ(references.size(), chunks.size());
    ASSERT_FALSE(chunks.empty());

    int64_t earliest = stream_.frames.front().pts;
    for (const HostFrame& frame : stream_.frames) {
        earliest = std::min(earliest, frame.pts);
    }
    EXPECT_EQ(sidx.Number("earliest_presentation_time"), earliest);
    EXPECT_EQ(sidx.Number("timescale"), stream_.mediaTimescale);
    EXPECT_EQ(chunks.front().moof.Number("start"),
              sidx.Number("start") + sidx.Number("size") + sidx.Number("first_offset"));

    const int64_t fileSize = Only(trackFile_, "file").Number("size");
    for (size_t i = 0; i < chunks.size(); ++i) {
        const Record& reference = references[i];
        const std::vector<Record>& samples = chunks[i].samples;
        SCOPED_TRACE("chunk " + std::to_string(i));
        const int64_t end = i + 1 < chunks.size() ? chunks[i + 1].moof.Number("start") : fileSize;
        EXPECT_EQ(reference.Number("size"), end - chunks[i].moof.Number("start"));
        const std::vector<int64_t> durations = Column(samples, "duration");
        EXPECT_EQ(reference.Number("duration"), std::accumulate(durations.begin(), durations.end(), int64_t{0}));

        const bool startsWithSap = samples.front().Number("sync") == 1;
        EXPECT_EQ(reference.Number("starts_with_sap"), startsWithSap ? 1 : 0);
        if (startsWithSap) {
            EXPECT_GE(reference.Number("sap_type"), 1);
            EXPECT_LE(reference.Number("sap_type"), 3);
            EXPECT_EQ(reference.Number("sap_delta"), 0);
            continue;
        }
        // Without a SAP at its start a reference either says it knows of
        // none, or names the first one by its time from the chunk's start.
        if (reference.Number("sap_type") == 0) {
            EXPECT_EQ(reference.Number("sap_delta"), 0);
            continue;
        }
        const std::vector<int64_t> pts = Column(samples, "pts");
        const auto sync = std::find_if(samples.begin(), samples.end(),
                                       [](const Record& sample) { return sample.Number("sync") == 1; });
        ASSERT_NE(sync, samples.end()) << "a SAP type without a SAP";
        EXPECT_EQ(reference.Number("sap_delta"), sync->Number("pts") - *std::min_element(pts.begin(), pts.end()));
    }
}

// ffprobe reads the elementary stream's own parameter sets (or ADTS
// headers); the sample entry and 'tkhd' must say the same.
TEST_P(Conformance, TheSampleEntryAgreesWithTheStreamsParameterSets)
{
    const Record stream =
        Only(ProbeStream(codec_fixture::kDataDirectory / GetParam().elementaryStream, scratch_), "stream");
    const Record track = Only(trackFile_, "track");
    EXPECT_EQ(track["data_reference_index"], "1");
    EXPECT_EQ(track["entries"], "1");
    const Record dataEntry = Only(trackFile_, "dref");
    EXPECT_EQ(dataEntry["type"], "url ");
    EXPECT_EQ(dataEntry["flags"], "1");
    EXPECT_EQ(dataEntry["location"], "0");
    const std::string brands = Only(trackFile_, "ftyp")["compatible"];

    if (GetParam().kind == Kind::AAC) {
        EXPECT_EQ(track["entry"], "mp4a");
        EXPECT_EQ(track["samplerate"], stream["sample_rate"]);
        EXPECT_EQ(track["channelcount"], stream["channels"]);
        EXPECT_EQ(track["timescale"], stream["sample_rate"]);
        return;
    }
    for (const char* size : {"width", "height"}) {
        EXPECT_EQ(track[size], stream[size]) << size;
        EXPECT_EQ(track[std::string("tkhd_") + size], stream[size]) << size;
    }
    // 8-bit 4:2:0, the only format of the fixtures.
    ASSERT_EQ(stream["pix_fmt"], "yuv420p");
    if (GetParam().kind == Kind::H264) {
        const Record avcC = Only(trackFile_, "avcC");
        ASSERT_EQ(stream["profile"], "High");
        ExpectFields(avcC, {{"profile", "100"}, {"level", stream["level"]}, {"chroma_format", "1"},
                            {"bit_depth_luma", "8"}, {"bit_depth_chroma", "8"}, {"sps_ext", "0"}});
        return;
    }
    const Record hvcC = Only(trackFile_, "hvcC");
    ASSERT_EQ(stream["profile"], "Main");
    ExpectFields(hvcC, {{"profile", "1"}, {"level", stream["level"]}, {"chroma_format", "1"},
                        {"bit_depth_luma", "8"}, {"bit_depth_chroma", "8"}, {"arrays", "32:1,33:1,34:1"}});
    EXPECT_EQ(brands.find("avc3"), std::string::npos) << brands;
    EXPECT_EQ(brands.find("avc1"), std::string::npos) << brands;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Conformance, ::testing::ValuesIn(kFixtures), FixtureName);
INSTANTIATE_TEST_SUITE_P(WithoutKeyFlags, Conformance, ::testing::ValuesIn(kUnflaggedFixtures), FixtureName);

using ConformanceTiming = WithReaders<::testing::Test>;

// 30000/1001 frames per second given in microseconds: every frame's time is
// a fraction of a tick of the 1/30000 media clock off the exact one, and
// 18000 frames must not add those up. The stream states two frames of
// reordering, so each frame decodes at the time of the frame two before it.
TEST_F(ConformanceTiming, TenMinutesOnAMicrosecondClockEndExactToOneTick)
{
    constexpr int64_t kFrames = 18000;
    constexpr uint32_t kTicksPerFrame = 1001;
    const Fixture fixture{"codec_h264", "codec_h264.h264", Kind::H264, 15360, 1};
    HostStream stream = CycledFixture(fixture);
    const std::vector<HostFrame> cycle = stream.frames;
    stream.timescale = Timescale(1, 1000000);
    stream.mediaTimescale = 30000;
    stream.frames.clear();
    const auto microseconds = [](int64_t frame) { return frame * 1001 * 1000000 / 30000; };
    for (int64_t i = 0; i < kFrames; ++i) {
        const HostFrame& source = cycle[static_cast<size_t>(i) % cycle.size()];
        stream.frames.push_back({source.unit, microseconds(i),
                                 static_cast<uint32_t>(microseconds(i + 1) - microseconds(i)), source.key});
    }
    const Output output = Mux(stream, {}, scratch_);

    const std::vector<Record> samples = OfKind(Mp4Check({output.trackFile}, scratch_), "sample");
    ASSERT_EQ(samples.size(), static_cast<size_t>(kFrames));
    const int64_t lastPts = (kFrames - 1) * kTicksPerFrame;
    const int64_t lastDts = (kFrames - 3) * kTicksPerFrame;
    EXPECT_NEAR(samples.back().Number("pts"), lastPts, 1);
    EXPECT_NEAR(samples.back().Number("dts"), lastDts, 1);

    const std::vector<Record> packets = ProbePackets(output.trackFile, scratch_);
    ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
    EXPECT_NEAR(packets.back().Number("pts"), lastPts, 1);
    EXPECT_NEAR(packets.back().Number("dts"), lastDts, 1);
}

// A live clock 8 hours in, at 90 kHz, with the fixture's B-frame order:
// presentation times past 2^31 ticks.
using ConformanceLateStart = WithReaders<::testing::TestWithParam<Fixture>>;

TEST_P(ConformanceLateStart, TimesStartWhereTheHostsClockDoes)
{
    constexpr int64_t kStart = int64_t{8} * 3600 * 90000;
    HostStream stream = CycledFixture(GetParam());
    const uint32_t fixtureTimescale = GetParam().timescale;
    stream.timescale = Timescale(1, 90000);
    stream.mediaTimescale = 90000;
    std::vector<int64_t> expected;
    for (HostFrame& frame : stream.frames) {
        frame.pts = kStart + frame.pts * 90000 / fixtureTimescale;
        frame.duration = static_cast<uint32_t>(frame.duration * 90000 / fixtureTimescale);
        expected.push_back(frame.pts);
    }
    const int64_t firstPts = *std::min_element(expected.begin(), expected.end());
    const Output output = Mux(stream, {0.5, 1.0, 2.0}, scratch_);

    const std::vector<Record> records = Mp4Check({output.trackFile}, scratch_);
    EXPECT_EQ(Findings(records), "");
    const std::vector<Chunk> chunks = Chunks(records);
    ASSERT_FALSE(chunks.empty());
    // Decoding starts before the first presentation by the reordering of
    // the first frames, within a second, so that no offset is negative.
    EXPECT_LE(chunks.front().moof.Number("tfdt"), firstPts);
    EXPECT_GT(chunks.front().moof.Number("tfdt"), firstPts - 90000);
    for (const Record& sample : OfKind(records, "sample")) {
        EXPECT_LE(sample.Number("dts"), sample.Number("pts"));
    }
    EXPECT_EQ(Only(records, "sidx").Number("earliest_presentation_time"), firstPts);
    EXPECT_EQ(Column(OfKind(records, "sample"), "pts"), expected);
    for (const Chunk& chunk : chunks) {
        EXPECT_EQ(chunk.moof.Number("tfdt"), chunk.samples.front().Number("dts"));
    }

    // ffprobe shows the file's times as they are.
    const std::vector<Record> packets = ProbePackets(output.trackFile, scratch_);
    ASSERT_EQ(packets.size(), expected.size());
    EXPECT_EQ(Column(packets, "dts"), Column(OfKind(records, "sample"), "dts"));
    EXPECT_EQ(Column(packets, "pts"), expected);
}

const Fixture kVideoFixtures[] = {kFixtures[0], kFixtures[1]};

INSTANTIATE_TEST_SUITE_P(Fixtures, ConformanceLateStart, ::testing::ValuesIn(kVideoFixtures), FixtureName);

} // namespace
