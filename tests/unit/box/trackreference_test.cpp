/*
 * Checks reading, writing and printing of the track reference box 'tref', its typed children, the
 * track group box and the stereo video group box. Byte strings are built from hex and Concat,
 * round-tripped through the shared helpers, and compared child by child using BoxTypes made from
 * four-character literals by Code. Some tests read the header with ReadBoxHeader and then call
 * ReadBoxBody themselves, so that the box outlives a thrown error and its partial contents can be
 * inspected. Malformed sizes and unsupported child types must raise QV errors, and the print tests
 * search the captured text and call the logger-lock check.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"
#include "printlockcheck.h"

#include <cmaf/box/isobmff/stereovideogroupbox.h>
#include <cmaf/box/isobmff/trackgroupbox.h>
#include <cmaf/box/isobmff/trackgrouptypebox.h>
#include <cmaf/box/isobmff/trackreferencebox.h>
#include <cmaf/box/isobmff/trackreferencetypebox.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::common::Fourcc;
using testing_support::Broken;
using testing_support::BrokenCase;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// Turns a four-character literal such as "cdsc" into the BoxType the boxes compare against. The
// array size of 5 includes the terminator.
BoxType Code(const char (&code)[5])
{
    return static_cast<BoxType>(Fourcc(code));
}

const ByteVector kCdsc12 = HexBytes("00000010 63647363 00000001 00000002");
const ByteVector kVdep3 = HexBytes("0000000c 76646570 00000003");
// The parent is 36 bytes: an 8-byte header, a 16-byte child carrying track IDs 1 and 2, and a
// 12-byte child carrying ID 3.
const ByteVector kTwoReferences = Concat({HexBytes("00000024 74726566"), kCdsc12, kVdep3});

struct ReferenceCase {
    const char* name;
    ByteVector bytes;
    // One expected type per child, in file order.
    std::vector<BoxType> types;
    // Parallel to types: trackIds[i] holds the IDs of child i.
    std::vector<std::vector<uint32_t>> trackIds;
};

class TrackReferenceRoundTrip : public testing::TestWithParam<ReferenceCase> {};

TEST_P(TrackReferenceRoundTrip, ReadsChildrenInFileOrderAndWritesTheSameBytes)
{
    const ReferenceCase& expected = GetParam();
    // The children must keep file order when read, and the write must reproduce the input byte for
    // byte.
    const TrackReferenceBox box = ExpectRoundTrip<TrackReferenceBox>(expected.bytes);
    const auto& references = box.GetTrackReferenceTypeBoxes();
    ASSERT_EQ(references.size(), expected.types.size());
    for (size_t i = 0; i < references.size(); ++i) {
        EXPECT_EQ(references[i].GetType(), expected.types[i]);
        EXPECT_EQ(references[i].GetTrackIds(), expected.trackIds[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    TrackReference, TrackReferenceRoundTrip,
    testing::Values(
        ReferenceCase{"CdscThenVdep", kTwoReferences, {Code("cdsc"), Code("vdep")}, {{1, 2}, {3}}},
        ReferenceCase{"Empty", HexBytes("00000008 74726566"), {}, {}},
        ReferenceCase{"ReferenceWithoutIds", HexBytes("00000010 74726566 00000008 68696e74"), {Code("hint")}, {{}}},
        ReferenceCase{"OtherTypes",
                      HexBytes("00000050 74726566"
                               "0000000c 666f6e74 00000001  0000000c 68696e64 00000002"
                               "0000000c 76706c78 00000003  0000000c 73756274 00000004"
                               "0000000c 74686d62 00000005  0000000c 6175786c 00000006"),
                      {Code("font"), Code("hind"), Code("vplx"), Code("subt"), Code("thmb"), Code("auxl")},
                      {{1}, {2}, {3}, {4}, {5}, {6}}}),
    [](const auto& info) { return info.param.name; });

TEST(TrackReference, ContentSizeOfTwoReferences)
{
    // 28 is the content after the parent's 8-byte header, that is the 16-byte child plus the
    // 12-byte child.
    EXPECT_EQ(ReadFromBytes<TrackReferenceBox>(kTwoReferences).GetContentSize(), 28u);
}

TEST(TrackReference, BuiltInMemoryWritesAndReadsBack)
{
    TrackReferenceBox box;
    TrackReferenceTypeBox subtitles(Code("subt"));
    subtitles.GetTrackIds() = {4, 5};
    box.GetTrackReferenceTypeBoxes().push_back(subtitles);
    // emplace_back returns the new element, so the ID can be added in the same expression. The
    // children are written in insertion order, 'subt' first.
    box.GetTrackReferenceTypeBoxes().emplace_back(Code("cdsc")).GetTrackIds().push_back(1);
    EXPECT_EQ(ExpectStableWrite(box),
              HexBytes("00000024 74726566 00000010 73756274 00000004 00000005 0000000c 63647363 00000001"));
}

class TrackReferenceRejects : public testing::TestWithParam<BrokenCase> {};

TEST_P(TrackReferenceRejects, MalformedInput)
{
    testing_support::ExpectRejected(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    TrackReference, TrackReferenceRejects,
    testing::Values(
        Broken<TrackReferenceBox>("UnsupportedType", HexBytes("00000014 74726566 0000000c 61626364 00000001"),
                                  "Unsupported box type for TrackReferenceType"),
        // The last track ID would run two bytes past the child.
        Broken<TrackReferenceBox>(
            "IdsNotWholeWords", HexBytes("00000016 74726566 0000000e 63647363 00000001 0002 0000"),
            "Unexpected box size for TrackReferenceType"),
        Broken<TrackReferenceBox>("PayloadOneByteLonger", HexBytes("00000015 74726566 0000000c 63647363 00000001 00"),
                                  "Unexpected box size for TrackReference"),
        Broken<TrackReferenceBox>("ChildPastParent", HexBytes("00000014 74726566 00000010 63647363 00000001 00000002"),
                                  "Unexpected box size for TrackReference"),
        Broken<TrackReferenceBox>("ZeroSizeChild", HexBytes("00000010 74726566 00000000 63647363"),
                                  "Unexpected box size for TrackReference")),
    [](const auto& info) { return info.param.name; });

TEST(TrackReference, ChildrenBeforeAnUnsupportedOneStay)
{
    const ByteVector bytes = Concat({HexBytes("00000020 74726566"), kCdsc12, HexBytes("00000008 61626364")});
    // The body is read by hand so that the box still exists after ReadBoxBody throws.
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    const BoxHeader header = ReadBoxHeader(stream);
    TrackReferenceBox box(header.size);
    EXPECT_QV_ERROR(ReadBoxBody(box, stream, header), "Unsupported box type for TrackReferenceType");
    // The 'cdsc' child read before the unsupported one stays in the box after the error.
    ASSERT_EQ(box.GetTrackReferenceTypeBoxes().size(), 1u);
    EXPECT_EQ(box.GetTrackReferenceTypeBoxes()[0].GetType(), Code("cdsc"));
}

TEST(TrackGroup, SkipsItsPayloadAndWritesTheHeaderAlone)
{
    const ByteVector withGroup = HexBytes("00000018 74726772 00000010 6d737263 00000000 00000007");
    const ByteVector headerAlone = HexBytes("00000008 74726772");
    // The group child is consumed but not kept: both inputs read to content size 0, and both write
    // only the 8-byte header.
    for (const ByteVector& bytes : {withGroup, headerAlone}) {
        const TrackGroupBox box = ReadFromBytes<TrackGroupBox>(bytes);
        EXPECT_EQ(box.GetContentSize(), 0u);
        EXPECT_EQ(WriteToBytes(box), headerAlone);
    }
    EXPECT_EQ(WriteToBytes(TrackGroupBox()), headerAlone);
}

TEST(TrackGroup, GroupTypeBoxOfAnyGroupingType)
{
    TrackGroupTypeBox built(Code("msrc"));
    built.SetTrackGroupId(9);
    const ByteVector bytes = HexBytes("00000010 6d737263 00000000 00000009");
    EXPECT_EQ(WriteToBytes(built), bytes);

    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    const BoxHeader header = ReadBoxHeader(stream);
    // A group type box takes its grouping type from the header it was read with, so any
    // four-character code such as 'msrc' works.
    TrackGroupTypeBox read(header.type, header.size);
    ReadBoxBody(read, stream, header);
    EXPECT_EQ(read.GetTrackGroupId(), 9u);
    EXPECT_EQ(WriteToBytes(read), bytes);
}

struct StereoCase {
    const char* name;
    ByteVector bytes;
    uint32_t trackGroupId;
    bool leftView;
};

class StereoVideoGroupRoundTrip : public testing::TestWithParam<StereoCase> {};

TEST_P(StereoVideoGroupRoundTrip, ReadsAndWritesTheFlag)
{
    const StereoCase& expected = GetParam();
    const StereoVideoGroupBox box = ExpectRoundTrip<StereoVideoGroupBox>(expected.bytes);
    EXPECT_EQ(box.GetTrackGroupId(), expected.trackGroupId);
    EXPECT_EQ(box.GetLeftViewFlag(), expected.leftView);
    // Content size 8 is the group ID plus the flag word. Together with the 8-byte header and the
    // version/flags this makes the 20 bytes.
    EXPECT_EQ(box.GetContentSize(), 8u);

    StereoVideoGroupBox built;
    built.SetTrackGroupId(expected.trackGroupId);
    built.SetLeftViewFlag(expected.leftView);
    EXPECT_EQ(ExpectStableWrite(built), expected.bytes);
}

// The left-view flag is the top bit of the last word, 0x80000000, paired here with group ID 5.
INSTANTIATE_TEST_SUITE_P(
    TrackGroup, StereoVideoGroupRoundTrip,
    testing::Values(StereoCase{"Default", HexBytes("00000014 73746572 00000000 00000000 00000000"), 0, false},
                    StereoCase{"LeftView", HexBytes("00000014 73746572 00000000 00000005 80000000"), 5, true}),
    [](const auto& info) { return info.param.name; });

TEST(TrackGroup, StereoReservedBitsAreIgnored)
{
    // Only the top bit is read, so 0x7fffffff gives false, and the write emits zeros in the other
    // 31 bits.
    const StereoVideoGroupBox box =
        ReadFromBytes<StereoVideoGroupBox>(HexBytes("00000014 73746572 00000000 00000005 7fffffff"));
    EXPECT_FALSE(box.GetLeftViewFlag());
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000014 73746572 00000000 00000005 00000000"));
}

TEST(TrackGroup, StereoWithoutItsFlagWordIsRejected)
{
    // A 16-byte box stops after the group ID, with no room for the 4-byte flag word.
    EXPECT_QV_ERROR(ReadFromBytes<StereoVideoGroupBox>(HexBytes("00000010 73746572 00000000 00000005")),
                    "Invalid size of StereoVideoGroupBox");
}

TEST(TrackReferencePrint, ShowsTypesAndIds)
{
    const std::string text = testing_support::PrintedText(ReadFromBytes<TrackReferenceBox>(kTwoReferences));
    EXPECT_NE(text.find("tref"), std::string::npos);
    EXPECT_NE(text.find("cdsc"), std::string::npos);
    // The IDs 1 and 2 of the first child are each printed followed by a space.
    EXPECT_NE(text.find("1 2 "), std::string::npos);
    EXPECT_NE(text.find("vdep"), std::string::npos);

    StereoVideoGroupBox stereo;
    stereo.SetLeftViewFlag(true);
    EXPECT_NE(testing_support::PrintedText(stereo).find("true"), std::string::npos);
}

TEST(ConcurrentTrackReferencePrint, LockingPrintsLeaveTheLoggerUnlocked)
{
    const TrackReferenceBox references = ReadFromBytes<TrackReferenceBox>(kTwoReferences);
    // The check is made on a parent, on a child reached through it, and on a default stereo box.
    testing_support::PrintThenLockElsewhere(references);
    testing_support::PrintThenLockElsewhere(references.GetTrackReferenceTypeBoxes()[0]);
    testing_support::PrintThenLockElsewhere(StereoVideoGroupBox());
}

} // namespace
