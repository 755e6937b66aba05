// AV1 streams made by ffmpeg's encoders, muxed through the public interface
// with the tilemod plug-in and checked against ffmpeg's own MP4 of the same
// stream: by ffprobe and ffmpeg, by reading the 'av1C' of both files, and by
// demuxing our outputs and ffmpeg's fragmented MP4 back into temporal units.

#include "../../support/externaltools.h"
#include "../../unit/av1/av1fixture.h"
#include "av1handler.h"
#include "av1sampleentry.h"

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using cmaf::box::av1::AV1CodecConfigurationBox;
using cmaf::box::av1::AV1SampleEntry;
using namespace cmaf::muxer;
using namespace external_tools;
using namespace av1_testing;

// The timescale of ffmpeg's MP4s of 30 frames per second.
constexpr uint32_t kTimescale = 15360;

// One demuxed or source frame, compared field by field through the defaulted operator==, so a
// demuxed track matches the source only if every frame's bytes, presentation time (in ticks of
// kTimescale) and key flag all agree, in the same order and count.
struct DemuxedFrame {
    Bytes bytes;
    int64_t pts = 0;
    bool key = false;

    bool operator==(const DemuxedFrame&) const = default;
};

// googletest calls this to print a DemuxedFrame in a failed comparison; it prints the byte count
// instead of the bytes, which keeps failures over whole streams readable.
void PrintTo(const DemuxedFrame& frame, std::ostream* out)
{
    *out << frame.bytes.size() << " bytes, pts " << frame.pts << (frame.key ? ", key" : "");
}

// The fixture's temporal units with the times and key flags ffprobe listed
// for ffmpeg's MP4 of the same stream.
std::vector<DemuxedFrame> SourceFrames(const std::string& stem)
{
    // The fixture's temporal units and ffprobe's packet records are paired by index; a differing
    // count fails the EXPECT_EQ, and the loop then stops at the shorter list instead of indexing
    // past it. A frame is key when its record's flags field starts with 'K'.
    const std::vector<Bytes> units = TemporalUnits(stem + ".obu");
    const auto packets = codec_fixture::ReadRecords(stem + ".packets.txt");
    EXPECT_EQ(units.size(), packets.size());
    std::vector<DemuxedFrame> frames;
    for (size_t i = 0; i < units.size() && i < packets.size(); ++i) {
        frames.push_back({units[i], std::stoll(packets[i].at("pts")), packets[i].at("flags").starts_with('K')});
    }
    return frames;
}

// Opens the track and drains it into one reused Frame instance, checking that every frame is timed
// in 1/kTimescale. Each frame's bytes are copied out into a DemuxedFrame before the next ReadFrame
// call.
std::vector<DemuxedFrame> ReadAll(DemuxingTrack& track)
{
    EXPECT_TRUE(track.Open());
    std::vector<DemuxedFrame> frames;
    const std::shared_ptr<Frame> frame = Frame::GetInstance();
    while (track.ReadFrame(frame)) {
        const FrameBytes data = frame->GetData();
        EXPECT_EQ(frame->GetTimescale().denominator, kTimescale);
        frames.push_back({Bytes(data.data, data.data + data.size), frame->GetPts(), frame->IsKeyFrame()});
    }
    return frames;
}

// Demuxes a file named by its path; the tilemod plug-in is loaded before the demuxer is built, as
// in every other helper and test here.
std::vector<DemuxedFrame> DemuxFile(const fs::path& path)
{
    LoadTilemod();
    const auto demuxer = Demuxer::Builder()->Build();
    const auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(path).Build();
    demuxer->AddTrack(track);
    return ReadAll(*track);
}

// Demuxes the same kind of file from memory instead: the whole file goes in through one PushData,
// which must accept every byte, and EndOfInput is signalled before ReadAll drains the track.
std::vector<DemuxedFrame> DemuxPushed(const fs::path& path)
{
    LoadTilemod();
    const Bytes bytes = codec_fixture::ReadFile(path.string());
    const auto demuxer = Demuxer::Builder()->Build();
    const auto track = demuxer->NewTrackBuilder()->Build();
    demuxer->AddTrack(track);
    EXPECT_EQ(track->PushData(bytes.data(), bytes.size()), bytes.size());
    track->EndOfInput();
    return ReadAll(*track);
}

// One fixture stream: stem names its files in the data directory (.obu, .packets.txt, .mp4), and
// the flag decides whether our 'av1C' configuration OBUs must also equal ffmpeg's.
struct InteropCase {
    const char* stem;
    // SVT-AV1 hands ffmpeg a sequence header made before encoding, with other
    // tool flags than the one in the stream; ffmpeg puts that one in 'av1C'.
    bool ffmpegAv1CIsTheStreams;
};

class AV1Interop : public testing::TestWithParam<InteropCase> {
protected:
    // Every test of the suite starts from the same outputs: the tool check comes first, then the
    // plug-in is loaded and the stream muxed into a fresh scratch directory.
    void SetUp() override
    {
        REQUIRE_TOOL(HaveFfmpeg(), "ffmpeg or ffprobe");
        LoadTilemod();
        // The process id in the directory name keeps test processes that run at the same time from
        // sharing files.
        scratch_ = fs::temp_directory_path() / ("boxloom_av1_" + std::to_string(::getpid()));
        // Leftovers of an earlier run are removed first; otherwise TrackFile could find more than
        // one file and the joined file could pick up stale segments.
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
        Mux();
    }

    void TearDown() override { fs::remove_all(scratch_); }

    // Short chunks and fragments give the segment directory several files.
    void Mux()
    {
        // At 30 frames per second (512 ticks of 15360), a 0.2 s segment holds about 6 frames and a
        // 0.05 s chunk under 2, so even a short fixture spreads over more than the two files the
        // EXPECT_GT below demands.
        const auto muxer = Muxer::Builder()
                               ->SetTrackFileDirectory(scratch_ / "tracks")
                               .SetSegmentDirectory(scratch_ / "segments")
                               .SetChunkDuration(0.05)
                               .SetFragmentDuration(0.1)
                               .SetSegmentDuration(0.2)
                               .Build();
        // Frame and media timescales both equal 1/15360, so ffprobe's packet times go in unchanged
        // and ReadAll's denominator check holds on the way back.
        VideoCodecData codecData;
        codecData.frameTimescale = Timescale(1, kTimescale);
        codecData.mediaTimescale = Timescale(1, kTimescale);
        const auto track = muxer->NewTrackBuilder()->SetCodec(kAV1Codec).SetCodecData(&codecData).Build();
        muxer->AddTrack(track);
        // Everything the callback is handed is appended to callback.mp4; the file is closed only
        // after the muxer's Close, so it is complete before any test probes it.
        std::ofstream delivered(scratch_ / "callback.mp4", std::ios::binary);
        track->AddCallback([&delivered](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
            delivered.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        });
        const std::vector<DemuxedFrame> frames = SourceFrames(GetParam().stem);
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto frame = Frame::GetInstance();
            frame->SetData(frames[i].bytes.data(), static_cast<uint32_t>(frames[i].bytes.size()));
            frame->SetTimescale({1, kTimescale});
            frame->SetPts(frames[i].pts);
            // Each duration is the gap to the next frame's time, for example 1024 − 512 = 512
            // ticks; the last frame has no successor and gets 512 ticks, one frame at 30 per
            // second.
            frame->SetDuration(static_cast<uint32_t>(
                (i + 1 < frames.size() ? frames[i + 1].pts : frames[i].pts + 512) - frames[i].pts));
            frame->SetKeyFrame(frames[i].key);
            track->AddFrame(frame);
        }
        muxer->Close();
        delivered.close();
        // joined.mp4 is the segment files concatenated in the order SegmentFilesInOrder returns,
        // read only after Close, which is how the pushed demux and the strict reader see the
        // segmented output.
        std::ofstream joined(scratch_ / "joined.mp4", std::ios::binary);
        const std::vector<fs::path> files = SegmentFilesInOrder(scratch_ / "segments");
        EXPECT_GT(files.size(), 2u);
        for (const fs::path& path : files) {
            std::ifstream in(path, std::ios::binary);
            joined << in.rdbuf();
        }
    }

    // Walks the tracks directory recursively and expects exactly one regular file; with none it
    // returns an empty path, so later checks fail instead of crashing.
    fs::path TrackFile() const
    {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch_ / "tracks")) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? fs::path() : files.front();
    }

    // ffmpeg's own MP4 of the same stream, the reference for times, flags, decoded frames and
    // 'av1C'.
    fs::path Source() const { return codec_fixture::kDataDirectory / (std::string(GetParam().stem) + ".mp4"); }

    fs::path scratch_;
};

// ffprobe at warning level must print nothing on its error stream and must name the codec av1 with
// the tag av01 for each of the three outputs; the track file must carry the .cmfv extension.
TEST_P(AV1Interop, FfprobeReadsEveryOutputWithoutAWarning)
{
    EXPECT_EQ(TrackFile().extension(), ".cmfv");
    for (const fs::path& file : {TrackFile(), scratch_ / "joined.mp4", scratch_ / "callback.mp4"}) {
        const CommandResult probe = RunCommand("ffprobe -v warning -show_packets " + Quoted(file), scratch_);
        EXPECT_EQ(probe.errors, "") << file;
        const std::string codec =
            RunCommand("ffprobe -v error -show_entries stream=codec_name,codec_tag_string -of compact=p=0 " +
                           Quoted(file),
                       scratch_)
                .out;
        EXPECT_EQ(codec, "codec_name=av1|codec_tag_string=av01\n") << file;
    }
}

TEST_P(AV1Interop, TheTrackFileHoldsFfmpegsPacketsWithTheirBytesTimesAndFlags)
{
    // With "-c copy" the hashes are of stream-copied packets, not decoded pictures, so the chosen
    // columns compare packet bytes and timing with ffmpeg's file.
    EXPECT_EQ(Columns(FrameMd5(TrackFile(), "-c copy", scratch_), {2, 3, 4, 5}),
              Columns(FrameMd5(Source(), "-c copy", scratch_), {2, 3, 4, 5}));
    EXPECT_EQ(PacketTimesAndFlags(TrackFile(), scratch_), PacketTimesAndFlags(Source(), scratch_));
}

TEST_P(AV1Interop, EveryOutputDecodesToTheSourceFrames)
{
    // Without "-c copy" ffmpeg decodes, so columns 4 and 5 of each output must match the source's
    // decoded frames.
    const std::string source = Columns(FrameMd5(Source(), "", scratch_), {4, 5});
    for (const fs::path& file : {TrackFile(), scratch_ / "joined.mp4", scratch_ / "callback.mp4"}) {
        EXPECT_EQ(Columns(FrameMd5(file, "", scratch_), {4, 5}), source) << file;
    }
}

// ffmpeg writes no initial presentation delay; every other field must agree,
// and the sequence header OBU is the stream's first.
TEST_P(AV1Interop, Av1CHoldsWhatFfmpegWritesForTheStream)
{
    // Both files are parsed into movies; FirstEntry gives null when no AV1 entry was found, and
    // the ASSERTs stop the test before a null is dereferenced.
    const auto ours = codec_fixture::ReadMovie(codec_fixture::ReadFile(TrackFile().string()));
    const auto ffmpegs = codec_fixture::ReadMovie(codec_fixture::ReadFile(Source().string()));
    // The plug-in made both entries when the files were read.
    const auto* ourEntry = codec_fixture::FirstEntry<AV1SampleEntry>(ours);
    const auto* ffmpegEntry = codec_fixture::FirstEntry<AV1SampleEntry>(ffmpegs);
    ASSERT_NE(ourEntry, nullptr);
    ASSERT_NE(ffmpegEntry, nullptr);
    const AV1CodecConfigurationBox& config = ourEntry->GetAV1CodecConfigurationBox();
    const AV1CodecConfigurationBox& expected = ffmpegEntry->GetAV1CodecConfigurationBox();
    EXPECT_EQ(config.GetSeqProfile(), expected.GetSeqProfile());
    EXPECT_EQ(config.GetSeqLevelIdx0(), expected.GetSeqLevelIdx0());
    EXPECT_EQ(config.GetSeqTier0(), expected.GetSeqTier0());
    EXPECT_EQ(config.GetHighBitdepth(), expected.GetHighBitdepth());
    EXPECT_EQ(config.GetTwelveBit(), expected.GetTwelveBit());
    EXPECT_EQ(config.GetMonochrome(), expected.GetMonochrome());
    EXPECT_EQ(config.GetChromaSubsamplingX(), expected.GetChromaSubsamplingX());
    EXPECT_EQ(config.GetChromaSubsamplingY(), expected.GetChromaSubsamplingY());
    EXPECT_EQ(config.GetChromaSamplePosition(), expected.GetChromaSamplePosition());
    // The configuration OBUs come back as a pointer and a size; ours must equal the first sequence
    // header of the first temporal unit, and ffmpeg's are compared only for the fixtures whose
    // flag says it stored the stream's own header.
    const auto [obus, size] = config.GetConfigOBUs();
    const auto [expectedObus, expectedSize] = expected.GetConfigOBUs();
    EXPECT_EQ(Bytes(obus, obus + size), FirstSequenceHeader(TemporalUnits(std::string(GetParam().stem) + ".obu")[0]));
    if (GetParam().ffmpegAv1CIsTheStreams) {
        EXPECT_EQ(Bytes(obus, obus + size), Bytes(expectedObus, expectedObus + expectedSize));
    }
}

// The picture size comes from the sequence header: the host gave none.
TEST_P(AV1Interop, TheEntryAndTrackHeaderCarryThePictureSizeAndAValidDataReference)
{
    // ffprobe's compact output has the form "width=W|height=H" and a newline, so the expected line
    // is built from the entry's width and height; the track header's width is a float and must
    // equal the entry width.
    const auto movie = codec_fixture::ReadMovie(codec_fixture::ReadFile(TrackFile().string()));
    const auto stream = RunCommand("ffprobe -v error -show_entries stream=width,height -of compact=p=0 " +
                                       Quoted(Source()),
                                   scratch_)
                            .out;
    const auto* found = codec_fixture::FirstEntry<AV1SampleEntry>(movie);
    ASSERT_NE(found, nullptr);
    const AV1SampleEntry& entry = *found;
    EXPECT_EQ(stream, "width=" + std::to_string(entry.GetWidth()) + "|height=" + std::to_string(entry.GetHeight()) +
                          "\n");
    EXPECT_EQ(movie.GetTrackBox().GetTrackHeaderBox().GetWidth(), static_cast<float>(entry.GetWidth()));
    EXPECT_EQ(entry.GetDataReferenceIndex(), 1);
}

// mp4box.js is a strict reader: it must find nothing to report, one 'av01'
// entry with a valid data reference, and the sync samples of the source.
TEST_P(AV1Interop, AStrictReaderFindsTheTrackAndItsSyncSamples)
{
    // The expected sync string has one digit per source frame, 1 for a key frame; it is checked
    // against the single track file and, separately, against the whole list of segment files, each
    // of which must yield no error or warning record and exactly one track.
    REQUIRE_TOOL(HaveMp4Check(), "node or the mp4box package");
    std::string sync;
    for (const DemuxedFrame& frame : SourceFrames(GetParam().stem)) {
        sync += frame.key ? "1" : "0";
    }
    const std::vector<std::vector<fs::path>> outputs = {{TrackFile()}, SegmentFilesInOrder(scratch_ / "segments")};
    for (const std::vector<fs::path>& files : outputs) {
        const std::vector<Record> records = Mp4Check(files, scratch_);
        EXPECT_TRUE(OfKind(records, "error").empty());
        EXPECT_TRUE(OfKind(records, "warning").empty());
        const std::vector<Record> tracks = OfKind(records, "track");
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0]["entry"], "av01");
        EXPECT_EQ(tracks[0]["handler"], "vide");
        EXPECT_EQ(tracks[0]["data_reference_index"], "1");
        std::string found;
        for (const Record& sample : OfKind(records, "sample")) {
            found += sample["sync"];
        }
        EXPECT_EQ(found, sync);
    }
}

// The track file is demuxed by path; the joined and callback files go through PushData, so both
// demuxer input paths are covered.
TEST_P(AV1Interop, OurOutputsDemuxBackIntoTheTemporalUnitsGiven)
{
    const std::vector<DemuxedFrame> source = SourceFrames(GetParam().stem);
    EXPECT_EQ(DemuxFile(TrackFile()), source);
    EXPECT_EQ(DemuxPushed(scratch_ / "joined.mp4"), source);
    EXPECT_EQ(DemuxPushed(scratch_ / "callback.mp4"), source);
}

// Test names come from each stem; only the SVT-AV1 fixture sets the flag off.
INSTANTIATE_TEST_SUITE_P(Fixtures, AV1Interop,
                         testing::Values(InteropCase{"av1_aom_8bit", true}, InteropCase{"av1_aom_10bit_tiles", true},
                                         InteropCase{"av1_svt_8bit", false}),
                         [](const testing::TestParamInfo<InteropCase>& info) { return std::string(info.param.stem); });

// A host that never flags a key frame: the temporal units that carry a
// sequence header and a shown key frame, those ffprobe flags, are the sync
// samples, and with a chunk per frame each starts a 'sidx' reference of SAP
// type 1 (AV1 presents in decoding order).
TEST(AV1Unflagged, KeyFramesAreSyncSamplesOfSapType1)
{
    // No frame is ever flagged as key and every duration is 512 ticks. Chunk and fragment
    // durations of 0.001 s are shorter than one 1/30 s frame, giving a chunk per frame, so each
    // 'sidx' reference starts at one frame and its SAP type digit must line up with ffprobe's key
    // flags just as the sync digits do.
    REQUIRE_TOOL(HaveMp4Check(), "node or the mp4box package");
    LoadTilemod();
    const fs::path scratch = fs::temp_directory_path() / ("boxloom_av1_unflagged_" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    for (const char* stem : {"av1_aom_8bit", "av1_aom_10bit_tiles", "av1_svt_8bit"}) {
        SCOPED_TRACE(stem);
        const fs::path file = scratch / "track.cmfv";
        const auto muxer = Muxer::Builder()->SetChunkDuration(0.001).SetFragmentDuration(0.001).Build();
        VideoCodecData codecData;
        codecData.frameTimescale = Timescale(1, kTimescale);
        codecData.mediaTimescale = Timescale(1, kTimescale);
        const auto track =
            muxer->NewTrackBuilder()->SetCodec(kAV1Codec).SetCodecData(&codecData).SetTrackFilePath(file).Build();
        muxer->AddTrack(track);
        std::string keys;
        for (const DemuxedFrame& source : SourceFrames(stem)) {
            const auto frame = Frame::GetInstance();
            frame->SetData(source.bytes.data(), static_cast<uint32_t>(source.bytes.size()));
            frame->SetTimescale({1, kTimescale});
            frame->SetPts(source.pts);
            frame->SetDuration(512);
            track->AddFrame(frame);
            keys += source.key ? "1" : "0";
        }
        muxer->Close();
        std::string sync;
        std::string sapTypes;
        for (const Record& record : Mp4Check({file}, scratch)) {
            sync += record.kind == "sample" ? record["sync"] : "";
            sapTypes += record.kind == "ref" ? record["sap_type"] : "";
        }
        EXPECT_EQ(sync, keys);
        EXPECT_EQ(sapTypes, keys);
    }
    fs::remove_all(scratch);
}

// ffmpeg's fragmented MP4 comes back as the temporal units its OBU muxer
// wrote for the same packets, with ffprobe's times and key flags.
TEST(AV1FfmpegFragmented, DemuxesIntoFfmpegsTemporalUnits)
{
    // ffmpeg's fragmented file must demux, by path and by pushing, into the same frames as the
    // fixture's temporal units and packet records.
    const fs::path file = codec_fixture::kDataDirectory / "av1_aom_8bit.frag.mp4";
    EXPECT_EQ(DemuxFile(file), SourceFrames("av1_aom_8bit"));
    EXPECT_EQ(DemuxPushed(file), SourceFrames("av1_aom_8bit"));
}

// A host that hands in a length-delimited (Annex B) stream is told the
// ffmpeg command that converts it; run as given, in the folder of the
// stream, it gives back ffmpeg's low-overhead stream byte for byte.
TEST(AV1LengthDelimited, TheRefusalNamesTheFfmpegCommandThatConvertsTheStream)
{
    REQUIRE_TOOL(HaveFfmpeg(), "ffmpeg or ffprobe");
    LoadTilemod();
    const fs::path scratch = fs::temp_directory_path() / ("boxloom_av1_annexb_" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    // The length-delimited stream is every temporal unit wrapped by LengthDelimited and
    // concatenated, written as annexb.obu for the ffmpeg command in the error message to read.
    Bytes stream;
    for (const Bytes& unit : TemporalUnits("av1_aom_8bit.obu")) {
        stream = Concat({stream, LengthDelimited(unit)});
    }
    std::ofstream(scratch / "annexb.obu", std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));

    // No track file path or directory is set, so output goes only to the callback, which discards
    // it.
    const auto muxer = Muxer::Builder()->Build();
    // Static, so the address handed to SetCodecData stays valid for the whole program.
    static const VideoCodecData video;
    const auto track = muxer->NewTrackBuilder()->SetCodec(kAV1Codec).SetCodecData(&video).Build();
    muxer->AddTrack(track);
    track->AddCallback([](MuxingTrack*, const uint8_t*, uint64_t) {});
    const Bytes first = LengthDelimited(TemporalUnits("av1_aom_8bit.obu").front());
    auto frame = Frame::GetInstance();
    frame->SetData(first.data(), static_cast<uint32_t>(first.size()));
    frame->SetDuration(1);
    frame->SetKeyFrame(true);
    std::string message;
    // Only the first wrapped unit is muxed. If AddFrame throws no std::runtime_error, the message
    // stays empty and the ASSERT below fails, printing it.
    try {
        track->AddFrame(frame);
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    const size_t command = message.find("ffmpeg -f av1");
    ASSERT_NE(command, std::string::npos) << message;
    // The command is cut from the message starting at "ffmpeg -f av1" and run inside the scratch
    // folder; stdin comes from /dev/null so ffmpeg's wait for keyboard input can't stall the test.
    // Its out.obu must equal the fixture byte for byte.
    RunCommand("cd " + Quoted(scratch) + " && " + message.substr(command) + " < /dev/null", scratch);
    EXPECT_EQ(codec_fixture::ReadFile(scratch / "out.obu"), codec_fixture::ReadFile("av1_aom_8bit.obu"));
    fs::remove_all(scratch);
}

} // namespace
