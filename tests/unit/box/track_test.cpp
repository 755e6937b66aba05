/*
 * Tests the track-level boxes: the track header, the edit list, the edit box and the track box
 * that holds them, by reading hex bytes, writing them back and comparing. Version 0 forms keep
 * only the low 32 bits of wide values, version 1 writes them whole, reserved fields are written as
 * zero, and sizes or counts a box cannot hold are refused on read. Track box tests turn child
 * boxes into byte constants once. They then check the fixed writing order, which repeated or
 * unknown children are kept, which getters return copies, and the printed text.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"
#include "trackfixture.h"

#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/box/isobmff/editbox.h>
#include <cmaf/box/isobmff/editlistbox.h>
#include <cmaf/box/isobmff/metabox.h>
#include <cmaf/box/isobmff/trackbox.h>
#include <cmaf/box/isobmff/trackheaderbox.h>
#include <cmaf/box/isobmff/trackreferencebox.h>
#include <cmaf/box/isobmff/userdatabox.h>

#include <gtest/gtest.h>

namespace {

using namespace cmaf::box::isobmff;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::Container;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// The 36-byte matrix used by every header case, so the cases differ only in the fields around it.
constexpr const char* kIdentityMatrix =
    "00010000 00000000 00000000 00000000 00010000 00000000 00000000 00000000 40000000";

// ---- track header -----------------------------------------------------------

struct TrackHeaderCase {
    const char* name;
    ByteVector bytes;
    // Values the header must report after reading the case's bytes.
    uint32_t trackId;
    uint64_t duration;
    uint32_t width;
};

class TrackHeaderRoundTrip : public testing::TestWithParam<TrackHeaderCase> {};

TEST_P(TrackHeaderRoundTrip, ReadsAndWritesTheSameBytes)
{
    const TrackHeaderBox box = ExpectRoundTrip<TrackHeaderBox>(GetParam().bytes);
    EXPECT_EQ(box.GetTrackId(), GetParam().trackId);
    EXPECT_EQ(box.GetDuration(), GetParam().duration);
    EXPECT_EQ(box.GetWidth(), GetParam().width);
}

// Version 0 content is 80 bytes, 0x5c in all with the 12-byte full-box header. Version 1 widens
// the two times and the duration to 8 bytes each, giving 0x68. Version 2 keeps the narrow form.
// Width is 16.16 fixed point: 07800000 reads as 1920 and 00010000 as 1.
INSTANTIATE_TEST_SUITE_P(
    TrackHeader, TrackHeaderRoundTrip,
    testing::Values(
        TrackHeaderCase{"Narrow",
                        Concat({HexBytes("0000005c 746b6864 00000007 00000001 00000002 00000003 00000000 00000064"
                                         "0000000000000000 0001 0002 0100 0000"),
                                HexBytes(kIdentityMatrix), HexBytes("07800000 04380000")}),
                        3, 100, 1920},
        TrackHeaderCase{"Wide",
                        Concat({HexBytes("00000068 746b6864 01000000 0000000000000001 0000000000000002 00000003"
                                         "00000000 0000000100000064 0000000000000000 0000 0000 0000 0000"),
                                HexBytes(kIdentityMatrix), HexBytes("00000000 00000000")}),
                        3, (uint64_t{1} << 32) + 100, 0},
        TrackHeaderCase{"VersionTwoIsNarrow",
                        Concat({HexBytes("0000005c 746b6864 02000000 00000001 00000002 00000009 00000000 00000005"
                                         "0000000000000000 0000 0000 0000 0000"),
                                HexBytes(kIdentityMatrix), HexBytes("00010000 00010000")}),
                        9, 5, 1}),
    [](const auto& info) { return info.param.name; });

TEST(TrackHeader, DefaultsAndSizes)
{
    TrackHeaderBox box;
    EXPECT_EQ(box.GetVersion(), 0u);
    // 80 content bytes plus 12 header bytes gives 92; version 1 adds 4 to each of the three wide
    // fields, giving 104.
    EXPECT_EQ(box.GetContentSize(), 80u);
    EXPECT_EQ(box.GetSize(), 92u);
    EXPECT_EQ(box.GetVolume(), 0.0f);
    // A default box reports volume 0, while one built with a size, as a read does, starts at 1.0.
    EXPECT_EQ(TrackHeaderBox(92).GetVolume(), 1.0f);
    box.SetVersion(1);
    EXPECT_EQ(box.GetSize(), 104u);
}

TEST(TrackHeader, NarrowFormKeepsTheLowBitsAndSizesAreIntegers)
{
    TrackHeaderBox box;
    box.SetTrackId(1);
    box.SetDuration((uint64_t{1} << 32) + 7);
    box.SetWidth(1920);
    box.SetHeight(1080);
    const ByteVector bytes = ExpectStableWrite(box);
    // Bytes 28..31 are the duration (8 header, 4 version/flags, then 4 each for the two times, the
    // track id and a reserved word), so 2^32 + 7 shows as 7.
    EXPECT_EQ(ByteVector(bytes.begin() + 28, bytes.begin() + 32), HexBytes("00000007"));
    // Width and height are written as 16.16 fixed point, 1920 and 1080 becoming 07800000 and
    // 04380000, and width reads back as the whole number 1920.
    EXPECT_EQ(ByteVector(bytes.end() - 8, bytes.end()), HexBytes("07800000 04380000"));
    EXPECT_EQ(ReadFromBytes<TrackHeaderBox>(bytes).GetWidth(), 1920u);
}

TEST(TrackHeader, ReservedFieldsAreWrittenAsZero)
{
    // The reserved word after the track id, the 8 reserved bytes after the duration and the 2
    // bytes after the volume are all ones here and must come back as zero.
    const ByteVector bytes = Concat({HexBytes("0000005c 746b6864 00000000 00000000 00000000 00000001 ffffffff 00000000"
                                              "ffffffffffffffff 0000 0000 0000 ffff"),
                                     HexBytes(kIdentityMatrix), HexBytes("00000000 00000000")});
    const ByteVector written = WriteToBytes(ReadFromBytes<TrackHeaderBox>(bytes));
    EXPECT_EQ(written, Concat({HexBytes("0000005c 746b6864 00000000 00000000 00000000 00000001 00000000 00000000"
                                        "0000000000000000 0000 0000 0000 0000"),
                               HexBytes(kIdentityMatrix), HexBytes("00000000 00000000")}));
}

TEST(TrackHeader, ContentThatDoesNotFitIsRejected)
{
    // 0x14 bytes leave only 8 content bytes after the header, far fewer than 80.
    EXPECT_QV_ERROR(ReadFromBytes<TrackHeaderBox>(HexBytes("00000014 746b6864 00000000 00000000 00000000")),
                    "Invalid size of TrackHeaderBox");
}

// ---- edit list and edit box -------------------------------------------------

struct EditListCase {
    const char* name;
    ByteVector bytes;
    EditListBox::Entries entries;
};

class EditListRoundTrip : public testing::TestWithParam<EditListCase> {};

TEST_P(EditListRoundTrip, ReadsAndWritesTheSameBytes)
{
    const EditListBox box = ExpectRoundTrip<EditListBox>(GetParam().bytes);
    // Both sides are viewed as std::vector<Entry> so vector equality compares the entries.
    EXPECT_EQ(static_cast<const std::vector<EditListBox::Entry>&>(box.GetEntries()),
              static_cast<const std::vector<EditListBox::Entry>&>(GetParam().entries));
}

// The empty list is 0x10 bytes: header, version/flags and a zero count. Each narrow entry adds 12
// bytes and each wide one 20, and the signed fields read ffffffff as -1 and ffff and 8000 as -1
// and INT16_MIN.
INSTANTIATE_TEST_SUITE_P(
    EditList, EditListRoundTrip,
    testing::Values(
        EditListCase{"Empty", HexBytes("00000010 656c7374 00000000 00000000"), {}},
        EditListCase{"Narrow", HexBytes("0000001c 656c7374 00000000 00000001 000003e8 00000000 0001 0000"),
                     {{1000, 0, 1, 0}}},
        EditListCase{"EmptyEdit", HexBytes("0000001c 656c7374 00000000 00000001 000003e8 ffffffff 0001 0000"),
                     {{1000, -1, 1, 0}}},
        EditListCase{"Wide", HexBytes("00000024 656c7374 01000000 00000001 0000000100000000 fffffffffffffffe ffff 8000"),
                     {{uint64_t{1} << 32, -2, -1, INT16_MIN}}}),
    [](const auto& info) { return info.param.name; });

TEST(EditList, NarrowFormKeepsTheLowBits)
{
    EditListBox box;
    // AddEntry returns the stored entry, which keeps the full 2^32 + 3; only the version 0 write
    // cuts it to 3.
    EXPECT_EQ(box.AddEntry((uint64_t{1} << 32) + 3, 0, 1, 0).segmentDuration, (uint64_t{1} << 32) + 3);
    EXPECT_EQ(box.GetContentSize(), 16u);
    EXPECT_EQ(WriteToBytes(box), HexBytes("0000001c 656c7374 00000000 00000001 00000003 00000000 0001 0000"));
    box.SetVersion(1);
    // Content is the 4-byte count plus 20 bytes per version 1 entry: 8 + 8 + 2 + 2.
    EXPECT_EQ(box.GetContentSize(), 24u);
    ExpectStableWrite(box);
}

TEST(EditList, CountThatDoesNotFitIsRejectedBeforeAllocating)
{
    // A count of ffffffff cannot fit in a 0x1c-byte box, so the read is refused on size before
    // room for the entries is made.
    EXPECT_QV_ERROR(ReadFromBytes<EditListBox>(HexBytes("0000001c 656c7374 00000000 ffffffff 000003e8 00000000 0001 0000")),
                    "Invalid size of EditListBox");
}

const ByteVector kElst = HexBytes("0000001c 656c7374 00000000 00000001 000003e8 00000000 0001 0000");

TEST(Edit, HoldsNothingOrOneEditList)
{
    // An edit box with no children reads as holding no edit list and writes back as the bare
    // 8-byte header.
    const EditBox empty = ExpectRoundTrip<EditBox>(HexBytes("00000008 65647473"));
    EXPECT_FALSE(empty.GetEditListBox().HasValue());
    const EditBox full = ExpectRoundTrip<EditBox>(Container("65647473", {kElst}));
    ASSERT_TRUE(full.GetEditListBox().HasValue());
    EXPECT_EQ(full.GetEditListBox().Value().GetEntries().Size(), 1u);
}

TEST(Edit, BytesAfterTheEditListAreSkipped)
{
    // Only the first edit list is read; the box after it is skipped and not written back.
    const EditBox box = ReadFromBytes<EditBox>(Container("65647473", {kElst, HexBytes("00000008 66726565")}));
    EXPECT_EQ(WriteToBytes(box), Container("65647473", {kElst}));
}

TEST(Edit, RejectsOtherChildrenAndChildrenPastTheBox)
{
    // The edit box's first child must be an edit list, so a 'free' box fails on its type.
    EXPECT_QV_ERROR(ReadFromBytes<EditBox>(Container("65647473", {HexBytes("00000008 66726565")})), "Unexpected box type 'free' where 'elst' was expected");
    ByteVector pastTheBox = Container("65647473", {kElst});
    // Lowering the edit box size by 4 and cutting the last 4 bytes leaves the 0x1c-byte edit list
    // running past its parent's end.
    pastTheBox[3] -= 4;
    pastTheBox.resize(pastTheBox.size() - 4);
    EXPECT_QV_ERROR(ReadFromBytes<EditBox>(pastTheBox), "Invalid size of EditBox");
}

// ---- track box --------------------------------------------------------------

const ByteVector kTkhd = WriteToBytes(TrackHeaderBox());
// Each child is written once from a default or fixture box and reused as bytes in the track tests
// below.
const ByteVector kMdia = WriteToBytes(testing_support::MakeVideoMedia());
const ByteVector kEdts = Container("65647473", {kElst});
const ByteVector kEmptyEdts = HexBytes("00000008 65647473");
const ByteVector kUdta = WriteToBytes(UserDataBox());
const ByteVector kMeta = WriteToBytes(MetaBox());
const ByteVector kSenc = WriteToBytes(cmaf::box::cenc::SampleEncryptionBox());
const ByteVector kTref = WriteToBytes(TrackReferenceBox());
// A box of a kind the track box does not know, with 4 content bytes, used to show what happens to
// unknown children.
const ByteVector kLoad = HexBytes("0000000c 6c6f6164 00000000");

TEST(Track, WritesChildrenInFixedOrderWhateverTheInputOrder)
{
    // Children are read in reverse order; the sample encryption box must still be found.
    const TrackBox box =
        ReadFromBytes<TrackBox>(Container("7472616b", {kSenc, kMeta, kUdta, kEdts, kTref, kMdia, kTkhd}));
    EXPECT_TRUE(box.GetSampleEncryptionBox().HasValue());
    EXPECT_EQ(WriteToBytes(box), Container("7472616b", {kTkhd, kMdia, kTref, kEdts, kUdta, kMeta, kSenc}));
}

TEST(Track, LastOptionalChildWinsAndUnknownOnesAreDropped)
{
    // The second, empty edit box replaces the first. The unknown box is kept in GetUnknownBoxes
    // but is not written back.
    const TrackBox box = ReadFromBytes<TrackBox>(Container("7472616b", {kTkhd, kEdts, kMdia, kLoad, kEmptyEdts}));
    EXPECT_FALSE(box.GetEditBox().Value().GetEditListBox().HasValue());
    EXPECT_EQ(box.GetUnknownBoxes().size(), 1u);
    EXPECT_EQ(WriteToBytes(box), Container("7472616b", {kTkhd, kMdia, kEmptyEdts}));
}

TEST(Track, SomeHoldersAreReturnedAsCopies)
{
    // GetTrackReferenceBox returns a copy, so Reset on it leaves the box's own value. GetEditBox
    // returns the held value, so its Reset clears it.
    TrackBox box = testing_support::MakeVideoTrack(1);
    box.SetTrackReferenceBox(TrackReferenceBox());
    box.GetTrackReferenceBox().Reset();
    EXPECT_TRUE(box.GetTrackReferenceBox().HasValue());
    box.SetEditBox(EditBox());
    box.GetEditBox().Reset();
    EXPECT_FALSE(box.GetEditBox().HasValue());
}

TEST(Track, BuiltTrackIsStable)
{
    TrackBox box = testing_support::MakeVideoTrack(5);
    box.SetEditBox(ReadFromBytes<EditBox>(kEdts));
    // ExpectStableWrite checks that the built track writes the same bytes twice; reading those
    // bytes back must give track id 5.
    const ByteVector bytes = ExpectStableWrite(box);
    EXPECT_EQ(ReadFromBytes<TrackBox>(bytes).GetTrackHeaderBox().GetTrackId(), 5u);
}

TEST(Track, ChildrenThatDoNotAddUpAreRejected)
{
    ByteVector bytes = Container("7472616b", {kTkhd, kMdia});
    // Lowering the track box size by 8 makes its last child run past the end, so the children no
    // longer add up to the box size.
    bytes[3] -= 8;
    EXPECT_QV_ERROR(ReadFromBytes<TrackBox>(bytes), "Unexpected box size");
}

TEST(Track, PrintsItsChildren)
{
    TrackBox box = testing_support::MakeVideoTrack(1);
    box.SetEditBox(ReadFromBytes<EditBox>(kEdts));
    const std::string text = testing_support::PrintedText(box);
    // 1000 is the segment duration of the one edit in kElst, so finding it shows the edit list's
    // entries are printed.
    for (const char* code : {"trak", "tkhd", "mdia", "edts", "elst", "1000"}) {
        EXPECT_NE(text.find(code), std::string::npos) << code;
    }
}

} // namespace
