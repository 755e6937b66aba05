/*
 * Checks that the hvcC configuration box encodes its header record and NAL unit arrays bit for
 * bit, and that the hvc1 and hev1 sample entries carry it. HvcC wraps a record and an array block
 * in a box header, and kDefaultRecord and kMainRecord feed most cases. Reads go through
 * ReadFromBytes or ExpectRoundTrip and writes through WriteToBytes, while the parameterised suites
 * from the entry fixture cover rewrites, rejected sizes and child order. Whole byte strings are
 * compared, so a shift in any packed field shows up.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"
#include "entryfixture.h"

#include <cmaf/box/hevc/hevcconfigurationbox.h>
#include <cmaf/box/hevc/hevcsampleentry.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace cmaf::box::hevc;
using entry_fixture::BrokenCase;
using entry_fixture::ChildOrderCase;
using entry_fixture::ExpectRewrite;
using entry_fixture::kBtrt;
using entry_fixture::kM4ds;
using entry_fixture::MakeBox;
using entry_fixture::MakeSinf;
using entry_fixture::NewVisualFields;
using entry_fixture::RewriteCase;
using entry_fixture::VisualFields;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::ExpectRoundTrip;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// The 23 record bytes of a default box.
constexpr const char* kDefaultRecord = "01 00 00000000 000000000000 00 f000 fc fc f8 f8 0000 00";

// The arrays string starts with its own one-byte array count, so an empty list is passed as "00"
// rather than an empty string; 22 record bytes plus that count make the 23 of a default box.
ByteVector HvcC(const char* record, const char* arrays)
{
    return MakeBox("hvcC", Concat({HexBytes(record), HexBytes(arrays)}));
}

// Every field set, so a shifted bit shows.
constexpr const char* kMainRecord = "01 a1 60000000 b00000000001 5d f00a fd fd fa fb 0019 5f";

TEST(HvcC, DefaultWritesTwentyThreeBytes)
{
    EXPECT_EQ(WriteToBytes(HEVCConfigurationBox()), HvcC(kDefaultRecord, "00"));
}

TEST(HvcC, RecordFieldsRoundTrip)
{
    // Here a1 packs profile space 2 in the top two bits, tier flag 1 in the next bit and profile
    // idc 1 in the low five bits; the first array byte a0 gives completeness 1 and type 0x20,
    // which is 32.
    const HEVCConfigurationBox box =
        ExpectRoundTrip<HEVCConfigurationBox>(HvcC(kMainRecord, "02 a0 0001 0002 4001 21 0001 0003 420101"));
    EXPECT_EQ(box.GetConfigurationVersion(), 1);
    EXPECT_EQ(box.GetGeneralProfileSpace(), 2);
    EXPECT_EQ(box.GetGeneralTierFlag(), 1);
    EXPECT_EQ(box.GetGeneralProfileIdc(), 1);
    EXPECT_EQ(box.GetGeneralProfileCompatibilityFlags(), 0x60000000u);
    EXPECT_EQ(box.GetGeneralConstraintIndicatorFlags(), 0xb00000000001u);
    EXPECT_EQ(box.GetGeneralLevelIdc(), 93);
    EXPECT_EQ(box.GetMinSpatialSegmentationIdc(), 10);
    EXPECT_EQ(box.GetParallelismType(), 1);
    EXPECT_EQ(box.GetChromaFormatIdc(), 1);
    EXPECT_EQ(box.GetBitDepthLumaMinus8(), 2);
    EXPECT_EQ(box.GetBitDepthChromaMinus8(), 3);
    EXPECT_EQ(box.GetAvgFrameRate(), 25);
    // f00a holds four set reserved bits above the 12-bit value 10, and the last record byte 5f
    // splits into constant frame rate 1, three temporal layers, nesting 1 and length size 3.
    EXPECT_EQ(box.GetConstantFrameRate(), 1);
    EXPECT_EQ(box.GetNumTemporalLayers(), 3);
    EXPECT_EQ(box.GetTemporalIdNested(), 1);
    EXPECT_EQ(box.GetLengthSizeMinusOne(), 3);
    ASSERT_EQ(box.GetNALUnitArrays().size(), 2u);
    EXPECT_EQ(box.GetNALUnitArrays()[0].array_completeness, 1);
    EXPECT_EQ(box.GetNALUnitArrays()[0].NAL_unit_type, 32);
    EXPECT_EQ(box.GetNALUnitArrays()[1].nalUnits, std::vector<ByteVector>{HexBytes("420101")});
}

TEST(HvcC, AddedArrayIsWrittenWithOneUnit)
{
    HEVCConfigurationBox box;
    const ByteVector unit(24, 0x5a);
    // The 0x40 bit lies outside both the type field and the completeness flag, so the type byte is
    // written as 0x20; 52 is the 22 record bytes, the count byte, the type byte, two count bytes,
    // two length bytes and the 24-byte unit.
    box.AddNALUnitArray(32 | 0x40, unit.data(), unit.size());
    EXPECT_EQ(box.GetContentSize(), 52u);
    EXPECT_EQ(WriteToBytes(box), MakeBox("hvcC", Concat({HexBytes(kDefaultRecord), HexBytes("01 20 0001 0018"), unit})));
}

class HvcCRewrites : public testing::TestWithParam<RewriteCase> {};

TEST_P(HvcCRewrites, KeepEveryUnitOfEveryArray)
{
    ExpectRewrite<HEVCConfigurationBox>(GetParam());
}

// Each case reads its first bytes and expects the second on writing: a zero-count array must not
// swallow the next one, bytes after the last array are dropped, and reserved bits read as zero
// come back set.
INSTANTIATE_TEST_SUITE_P(
    Hevc, HvcCRewrites,
    testing::Values(
        RewriteCase{"ThreeUnitsKeptWhole", HvcC(kDefaultRecord, "01 21 0003 0002 4201 0001 aa 0003 bbccdd"),
                    HvcC(kDefaultRecord, "01 21 0003 0002 4201 0001 aa 0003 bbccdd")},
        RewriteCase{"EmptyArrayThenNext", HvcC(kDefaultRecord, "02 20 0000 22 0001 0001 44"),
                    HvcC(kDefaultRecord, "02 20 0000 22 0001 0001 44")},
        RewriteCase{"TrailingBytesSkipped", HvcC(kDefaultRecord, "01 20 0001 0001 40 deadbeef"),
                    HvcC(kDefaultRecord, "01 20 0001 0001 40")},
        RewriteCase{"ReservedBitsWrittenAsSet", HvcC("01 00 00000000 000000000000 00 0000 00 00 00 00 0000 00", "00"),
                    HvcC(kDefaultRecord, "00")}),
    [](const auto& info) { return info.param.name; });

TEST(HvcC, AddedUnitsOfOneTypeShareItsArray)
{
    HEVCConfigurationBox box;
    const ByteVector first = HexBytes("4201 aa");
    const ByteVector second = HexBytes("4201 bb");
    const ByteVector picture = HexBytes("4401");
    box.AddNALUnitArray(33, first.data(), first.size());
    box.AddNALUnitArray(34, picture.data(), picture.size());
    // A unit of a type already present is appended to that type's array, so both type 33 units
    // share one array, which stays ahead of type 34 in the order the types first arrived.
    box.AddNALUnitArray(33, second.data(), second.size());
    EXPECT_EQ(WriteToBytes(box),
              HvcC(kDefaultRecord, "02 21 0002 0003 4201aa 0003 4201bb 22 0001 0002 4401"));
}

TEST(HvcC, SettersKeepTheFieldWidths)
{
    HEVCConfigurationBox box;
    // Each setter keeps only its field's low bits: 48 for the constraint flags, 5 for profile idc
    // (0x21 gives 1), 12 for min spatial segmentation (0x1fff gives 0xfff) and 2 for length size
    // (7 gives 3).
    box.SetGeneralConstraintIndicatorFlags((uint64_t{1} << 48) | 0x123);
    box.SetGeneralProfileIdc(0x21);
    box.SetMinSpatialSegmentationIdc(0x1fff);
    box.SetLengthSizeMinusOne(7);
    EXPECT_EQ(box.GetGeneralConstraintIndicatorFlags(), 0x123u);
    EXPECT_EQ(box.GetGeneralProfileIdc(), 1);
    EXPECT_EQ(box.GetMinSpatialSegmentationIdc(), 0xfff);
    EXPECT_EQ(box.GetLengthSizeMinusOne(), 3);
}

TEST(HvcC, SetArraysReplacesTheList)
{
    HEVCConfigurationBox box;
    const ByteVector unit = HexBytes("4001");
    box.AddNALUnitArray(32, unit.data(), unit.size());
    NALUnitArray array;
    array.NAL_unit_type = 34;
    array.nalUnits = {HexBytes("4401")};
    const NALUnitArray arrays[] = {array, array};
    // Unlike AddNALUnitArray, this drops the type 32 array added above and keeps two arrays of the
    // same type as given, without merging them.
    box.SetNALUnitArrays(arrays, 2);
    ASSERT_EQ(box.GetNALUnitArrays().size(), 2u);
    EXPECT_EQ(box.GetNALUnitArrays()[0].NAL_unit_type, 34);
}

class HvcCRejects : public testing::TestWithParam<BrokenCase> {};

TEST_P(HvcCRejects, CountsAndLengthsThatDoNotFit)
{
    EXPECT_QV_ERROR(ReadFromBytes<HEVCConfigurationBox>(GetParam().bytes), "Invalid size of HEVCConfigurationBox");
}

// Each count or length overstates what the box holds: 255 arrays with one present, 65535 units
// with one present, a 256-byte unit with one byte, and a record cut off after six bytes.
INSTANTIATE_TEST_SUITE_P(
    Hevc, HvcCRejects,
    testing::Values(BrokenCase{"ArrayCountPastBox", HvcC(kDefaultRecord, "ff 20 0001 0001 40")},
                    BrokenCase{"UnitCountPastBox", HvcC(kDefaultRecord, "01 20 ffff 0001 40")},
                    BrokenCase{"UnitLengthPastBox", HvcC(kDefaultRecord, "01 20 0001 0100 40")},
                    BrokenCase{"RecordCutShort", MakeBox("hvcC", HexBytes("01 00 000000"))}),
    [](const auto& info) { return info.param.name; });

TEST(HvcC, PrintShowsConstantFrameRateAsText)
{
    HEVCConfigurationBox box;
    // The value 2 prints as true and 0 as false, and the printed text is expected not to contain
    // the box code.
    box.SetConstantFrameRate(2);
    box.SetGeneralLevelIdc(93);
    const std::string constant = testing_support::PrintedText(box);
    EXPECT_NE(constant.find("constantFrameRate: true"), std::string::npos);
    EXPECT_NE(constant.find("general_level_idc: 93"), std::string::npos);
    EXPECT_EQ(constant.find("hvcC"), std::string::npos);
    box.SetConstantFrameRate(0);
    EXPECT_NE(testing_support::PrintedText(box).find("constantFrameRate: false"), std::string::npos);
}

TEST(HevcSampleEntry, NewEntriesAreOneHundredAndSeventeenBytes)
{
    const ByteVector hvcC = HvcC(kDefaultRecord, "00");
    const ByteVector hvc1 = WriteToBytes(HVC1SampleEntry());
    // A new entry is the 8-byte box header, 78 bytes of visual fields and the 31-byte default
    // hvcC; the compressor name starts with 0x0b, the length of the 11 characters that follow.
    EXPECT_EQ(hvc1, MakeBox("hvc1", Concat({NewVisualFields("\vHEVC Coding"), hvcC})));
    EXPECT_EQ(hvc1.size(), 117u);
    EXPECT_EQ(WriteToBytes(HEV1SampleEntry()), MakeBox("hev1", Concat({NewVisualFields("\vHEVC Coding"), hvcC})));
}

// kHvcC uses kMainRecord so that the level 93 check proves the configuration was read from the
// children.
const ByteVector kHvcC = HvcC(kMainRecord, "01 a0 0001 0002 4001");
const ByteVector kSinf = WriteToBytes(MakeSinf("hvc1"));

class HevcChildOrder : public testing::TestWithParam<ChildOrderCase> {};

TEST_P(HevcChildOrder, ChildrenAreReadInAnyOrderAndWrittenInTheirs)
{
    const ByteVector fields = VisualFields(64, 48, "\vHEVC Coding");
    const HVC1SampleEntry entry =
        ReadFromBytes<HVC1SampleEntry>(MakeBox("hvc1", Concat({fields, GetParam().readChildren})));
    // Whatever the read order, writing puts hvcC first, then btrt, then sinf, and the extension
    // descriptors box after hvcC.
    EXPECT_EQ(WriteToBytes(entry), MakeBox("hvc1", Concat({fields, GetParam().writtenChildren})));
    EXPECT_EQ(entry.GetHEVCConfigurationBox().GetGeneralLevelIdc(), 93);
}

INSTANTIATE_TEST_SUITE_P(
    Hevc, HevcChildOrder,
    testing::Values(ChildOrderCase{"ExtensionDescriptorsFirst", Concat({kM4ds, kHvcC}), Concat({kHvcC, kM4ds})},
                    ChildOrderCase{"ConfigBitRateSinf", Concat({kHvcC, kBtrt, kSinf}), Concat({kHvcC, kBtrt, kSinf})},
                    ChildOrderCase{"SinfFirst", Concat({kSinf, kBtrt, kHvcC}), Concat({kHvcC, kBtrt, kSinf})}),
    [](const auto& info) { return info.param.name; });

TEST(HevcSampleEntry, DeclaredSizeFourBytesShortIsRejected)
{
    ByteVector bytes = MakeBox("hev1", Concat({VisualFields(8, 8, ""), kBtrt, kHvcC}));
    // Lowers the last byte of the big-endian size by 4, so the declared end falls 4 bytes inside
    // the last child.
    bytes[3] = static_cast<uint8_t>(bytes[3] - 4);
    EXPECT_QV_ERROR(ReadFromBytes<HEV1SampleEntry>(bytes), "Unexpected box size of HEVCSampleEntry");
}

TEST(HevcSampleEntry, CreationByTypeMakesOnlyHvc1AndHev1)
{
    EXPECT_EQ(CreateHEVCSampleEntry(BoxType::hvc1, 0)->GetType(), BoxType::hvc1);
    EXPECT_EQ(CreateHEVCSampleEntry(BoxType::hev1, 0)->GetType(), BoxType::hev1);
    EXPECT_EQ(CreateHEVCSampleEntry(BoxType::avc1, 0), nullptr);
}

TEST(HevcSampleEntry, PrintShowsFieldsAndConfiguration)
{
    HEV1SampleEntry entry;
    entry.SetHeight(720);
    const std::string text = testing_support::PrintedText(entry);
    EXPECT_NE(text.find("hev1"), std::string::npos);
    EXPECT_NE(text.find("height: 720"), std::string::npos);
    // A default entry holds a default hvcC, whose configuration version 1 appears in the entry's
    // printout.
    EXPECT_NE(text.find("configurationVersion: 1"), std::string::npos);
}

} // namespace
