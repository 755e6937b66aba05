/*
 * Checks the data information box, its data reference box and the url and urn entry boxes inside
 * it. Each box is built in memory or read from hex bytes, then written, re-read or printed, and
 * the result is compared with known bytes. The shared constants nest each other: the dinf constant
 * wraps the dref constant, which wraps the default url entry. That lets one set of bytes serve
 * many tests. Malformed sizes and counts are checked for the exact error text the reader raises.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/isobmff/datainformationbox.h>
#include <cmaf/box/isobmff/datareferencebox.h>
#include <cmaf/box/isobmff/dataentryurlbox.h>
#include <cmaf/box/isobmff/dataentryurnbox.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

namespace {

using namespace cmaf::box::isobmff;
using testing_support::ByteVector;
using testing_support::BytesCase;
using testing_support::Concat;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// Twelve bytes: an 8-byte header plus a version/flags word with flags 1, and no location string at
// all.
const ByteVector kDefaultUrl = HexBytes("0000000c 75726c20 00000001");
// Fourteen bytes: the same 12 as the url entry plus two empty strings, each just its terminator.
const ByteVector kDefaultUrn = HexBytes("0000000e 75726e20 00000001 00 00");
// Size 0x1c is 28: 8 header, 4 version/flags, 4 entry count of 1, then the 12-byte url entry.
const ByteVector kDrefOfDefaultUrl = Concat({HexBytes("0000001c 64726566 00000000 00000001"), kDefaultUrl});
// Size 0x24 is 36: an 8-byte header wrapping the 28-byte dref.
const ByteVector kDinfOfDefaultUrl = Concat({HexBytes("00000024 64696e66"), kDrefOfDefaultUrl});

// Builds the dref that writes as kDrefOfDefaultUrl.
DataReferenceBox DrefOfDefaultUrl()
{
    DataReferenceBox dref;
    dref.AddEntries({DataEntryUrlBox()});
    return dref;
}

// A box built in memory, its bytes, and how those bytes read back and write again.
struct BuiltCase {
    const char* name;
    // Builds the box and writes it; ExpectStableWrite is expected to fail the test if repeated
    // writes differ.
    std::function<ByteVector()> write;
    // Reads the given bytes as the case's box type and writes the result again.
    std::function<ByteVector(const ByteVector&)> rewrite;
    ByteVector expected;
};

template <class T>
BuiltCase Built(const char* name, std::function<T()> build, const ByteVector& expected)
{
    // The build function is captured by copy, so the case stays usable after Built returns.
    return {name, [build] { return ExpectStableWrite(build()); },
            [](const ByteVector& bytes) { return WriteToBytes(ReadFromBytes<T>(bytes)); }, expected};
}

class DataReferenceBuilt : public testing::TestWithParam<BuiltCase> {};

TEST_P(DataReferenceBuilt, WritesTheGivenBytesAndReadsThemBack)
{
    // Checks both directions: building gives the expected bytes, and those bytes survive a read
    // and a write unchanged.
    EXPECT_EQ(GetParam().write(), GetParam().expected);
    EXPECT_EQ(GetParam().rewrite(GetParam().expected), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    DataReference, DataReferenceBuilt,
    testing::Values(
        Built<DataEntryUrlBox>("DefaultUrl", [] { return DataEntryUrlBox(); }, kDefaultUrl),
        Built<DataEntryUrnBox>("DefaultUrn", [] { return DataEntryUrnBox(); }, kDefaultUrn),
        Built<DataReferenceBox>("DrefOfOneUrl", DrefOfDefaultUrl, kDrefOfDefaultUrl),
        Built<DataInformationBox>("DinfOfOneUrl",
                                  [] {
                                      DataInformationBox dinf;
                                      dinf.SetDataReferenceBox(DrefOfDefaultUrl());
                                      return dinf;
                                  },
                                  kDinfOfDefaultUrl),
        Built<DataEntryUrlBox>("UrlWithLocation",
                               [] {
                                   // Clearing self-contained sets flags to 0 and the location is
                                   // written with its terminator: 12 + 5 + 1 = 0x12 bytes.
                                   DataEntryUrlBox url;
                                   url.SetLocation("a.mp4");
                                   url.SetSelfContained(false);
                                   return url;
                               },
                               HexBytes("00000012 75726c20 00000000 612e6d7034 00")),
        Built<DataEntryUrnBox>("UrnWithNameAndLocation",
                               [] {
                                   // Flags stay 1 because setting strings does not clear
                                   // self-contained; 12 + "N\0" + "L\0" gives 0x10 bytes.
                                   DataEntryUrnBox urn;
                                   urn.SetName("N");
                                   urn.SetLocation("L");
                                   return urn;
                               },
                               HexBytes("00000010 75726e20 00000001 4e00 4c00"))),
    [](const auto& info) { return info.param.name; });

TEST(DataEntryUrlBox, BoxWithoutStringReadsAnEmptyLocation)
{
    const DataEntryUrlBox url = ReadFromBytes<DataEntryUrlBox>(HexBytes("0000000c 75726c20 00000001"));
    EXPECT_EQ(url.GetLocation(), "");
    EXPECT_TRUE(url.IsSelfContained());
    // The read box writes back as the same 12 bytes, so an absent location is not given a
    // terminator on write.
    EXPECT_EQ(WriteToBytes(url), kDefaultUrl);
}

TEST(DataEntryUrlBox, LocationEndsAtTheEndOfTheBox)
{
    // No terminator: the location stops at the box's end, not in the next box.
    const ByteVector bytes = HexBytes("0000000e 75726c20 00000000 6162 0000000c 75726c20 00000001");
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    // Reading the second box from the same stream shows the first read stopped exactly at its
    // 14-byte end.
    EXPECT_EQ(ReadSingleBox<DataEntryUrlBox>(stream).GetLocation(), "ab");
    EXPECT_EQ(ReadSingleBox<DataEntryUrlBox>(stream).GetLocation(), "");
}

TEST(DataEntryUrnBox, NameComesBeforeLocation)
{
    const DataEntryUrnBox urn = ExpectRoundTrip<DataEntryUrnBox>(HexBytes("00000014 75726e20 00000001 6e616d00 6c6f6300"));
    EXPECT_EQ(urn.GetName(), "nam");
    EXPECT_EQ(urn.GetLocation(), "loc");
}

TEST(DataEntry, SelfContainedOnlyForFlagsOne)
{
    DataEntryUrlBox url;
    DataEntryUrnBox urn;
    // Flags 3 has bit 0 set, yet neither entry counts as self-contained: only a flags value of
    // exactly 1 does.
    url.SetFlags(3);
    urn.SetFlags(3);
    EXPECT_FALSE(url.IsSelfContained());
    EXPECT_FALSE(urn.IsSelfContained());
    // Setting self-contained replaces the whole flags word, turning 3 into 1, and clearing it
    // gives 0.
    url.SetSelfContained(true);
    urn.SetSelfContained(true);
    EXPECT_EQ(url.GetFlags(), 1u);
    EXPECT_EQ(urn.GetFlags(), 1u);
    url.SetSelfContained(false);
    EXPECT_EQ(url.GetFlags(), 0u);
}

TEST(DataEntry, TellsItsForm)
{
    const DataEntryUrlBox url;
    const DataEntryUrnBox urn;
    const DataEntryBox& urlEntry = url;
    const DataEntryBox& urnEntry = urn;
    EXPECT_TRUE(urlEntry.IsUrl());
    EXPECT_FALSE(urlEntry.IsUrn());
    EXPECT_TRUE(urnEntry.IsUrn());
    EXPECT_FALSE(urnEntry.IsUrl());
}

TEST(DataReferenceBox, UnknownEntryCountsButIsNotListed)
{
    const ByteVector unknown = HexBytes("0000000a 61626364 0102");
    // Size 0x26 is 38: 16 bytes of dref fields, the 12-byte url entry and the 10-byte unknown box.
    // The count of 2 includes the unknown one.
    const ByteVector bytes = Concat({HexBytes("00000026 64726566 00000000 00000002"), kDefaultUrl, unknown});
    const DataReferenceBox dref = ReadFromBytes<DataReferenceBox>(bytes);
    ASSERT_EQ(dref.GetEntries().Size(), 1u);
    EXPECT_TRUE(std::holds_alternative<DataEntryUrlBox>(dref.GetEntries()[0]));
    ASSERT_EQ(dref.GetUnknownBoxes().size(), 1u);
    EXPECT_EQ(WriteToBytes(*dref.GetUnknownBoxes()[0]), unknown);
    // Unknown entries are kept but not written, and the count is written as 1, giving the 28-byte
    // default dref.
    EXPECT_EQ(WriteToBytes(dref), kDrefOfDefaultUrl);
}

TEST(DataReferenceBox, EmptyListReadsButCannotBeWritten)
{
    const DataReferenceBox dref = ReadFromBytes<DataReferenceBox>(HexBytes("00000010 64726566 00000000 00000000"));
    // A zero count reads without error but leaves the entry list not valid.
    EXPECT_FALSE(dref.GetEntries().IsValid());
    qv::common::io::ByteArrayOutputStream stream(0);
    try {
        stream << dref;
        ADD_FAILURE() << "an empty list was written";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "DataReferenceBox: Validation Failure");
    }
    // The stream still holds 12 bytes written before the check threw, so a failed write leaves a
    // partial box behind.
    EXPECT_EQ(stream.GetData().size(), 12u);
}

TEST(DataReferenceBox, AddedEntriesKeepTheirOrder)
{
    DataEntryUrlBox first;
    first.SetLocation("1");
    DataEntryUrlBox second;
    second.SetLocation("2");
    DataEntryUrnBox third;
    third.SetName("3");
    DataReferenceBox dref;
    dref.AddEntries({first, second});
    // A second AddEntries call appends after the earlier entries rather than replacing them.
    dref.AddEntries({third});
    const ByteVector bytes = ExpectStableWrite(dref);
    // Bytes 12 to 16 sit after the 8-byte header and the version/flags word; they hold the entry
    // count, here 3.
    EXPECT_EQ(ByteVector(bytes.begin() + 12, bytes.begin() + 16), HexBytes("00000003"));
    const DataReferenceBox read = ReadFromBytes<DataReferenceBox>(bytes);
    ASSERT_EQ(read.GetEntries().Size(), 3u);
    EXPECT_EQ(std::get<DataEntryUrlBox>(read.GetEntries()[1]).GetLocation(), "2");
    EXPECT_EQ(std::get<DataEntryUrnBox>(read.GetEntries()[2]).GetName(), "3");
}

TEST(DataReferenceBox, BytesAfterTheLastEntryAreSkipped)
{
    // The dref declares two bytes more than its one entry; the dinf around it still adds up.
    const ByteVector dref = Concat({HexBytes("0000001e 64726566 00000000 00000001"), kDefaultUrl, HexBytes("eeee")});
    // The dref is 30 bytes: 28 plus the two spare bytes; the dinf is 8 + 30 = 0x26.
    const DataInformationBox dinf = ReadFromBytes<DataInformationBox>(Concat({HexBytes("00000026 64696e66"), dref}));
    EXPECT_EQ(dinf.GetDataReferenceBox().GetEntries().Size(), 1u);
    // Writing drops the spare bytes and gives the 36-byte default dinf.
    EXPECT_EQ(WriteToBytes(dinf), kDinfOfDefaultUrl);
}

class DataReferenceRejects : public testing::TestWithParam<BytesCase> {};

TEST_P(DataReferenceRejects, CountsAndEntriesThatDoNotFit)
{
    // Every case below raises the same message, whether the count or an entry breaks the size.
    EXPECT_QV_ERROR(ReadFromBytes<DataReferenceBox>(GetParam().bytes), "Invalid size of DataReferenceBox");
}

INSTANTIATE_TEST_SUITE_P(
    DataReference, DataReferenceRejects,
    testing::Values(
        BytesCase{"HugeCount", Concat({HexBytes("0000001d 64726566 00000000 ffffffff"), kDefaultUrl})},
        BytesCase{"CountBeyondTheEntries", Concat({HexBytes("0000001d 64726566 00000000 00000002"), kDefaultUrl})},
        BytesCase{"SecondEntryMissing",
                  Concat({HexBytes("00000020 64726566 00000000 00000002"), kDefaultUrl, HexBytes("000000")})},
        BytesCase{"EntryPastTheBox", Concat({HexBytes("0000001b 64726566 00000000 00000001"), kDefaultUrl})},
        BytesCase{"NoRoomForTheCount", HexBytes("0000000e 64726566 00000000 0000")},
        BytesCase{"ZeroSizeEntry", HexBytes("00000018 64726566 00000000 00000001 00000000 75726c20")}),
    [](const auto& info) { return info.param.name; });

TEST(DataInformationBox, LaterReferenceBoxWins)
{
    const ByteVector drefOfUrn = Concat({HexBytes("0000001e 64726566 00000000 00000001"), kDefaultUrn});
    // 0x42 is 66: 8 + 28 for the url dref + 30 for the urn dref. The second dref replaces the
    // first instead of adding to it.
    const DataInformationBox dinf =
        ReadFromBytes<DataInformationBox>(Concat({HexBytes("00000042 64696e66"), kDrefOfDefaultUrl, drefOfUrn}));
    ASSERT_EQ(dinf.GetDataReferenceBox().GetEntries().Size(), 1u);
    EXPECT_TRUE(std::holds_alternative<DataEntryUrnBox>(dinf.GetDataReferenceBox().GetEntries()[0]));
}

TEST(DataInformationBox, ChildrenThatDoNotAddUpAreRejected)
{
    // 37 = 8 + 28 + 1: the single leftover byte cannot form a child box.
    const ByteVector bytes = Concat({HexBytes("00000025 64696e66"), kDrefOfDefaultUrl, HexBytes("00")});
    EXPECT_QV_ERROR(ReadFromBytes<DataInformationBox>(bytes), "Unexpected box size for DataInformationBox");
}

TEST(DataInformationBox, KeepsUnknownChildrenWithoutWritingThem)
{
    const ByteVector unknown = HexBytes("00000009 61626364 ff");
    const DataInformationBox dinf =
        ReadFromBytes<DataInformationBox>(Concat({HexBytes("0000002d 64696e66"), unknown, kDrefOfDefaultUrl}));
    EXPECT_EQ(dinf.GetUnknownBoxes().size(), 1u);
    // The unknown child is not written, so the result is the 36-byte default dinf.
    EXPECT_EQ(WriteToBytes(dinf), kDinfOfDefaultUrl);
}

TEST(DataReference, PrintsEntriesOneLevelDeeper)
{
    DataEntryUrnBox urn;
    urn.SetName("urn:example");
    urn.SetLocation("here");
    DataReferenceBox dref;
    dref.AddEntries({urn});
    DataInformationBox dinf;
    dinf.SetDataReferenceBox(dref);
    const std::string text = testing_support::PrintedText(dinf);
    // Only checks that each piece of text appears somewhere in the output, not its indentation or
    // order.
    for (const char* expected : {"dinf", "dref", "urn ", "urn:example", "here"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
}

} // namespace
