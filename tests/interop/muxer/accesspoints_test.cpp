// Access points as readers see them: each kind of picture muxed into a track
// file, unflagged unless the case says, then read by mp4box.js (the 'trun'
// sync flags and the SAP type of every 'sidx' reference) and by ffprobe.

#include "../../support/codecfixture.h"
#include "../../support/externaltools.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace access_points_test {
namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using codec_fixture::Bytes;
using namespace external_tools;

// An access unit given another NAL unit type for its slices, which makes a
// picture kind no encoder here writes (a BLA or a non-IRAP picture) from the
// one it was.
struct Relabel {
    size_t accessUnit;
    uint8_t type;
};

struct PictureKindCase {
    const char* name;
    const char* stem;
    Kind kind;
    std::optional<Relabel> relabel;
    // The access units the host flags as key frames.
    std::set<size_t> flagged;
    // Per access unit in decode order: its SAP type, 0 for no sync sample.
    std::vector<uint32_t> sapTypes;
};

void PrintTo(const PictureKindCase& c, std::ostream* out)
{
    *out << c.name;
}

// stream_h264_opengop: an IDR, then at 4 an I picture with a recovery point
// that B-frames presented before it follow. stream_hevc_opengop: IDR_N_LP,
// then at 5 a CRA followed by three RASL pictures. stream_hevc_radl:
// IDR_N_LP, then at 6 an IDR_W_RADL followed by two RADL pictures.
// stream_hevc_aud: IDR_N_LP, then at 5 a CRA without leading pictures.
const PictureKindCase kCases[] = {
    {"h264_idr_and_unflagged_non_idr_i",
     "stream_h264_opengop",
     Kind::H264,
     std::nullopt,
     {},
     {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"h264_idr_and_flagged_non_idr_i",
     "stream_h264_opengop",
     Kind::H264,
     std::nullopt,
     {4},
     {1, 0, 0, 0, 3, 0, 0, 0, 0, 0}},
    {"hevc_idr_n_lp_and_cra_with_rasl",
     "stream_hevc_opengop",
     Kind::HEVC,
     std::nullopt,
     {},
     {1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0}},
    {"hevc_idr_w_radl", "stream_hevc_radl", Kind::HEVC, std::nullopt, {}, {1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
    {"hevc_cra_without_leading_pictures",
     "stream_hevc_aud",
     Kind::HEVC,
     std::nullopt,
     {},
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
    {"hevc_bla_w_lp_with_rasl",
     "stream_hevc_opengop",
     Kind::HEVC,
     Relabel{5, 16},
     {},
     {1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0}},
    {"hevc_bla_w_radl", "stream_hevc_radl", Kind::HEVC, Relabel{6, 17}, {}, {1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
    {"hevc_bla_n_lp", "stream_hevc_aud", Kind::HEVC, Relabel{5, 18}, {}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
    {"hevc_unflagged_non_irap_i", "stream_hevc_aud", Kind::HEVC, Relabel{5, 1}, {}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"hevc_flagged_non_irap_i", "stream_hevc_aud", Kind::HEVC, Relabel{5, 1}, {5}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
};

// Every slice of the access unit (HEVC) takes the type, layer bits kept.
void RelabelSlices(Bytes& accessUnit, uint8_t type)
{
    for (size_t i = 0; i + 3 < accessUnit.size(); ++i) {
        if (accessUnit[i] == 0 && accessUnit[i + 1] == 0 && accessUnit[i + 2] == 1 &&
            ((accessUnit[i + 3] >> 1) & 0x3F) < 32) {
            accessUnit[i + 3] = static_cast<uint8_t>((type << 1) | (accessUnit[i + 3] & 0x81));
        }
    }
}

// Every frame a chunk of its own, so that leading pictures come in chunks
// after their access point's, or chunks of 4 frames at 25 fps, which put
// them in their access point's.
struct Chunking {
    const char* name;
    double chunk;
    double fragment;
    double segment;
};

const Chunking kChunkings[] = {{"chunk_per_frame", 0.001, 0.001, 0.001}, {"chunks_of_four_frames", 0.16, 0.16, 0.16}};

// The fixture's access units, timed as ffprobe listed its MP4's packets,
// muxed into a track file in the scratch folder.
fs::path Mux(const PictureKindCase& c, const Chunking& chunking, const fs::path& scratch)
{
    const fs::path file = scratch / "track.cmfv";
    const auto muxer = Muxer::Builder()
                           ->SetChunkDuration(chunking.chunk)
                           .SetFragmentDuration(chunking.fragment)
                           .SetSegmentDuration(chunking.segment)
                           .Build();
    VideoCodecData codecData;
    codecData.width = 0;
    codecData.height = 0;
    const auto track = muxer->NewTrackBuilder()
                           ->SetCodec(c.kind == Kind::HEVC ? Codec::HEVC : Codec::H264)
                           .SetCodecData(&codecData)
                           .SetTrackFilePath(file)
                           .Build();
    muxer->AddTrack(track);
    const std::string extension = c.kind == Kind::HEVC ? ".hevc" : ".h264";
    std::vector<Bytes> frames = FixtureFrames((std::string(c.stem) + extension).c_str(), c.kind);
    if (c.relabel) {
        RelabelSlices(frames.at(c.relabel->accessUnit), c.relabel->type);
    }
    const auto packets = codec_fixture::ReadRecords(std::string(c.stem) + ".packets.txt");
    EXPECT_EQ(frames.size(), c.sapTypes.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto frame = Frame::GetInstance();
        frame->SetData(frames[i].data(), static_cast<uint32_t>(frames[i].size()));
        frame->SetTimescale({1, 12800});
        frame->SetPts(std::stoll(packets.at(i).at("pts")));
        frame->SetDuration(static_cast<uint32_t>(std::stoul(packets.at(i).at("duration"))));
        frame->SetKeyFrame(c.flagged.contains(i));
        track->AddFrame(frame);
    }
    muxer->Close();
    return file;
}

class AccessPoints : public testing::TestWithParam<std::tuple<PictureKindCase, Chunking>> {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL(HaveFfmpeg() && HaveMp4Check(), "ffmpeg, ffprobe, node or the mp4box package");
        scratch_ = fs::temp_directory_path() / ("boxloom_access_points_" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }

    void TearDown() override { fs::remove_all(scratch_); }

    fs::path scratch_;
};

// A reference states the type of the access point its first sample is.
TEST_P(AccessPoints, SyncSamplesAndSapTypesAreThoseTheStreamShows)
{
    const auto& [c, chunking] = GetParam();
    const fs::path file = Mux(c, chunking, scratch_);
    const std::vector<Record> records = Mp4Check({file}, scratch_);
    EXPECT_TRUE(OfKind(records, "error").empty());
    EXPECT_TRUE(OfKind(records, "warning").empty());

    std::vector<uint32_t> sync;
    std::vector<uint32_t> expectedSync;
    std::vector<std::pair<std::string, std::string>> references;
    std::vector<std::pair<std::string, std::string>> expectedReferences;
    for (const Record& record : records) {
        if (record.kind == "ref") {
            references.emplace_back(record["starts_with_sap"], record["sap_type"]);
        } else if (record.kind == "moof") {
            const uint32_t type = c.sapTypes.at(sync.size());
            expectedReferences.emplace_back(type != 0 ? "1" : "0", std::to_string(type));
        } else if (record.kind == "sample") {
            expectedSync.push_back(c.sapTypes.at(sync.size()) != 0 ? 1 : 0);
            sync.push_back(static_cast<uint32_t>(std::stoul(record["sync"])));
        }
    }
    EXPECT_EQ(sync, expectedSync);
    EXPECT_EQ(references, expectedReferences);
    EXPECT_EQ(sync.size(), c.sapTypes.size());
    // Each access point begins a chunk, so the index states every one.
    EXPECT_EQ(std::count_if(references.begin(), references.end(), [](const auto& ref) { return ref.first == "1"; }),
              std::count_if(c.sapTypes.begin(), c.sapTypes.end(), [](uint32_t type) { return type != 0; }));

    // ffprobe takes an H.264 recovery point for a key frame whatever the
    // flags, so it is asked only to read every packet.
    const CommandResult probed =
        RunCommand("ffprobe -v error -show_entries packet=flags -of csv=p=0 " + Quoted(file), scratch_);
    EXPECT_EQ(probed.errors, "");
    EXPECT_EQ(static_cast<size_t>(std::count(probed.out.begin(), probed.out.end(), '\n')), c.sapTypes.size());
}

INSTANTIATE_TEST_SUITE_P(PictureKinds, AccessPoints,
                         testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kChunkings)),
                         [](const testing::TestParamInfo<std::tuple<PictureKindCase, Chunking>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// x264 and x265 streams with access unit delimiters, their key frames
// flagged as ffprobe found them, read back through a demuxer: every key
// frame has the parameter sets put back behind its delimiter, which opens
// the access unit, so each frame is the access unit given (with 4-byte start
// codes).
TEST(DelimitedStreams, ReadBackAsTheAccessUnitsGiven)
{
    const fs::path scratch = fs::temp_directory_path() / ("boxloom_delimited_" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    for (const auto& [stem, kind] :
         {std::pair{"stream_h264_aud", Kind::H264}, std::pair{"stream_hevc_aud", Kind::HEVC}}) {
        SCOPED_TRACE(stem);
        const std::vector<uint32_t> sapTypes = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
        const PictureKindCase c{stem, stem, kind, std::nullopt, {0, 5}, sapTypes};
        const fs::path file = Mux(c, kChunkings[1], scratch);
        const auto demuxer = Demuxer::Builder()->Build();
        const auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(file).Build();
        demuxer->AddTrack(track);
        ASSERT_TRUE(track->Open());
        std::vector<Bytes> read;
        for (const auto frame = Frame::GetInstance(); track->ReadFrame(frame);) {
            const FrameBytes data = frame->GetData();
            read.emplace_back(data.data, data.data + data.size);
        }
        const std::string extension = kind == Kind::HEVC ? ".hevc" : ".h264";
        std::vector<Bytes> given;
        for (const Bytes& accessUnit : FixtureFrames((std::string(stem) + extension).c_str(), kind)) {
            given.push_back(codec_fixture::WithLongStartCodes(accessUnit));
        }
        EXPECT_EQ(read, given);
    }
    fs::remove_all(scratch);
}

} // namespace
} // namespace access_points_test
