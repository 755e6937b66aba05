/*
 * Checks the sample group and auxiliary information boxes: a table of byte strings that must read
 * and write back unchanged for each version and flag setting, a table of inputs whose counts or
 * lengths overrun the box and must be refused, and direct tests of built boxes, moved-from boxes
 * and printed text. RollGroupBox supplies a two-byte 'roll' entry through CreateEntry, so
 * description entries are checked both as parsed objects and, for any other grouping type, as raw
 * bytes kept for writing back.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/isobmff/sampleauxiliaryinformationoffsetsbox.h>
#include <cmaf/box/isobmff/sampleauxiliaryinformationsizesbox.h>
#include <cmaf/box/isobmff/samplegroupdescriptionbox.h>
#include <cmaf/box/isobmff/sampletogroupbox.h>
#include <cmaf/box/isobmff/subsampleinformationbox.h>

#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::common::Fourcc;
using testing_support::Broken;
using testing_support::BrokenCase;
using testing_support::ByteVector;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// A 'roll' description: one signed 16-bit distance.
class RollEntry : public SampleGroupDescriptionEntry {
public:
    InputStream& Read(InputStream& stream) override { return stream >> distance; }
    OutputStream& Write(OutputStream& stream) const override { return stream << distance; }
    Logger& Print(Logger& logger) const override { return logger << "roll distance: " << distance; }
    // This size, 2, is what the box counts when it recomputes its content, whatever length the
    // input gave the entry.
    uint32_t GetSize() const override { return 2; }

    int16_t distance = 0;
};

// A group description box that knows the 'roll' entry.
class RollGroupBox : public SampleGroupDescriptionBox {
public:
    RollGroupBox() = default;
    explicit RollGroupBox(uint32_t size) : SampleGroupDescriptionBox(size) {}

    std::shared_ptr<SampleGroupDescriptionEntry> CreateEntry() const override
    {
        // Any other grouping type gets nullptr, and the box then keeps that type's entries as raw
        // bytes, as the 'seig' cases show.
        return GetGroupingType() == Fourcc("roll") ? std::make_shared<RollEntry>() : nullptr;
    }
};

// contentSize is checked against the hex length; roundTrip points to the RoundTrip instantiation
// for the box class the bytes are read as.
struct RoundTripCase {
    const char* name;
    ByteVector bytes;
    uint64_t contentSize;
    void (*roundTrip)(const ByteVector&);
};

// Wraps ExpectRoundTrip in a plain function so each case can hold a pointer to it.
template <class T>
void RoundTrip(const ByteVector& bytes)
{
    ExpectRoundTrip<T>(bytes);
}

class SampleGroupRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(SampleGroupRoundTrip, ReadsAndWritesTheSameBytes)
{
    const RoundTripCase& param = GetParam();
    // Each case's function reads the bytes as its box class and checks they are written back
    // unchanged.
    param.roundTrip(param.bytes);
    // Every box here is a full box: 12 header bytes.
    EXPECT_EQ(param.bytes.size() - 12, param.contentSize);
}

// Worked sizes: 'sbgp' version 0 is 4 bytes of grouping type, 4 of count and 8 per entry, 4+4+16 =
// 24; version 1 adds the 4-byte parameter for 28, and version 2 drops it again. Version 1 'sgpd'
// adds a 4-byte default length; with length 0 each entry carries its own 4-byte length, so entries
// of 3 and 1 bytes give 4+4+4+(4+3)+(4+1) = 24. 'subs' subsamples take 2-byte sizes in version 0
// and 4-byte ones in version 1, so two of them grow 26 to 30.
INSTANTIATE_TEST_SUITE_P(
    SampleGroups, SampleGroupRoundTrip,
    testing::Values(
        RoundTripCase{"SbgpVersion0",
                      HexBytes("00000024 73626770 00000000 726f6c6c 00000002 00000003 00000001 00000005 00000000"),
                      24, &RoundTrip<SampleToGroupBox>},
        RoundTripCase{"SbgpVersion1",
                      HexBytes("00000028 73626770 01000000 726f6c6c 00000007 00000002 00000003 00000001 "
                               "00000005 00000000"),
                      28, &RoundTrip<SampleToGroupBox>},
        RoundTripCase{"SbgpVersion2HasNoParameter",
                      HexBytes("00000024 73626770 02000000 726f6c6c 00000002 00000003 00000001 00000005 00000000"),
                      24, &RoundTrip<SampleToGroupBox>},
        RoundTripCase{"SgpdVersion0Empty", HexBytes("00000014 73677064 00000000 726f6c6c 00000000"), 8,
                      &RoundTrip<SampleGroupDescriptionBox>},
        RoundTripCase{"SgpdVersion1Empty", HexBytes("00000018 73677064 01000000 726f6c6c 00000002 00000000"), 12,
                      &RoundTrip<SampleGroupDescriptionBox>},
        RoundTripCase{"SgpdVersion2Empty",
                      HexBytes("0000001c 73677064 02000000 73656967 00000014 00000001 00000000"), 16,
                      &RoundTrip<SampleGroupDescriptionBox>},
        RoundTripCase{"SgpdDefaultLengthRawEntries",
                      HexBytes("0000001c 73677064 01000000 726f6c6c 00000002 00000002 ffff 0001"), 16,
                      &RoundTrip<SampleGroupDescriptionBox>},
        RoundTripCase{"SgpdDescriptionLengthRawEntries",
                      HexBytes("00000024 73677064 01000000 73656967 00000000 00000002 00000003 aabbcc 00000001 dd"),
                      24, &RoundTrip<SampleGroupDescriptionBox>},
        RoundTripCase{"SgpdVersion2DescriptionLength",
                      HexBytes("00000022 73677064 02000000 73656967 00000000 00000001 00000001 00000002 0102"), 22,
                      &RoundTrip<SampleGroupDescriptionBox>},
        RoundTripCase{"SgpdVersion0UnknownEntries",
                      HexBytes("00000018 73677064 00000000 73656967 00000002 ffff 0001"), 12,
                      &RoundTrip<SampleGroupDescriptionBox>},
        RoundTripCase{"SgpdVersion0KnownEntries",
                      HexBytes("00000018 73677064 00000000 726f6c6c 00000002 ffff 0001"), 12, &RoundTrip<RollGroupBox>},
        RoundTripCase{"SubsVersion0",
                      HexBytes("00000026 73756273 00000000 00000001 00000001 0002 "
                               "1234 05 01 00000007 0010 00 00 00000000"),
                      26, &RoundTrip<SubSampleInformationBox>},
        RoundTripCase{"SubsVersion1",
                      HexBytes("0000002a 73756273 01000000 00000001 00000001 0002 "
                               "00012345 05 01 00000007 00000010 00 00 00000000"),
                      30, &RoundTrip<SubSampleInformationBox>},
        RoundTripCase{"SubsEntryWithoutSubsamples", HexBytes("00000016 73756273 00000000 00000001 00000009 0000"), 10,
                      &RoundTrip<SubSampleInformationBox>},
        RoundTripCase{"SaioVersion0", HexBytes("00000018 7361696f 00000000 00000002 00000010 00000020"), 12,
                      &RoundTrip<SampleAuxiliaryInformationOffsetsBox>},
        RoundTripCase{"SaioVersion1",
                      HexBytes("00000020 7361696f 01000000 00000002 0000000000000010 0000000000000020"), 20,
                      &RoundTrip<SampleAuxiliaryInformationOffsetsBox>},
        RoundTripCase{"SaioAuxInfoType",
                      HexBytes("00000020 7361696f 00000001 63656e63 00000000 00000002 00000010 00000020"), 20,
                      &RoundTrip<SampleAuxiliaryInformationOffsetsBox>},
        RoundTripCase{"SaizPerSampleSizes", HexBytes("00000013 7361697a 00000000 00 00000002 08 10"), 7,
                      &RoundTrip<SampleAuxiliaryInformationSizesBox>},
        RoundTripCase{"SaizAuxInfoType", HexBytes("0000001b 7361697a 00000001 63656e63 00000000 00 00000002 08 10"),
                      15, &RoundTrip<SampleAuxiliaryInformationSizesBox>},
        RoundTripCase{"SaizDefaultSizeKeepsSampleCount", HexBytes("00000011 7361697a 00000000 10 00000005"), 5,
                      &RoundTrip<SampleAuxiliaryInformationSizesBox>}),
    [](const auto& info) { return info.param.name; });

class SampleGroupRejects : public testing::TestWithParam<BrokenCase> {};

TEST_P(SampleGroupRejects, InputThatDoesNotFitTheBox)
{
    // Each case names the box class, the bytes and the exact message; the counts or lengths in the
    // bytes promise more than the box size holds.
    testing_support::ExpectRejected(GetParam());
}

// SbgpEntriesPastTheBox has 16 content bytes, room for only one of the two 8-byte entries it
// counts; SgpdDescriptionLengthPastTheBox claims 0xff bytes with 2 left; SaizFixedFieldsPastTheBox
// leaves 3 bytes for the 4-byte sample count. The version 0 'sgpd' cases refuse 3 entries in 2
// bytes both as raw bytes and as 2-byte 'roll' entries, which would need 6.
INSTANTIATE_TEST_SUITE_P(
    SampleGroups, SampleGroupRejects,
    testing::Values(
        Broken<SampleToGroupBox>("SbgpEntryCount", HexBytes("00000014 73626770 00000000 726f6c6c ffffffff"),
                                 "Invalid size of SampleToGroupBox"),
        Broken<SampleToGroupBox>(
            "SbgpEntriesPastTheBox", HexBytes("0000001c 73626770 00000000 726f6c6c 00000002 00000003 00000001"),
            "Invalid size of SampleToGroupBox"),
        Broken<SampleGroupDescriptionBox>(
            "SgpdEntryCount", HexBytes("00000018 73677064 01000000 726f6c6c 00000000 ffffffff"),
            "Invalid size of SampleGroupDescriptionBox"),
        Broken<SampleGroupDescriptionBox>(
            "SgpdDefaultLengthPastTheBox", HexBytes("0000001c 73677064 01000000 726f6c6c 00001000 00000001 00000000"),
            "Invalid size of SampleGroupDescriptionBox"),
        Broken<SampleGroupDescriptionBox>(
            "SgpdDescriptionLengthPastTheBox",
            HexBytes("0000001e 73677064 01000000 726f6c6c 00000000 00000001 000000ff aabb"),
            "Invalid size of SampleGroupDescriptionBox"),
        Broken<SampleGroupDescriptionBox>(
            "SgpdVersion0MoreEntriesThanBytes", HexBytes("00000016 73677064 00000000 73656967 00000003 ffff"),
            "Invalid size of SampleGroupDescriptionBox"),
        Broken<RollGroupBox>("SgpdVersion0EntryCount", HexBytes("00000016 73677064 00000000 726f6c6c 00000003 ffff"),
                             "Invalid size of SampleGroupDescriptionBox"),
        Broken<SubSampleInformationBox>("SubsEntryCount", HexBytes("00000010 73756273 00000000 ffffffff"),
                                        "Invalid size of SubSampleInformationBox"),
        Broken<SubSampleInformationBox>(
            "SubsSubsampleCount", HexBytes("00000016 73756273 00000000 00000001 00000001 ffff"),
            "Invalid size of SubSampleInformationBox"),
        Broken<SampleAuxiliaryInformationOffsetsBox>(
            "SaioOffsetCount", HexBytes("00000018 7361696f 01000000 00000002 0000000000000010"),
            "Invalid size of SampleAuxiliaryInformationOffsetsBox"),
        Broken<SampleAuxiliaryInformationSizesBox>(
            "SaizSampleCount", HexBytes("00000011 7361697a 00000000 00 ffffffff"),
            "Invalid size of SampleAuxiliaryInformationSizesBox"),
        Broken<SampleAuxiliaryInformationSizesBox>(
            "SaizFixedFieldsPastTheBox", HexBytes("00000010 7361697a 00000000 00 000000"),
            "Invalid size of SampleAuxiliaryInformationSizesBox")),
    [](const auto& info) { return info.param.name; });

TEST(SampleToGroup, ReadsTheFieldsOfItsVersion)
{
    const auto box = ReadFromBytes<SampleToGroupBox>(
        HexBytes("00000028 73626770 01000000 726f6c6c 00000007 00000002 00000003 00000001 00000005 00000000"));
    EXPECT_EQ(box.GetGroupingType(), Fourcc("roll"));
    EXPECT_EQ(box.GetGroupingTypeParameter(), 7u);
    // Version 1 carries the grouping type parameter, 7 here, between the grouping type and the
    // entry count.
    EXPECT_EQ(box.GetEntries(), (std::vector<SampleToGroupBox::Entry>{{3, 1}, {5, 0}}));
}

TEST(SampleToGroup, BuiltBoxWritesItsParameterOnlyInVersion1)
{
    SampleToGroupBox box;
    box.SetGroupingType(Fourcc("seig"));
    box.SetGroupingTypeParameter(9);
    box.SetEntries({{10, 1}, {2, 2}});
    // The parameter is set, but version 0 leaves it out: 12 + 4 + 4 + 2*8 = 36 bytes; version 1
    // writes it for 40.
    EXPECT_EQ(ExpectStableWrite(box).size(), 36u);
    box.SetVersion(1);
    EXPECT_EQ(ExpectStableWrite(box).size(), 40u);
}

TEST(SampleGroupDescription, RawEntriesKeepTheirBytes)
{
    const auto box = ReadFromBytes<SampleGroupDescriptionBox>(
        HexBytes("00000024 73677064 01000000 73656967 00000000 00000002 00000003 aabbcc 00000001 dd"));
    // 'seig' is not a type this box parses, so the entry list stays empty and the entries' bytes
    // are kept apart by their own lengths, 3 and 1.
    EXPECT_TRUE(box.GetEntries().empty());
    ASSERT_EQ(box.GetRawEntryCount(), 2u);
    EXPECT_EQ(box.GetRawEntry(0).size(), 3u);
    EXPECT_EQ(ByteVector(box.GetRawEntry(1).begin(), box.GetRawEntry(1).end()), HexBytes("dd"));
}

TEST(SampleGroupDescription, KnownEntriesAreReadByTheirObjects)
{
    const auto box = ReadFromBytes<RollGroupBox>(
        HexBytes("00000024 73677064 01000000 726f6c6c 00000000 00000002 00000002 ffff 00000002 0001"));
    ASSERT_EQ(box.GetEntries().size(), 2u);
    // 0xffff reads as -1 because the distance is a signed 16-bit field.
    EXPECT_EQ(dynamic_cast<const RollEntry&>(*box.GetEntries()[0]).distance, -1);
    EXPECT_EQ(dynamic_cast<const RollEntry&>(*box.GetEntries()[1]).distance, 1);
}

TEST(SampleGroupDescription, EntryThatReadsLessThanItsLengthIsSkippedPast)
{
    // The second 'roll' entry claims 3 bytes; the box still ends in step.
    const auto box = ReadFromBytes<RollGroupBox>(
        HexBytes("00000025 73677064 01000000 726f6c6c 00000000 00000002 00000002 ffff 00000003 000101"));
    // The third byte of that entry is skipped, not kept: content is recounted from RollEntry's
    // size of 2, 4+4+4+(4+2)+(4+2) = 24, one less than the 25 read.
    EXPECT_EQ(box.GetEntries().size(), 2u);
    EXPECT_EQ(box.GetContentSize(), 24u);
}

TEST(SampleGroupDescription, BuiltBoxWritesLengthsOnlyWithoutADefault)
{
    auto entry = std::make_shared<RollEntry>();
    entry->distance = -2;
    RollGroupBox box;
    box.SetGroupingType(Fourcc("roll"));
    // The same entry object is shared twice and written once for each place it holds.
    box.SetEntries({entry, entry});
    box.SetVersion(1);
    // Default length 0 makes each entry carry a 4-byte length: 12 + (4+2)*2 = 24 content bytes, 36
    // in all.
    EXPECT_EQ(ExpectStableWrite(box), HexBytes("00000024 73677064 01000000 726f6c6c 00000000 00000002 "
                                               "00000002 fffe 00000002 fffe"));
    // With a default of 2 the per-entry lengths go, leaving 12 + 2 + 2 = 16 content bytes, 28 in
    // all.
    box.SetDefaultLength(2);
    EXPECT_EQ(ExpectStableWrite(box), HexBytes("0000001c 73677064 01000000 726f6c6c 00000002 00000002 fffe fffe"));
}

TEST(SampleGroupDescription, Version0EntriesOfAnUnknownTypeStayOneBlock)
{
    // Version 0 has no per-entry lengths, so the 7 bytes for 2 entries of an unknown type can't be
    // split and are kept as one block.
    const ByteVector bytes = HexBytes("0000001b 73677064 00000000 73656967 00000002 aabbccddeeff00");
    SampleGroupDescriptionBox box = ExpectRoundTrip<SampleGroupDescriptionBox>(bytes);
    EXPECT_TRUE(box.GetEntries().empty());
    EXPECT_EQ(box.GetRawEntryCount(), 2u);
    EXPECT_EQ(box.GetRawEntries(), HexBytes("aabbccddeeff00"));
    EXPECT_NE(testing_support::PrintedText(box).find("entry count: 2"), std::string::npos);

    // Read again, a box holds only what it read last.
    qv::common::io::ByteArrayInputStream again(bytes.data(), bytes.size());
    ReadBoxBody(box, again, ReadBoxHeader(again));
    EXPECT_EQ(WriteToBytes(box), bytes);

    const SampleGroupDescriptionBox moved(std::move(box));
    EXPECT_EQ(WriteToBytes(moved), bytes);
    // Move construction leaves the source with no raw entries at all.
    EXPECT_EQ(box.GetRawEntryCount(), 0u);
    EXPECT_TRUE(box.GetRawEntries().empty());
}

TEST(SubSampleInformation, Version0WritesTheLow16BitsOfASize)
{
    SubSampleInformationBox box;
    // Size 0x12345 needs 17 bits; version 0 writes only 0x2345, while version 1's 4-byte size
    // keeps all of it, so the re-read entries equal the stored ones.
    box.SetEntries({{1, {{0x12345, 5, 1, 7}, {0x10, 0, 0, 0}}}});
    EXPECT_EQ(box.GetContentSize(), 26u);
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000026 73756273 00000000 00000001 00000001 0002 "
                                          "2345 05 01 00000007 0010 00 00 00000000"));
    box.SetVersion(1);
    EXPECT_EQ(box.GetContentSize(), 30u);
    const auto read = ReadFromBytes<SubSampleInformationBox>(ExpectStableWrite(box));
    EXPECT_EQ(read.GetEntries(), box.GetEntries());
}

TEST(SubSampleInformation, MoreSubsamplesThanTheCountHoldsAreRefused)
{
    SubSampleInformationBox box;
    box.SetEntries({{1, std::vector<SubSampleInformationBox::SubSample>(0x10000)}});
    // 0x10000 subsamples is one more than a 16-bit count can hold, so writing raises an error.
    EXPECT_QV_ERROR(WriteToBytes(box), "Too many sub-samples in an entry of SubSampleInformationBox");
}

TEST(AuxiliaryInformationOffsets, VersionDecidesTheOffsetWidth)
{
    SampleAuxiliaryInformationOffsetsBox box;
    box.SetOffsets({16, 32});
    // Version 0 writes each offset in 4 bytes; version 1 uses 8, enough for 1 << 40.
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000018 7361696f 00000000 00000002 00000010 00000020"));
    box.SetVersion(1);
    box.GetOffsets()[1] = uint64_t{1} << 40;
    const auto read = ReadFromBytes<SampleAuxiliaryInformationOffsetsBox>(ExpectStableWrite(box));
    EXPECT_EQ(read.GetOffsets(), (std::vector<uint64_t>{16, uint64_t{1} << 40}));
    box.SetFlags(1);
    // Flag 1 adds 8 bytes of aux info type and parameter to the version 1 content: 4 + 16 + 8 =
    // 28.
    EXPECT_EQ(box.GetContentSize(), 28u);
}

TEST(AuxiliaryInformationSizes, DefaultSizeReplacesThePerSampleList)
{
    SampleAuxiliaryInformationSizesBox box;
    box.SetSampleInfoSizes({8, 16});
    // One byte of default size, 4 of count and one byte per sample: 1 + 4 + 2 = 7; flag 1 adds 8
    // for 15.
    EXPECT_EQ(box.GetContentSize(), 7u);
    box.SetFlags(1);
    EXPECT_EQ(box.GetContentSize(), 15u);
    box.SetFlags(0);

    // A default size empties the per-sample list, leaving 1 + 4 = 5 content bytes.
    box.SetDefaultSampleInfoSize(16);
    EXPECT_TRUE(box.GetSampleInfoSizes().empty());
    EXPECT_EQ(box.GetContentSize(), 5u);
    // The two samples stay counted and are written.
    EXPECT_EQ(box.GetSampleCount(), 2u);
    EXPECT_EQ(ExpectStableWrite(box), HexBytes("00000011 7361697a 00000000 10 00000002"));

    // Setting a list again clears the default and takes the count from the list.
    box.SetSampleInfoSizes({4});
    EXPECT_EQ(box.GetDefaultSampleInfoSize(), 0u);
    EXPECT_EQ(box.GetSampleCount(), 1u);
}

TEST(AuxiliaryInformationSizes, ReadKeepsTheSampleCountOfADefaultSize)
{
    const auto box = ReadFromBytes<SampleAuxiliaryInformationSizesBox>(
        HexBytes("00000011 7361697a 00000000 10 00000005"));
    // With a nonzero default the count comes from the count field alone, and no list is read.
    EXPECT_EQ(box.GetDefaultSampleInfoSize(), 16u);
    EXPECT_EQ(box.GetSampleCount(), 5u);
    EXPECT_TRUE(box.GetSampleInfoSizes().empty());
}

TEST(SampleGroupBoxes, TruncatedStreamRaisesReadError)
{
    // The box claims its two entries, the stream ends after the first.
    const ByteVector bytes = HexBytes("00000024 73626770 00000000 726f6c6c 00000002 00000003 00000001");
    // The declared 36 bytes fit the two entries, so the size check passes; the read itself fails
    // when the stream ends 8 bytes early.
    EXPECT_QV_ERROR(ReadFromBytes<SampleToGroupBox>(bytes), "Read error");
}

TEST(SampleGroupBoxes, MovedFromBoxesHoldZeros)
{
    // Flag 1 makes the box carry an aux info type and parameter 3; after the move every field of
    // the source reads zero.
    auto sizes = ReadFromBytes<SampleAuxiliaryInformationSizesBox>(
        HexBytes("00000019 7361697a 00000001 63656e63 00000003 10 00000005"));
    const SampleAuxiliaryInformationSizesBox movedSizes(std::move(sizes));
    EXPECT_EQ(movedSizes.GetSampleCount(), 5u);
    EXPECT_EQ(sizes.GetAuxInfoType(), 0u);
    EXPECT_EQ(sizes.GetAuxInfoTypeParameter(), 0u);
    EXPECT_EQ(sizes.GetDefaultSampleInfoSize(), 0u);
    EXPECT_EQ(sizes.GetSampleCount(), 0u);

    SampleToGroupBox groups;
    groups.SetGroupingType(Fourcc("roll"));
    groups.SetGroupingTypeParameter(3);
    SampleToGroupBox target;
    // Move assignment clears the source the same way.
    target = std::move(groups);
    EXPECT_EQ(target.GetGroupingType(), Fourcc("roll"));
    EXPECT_EQ(groups.GetGroupingType(), 0u);
    EXPECT_EQ(groups.GetGroupingTypeParameter(), 0u);
}

TEST(SampleGroupBoxes, PrintShowsIndicesAndValues)
{
    const auto groups = ReadFromBytes<SampleToGroupBox>(
        HexBytes("00000024 73626770 00000000 726f6c6c 00000002 00000003 00000001 00000005 00000000"));
    const std::string groupsText = testing_support::PrintedText(groups);
    EXPECT_NE(groupsText.find("sbgp"), std::string::npos);
    EXPECT_NE(groupsText.find("entry: 1"), std::string::npos);
    EXPECT_NE(groupsText.find("sample count: 5"), std::string::npos);

    const auto subsamples = ReadFromBytes<SubSampleInformationBox>(
        HexBytes("00000026 73756273 00000000 00000001 00000001 0002 1234 05 01 00000007 0010 00 00 00000000"));
    const std::string subsText = testing_support::PrintedText(subsamples);
    // 0x1234 prints as decimal 4660.
    EXPECT_NE(subsText.find("subsample size: 4660"), std::string::npos);
    EXPECT_NE(subsText.find("discardable: not required"), std::string::npos);
    // The two subsamples have discardable set to 1 and 0, so both wordings appear.
    EXPECT_NE(subsText.find("discardable: required"), std::string::npos);

    const auto descriptions = ReadFromBytes<RollGroupBox>(
        HexBytes("00000024 73677064 01000000 726f6c6c 00000000 00000002 00000002 ffff 00000002 0001"));
    const std::string descriptionText = testing_support::PrintedText(descriptions);
    EXPECT_NE(descriptionText.find("description length: 2"), std::string::npos);
    EXPECT_NE(descriptionText.find("roll distance: -1"), std::string::npos);

    const auto sizes = ReadFromBytes<SampleAuxiliaryInformationSizesBox>(
        HexBytes("00000013 7361697a 00000000 00 00000002 08 10"));
    EXPECT_NE(testing_support::PrintedText(sizes).find("2 bytes"), std::string::npos);
}

} // namespace
