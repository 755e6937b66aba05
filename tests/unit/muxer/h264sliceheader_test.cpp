// Where the slice data of an H.264 slice starts, measured against what
// ffmpeg's trace_headers reads in encoder output (B-pyramid, weighted
// prediction, list changes and reference marking, CAVLC with several
// slices, interlaced, 4:4:4). Made by tests/data/make_slice_fixtures.sh.

#include "../../support/codecfixture.h"

#include <cmaf/muxer/detail/handler/media/h264parametersets.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace {

using cmaf::muxer::h264::ParameterSets;
using codec_fixture::Bytes;
namespace nal = cmaf::muxer::nal;

uint8_t TypeOf(uint8_t header)
{
    return header & 0x1F;
}

// Each coded slice of an Annex B stream with the parameter sets given
// before it.
template <class OnSlice>
void ForEachSlice(const Bytes& stream, OnSlice onSlice)
{
    ParameterSets sets;
    for (const nal::NALUnit& unit : nal::SplitAccessUnit(stream, &TypeOf)) {
        const std::span<const uint8_t> bytes = nal::BytesOf(stream, unit);
        const std::vector<uint8_t> payload = nal::RemoveEmulationPrevention(bytes);
        if (unit.type == 7) {
            const auto parameters = cmaf::muxer::h264::ParseSequenceParameterSet(payload);
            sets.sequences[parameters.id] = parameters;
        } else if (unit.type == 8) {
            const auto parameters = cmaf::muxer::h264::ParsePictureParameterSet(payload);
            sets.pictures[parameters.id] = parameters;
        } else if (unit.type >= 1 && unit.type <= 5) {
            onSlice(bytes, sets);
        }
    }
}

class SliceHeaders : public testing::TestWithParam<const char*> {};

TEST_P(SliceHeaders, EndWhereTheEncodersSliceHeaderEnds)
{
    const std::string stem = GetParam();
    codec_fixture::ExpectSliceHeaderSizes(stem, [&stem](auto check) {
        const auto measure = [&check](std::span<const uint8_t> bytes, const ParameterSets& sets) {
            check(bytes, cmaf::muxer::h264::SliceHeaderSize(bytes, sets));
        };
        ForEachSlice(codec_fixture::ReadFile(stem + ".h264"), measure);
    });
}

INSTANTIATE_TEST_SUITE_P(EncoderOutput, SliceHeaders,
                         testing::Values("codec_h264", "slices_h264_bframes", "slices_h264_cavlc", "slices_h264_mbaff",
                                         "slices_h264_444"));

// A slice whose parameter sets are unknown, or that ends inside its
// header, is not measured.
TEST(SliceHeaderSize, IsZeroWhereTheHeaderCannotBeRead)
{
    const Bytes stream = codec_fixture::ReadFile("codec_h264.h264");
    ParameterSets sets;
    std::vector<Bytes> slices;
    ForEachSlice(stream, [&](std::span<const uint8_t> bytes, const ParameterSets& known) {
        if (slices.empty() && (bytes.front() & 0x1F) == 1) {
            slices.emplace_back(bytes.begin(), bytes.end());
            sets = known;
        }
    });
    ASSERT_FALSE(slices.empty());
    const Bytes& slice = slices.front();
    ASSERT_GT(cmaf::muxer::h264::SliceHeaderSize(slice, sets), 1u);
    EXPECT_EQ(cmaf::muxer::h264::SliceHeaderSize(Bytes(slice.begin(), slice.begin() + 3), sets), 0u);
    EXPECT_EQ(cmaf::muxer::h264::SliceHeaderSize(slice, ParameterSets{}), 0u);
    ParameterSets withoutSequence = sets;
    withoutSequence.sequences.clear();
    EXPECT_EQ(cmaf::muxer::h264::SliceHeaderSize(slice, withoutSequence), 0u);
}

// Emulation prevention bytes inside the payload count as unit bytes.
TEST(UnitBytesOfPayload, CountsTheEmulationPreventionBytesOnTheWay)
{
    struct Case {
        Bytes unit;
        size_t payloadBytes;
        size_t unitBytes;
    };
    const Case cases[] = {
        {{0x41, 0x9A, 0x10, 0x20}, 2, 2},
        {{0x41, 0x00, 0x00, 0x03, 0x01, 0x22}, 3, 4},
        {{0x41, 0x00, 0x00, 0x03, 0x01, 0x22}, 2, 2},
        {{0x41, 0x00, 0x00, 0x03, 0x01, 0x22}, 4, 5},
        {{0x41, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, 6, 8},
        {{0x41, 0x9A}, 5, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nal::UnitBytesOfPayload(c.unit, c.payloadBytes), c.unitBytes) << c.payloadBytes;
    }
}

} // namespace
