// Where the slice data of an HEVC slice segment starts, measured against
// what ffmpeg's trace_headers reads in libx265 output (B-pyramid with
// weighted prediction, several slices a picture, wavefront entry points,
// 4:4:4, 10 bits without wavefront, deblocking or temporal motion vector
// prediction). Made by tests/data/make_slice_fixtures.sh.

#include "../../support/codecfixture.h"

#include <cmaf/box/hevc/hevcconfigurationbox.h>
#include <cmaf/muxer/detail/handler/media/hevcparametersets.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

// Named: the unit suites build as one translation unit, beside the H.264
// helpers of the same names.
namespace hevc_slice_headers {

using cmaf::muxer::hevc::ParameterSets;
using codec_fixture::Bytes;
namespace hevc = cmaf::muxer::hevc;
namespace nal = cmaf::muxer::nal;

uint8_t TypeOf(uint8_t header)
{
    return (header >> 1) & 0x3F;
}

// Each coded slice segment of an Annex B stream with the parameter sets
// given before it.
template <class OnSlice>
void ForEachSlice(const Bytes& stream, OnSlice onSlice)
{
    ParameterSets sets;
    for (const nal::NALUnit& unit : nal::SplitAccessUnit(stream, &TypeOf)) {
        const std::span<const uint8_t> bytes = nal::BytesOf(stream, unit);
        const std::vector<uint8_t> payload = nal::RemoveEmulationPrevention(bytes);
        cmaf::box::hevc::HEVCConfigurationBox config;
        if (unit.type == 33) {
            const hevc::SequenceFacts facts = hevc::ParseSequenceParameterSet(payload, config);
            sets.sequences[facts.slices.id] = facts.slices;
        } else if (unit.type == 34) {
            const hevc::PictureParameters picture = hevc::ParsePictureParameterSet(payload, config);
            sets.pictures[picture.id] = picture;
        } else if (unit.type < 32) {
            onSlice(bytes, sets);
        }
    }
}

class HEVCSliceHeaders : public testing::TestWithParam<const char*> {};

TEST_P(HEVCSliceHeaders, EndWhereTheEncodersSliceSegmentHeaderEnds)
{
    const std::string stem = GetParam();
    codec_fixture::ExpectSliceHeaderSizes(stem, [&stem](auto check) {
        const auto measure = [&check](std::span<const uint8_t> bytes, const ParameterSets& sets) {
            check(bytes, hevc::SliceHeaderSize(bytes, sets));
        };
        ForEachSlice(codec_fixture::ReadFile(stem + ".hevc"), measure);
    });
}

INSTANTIATE_TEST_SUITE_P(EncoderOutput, HEVCSliceHeaders,
                         testing::Values("codec_hevc", "slices_hevc_bframes", "slices_hevc_slices", "slices_hevc_444",
                                         "slices_hevc_10bit"));

// The first trailing (type 1) slice of the fixture with the sets before it.
struct FixtureSlice {
    Bytes bytes;
    ParameterSets sets;
};

FixtureSlice FirstTrailingSlice()
{
    FixtureSlice first;
    ForEachSlice(codec_fixture::ReadFile("slices_hevc_bframes.hevc"),
                 [&](std::span<const uint8_t> bytes, const ParameterSets& known) {
                     if (first.bytes.empty() && TypeOf(bytes.front()) == 1) {
                         first = {Bytes(bytes.begin(), bytes.end()), known};
                     }
                 });
    return first;
}

// A slice whose parameter sets are unknown or not measurable, of another
// layer or a reserved type, that ends inside its header or whose
// byte_alignment() is not one, is not measured.
TEST(HEVCSliceHeaderSize, IsZeroWhereTheHeaderCannotBeRead)
{
    const FixtureSlice slice = FirstTrailingSlice();
    ASSERT_FALSE(slice.bytes.empty());
    const uint32_t measured = hevc::SliceHeaderSize(slice.bytes, slice.sets);
    ASSERT_GT(measured, 2u);
    const auto changed = [&slice](auto change) {
        FixtureSlice copy = slice;
        change(copy);
        return hevc::SliceHeaderSize(copy.bytes, copy.sets);
    };
    const struct {
        const char* name;
        std::function<void(FixtureSlice&)> change;
    } cases[] = {
        {"no parameter sets", [](FixtureSlice& s) { s.sets = {}; }},
        {"no sequence parameter set", [](FixtureSlice& s) { s.sets.sequences.clear(); }},
        {"sequence not measurable",
         [](FixtureSlice& s) {
             for (auto& [id, sequence] : s.sets.sequences) {
                 sequence.measurable = false;
             }
         }},
        {"picture not measurable",
         [](FixtureSlice& s) {
             for (auto& [id, picture] : s.sets.pictures) {
                 picture.measurable = false;
             }
         }},
        {"layer 1", [](FixtureSlice& s) { s.bytes[1] = static_cast<uint8_t>(s.bytes[1] | 0x08); }},
        {"reserved type 10", [](FixtureSlice& s) { s.bytes[0] = static_cast<uint8_t>((s.bytes[0] & 0x81) | 10 << 1); }},
        {"ends inside its header", [measured](FixtureSlice& s) { s.bytes.resize(measured - 1); }},
        {"alignment bit zero",
         [measured](FixtureSlice& s) {
             // The header's last byte ends in the alignment: a one, then zeros.
             uint8_t& last = s.bytes[measured - 1];
             last = static_cast<uint8_t>(last & (last - 1));
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(changed(c.change), 0u) << c.name;
    }
}

} // namespace hevc_slice_headers
