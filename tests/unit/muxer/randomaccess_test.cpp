// Sync samples the bitstream proves: an H.264 IDR picture or an HEVC IRAP
// picture (IDR, CRA, BLA) is a sync sample whether or not the host flags it,
// so fragments are cut there and the first frame may come unflagged; a key
// flag the bitstream cannot judge, on an open-GOP recovery point, stays.

#include "../../support/annexb.h"
#include "../../support/boxtest.h"
#include "../../support/codecfixture.h"
#include "muxingtrackrig.h"

#include <cmaf/muxer/detail/handler/media/h264handler.h>
#include <cmaf/muxer/detail/handler/media/hevchandler.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace random_access_test {
namespace {

using namespace cmaf::muxer;
using namespace testing_support;
using codec_fixture::Bytes;

std::shared_ptr<VideoHandler> MuxingHandler(bool hevc)
{
    VideoCodecData data;
    // The fixtures' own picture size.
    data.width = 0;
    data.height = 0;
    data.mediaTimescale = {1, 90000};
    if (hevc) {
        return std::make_shared<HEVCHandler>(&data);
    }
    return std::make_shared<H264Handler>(&data);
}

struct Stream {
    Timescale timescale{1, 1};
    std::vector<Bytes> accessUnits;
    std::vector<int64_t> pts;
    std::vector<uint32_t> durations;
    // The packets ffmpeg flags as key frames.
    std::set<size_t> keys;
};

struct FixtureCase {
    const char* name;
    const char* stem;
    const char* extension;
    bool hevc;
    // The timescale of the MP4's packet times.
    uint32_t timescale;
    // The access units that are IDR or IRAP pictures.
    std::set<size_t> randomAccess;
};

void PrintTo(const FixtureCase& c, std::ostream* out)
{
    *out << c.name;
}

// An elementary stream of tests/data in access units, timed and flagged as
// ffprobe lists the packets of the MP4 ffmpeg made of it.
Stream LoadStream(const FixtureCase& c)
{
    const std::string stem = c.stem;
    Stream stream;
    stream.timescale = Timescale(1, c.timescale);
    const Bytes bytes = codec_fixture::ReadFile(stem + c.extension);
    for (const annexb::AccessUnit& unit : annexb::SplitAccessUnits(bytes, c.hevc)) {
        stream.accessUnits.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(unit.begin),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(unit.end));
    }
    const auto packets = codec_fixture::ReadRecords(stem + ".packets.txt");
    EXPECT_EQ(packets.size(), stream.accessUnits.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        stream.pts.push_back(std::stoll(packets[i].at("pts")));
        stream.durations.push_back(static_cast<uint32_t>(std::stoul(packets[i].at("duration"))));
        if (packets[i].at("flags").starts_with('K')) {
            stream.keys.insert(i);
        }
    }
    return stream;
}

// x264 and x265 streams: IDR pictures only, with B-frames (codec_*); IDR
// pictures behind access unit delimiters (stream_*_aud), the HEVC one's
// second a CRA picture; HRD SEI in front of an IDR and a CRA picture; and
// an open GOP whose second key frame is an I picture with a recovery point
// SEI, which ffmpeg's encoder flags but no NAL unit type proves.
const FixtureCase kFixtures[] = {
    {"h264_idr", "codec_h264", ".h264", false, 15360, {0}},
    {"h264_delimited_idr", "stream_h264_aud", ".h264", false, 12800, {0, 5}},
    {"h264_open_gop", "stream_h264_opengop", ".h264", false, 12800, {0}},
    {"hevc_idr", "codec_hevc", ".hevc", true, 15360, {0}},
    {"hevc_delimited_idr_and_cra", "stream_hevc_aud", ".hevc", true, 12800, {0, 5}},
    {"hevc_sei_before_idr_and_cra", "stream_hevc_hrd", ".hevc", true, 12800, {0, 5}},
};

class RandomAccessFixtures : public testing::TestWithParam<FixtureCase> {};

// Where the stream's NAL unit types decide, ffmpeg flags the same packets.
TEST_P(RandomAccessFixtures, TheHandlerFindsTheIdrAndIrapPictures)
{
    const FixtureCase& c = GetParam();
    const Stream stream = LoadStream(c);
    const auto handler = MuxingHandler(c.hevc);
    std::set<size_t> found;
    for (size_t i = 0; i < stream.accessUnits.size(); ++i) {
        const Bytes& unit = stream.accessUnits[i];
        const PictureAccess access = handler->GetPictureAccess(unit.data(), static_cast<uint32_t>(unit.size()));
        if (access == PictureAccess::closedPoint || access == PictureAccess::openPoint) {
            found.insert(i);
        }
    }
    EXPECT_EQ(found, c.randomAccess);
    if (std::string(c.stem) != "stream_h264_opengop") {
        EXPECT_EQ(found, stream.keys);
    }
}

// The stream twice in a row, its times running on, with every cut due after
// each frame: a segment cut at each sync sample, a chunk cut elsewhere.
std::vector<ReadSample> MuxTwice(const FixtureCase& c, const Stream& stream, bool flagKeys,
                                 std::vector<EndedChunk>& ended)
{
    const auto muxer = MakeMuxer(0.001, 0.001, 0.001);
    Rig rig(MuxingHandler(c.hevc), muxer);
    const int64_t span = stream.pts.back() + stream.durations.back();
    for (int cycle = 0; cycle < 2; ++cycle) {
        for (size_t i = 0; i < stream.accessUnits.size(); ++i) {
            const Bytes& unit = stream.accessUnits[i];
            const auto frame = Frame::GetInstance();
            frame->SetData(unit.data(), static_cast<uint32_t>(unit.size()));
            frame->SetTimescale(stream.timescale);
            frame->SetPts(stream.pts[i] + cycle * span);
            frame->SetDuration(stream.durations[i]);
            frame->SetKeyFrame(flagKeys && stream.keys.contains(i));
            rig.track->AddFrame(frame);
        }
    }
    rig.track->Close();
    ended = rig.Ended();
    return ReadSamples(ended);
}

std::vector<bool> SyncStates(const std::vector<ReadSample>& samples)
{
    std::vector<bool> sync;
    for (const ReadSample& sample : samples) {
        sync.push_back(sample.sync);
    }
    return sync;
}

// Twice over: sync exactly where `sync` holds the access unit.
std::vector<bool> Expected(const Stream& stream, const std::set<size_t>& sync)
{
    std::vector<bool> expected;
    for (int cycle = 0; cycle < 2; ++cycle) {
        for (size_t i = 0; i < stream.accessUnits.size(); ++i) {
            expected.push_back(sync.contains(i));
        }
    }
    return expected;
}

// A host that never calls SetKeyFrame: the first frame is taken, every IDR
// and IRAP picture is a sync sample, and every fragment starts with one.
TEST_P(RandomAccessFixtures, UnflaggedRandomAccessPicturesBecomeSyncSamplesAndStartTheFragments)
{
    const FixtureCase& c = GetParam();
    const Stream stream = LoadStream(c);
    std::vector<EndedChunk> ended;
    const std::vector<ReadSample> samples = MuxTwice(c, stream, false, ended);
    EXPECT_EQ(SyncStates(samples), Expected(stream, c.randomAccess));

    size_t fragments = 0;
    bool startsFragment = true;
    for (const EndedChunk& chunk : ended) {
        if (startsFragment) {
            ++fragments;
            EXPECT_TRUE(chunk.chunk.IsSync());
            EXPECT_TRUE(ReadSamples({chunk}).front().sync);
        }
        startsFragment = chunk.end != "EndChunk";
    }
    EXPECT_EQ(fragments, 2 * c.randomAccess.size());
}

// The host's flags where the encoder set them: the random-access pictures
// and, in the open GOP, the recovery point, which stays a sync sample.
TEST_P(RandomAccessFixtures, TheHostsKeyFlagsStay)
{
    const FixtureCase& c = GetParam();
    const Stream stream = LoadStream(c);
    std::vector<EndedChunk> ended;
    EXPECT_EQ(SyncStates(MuxTwice(c, stream, true, ended)), Expected(stream, stream.keys));
}

INSTANTIATE_TEST_SUITE_P(Streams, RandomAccessFixtures, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

struct BytesCase {
    const char* name;
    bool hevc;
    Bytes accessUnit;
    PictureAccess access;
};

void PrintTo(const BytesCase& c, std::ostream* out)
{
    *out << c.name;
}

// A NAL unit of the type with a few bytes of payload.
Bytes H264Unit(uint8_t type)
{
    return {0, 0, 0, 1, static_cast<uint8_t>(0x60 | type), 0x88, 0x84, 0x21};
}

Bytes HevcUnit(uint8_t type)
{
    return {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 0x01, 0xAF, 0x08};
}

// The first slice's type decides; bytes that are no access unit show none, and
// the scan never raises for them (ProcessFrame reports what is wrong).
const BytesCase kBytes[] = {
    {"h264_idr_slice", false, H264Unit(5), PictureAccess::closedPoint},
    {"h264_non_idr_slice", false, H264Unit(1), PictureAccess::none},
    {"h264_idr_behind_sei_and_parameter_sets", false, Concat({H264Unit(6), H264Unit(7), H264Unit(8), H264Unit(5)}),
     PictureAccess::closedPoint},
    {"h264_non_idr_slice_first", false, Concat({H264Unit(1), H264Unit(5)}), PictureAccess::none},
    {"h264_no_slice", false, Concat({H264Unit(9), H264Unit(6)}), PictureAccess::none},
    {"h264_empty", false, {}, PictureAccess::none},
    {"h264_length_prefixed_idr", false, {0, 0, 0, 4, 0x65, 0x88, 0x84, 0x21}, PictureAccess::none},
    {"h264_start_code_alone", false, {0, 0, 1}, PictureAccess::none},
    {"h264_empty_unit_before_the_idr", false, {0, 0, 1, 0, 0, 1, 0x65, 0x88}, PictureAccess::none},
    {"hevc_bla", true, HevcUnit(16), PictureAccess::openPoint},
    {"hevc_bla_w_radl", true, HevcUnit(17), PictureAccess::closedPoint},
    {"hevc_bla_n_lp", true, HevcUnit(18), PictureAccess::closedPoint},
    {"hevc_idr_w_radl", true, HevcUnit(19), PictureAccess::closedPoint},
    {"hevc_idr_n_lp", true, HevcUnit(20), PictureAccess::closedPoint},
    {"hevc_cra", true, HevcUnit(21), PictureAccess::openPoint},
    {"hevc_reserved_irap", true, HevcUnit(23), PictureAccess::openPoint},
    {"hevc_trail", true, HevcUnit(1), PictureAccess::none},
    {"hevc_radl_n", true, HevcUnit(6), PictureAccess::decodableLeading},
    {"hevc_radl_r", true, HevcUnit(7), PictureAccess::decodableLeading},
    {"hevc_rasl_n", true, HevcUnit(8), PictureAccess::skippedLeading},
    {"hevc_rasl_r", true, HevcUnit(9), PictureAccess::skippedLeading},
    {"hevc_reserved_non_irap", true, HevcUnit(24), PictureAccess::none},
    {"hevc_cra_behind_delimiter_and_parameter_sets", true,
     Concat({HevcUnit(35), HevcUnit(32), HevcUnit(33), HevcUnit(34), HevcUnit(39), HevcUnit(21)}),
     PictureAccess::openPoint},
    {"hevc_length_prefixed_idr", true, {0, 0, 0, 4, 0x28, 0x01, 0xAF, 0x08}, PictureAccess::none},
};

class RandomAccessBytes : public testing::TestWithParam<BytesCase> {};

TEST_P(RandomAccessBytes, TheFirstSliceDecides)
{
    const BytesCase& c = GetParam();
    const auto handler = MuxingHandler(c.hevc);
    EXPECT_EQ(handler->GetPictureAccess(c.accessUnit.data(), static_cast<uint32_t>(c.accessUnit.size())), c.access);
}

INSTANTIATE_TEST_SUITE_P(AccessUnits, RandomAccessBytes, testing::ValuesIn(kBytes),
                         [](const testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace random_access_test
