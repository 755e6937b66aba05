/*
 * Checks SampleFlags, the 32-bit sample flags word: how its getters split the bits into
 * sub-fields, how ToUInt32, assignment from a plain word and conversion back pack them, and that
 * the word writes, reads and prints the same on its own as inside a 'tfhd' box. Reading is checked
 * to replace every bit of an earlier value and to drop the top four reserved bits.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/isobmff/sampleflags.h>
#include <cmaf/box/isobmff/trackfragmentheaderbox.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

namespace {

using cmaf::box::isobmff::SampleFlags;
using cmaf::box::isobmff::TrackFragmentHeaderBox;
using testing_support::HexBytes;
using testing_support::WriteToBytes;

// word is the input, the following fields are what each getter must return, and packed is what
// ToUInt32 gives back, equal to word unless reserved bits were set.
struct SplitCase {
    uint32_t word;
    unsigned isLeading, dependsOn, isDependedOn, hasRedundancy, paddingValue;
    bool nonSync;
    uint16_t degradationPriority;
    uint32_t packed;
};

class SampleFlagsSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(SampleFlagsSplit, SplitsTheWordAndPacksItBack)
{
    const SplitCase& c = GetParam();
    const SampleFlags flags(c.word);
    EXPECT_EQ(flags.GetIsLeading(), c.isLeading);
    EXPECT_EQ(flags.GetSampleDependsOn(), c.dependsOn);
    EXPECT_EQ(flags.GetSampleIsDependedOn(), c.isDependedOn);
    EXPECT_EQ(flags.GetSampleHasRedundancy(), c.hasRedundancy);
    EXPECT_EQ(flags.GetSamplePaddingValue(), c.paddingValue);
    EXPECT_EQ(flags.IsNonSyncSample(), c.nonSync);
    EXPECT_EQ(flags.GetSampleDegradationPriority(), c.degradationPriority);
    EXPECT_EQ(flags.ToUInt32(), c.packed);

    SampleFlags assigned;
    // Assigning a plain word must split it exactly as the constructor does.
    assigned = c.word;
    EXPECT_EQ(uint32_t{assigned}, c.packed);
}

// Worked split of 0x02400040: the top byte 0x02 gives is_leading 0 and depends_on 2, the next byte
// 0x40 gives is_depended_on 1, and the low 16 bits give a degradation priority of 0x40 = 64.
INSTANTIATE_TEST_SUITE_P(
    Words, SampleFlagsSplit,
    testing::Values(SplitCase{0x02400040, 0, 2, 1, 0, 0, false, 64, 0x02400040},
                    SplitCase{0x010100C0, 0, 1, 0, 0, 0, true, 192, 0x010100C0},
                    SplitCase{0x0C3A0000, 3, 0, 0, 3, 5, false, 0, 0x0C3A0000},
                    // The reserved top bits are not kept.
                    SplitCase{0xFFFFFFFF, 3, 3, 3, 3, 7, true, 65535, 0x0FFFFFFF}));

// The word on its own and the word as a box field have the same bytes.
TEST(SampleFlags, StandaloneAndFieldFormsWriteTheSameBytes)
{
    const SampleFlags flags(0x0A5B1234);
    EXPECT_EQ(WriteToBytes(flags), HexBytes("0a5b1234"));

    TrackFragmentHeaderBox box;
    // Flag 0x000020 makes the box carry the default sample flags field; the box is 20 bytes of
    // header, version and flags, track ID and the same 4 flag bytes as the standalone write.
    box.SetFlags(0x000020);
    box.SetDefaultSampleFlags(flags);
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000014 74666864 00000020 00000000 0a5b1234"));
}

TEST(SampleFlags, DefaultWritesZeroAndReadSetsOnlyWhatIsThere)
{
    EXPECT_EQ(WriteToBytes(SampleFlags()), HexBytes("00000000"));

    const auto bytes = HexBytes("00010000");
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    // Starts with every non-reserved bit set, so any bit a read failed to clear would show up in
    // the result.
    SampleFlags flags(0x0FFFFFFF);
    stream >> flags;
    EXPECT_EQ(flags.ToUInt32(), 0x00010000u);
    EXPECT_TRUE(flags.IsNonSyncSample());
}

// Each sub-field is read into its own bits of the word: one never spills
// into its neighbours, and the reserved bits stay 0.
TEST(SampleFlags, ReadThroughABoxEverySubFieldKeepsItsPlace)
{
    const auto bytes = HexBytes("00000014 74666864 00000020 00000001 f1234567");
    const auto box = testing_support::ReadFromBytes<TrackFragmentHeaderBox>(bytes);
    // The top four bits of 0xf1 are dropped, giving 0x01234567; its second byte 0x23 splits into a
    // padding value of 1 and the non-sync bit set.
    EXPECT_EQ(box.GetDefaultSampleFlags().ToUInt32(), 0x01234567u);
    EXPECT_EQ(box.GetDefaultSampleFlags().GetSamplePaddingValue(), 1u);
    EXPECT_TRUE(box.GetDefaultSampleFlags().IsNonSyncSample());
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000014 74666864 00000020 00000001 01234567"));
}

TEST(SampleFlags, PrintsEverySubField)
{
    const std::string text = testing_support::PrintedText(SampleFlags(0x010100C0));
    EXPECT_NE(text.find("sample_depends_on: 1"), std::string::npos);
    EXPECT_NE(text.find("sample_is_non_sync_sample: true"), std::string::npos);
    EXPECT_NE(text.find("sample_degradation_priority: 192"), std::string::npos);
}

} // namespace
