/*
 * Checks how sample entry boxes are written, read back and printed: the default visual and audio
 * layouts, the 32-byte compressor name field, how a 'sinf' child turns an entry into its protected
 * type, and how unknown children, broken sizes and raw extension payloads are handled. Two small
 * subclasses give a visual entry with no children of its own and an extension entry that can be
 * read directly. Other entries come from the fixture's ReadEntry, which returns a SampleEntry for
 * each of the tested types. Expected bytes are built from hex strings and fixture helpers, then
 * compared with what WriteToBytes produces or fed to ReadFromBytes.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"
#include "entryfixture.h"

#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/hevc/hevcsampleentry.h>
#include <cmaf/box/isobmff/sample/audiosampleentry.h>
#include <cmaf/box/isobmff/sample/extensionsampleentry.h>
#include <cmaf/box/isobmff/sample/visualsampleentry.h>
#include <cmaf/box/mpeg/mpeg4audiosampleentry.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::common::Fourcc;
using entry_fixture::AudioFields;
using entry_fixture::MakeBox;
using entry_fixture::MakeSinf;
using entry_fixture::NameField;
using entry_fixture::ReadEntry;
using entry_fixture::VisualFields;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// A visual entry without children of its own.
class PlainVisualEntry : public VisualSampleEntry {
public:
    // Type written in the header; the hand-built fields in the tests below are wrapped in a 'tvis'
    // box so they read back as this class.
    static constexpr BoxType kType = static_cast<BoxType>(Fourcc("tvis"));

    PlainVisualEntry() : VisualSampleEntry(kType) {}
    explicit PlainVisualEntry(uint32_t size) : VisualSampleEntry(kType, size) {}
};

// An extension entry with a 'text' type of its own, so the raw-payload test can read a 'text' box
// straight into it.
class TestExtensionEntry : public ExtensionSampleEntry {
public:
    static constexpr BoxType kType = static_cast<BoxType>(Fourcc("text"));

    explicit TestExtensionEntry(uint32_t size) : ExtensionSampleEntry(kType, size) {}
    void SetProtectedType() override {}
};

TEST(VisualSampleEntry, DefaultWritesItsFieldsAfterTheHeader)
{
    const VisualSampleEntry entry(BoxType::avc1);
    // The content is 78 bytes, so the size field says 86: 8 bytes of reserved fields and data
    // reference index, 34 more before the name (42 in all, the offset the tests below slice at),
    // the 32-byte name, then 4 bytes of depth and trailer.
    const ByteVector expected = Concat({HexBytes("00000056 61766331 000000000000 0001 0000 0000"),
                                        HexBytes("000000000000000000000000 0000 0000 00000000 00000000 00000000 0001"),
                                        ByteVector(32, 0), HexBytes("0018 ffff")});
    EXPECT_EQ(WriteToBytes(entry), expected);
    EXPECT_EQ(entry.GetContentSize(), 78u);
}

TEST(AudioSampleEntry, DefaultWritesTwoChannelsSixteenBitsAt48kHz)
{
    const AudioSampleEntry entry(BoxType::mp4a);
    // 36 bytes in all, 8 of header and 28 of content; the rate sits in the last four bytes with
    // its integer part in the upper 16 bits, so 0xbb80 gives the 48000 checked below.
    EXPECT_EQ(WriteToBytes(entry),
              HexBytes("00000024 6d703461 000000000000 0001 00000000 00000000 0002 0010 0000 0000 bb800000"));
    EXPECT_EQ(entry.GetSampleRate(), 48000.0f);
}

TEST(VisualSampleEntry, FieldsRoundTrip)
{
    // Every field is moved off its default except frame count, which is never set and must still
    // read back as 1.
    PlainVisualEntry entry;
    entry.SetWidth(1920);
    entry.SetHeight(1080);
    entry.SetHorizResolution(72.0f);
    // 72.5 checks that the fractional part of a resolution survives the round trip, not just whole
    // numbers.
    entry.SetVertResolution(72.5f);
    entry.SetDepth(0x20);
    entry.SetDataReferenceIndex(3);
    const PlainVisualEntry read = ReadFromBytes<PlainVisualEntry>(testing_support::ExpectStableWrite(entry));
    EXPECT_EQ(read.GetWidth(), 1920);
    EXPECT_EQ(read.GetHeight(), 1080);
    EXPECT_EQ(read.GetHorizResolution(), 72.0f);
    EXPECT_EQ(read.GetVertResolution(), 72.5f);
    EXPECT_EQ(read.GetFrameCount(), 1);
    EXPECT_EQ(read.GetDepth(), 0x20);
    EXPECT_EQ(read.GetDataReferenceIndex(), 3);
}

// stored is handed to SetCompressorName, field is the 32 bytes expected in the box, and readBack
// is what GetCompressorName returns after reading them.
struct CompressorNameCase {
    const char* name;
    std::string stored;
    ByteVector field;
    std::string readBack;
};

class CompressorNameField : public testing::TestWithParam<CompressorNameCase> {};

TEST_P(CompressorNameField, IsWrittenIntoThirtyTwoBytesAndReadUpToTheFirstZero)
{
    PlainVisualEntry entry;
    entry.SetCompressorName(GetParam().stored);
    const ByteVector bytes = WriteToBytes(entry);
    // The name field starts 50 bytes into the box, 8 header bytes plus the 42 bytes of fields
    // before it, and ends at byte 82.
    EXPECT_EQ(ByteVector(bytes.begin() + 50, bytes.begin() + 82), GetParam().field);
    EXPECT_EQ(ReadFromBytes<PlainVisualEntry>(bytes).GetCompressorName(), GetParam().readBack);
}

// Cases cover a short name padded out by NameField, a 40-byte name cut to the 32 that fit, and a
// 32-byte name that fills the field with no zero at all and still reads back whole.
INSTANTIATE_TEST_SUITE_P(
    SampleEntry, CompressorNameField,
    testing::Values(CompressorNameCase{"Short", "\nAVC Coding", NameField("\nAVC Coding"), "\nAVC Coding"},
                    CompressorNameCase{"LongerThanTheField", std::string(40, 'x'), ByteVector(32, 'x'),
                                       std::string(32, 'x')},
                    CompressorNameCase{"ExactlyTheField", std::string(32, 'y'), ByteVector(32, 'y'),
                                       std::string(32, 'y')}),
    [](const auto& info) { return info.param.name; });

TEST(VisualSampleEntry, NameFieldStartingWithZeroReadsEmpty)
{
    // Only the first byte is zero; the 31 'z' bytes after it must not reach the name.
    ByteVector field(32, 'z');
    field[0] = 0;
    const ByteVector fields = VisualFields(1, 1, "");
    // Splices the custom field between the first 42 bytes of fixture-built fields and the 4-byte
    // depth and trailer, rebuilding the 78-byte content by hand.
    const ByteVector bytes =
        MakeBox("tvis", Concat({ByteVector(fields.begin(), fields.begin() + 42), field, HexBytes("0018 ffff")}));
    EXPECT_EQ(ReadFromBytes<PlainVisualEntry>(bytes).GetCompressorName(), "");
}

// The whole field is kept: an entry read and written back is byte for byte
// the one read, though its name ends at the first zero.
TEST(VisualSampleEntry, NameFieldIsWrittenBackWhole)
{
    ByteVector field = NameField("\nAVC Coding");
    // Bytes 20 and 31 lie past the 11-byte name where the reader stops, so they come back only if
    // the whole raw field is kept.
    field[20] = 'x';
    field[31] = 0x7F;
    const ByteVector fields = VisualFields(1, 1, "");
    const ByteVector bytes =
        MakeBox("tvis", Concat({ByteVector(fields.begin(), fields.begin() + 42), field, HexBytes("0018 ffff")}));
    const PlainVisualEntry read = ReadFromBytes<PlainVisualEntry>(bytes);
    EXPECT_EQ(read.GetCompressorName(), "\nAVC Coding");
    EXPECT_EQ(WriteToBytes(read), bytes);
}

// make builds a fresh entry for each test; protectedType is the type the entry must report once a
// 'sinf' is set.
struct ProtectionCase {
    const char* name;
    std::function<std::unique_ptr<SampleEntry>()> make;
    BoxType protectedType;
};

class ProtectedForm : public testing::TestWithParam<ProtectionCase> {};

TEST_P(ProtectedForm, SinfSwitchesTheTypeAndIsWrittenLast)
{
    std::unique_ptr<SampleEntry> entry = GetParam().make();
    const uint64_t plainSize = entry->GetSize();
    const ProtectionSchemeInformationBox sinf = MakeSinf("avc1");
    entry->SetProtectionSchemeInformationBox(sinf);
    EXPECT_EQ(entry->GetType(), GetParam().protectedType);
    // The setter adds the child's size to the entry's, so the two sizes must add up exactly.
    EXPECT_EQ(entry->GetSize(), plainSize + sinf.GetSize());
    const ByteVector bytes = WriteToBytes(*entry);
    ASSERT_EQ(bytes.size(), entry->GetSize());
    // The 'sinf' from MakeSinf writes 48 bytes, and those are the last 48 of the entry: it follows
    // every other child.
    EXPECT_EQ(ByteVector(bytes.end() - 48, bytes.end()), WriteToBytes(sinf));

    // A second 'sinf' replaces the first; the type stays protected.
    entry->SetProtectionSchemeInformationBox(MakeSinf("hvc1"));
    EXPECT_EQ(entry->GetType(), GetParam().protectedType);
    EXPECT_EQ(entry->GetProtectionSchemeInformationBox().Value().GetOriginalFormatBox().GetDataFormat(),
              Fourcc("hvc1"));
}

TEST_P(ProtectedForm, EntryReadWithSinfKeepsItsType)
{
    std::unique_ptr<SampleEntry> entry = GetParam().make();
    const BoxType plainType = entry->GetType();
    // Assigning through the getter's reference stores the child without the setter's type switch,
    // so the entry is written with its plain type and a 'sinf' inside it.
    entry->GetProtectionSchemeInformationBox() = MakeSinf("avc1");
    const ByteVector bytes = WriteToBytes(*entry);
    const std::unique_ptr<SampleEntry> read = ReadEntry(bytes);
    ASSERT_NE(read, nullptr);
    // On read the 'sinf' is kept as a child, but the type from the header stands.
    EXPECT_EQ(read->GetType(), plainType);
    ASSERT_TRUE(read->GetProtectionSchemeInformationBox().HasValue());
    // Same bytes back, so neither the 'sinf' nor the type changes across the read.
    EXPECT_EQ(WriteToBytes(*read), bytes);
}

// The four video types switch to encv and the audio one to enca.
INSTANTIATE_TEST_SUITE_P(
    SampleEntry, ProtectedForm,
    testing::Values(
        ProtectionCase{"Avc1", [] { return std::make_unique<cmaf::box::avc::AVC1SampleEntry>(); }, BoxType::encv},
        ProtectionCase{"Avc3", [] { return std::make_unique<cmaf::box::avc::AVC3SampleEntry>(); }, BoxType::encv},
        ProtectionCase{"Hvc1", [] { return std::make_unique<cmaf::box::hevc::HVC1SampleEntry>(); }, BoxType::encv},
        ProtectionCase{"Hev1", [] { return std::make_unique<cmaf::box::hevc::HEV1SampleEntry>(); }, BoxType::encv},
        ProtectionCase{"Mp4a", [] { return std::make_unique<cmaf::box::mpeg::MPEG4AudioSampleEntry>(); },
                       BoxType::enca}),
    [](const auto& info) { return info.param.name; });

// fields is the fixed part of the entry's content and config its configuration child; the test
// wraps both, with unknown boxes around the config, in a box of type name.
struct UnknownChildCase {
    const char* name;
    ByteVector fields;
    ByteVector config;
};

class UnknownChildren : public testing::TestWithParam<UnknownChildCase> {};

// 'pasp', 'colr' and the like are kept aside and not written again; the
// children after them are still read in step.
TEST_P(UnknownChildren, AreSkippedWithoutLosingStep)
{
    const ByteVector pasp = MakeBox("pasp", HexBytes("00000001 00000001"));
    const ByteVector colr = MakeBox("colr", HexBytes("6e636c78 0001 0001 0001 00"));
    const std::string type = GetParam().name;
    // One unknown box goes before the config child and one after, so a config child read correctly
    // after skipping 'pasp' shows the reader stays aligned.
    const ByteVector bytes = MakeBox(type, Concat({GetParam().fields, pasp, GetParam().config, colr}));
    const std::unique_ptr<SampleEntry> entry = ReadEntry(bytes);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetUnknownBoxes().size(), 2u);
    // Written back, only the fields and config remain; the two kept unknown boxes are left out.
    EXPECT_EQ(WriteToBytes(*entry), MakeBox(type, Concat({GetParam().fields, GetParam().config})));
}

INSTANTIATE_TEST_SUITE_P(
    SampleEntry, UnknownChildren,
    testing::Values(
        UnknownChildCase{"avc1", VisualFields(64, 48, "\nAVC Coding"),
                         MakeBox("avcC", HexBytes("01 42c01e ff e1 0004 6742c01e 01 0002 68ce"))},
        UnknownChildCase{"hev1", VisualFields(64, 48, "\vHEVC Coding"),
                         MakeBox("hvcC", HexBytes("01 01 60000000 900000000000 1e f000 fc fd f8 f8 0000 0f 01 "
                                                  "20 0001 0002 4001"))},
        UnknownChildCase{"mp4a", AudioFields(2, 16, 44100),
                         WriteToBytes(cmaf::box::isobmff::ESDBox())}),
    [](const auto& info) { return info.param.name; });

// bytes is a whole malformed entry and message the exact error ReadEntry must raise for it.
struct BrokenEntryCase {
    const char* name;
    ByteVector bytes;
    const char* message;
};

class BrokenEntry : public testing::TestWithParam<BrokenEntryCase> {};

TEST_P(BrokenEntry, RaisesTheEntrySizeMessage)
{
    // The message names the class the entry was read as, so each case also checks which class
    // ReadEntry chose for its type.
    EXPECT_QV_ERROR(ReadEntry(GetParam().bytes), GetParam().message);
}

// A complete config box for the trailing-bytes case, defined at namespace scope before the
// instantiation below uses it.
const ByteVector kAvcC = MakeBox("avcC", HexBytes("01 42c01e ff e1 0000 01 0000"));

// FieldsCutShort gives 60 bytes where the visual fields need 78; ChildPastEntry's child header
// claims 0x20 = 32 bytes with only 9 inside the entry; ZeroSizeChild has a child size of 0;
// TrailingBytesAfterChildren leaves 3 bytes after the last child, too few for another box header.
INSTANTIATE_TEST_SUITE_P(
    SampleEntry, BrokenEntry,
    testing::Values(
        BrokenEntryCase{"FieldsCutShort", MakeBox("avc1", ByteVector(60, 0)), "Unexpected box size of AVCSampleEntry"},
        BrokenEntryCase{"ChildPastEntry",
                        MakeBox("hvc1", Concat({VisualFields(1, 1, ""), HexBytes("00000020 68766343 01")})),
                        "Unexpected box size of HEVCSampleEntry"},
        BrokenEntryCase{"ZeroSizeChild",
                        MakeBox("mp4a", Concat({AudioFields(1, 16, 8000), HexBytes("00000000 65736473")})),
                        "Unexpected box size of MPEG4AudioSampleEntry"},
        BrokenEntryCase{"TrailingBytesAfterChildren",
                        MakeBox("avc3", Concat({VisualFields(1, 1, ""), kAvcC, HexBytes("000000")})),
                        "Unexpected box size of AVCSampleEntry"}),
    [](const auto& info) { return info.param.name; });

TEST(ExtensionSampleEntry, KeepsThePayloadRawAndNeitherWritesNorPrints)
{
    // 8 bytes of reserved fields and data reference index 2, then a 22-byte payload holding the
    // values 0 to 21.
    ByteVector payload = HexBytes("000000000000 0002");
    for (uint8_t i = 0; i < 22; ++i) {
        payload.push_back(i);
    }
    const TestExtensionEntry entry = ReadFromBytes<TestExtensionEntry>(MakeBox("text", payload));
    // GetData gives the pointer and length of the bytes after the 8 fixed ones.
    const auto [data, size] = entry.GetData();
    EXPECT_EQ(size, 22u);
    EXPECT_EQ(data[21], 21);
    EXPECT_EQ(entry.GetDataReferenceIndex(), 2);
    // 30 = 8 fixed bytes + 22 raw bytes.
    EXPECT_EQ(entry.GetContentSize(), 30u);
    // Writing and printing both raise errors, so such an entry can only be inspected after a read.
    EXPECT_QV_ERROR(WriteToBytes(entry),
                    "ExtensionSampleEntry not support write operation.ExtensionSampleEntry is temporal object for read");
    EXPECT_QV_ERROR(testing_support::PrintedText(entry),
                    "ExtensionSampleEntry not support print operationExtensionSampleEntry is temporal object for read");
}

TEST(SampleEntry, PrintShowsTheEntryFields)
{
    // Only the channel count is changed; the default 48000 rate must still appear in the printed
    // text.
    AudioSampleEntry entry(BoxType::mp4a);
    entry.SetChannelCount(6);
    const std::string text = testing_support::PrintedText(entry);
    EXPECT_NE(text.find("mp4a"), std::string::npos);
    EXPECT_NE(text.find("data_reference_index: 1"), std::string::npos);
    EXPECT_NE(text.find("channelcount: 6"), std::string::npos);
    EXPECT_NE(text.find("48000"), std::string::npos);
}

} // namespace
