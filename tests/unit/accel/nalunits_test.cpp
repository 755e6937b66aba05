#include "nalunits.h"

#include "../../support/annexb.h"
#include "../../support/decodestreams.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using decode_fixture::Bytes;
using qv::accel::NalKind;

// The sequence parameter sets of a stream, from their NAL unit header on.
std::vector<Bytes> SequenceParameterSets(const std::string& name, bool hevc)
{
    const Bytes stream = decode_fixture::ReadFile(name);
    std::vector<Bytes> sets;
    for (const auto& [offset, end] : annexb::SplitNalUnits(stream)) {
        const std::span<const uint8_t> nal(stream.data() + offset, end - offset);
        if (qv::accel::KindOf(hevc, nal) == NalKind::SequenceParameterSet) {
            sets.emplace_back(nal.begin(), nal.end());
        }
    }
    return sets;
}

struct DepthCase {
    const char* name;
    bool hevc;
    std::vector<uint32_t> depths;
};

class AccelReorderDepth : public ::testing::TestWithParam<DepthCase> {};

// The depth each sequence parameter set states, as ffmpeg's trace_headers
// shows it; without one, the most the level's decoded picture buffer holds
// at the stream's size (level 1.1 at 320x240: 900 / 300 macroblocks). Cut
// anywhere, a parameter set gives that same depth or none, never a guess.
TEST_P(AccelReorderDepth, IsStatedOrTheLevelsMostAndNeverGuessedFromACutSet)
{
    const DepthCase& stream = GetParam();
    std::vector<uint32_t> depths;
    for (const Bytes& set : SequenceParameterSets(stream.name, stream.hevc)) {
        const std::optional<uint32_t> depth = qv::accel::ReorderDepth(stream.hevc, set);
        ASSERT_TRUE(depth.has_value());
        depths.push_back(*depth);
        for (size_t size = 0; size < set.size(); ++size) {
            const std::optional<uint32_t> cut = qv::accel::ReorderDepth(stream.hevc, std::span(set).first(size));
            EXPECT_TRUE(!cut || *cut == *depth) << "cut to " << size;
        }
    }
    EXPECT_EQ(depths, stream.depths);
}

const DepthCase kDepthCases[] = {
    {"codec_h264.h264", false, {2}},
    {"codec_hevc.hevc", true, {2}},
    {"decode_h264_ipp.h264", false, {0}},
    {"decode_h264_novui.h264", false, {3}},
    {"decode_h264_splice.h264", false, {0, 2}},
    {"decode_hevc_splice.hevc", true, {0, 2}},
};

INSTANTIATE_TEST_SUITE_P(Streams, AccelReorderDepth, ::testing::ValuesIn(kDepthCases), [](const auto& info) {
    std::string name = info.param.name;
    std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
    return name;
});

// Parameter sets of one kind and identifier share a key, whatever their
// content; kinds and identifiers apart do not.
TEST(AccelParameterSetKey, TellsKindsAndIdentifiersApart)
{
    const Bytes h264Sps0 = {0x67, 0x64, 0x00, 0x0A, 0x80};
    const Bytes h264Sps0Other = {0x67, 0x42, 0x00, 0x1E, 0x80};
    const Bytes h264Sps1 = {0x67, 0x64, 0x00, 0x0A, 0x40};
    const Bytes h264Pps0 = {0x68, 0x80};
    const Bytes hevcPps0 = {0x44, 0x01, 0x80};
    const Bytes hevcVps0 = {0x40, 0x01, 0x0C};
    EXPECT_EQ(qv::accel::ParameterSetKey(false, h264Sps0), qv::accel::ParameterSetKey(false, h264Sps0Other));
    EXPECT_NE(qv::accel::ParameterSetKey(false, h264Sps0), qv::accel::ParameterSetKey(false, h264Sps1));
    EXPECT_NE(qv::accel::ParameterSetKey(false, h264Sps0), qv::accel::ParameterSetKey(false, h264Pps0));
    EXPECT_NE(qv::accel::ParameterSetKey(true, hevcPps0), qv::accel::ParameterSetKey(true, hevcVps0));
    EXPECT_EQ(qv::accel::ParameterSetKey(false, Bytes{0x68}), std::nullopt);
}

} // namespace
