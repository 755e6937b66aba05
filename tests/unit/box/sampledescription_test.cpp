/*
 * Tests the sample description box ('stsd') and the sample table ('stbl') that holds it. TestEntry
 * is registered with the extension manager once per suite, so an 'stsd' reads entries through that
 * registry. This includes an 'encv' entry, which is made as the type its 'sinf' names in 'frma'.
 * Rejection rows pair malformed descriptions with their errors. The table tests check the exact
 * bytes of an empty table, the fixed order of written children, which size and offset alternative
 * is kept, and that child sizes which don't add up are refused.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/chunklargeoffsetbox.h>
#include <cmaf/box/isobmff/compactsamplesizebox.h>
#include <cmaf/box/isobmff/exactlyone.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/box/isobmff/sampledescriptionbox.h>
#include <cmaf/box/isobmff/sampletablebox.h>
#include <cmaf/box/isobmff/sampletogroupbox.h>
#include <cmaf/box/isobmff/timetosamplebox.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <array>
#include <variant>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::common::Fourcc;
using testing_support::Broken;
using testing_support::BrokenCase;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::Container;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// A sample entry with one 32-bit field after the common ones, registered
// under 'tst1' and 'tst2'; its provider makes only 'tst1'.
class TestEntry : public SampleEntry {
public:
    static constexpr BoxType kType = static_cast<BoxType>(Fourcc("tst1"));

    // The size constructor is the one the registry factory uses when reading.
    TestEntry() : SampleEntry(kType) {}
    explicit TestEntry(uint32_t size) : SampleEntry(kType, size) {}

    InputStream& Read(InputStream& stream) override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;
    // Protecting renames the entry to 'encv', the type ProtectedEntry writes.
    void SetProtectedType() override { SetType(BoxType::encv); }

    uint32_t value = 0;

private:
    // One field list drives reading, writing, sizing and printing: the common entry fields, then
    // value, then the protection field, where a 'sinf' after value is handled.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        EntryFields(self, v);
        v("value", self.value);
        ProtectionField(self, v);
    }
};

// The message given here is the error raised when the fields don't fit the box size.
CMAF_FIELD_BOX_OPERATIONS(TestEntry, Box, "Invalid size of TestEntry")

SampleEntry* CreateTestEntry(uint32_t type, uint32_t size)
{
    // Returning nullptr for 'tst2' is what gives the 'RegisteredButNotMade' row its error.
    return type == Fourcc("tst1") ? new TestEntry(size) : nullptr;
}

class SampleDescription : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Both types are registered, but the factory makes only 'tst1'.
        constexpr std::array<uint32_t, 2> types{Fourcc("tst1"), Fourcc("tst2")};
        cmaf::muxer::ExtensionManager::GetInstance()->RegisterSampleEntryTypes(
            {.CreateSampleEntryFromType = &CreateTestEntry}, types);
    }
};

// 'tst1' entry with value 42.
const ByteVector kEntry = HexBytes("00000014 74737431 000000000000 0001 0000002a");
// A 'sinf' holding only a 'frma' that names 'tst1'.
const ByteVector kSinf = HexBytes("00000014 73696e66 0000000c 66726d61 74737431");

// Builds an 'stsd' with a zero version word, the given count and the entries; the count need not
// match the entries, which lets rows claim too many.
ByteVector Description(uint32_t count, std::initializer_list<ByteVector> entries)
{
    return Container("73747364", {HexBytes("00000000"), WriteToBytes(count), Concat(entries)});
}

// An entry of type 'encv' whose payload is the entry fields, the value and
// the given tail.
ByteVector ProtectedEntry(const ByteVector& tail)
{
    // Payload matches kEntry's fields and value 42, with the tail (a 'sinf' or not) after them.
    return Container("656e6376", {HexBytes("000000000000 0001 0000002a"), tail});
}

TEST_F(SampleDescription, EmptyDescriptionIsTheCountAlone)
{
    // 0x10 = 16 bytes: content 4 is the entry count alone after the version word.
    const SampleDescriptionBox box = ExpectRoundTrip<SampleDescriptionBox>(HexBytes("00000010 73747364 00000000 00000000"));
    EXPECT_TRUE(box.GetEntries().empty());
    EXPECT_EQ(box.GetContentSize(), 4u);
}

TEST_F(SampleDescription, ReadsEntriesThroughTheRegistry)
{
    const SampleDescriptionBox box = ExpectRoundTrip<SampleDescriptionBox>(Description(2, {kEntry, kEntry}));
    ASSERT_EQ(box.GetEntries().size(), 2u);
    // The registry made a TestEntry for the 'tst1' code, and the second entry is read like the
    // first.
    const auto* entry = dynamic_cast<const TestEntry*>(box.GetEntries()[1].get());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value, 42u);
    EXPECT_EQ(entry->GetDataReferenceIndex(), 1u);
}

TEST_F(SampleDescription, ProtectedEntryIsReadAsTheFormatItsSinfNames)
{
    // The 'encv' entry is made through 'tst1', named in its 'frma', and takes back that type while
    // keeping its 'sinf'.
    const SampleDescriptionBox box = ReadFromBytes<SampleDescriptionBox>(Description(1, {ProtectedEntry(kSinf)}));
    ASSERT_EQ(box.GetEntries().size(), 1u);
    const auto* entry = dynamic_cast<const TestEntry*>(box.GetEntries()[0].get());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetType(), TestEntry::kType);
    EXPECT_EQ(entry->value, 42u);
    ASSERT_TRUE(entry->GetProtectionSchemeInformationBox().HasValue());
    EXPECT_EQ(entry->GetProtectionSchemeInformationBox().Value().GetOriginalFormatBox().GetDataFormat(),
              Fourcc("tst1"));
}

// Deriving from SampleDescription runs the suite registration before these cases too.
class SampleDescriptionRejects : public SampleDescription, public testing::WithParamInterface<BrokenCase> {};

TEST_P(SampleDescriptionRejects, Entry)
{
    testing_support::ExpectRejected(GetParam());
}

constexpr const char* kNoFormat = "Encrypted sample entry found but no OriginalFormatBox";
constexpr const char* kUnsupported =
    "Could not read sample entry or unsupported sample entry: 'zzzz', a sample entry no loaded plug-in reads";
// With no 'frma' the type read is empty, so the quoted name is blank.
constexpr const char* kUnsupportedNoFormat =
    "Could not read sample entry or unsupported sample entry: '', a sample entry no loaded plug-in reads";
constexpr const char* kNotMade =
    "Could not read sample entry or unsupported sample entry: 'tst2', a sample entry no loaded plug-in reads";
constexpr const char* kSizeMessage = "Invalid size of SampleDescriptionBox";

// 'CountPastTheData' claims 3 entries but holds 1. 'EntryPastTheBox' gives its entry 0x40 bytes,
// beyond the description. 'EntryBelowItsHeader' gives size 4, less than an 8-byte header.
// 'ZeroSizeEntry' is refused rather than read to the end. 'NoCount' is 0x0e = 14, which leaves 2
// bytes for a 4-byte count. 'SinfOnlyAtPayloadStart' has the 'sinf' code in the entry's first four
// payload bytes, where no size field precedes it.
INSTANTIATE_TEST_SUITE_P(
    SampleDescription, SampleDescriptionRejects,
    testing::Values(
        Broken<SampleDescriptionBox>(
            "ProtectedWithoutSinf", Description(1, {ProtectedEntry(HexBytes("0000000c 66726d61 74737431"))}),
            kNoFormat),
        // "sinf" in the first four payload bytes has no room for a size field.
        Broken<SampleDescriptionBox>(
            "SinfOnlyAtPayloadStart", Description(1, {HexBytes("00000014 656e6376 73696e66 0001 000000000000")}),
            kNoFormat),
        Broken<SampleDescriptionBox>(
            "ProtectedFormatNotRegistered",
            Description(1, {ProtectedEntry(HexBytes("00000014 73696e66 0000000c 66726d61 7a7a7a7a"))}),
            kUnsupported),
        Broken<SampleDescriptionBox>(
            "SinfWithoutFrma", Description(1, {ProtectedEntry(HexBytes("00000010 73696e66 00000008 66726565"))}),
            kUnsupportedNoFormat),
        Broken<SampleDescriptionBox>(
            "TypeNotRegistered", Description(1, {HexBytes("00000014 7a7a7a7a 000000000000 0001 0000002a")}),
            kUnsupported),
        Broken<SampleDescriptionBox>(
            "RegisteredButNotMade", Description(1, {HexBytes("00000014 74737432 000000000000 0001 0000002a")}),
            kNotMade),
        Broken<SampleDescriptionBox>("CountPastTheData", Description(3, {kEntry}), kSizeMessage),
        Broken<SampleDescriptionBox>(
            "EntryPastTheBox", Description(1, {HexBytes("00000040 74737431 000000000000 0001 0000002a")}),
            kSizeMessage),
        Broken<SampleDescriptionBox>("EntryBelowItsHeader", Description(1, {HexBytes("00000004 74737431 00000000")}),
                                     kSizeMessage),
        Broken<SampleDescriptionBox>("ZeroSizeEntry", Description(1, {HexBytes("00000000 74737431 00000000")}),
                                     kSizeMessage),
        Broken<SampleDescriptionBox>("NoCount", HexBytes("0000000e 73747364 00000000 0000"), kSizeMessage)),
    [](const auto& info) { return info.param.name; });

TEST_F(SampleDescription, EntriesBeforeAFailureStay)
{
    const ByteVector bytes = Description(2, {kEntry, HexBytes("00000014 7a7a7a7a 000000000000 0001 0000002a")});
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    const BoxHeader header = ReadBoxHeader(stream);
    // Header and body are read separately so the box outlives the exception and can be checked.
    SampleDescriptionBox partly(header.size);
    EXPECT_QV_ERROR(ReadBoxBody(partly, stream, header), kUnsupported);
    // The entry read before the failing one stays in the box.
    EXPECT_EQ(partly.GetEntries().size(), 1u);
}

TEST_F(SampleDescription, ReadingAgainAppends)
{
    const ByteVector bytes = Description(1, {kEntry});
    SampleDescriptionBox box = ReadFromBytes<SampleDescriptionBox>(bytes);
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    // A second body read into the same box appends, so 1 + 1 = 2.
    ReadBoxBody(box, stream, ReadBoxHeader(stream));
    EXPECT_EQ(box.GetEntries().size(), 2u);
}

TEST_F(SampleDescription, CopiesShareTheEntries)
{
    const SampleDescriptionBox source = ReadFromBytes<SampleDescriptionBox>(Description(1, {kEntry}));
    // Entries are shared pointers, so a change through the copy shows in the source.
    SampleDescriptionBox copy(source);
    static_cast<TestEntry&>(*copy.GetEntries()[0]).value = 7;
    EXPECT_EQ(static_cast<const TestEntry&>(*source.GetEntries()[0]).value, 7u);
}

TEST_F(SampleDescription, BuiltEntriesAreWrittenAndPrinted)
{
    SampleDescriptionBox box;
    auto entry = std::make_shared<TestEntry>();
    entry->value = 42;
    box.GetEntries().push_back(entry);
    // A built entry writes the same bytes as kEntry, including data reference index 1, which it
    // does without setting the index.
    EXPECT_EQ(ExpectStableWrite(box), Description(1, {kEntry}));
    const std::string text = testing_support::PrintedText(box);
    EXPECT_NE(text.find("stsd"), std::string::npos);
    EXPECT_NE(text.find("tst1"), std::string::npos);
}

// ---- sample table -----------------------------------------------------------

const ByteVector kStsd = HexBytes("00000010 73747364 00000000 00000000");
// Each child has a zero version word and a zero count; 'stsz' has one more zero word before its
// count.
const ByteVector kStts = HexBytes("00000010 73747473 00000000 00000000");
const ByteVector kStsc = HexBytes("00000010 73747363 00000000 00000000");
const ByteVector kStsz = HexBytes("00000014 7374737a 00000000 00000000 00000000");
const ByteVector kStco = HexBytes("00000010 7374636f 00000000 00000000");

ByteVector Table(std::initializer_list<ByteVector> children)
{
    return Container("7374626c", children);
}

TEST(SampleTable, EmptyTableOfACmafHeaderHasExactBytes)
{
    const SampleTableBox box;
    // 0x5c = 92 = 8 + 16 + 16 + 16 + 20 + 16, content 84: a default table already holds all five
    // required children.
    const ByteVector expected = HexBytes(
        "0000005c 7374626c"
        "00000010 73747364 00000000 00000000"
        "00000010 73747473 00000000 00000000"
        "00000010 73747363 00000000 00000000"
        "00000014 7374737a 00000000 00000000 00000000"
        "00000010 7374636f 00000000 00000000");
    EXPECT_EQ(WriteToBytes(box), expected);
    EXPECT_EQ(box.GetContentSize(), 84u);
    ExpectRoundTrip<SampleTableBox>(expected);
}

TEST_F(SampleDescription, EntryGrowsTheDescriptionAndTheTable)
{
    SampleTableBox box;
    box.GetSampleDescriptionBox().GetEntries().push_back(std::make_shared<TestEntry>());
    // The entry adds its 20 bytes to both: 'stsd' becomes 16 + 20 and the table 92 + 20.
    EXPECT_EQ(box.GetSampleDescriptionBox().GetSize(), 16u + kEntry.size());
    EXPECT_EQ(box.GetSize(), 92u + kEntry.size());
    ExpectStableWrite(box);
}

struct TableOrderCase {
    const char* name;
    ByteVector read;
    ByteVector written;
};

class SampleTableOrder : public testing::TestWithParam<TableOrderCase> {};

TEST_P(SampleTableOrder, WritesChildrenInFixedOrder)
{
    const SampleTableBox box = ReadFromBytes<SampleTableBox>(GetParam().read);
    EXPECT_EQ(WriteToBytes(box), GetParam().written);
    EXPECT_EQ(box.GetSize(), GetParam().written.size());
}

// A compact sample-size box whose size word is 8.
const ByteVector kStz2 = HexBytes("00000014 73747a32 00000000 00000008 00000000");
// Written from default boxes, so their bytes need not be spelled out here.
const ByteVector kCo64 = WriteToBytes(ChunkLargeOffsetBox());
const ByteVector kSbgp = WriteToBytes(SampleToGroupBox());
// 0x28 = 40 bytes of a type the table does not read: 8 of header and 32 of 0xab.
const ByteVector kUnknown40 = Concat({HexBytes("00000028 78787878"), ByteVector(32, 0xab)});

// The write order is 'stsd', 'stts', 'stsc', the size box, the offset box, then list children such
// as 'sbgp', whatever order they were read in. A later 'stz2' replaces an earlier 'stsz', missing
// children are written empty, repeated 'sbgp' boxes are all kept, and unknown children are
// dropped.
INSTANTIATE_TEST_SUITE_P(
    SampleTable, SampleTableOrder,
    testing::Values(
        TableOrderCase{"OffsetsBeforeSizes", Table({kStsd, kStts, kStsc, kStco, kStsz}),
                       Table({kStsd, kStts, kStsc, kStsz, kStco})},
        TableOrderCase{"CompactSizesAndLargeOffsets", Table({kCo64, kStz2, kStsc, kStts, kStsd}),
                       Table({kStsd, kStts, kStsc, kStz2, kCo64})},
        TableOrderCase{"LastSizeBoxWins", Table({kStsd, kStts, kStsc, kStsz, kStz2, kStco}),
                       Table({kStsd, kStts, kStsc, kStz2, kStco})},
        TableOrderCase{"MissingTablesAreWrittenEmpty", Table({kStsd}), Table({kStsd, kStts, kStsc, kStsz, kStco})},
        TableOrderCase{"ListsKeepEveryBox", Table({kSbgp, kStsd, kSbgp}),
                       Table({kStsd, kStts, kStsc, kStsz, kStco, kSbgp, kSbgp})},
        TableOrderCase{"UnknownChildIsNotWritten", Table({kStsd, kStts, kUnknown40, kStsc, kStsz, kStco}),
                       Table({kStsd, kStts, kStsc, kStsz, kStco})}),
    [](const auto& info) { return info.param.name; });

// Version 0 does not delimit its entries; one of a type nothing reads must
// not make its table fail.
TEST(SampleTable, KeepsAVersion0GroupDescriptionOfAnUnknownType)
{
    // 0x1b = 27: 8 header, 4 version word, 4 grouping type, a count of 2, then 7 entry bytes.
    // Version 0 gives no entry sizes, so the count is kept raw and the bytes are written back as
    // read.
    const ByteVector sgpd = HexBytes("0000001b 73677064 00000000 73656967 00000002 aabbccddeeff00");
    const ByteVector bytes = Table({kStsd, kStts, kStsc, kStsz, kStco, sgpd});
    const SampleTableBox box = ExpectRoundTrip<SampleTableBox>(bytes);
    ASSERT_EQ(box.GetSampleGroupDescriptionBoxes().size(), 1u);
    EXPECT_EQ(box.GetSampleGroupDescriptionBoxes()[0].GetRawEntryCount(), 2u);
}

TEST(SampleTable, KeepsUnknownChildrenAndTheAlternativeRead)
{
    const SampleTableBox box = ReadFromBytes<SampleTableBox>(Table({kStz2, kUnknown40, kCo64}));
    EXPECT_EQ(box.GetUnknownBoxes().size(), 1u);
    EXPECT_TRUE(box.GetSampleSizeBox().Holds<CompactSampleSizeBox>());
    EXPECT_TRUE(box.GetChunkOffsetBox().Holds<ChunkLargeOffsetBox>());
    // Only the alternative that was read is held; asking for the other throws.
    EXPECT_THROW(box.GetSampleSizeBox().Get<SampleSizeBox>(), std::bad_variant_access);
}

TEST(SampleTable, SettersReplaceTheAlternative)
{
    SampleTableBox box;
    box.SetCompactSampleSizeBox(CompactSampleSizeBox());
    box.SetChunkLargeOffsetBox(ChunkLargeOffsetBox());
    EXPECT_TRUE(box.GetSampleSizeBox().Holds<CompactSampleSizeBox>());
    box.SetSampleSizeBox(SampleSizeBox());
    EXPECT_TRUE(box.GetSampleSizeBox().Holds<SampleSizeBox>());
    // The last setter of each pair decides what is written: 'stsz' and 'co64'.
    EXPECT_EQ(WriteToBytes(box), Table({kStsd, kStts, kStsc, kStsz, kCo64}));
}

TEST(SampleTable, ChildrenThatDoNotAddUpAreRejected)
{
    ByteVector childPastTable = Table({kStsd, kStts});
    // 40 - 8 leaves the second child 8 bytes past the table. Changing only the low byte works
    // because these sizes are under 256.
    childPastTable[3] -= 8;
    ByteVector byteAfterChildren = Concat({Table({kStsd}), HexBytes("00")});
    // One extra byte, with the size raised by 1 to 25, is covered by no child.
    byteAfterChildren[3] += 1;
    for (const ByteVector& bytes : {childPastTable, byteAfterChildren}) {
        EXPECT_QV_ERROR(ReadFromBytes<SampleTableBox>(bytes), "Invalid box size");
    }
}

TEST(SampleTable, PrintsEveryChild)
{
    // Every child of a default table appears in its print, its own code included.
    const std::string text = testing_support::PrintedText(SampleTableBox());
    for (const char* code : {"stbl", "stsd", "stts", "stsc", "stsz", "stco"}) {
        EXPECT_NE(text.find(code), std::string::npos) << code;
    }
}

} // namespace
