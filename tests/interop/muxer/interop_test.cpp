// Muxes the codec fixtures through the public interface, timed by ffprobe's
// packet list of the MP4 ffmpeg made from the same stream, and checks with
// ffmpeg and ffprobe that the track file, the segment directory and the bytes
// a callback output delivered carry the same packets and frames as that MP4,
// and with mp4box.js that each of their headers marks the track enabled.

#include "../../support/codecfixture.h"
#include "../../support/externaltools.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using codec_fixture::Bytes;
using namespace external_tools;

struct InteropCase {
    const char* stem;
    const char* elementaryStream;
    Kind kind;
    uint32_t timescale;
};

const InteropCase kCases[] = {
    {"codec_h264", "codec_h264.h264", Kind::H264, 15360},
    {"codec_hevc", "codec_hevc.hevc", Kind::HEVC, 15360},
    {"codec_aac", "codec_aac.aac", Kind::AAC, 44100},
};

// ffprobe's "pts=P|dts=D|flags=F" lines with every D counted from the first.
std::string DecodeTimesFromTheFirst(const std::string& lines)
{
    std::string moved;
    std::istringstream input(lines);
    std::optional<int64_t> first;
    for (std::string line; std::getline(input, line);) {
        const size_t begin = line.find("dts=");
        const size_t end = line.find('|', begin);
        if (begin == std::string::npos || end == std::string::npos) {
            moved += line + "\n";
            continue;
        }
        const int64_t dts = std::stoll(line.substr(begin + 4, end - begin - 4));
        first = first.value_or(dts);
        moved += line.substr(0, begin + 4) + std::to_string(dts - *first) + line.substr(end) + "\n";
    }
    return moved;
}

class Interop : public ::testing::TestWithParam<InteropCase> {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL(HaveFfmpeg(), "ffmpeg or ffprobe");
        scratch_ = fs::temp_directory_path() / ("boxloom_interop_" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
        Mux();
    }

    void TearDown() override { fs::remove_all(scratch_); }

    // Each frame timed as ffprobe listed the source MP4's packet of the same
    // place in decode order. Short chunks and fragments give the segment
    // directory several files.
    void Mux()
    {
        const InteropCase& source = GetParam();
        const auto muxer = Muxer::Builder()
                               ->SetTrackFileDirectory(scratch_ / "tracks")
                               .SetSegmentDirectory(scratch_ / "segments")
                               .SetChunkDuration(0.1)
                               .SetFragmentDuration(0.2)
                               .SetSegmentDuration(0.4)
                               .Build();
        const Timescale timescale(1, source.timescale);
        const auto track = BuildTrack(*muxer, source.kind, timescale, timescale);
        muxer->AddTrack(track);
        std::ofstream delivered(scratch_ / "callback.mp4", std::ios::binary);
        track->AddCallback([&delivered](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
            delivered.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        });

        const std::vector<Bytes> frames = FixtureFrames(source.elementaryStream, source.kind);
        const auto packets = codec_fixture::ReadRecords(std::string(source.stem) + ".packets.txt");
        ASSERT_EQ(frames.size(), packets.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto& packet = packets[i];
            const auto frame = Frame::GetInstance();
            frame->SetData(frames[i].data(), static_cast<uint32_t>(frames[i].size()));
            frame->SetTimescale({1, source.timescale});
            frame->SetPts(std::stoll(packet.at("pts")));
            frame->SetDuration(static_cast<uint32_t>(std::stoul(packet.at("duration"))));
            frame->SetKeyFrame(packet.at("flags").starts_with('K'));
            track->AddFrame(frame);
        }
        muxer->Close();
        delivered.close();
        ConcatenateSegmentDirectory();
    }

    fs::path OnlyFileUnder(const fs::path& directory) const
    {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? fs::path() : files.front();
    }

    // The segment directory's files joined in the order a player reads them.
    void ConcatenateSegmentDirectory() const
    {
        const std::vector<fs::path> files = SegmentFilesInOrder(scratch_ / "segments");
        EXPECT_GT(files.size(), 2u);
        JoinFiles(files, scratch_ / "joined.mp4");
    }

    fs::path Source() const { return codec_fixture::kDataDirectory / (std::string(GetParam().stem) + ".mp4"); }

    fs::path scratch_;
};

TEST_P(Interop, FfprobeReadsTheTrackFileWithoutAWarning)
{
    const CommandResult probe =
        RunCommand("ffprobe -v warning -show_packets " + Quoted(OnlyFileUnder(scratch_ / "tracks")), scratch_);
    EXPECT_EQ(probe.errors, "");
}

// The decode timeline starts as far before the first presentation time as
// the reordering seen in the first chunk needs, which may be less than the
// source encoder's declared delay: decode times are compared from the first.
TEST_P(Interop, TheTrackFileHoldsTheSourcePacketsWithTheirBytesTimesAndFlags)
{
    const fs::path trackFile = OnlyFileUnder(scratch_ / "tracks");
    EXPECT_EQ(Columns(FrameMd5(trackFile, "-c copy", scratch_), {2, 3, 4, 5}),
              Columns(FrameMd5(Source(), "-c copy", scratch_), {2, 3, 4, 5}));
    EXPECT_EQ(DecodeTimesFromTheFirst(PacketTimesAndFlags(trackFile, scratch_)),
              DecodeTimesFromTheFirst(PacketTimesAndFlags(Source(), scratch_)));
}

// Decoded pictures are compared by size and hash, in order.
TEST_P(Interop, TheTrackFileDecodesToTheSourceFrames)
{
    EXPECT_EQ(Columns(FrameMd5(OnlyFileUnder(scratch_ / "tracks"), "", scratch_), {4, 5}),
              Columns(FrameMd5(Source(), "", scratch_), {4, 5}));
}

TEST_P(Interop, TheSegmentDirectoryReadInOrderDecodesToTheSourceFrames)
{
    EXPECT_EQ(Columns(FrameMd5(scratch_ / "joined.mp4", "", scratch_), {4, 5}),
              Columns(FrameMd5(Source(), "", scratch_), {4, 5}));
}

TEST_P(Interop, TheCallbackBytesDecodeToTheSourceFrames)
{
    EXPECT_EQ(Columns(FrameMd5(scratch_ / "callback.mp4", "", scratch_), {4, 5}),
              Columns(FrameMd5(Source(), "", scratch_), {4, 5}));
}

// A reader treats a track that is not enabled as absent.
TEST_P(Interop, EveryHeaderMarksTheTrackEnabledAndInTheMovie)
{
    REQUIRE_TOOL(HaveMp4Check(), "node or the mp4box package");
    const fs::path headers[] = {OnlyFileUnder(scratch_ / "tracks"), SegmentFilesInOrder(scratch_ / "segments").front(),
                                scratch_ / "callback.mp4"};
    for (const fs::path& header : headers) {
        SCOPED_TRACE(header);
        const std::vector<Record> tracks = OfKind(Mp4Check({header}, scratch_), "track");
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks.front()["tkhd_flags"], "3");
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Interop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InteropCase>& info) {
                             return std::string(info.param.stem);
                         });

// A callback added while a fragment is in progress: 40 frames at 25 a second,
// an IDR picture every fifth and P pictures between, chunks of three frames,
// fragments of a second. Added after frame 16, between the chunk cuts at
// frames 15 and 18, the callback is given the header and then the fragment
// that begins at frame 25, whose first sample is a sync sample, and ffmpeg
// decodes every packet it was given.
TEST(InteropLateCallback, StartsAtTheNextFragmentAndDecodesWhole)
{
    REQUIRE_TOOL(HaveFfmpeg(), "ffmpeg or ffprobe");
    const fs::path scratch = fs::temp_directory_path() / ("boxloom_late_callback_" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const auto muxer = Muxer::Builder()->SetChunkDuration(0.12).SetFragmentDuration(1).SetSegmentDuration(10).Build();
    const Timescale timescale(1, 25);
    VideoCodecData codecData;
    codecData.frameTimescale = timescale;
    codecData.mediaTimescale = Timescale(1, 90000);
    const auto track = muxer->NewTrackBuilder()->SetCodec(Codec::H264).SetCodecData(&codecData).Build();
    muxer->AddTrack(track);
    track->AddCallback([](MuxingTrack*, const uint8_t*, uint64_t) {});
    std::ofstream delivered(scratch / "late.mp4", std::ios::binary);
    const std::vector<Bytes> frames = FixtureFrames("keyframes_h264_p.h264", Kind::H264);
    ASSERT_EQ(frames.size(), 40u);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i == 17) {
            track->AddCallback([&delivered](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
                delivered.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
            });
        }
        const auto frame = Frame::GetInstance();
        frame->SetData(frames[i].data(), static_cast<uint32_t>(frames[i].size()));
        frame->SetPts(static_cast<int64_t>(i));
        frame->SetDuration(1);
        frame->SetTimescale(timescale);
        track->AddFrame(frame);
    }
    muxer->Close();
    delivered.close();

    const CommandResult probe =
        RunCommand("ffprobe -v error -count_frames -count_packets -select_streams v:0 -show_entries "
                   "stream=nb_read_packets,nb_read_frames -of csv=p=0 " +
                       Quoted(scratch / "late.mp4"),
                   scratch);
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.out, "15,15\n");
    const CommandResult first = RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags "
                                           "-read_intervals %+#1 -of csv=p=0 " +
                                               Quoted(scratch / "late.mp4"),
                                           scratch);
    EXPECT_EQ(first.out, "90000,K_\n");
    fs::remove_all(scratch);
}

} // namespace
