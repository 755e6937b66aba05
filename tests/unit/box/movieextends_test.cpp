/*
 * Tests for MovieExtendsBox with its optional MovieExtendsHeaderBox and its TrackExtendsBox.
 * Parameterised cases cover round trips over hex fixtures and inputs that must be rejected with a
 * given message. Single tests cover defaults, child order, duplicate children, version-dependent
 * width, moves and printing. The movie extends box writes the header first when it has one and
 * holds a single track extends, so a later one read replaces an earlier one.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/isobmff/movieextendsbox.h>
#include <cmaf/box/isobmff/movieextendsheaderbox.h>
#include <cmaf/box/isobmff/trackextendsbox.h>

#include <gtest/gtest.h>

namespace {

using namespace cmaf::box::isobmff;
using testing_support::Broken;
using testing_support::BrokenCase;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::RoundTrip;
using testing_support::RoundTripCase;
using testing_support::WriteToBytes;

// This is what a default TrackExtendsBox writes.
const ByteVector kDefaultTrex = HexBytes("00000020 74726578 00000000 00000000 00000000 00000000 00000000 00000000");
// Track 1, description index 1, duration 1024, size 512 and flags 0x10000, as the reading test
// checks.
const ByteVector kTrex = HexBytes("00000020 74726578 00000000 00000001 00000001 00000400 00000200 00010000");
// Both hold a fragment duration: (1 << 32) + 5 in the version 1 8-byte field, and 5 in the version
// 0 4-byte field.
const ByteVector kMehdVersion1 = HexBytes("00000014 6d656864 01000000 0000000100000005");
const ByteVector kMehdVersion0 = HexBytes("00000010 6d656864 00000000 00000005");

class MovieExtendsRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(MovieExtendsRoundTrip, ReadsAndWritesTheSameBytes)
{
    // Each case carries its own round-trip function, so one test body covers boxes of different
    // types.
    GetParam().roundTrip(GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    MovieExtends, MovieExtendsRoundTrip,
    testing::Values(
        RoundTripCase{"DefaultTrackExtends", kDefaultTrex, RoundTrip<TrackExtendsBox>},
        RoundTripCase{"TrackExtends", kTrex, RoundTrip<TrackExtendsBox>},
        RoundTripCase{"HeaderVersion1", kMehdVersion1, RoundTrip<MovieExtendsHeaderBox>},
        RoundTripCase{"HeaderVersion0", kMehdVersion0, RoundTrip<MovieExtendsHeaderBox>},
        RoundTripCase{"MovieExtendsWithoutHeader", Concat({HexBytes("00000028 6d766578"), kTrex}),
                      RoundTrip<MovieExtendsBox>},
        RoundTripCase{"MovieExtendsWithHeader", Concat({HexBytes("0000003c 6d766578"), kMehdVersion1, kTrex}),
                      RoundTrip<MovieExtendsBox>}),
    [](const auto& info) { return info.param.name; });

TEST(MovieExtends, DefaultBoxesHaveTheirSizes)
{
    MovieExtendsBox box;
    // Even a default box writes a default trex, so the smallest mvex is 40 bytes.
    EXPECT_EQ(WriteToBytes(box), Concat({HexBytes("00000028 6d766578"), kDefaultTrex}));

    box.SetMovieExtendsHeaderBox(MovieExtendsHeaderBox());
    // Adding a default header, which is version 1, gives 8 + 20 + 32 = 60.
    EXPECT_EQ(box.GetSize(), 60u);
    EXPECT_EQ(WriteToBytes(box),
              Concat({HexBytes("0000003c 6d766578 00000014 6d656864 01000000 0000000000000000"), kDefaultTrex}));
}

TEST(MovieExtends, ReadsTheFieldsOfItsChildren)
{
    const MovieExtendsBox box =
        ReadFromBytes<MovieExtendsBox>(Concat({HexBytes("0000003c 6d766578"), kMehdVersion1, kTrex}));
    const TrackExtendsBox& trex = box.GetTrackExtendsBox();
    EXPECT_EQ(trex.GetTrackId(), 1u);
    EXPECT_EQ(trex.GetDefaultSampleDescriptionIndex(), 1u);
    EXPECT_EQ(trex.GetDefaultSampleDuration(), 1024u);
    EXPECT_EQ(trex.GetDefaultSampleSize(), 512u);
    EXPECT_EQ(trex.GetDefaultSampleFlags(), 0x10000u);
    ASSERT_TRUE(box.GetMovieExtendsHeaderBox().HasValue());
    EXPECT_EQ(box.GetMovieExtendsHeaderBox().Value().GetFragmentDuration(), (uint64_t{1} << 32) + 5);
}

TEST(MovieExtends, WritesTheHeaderFirstWhateverTheInputOrder)
{
    const MovieExtendsBox box =
        ReadFromBytes<MovieExtendsBox>(Concat({HexBytes("0000003c 6d766578"), kTrex, kMehdVersion1}));
    // The trex read first still comes out after the header.
    EXPECT_EQ(WriteToBytes(box), Concat({HexBytes("0000003c 6d766578"), kMehdVersion1, kTrex}));
}

TEST(MovieExtends, KeepsTheLastTrackExtendsRead)
{
    const MovieExtendsBox box =
        ReadFromBytes<MovieExtendsBox>(Concat({HexBytes("00000048 6d766578"), kDefaultTrex, kTrex}));
    // Two trex are read (0x48 = 8 + 32 + 32). Only the last is kept, so the written size falls
    // back to 0x28.
    EXPECT_EQ(WriteToBytes(box), Concat({HexBytes("00000028 6d766578"), kTrex}));
}

TEST(MovieExtends, BuiltBoxIsStable)
{
    MovieExtendsBox box;
    TrackExtendsBox trex;
    trex.SetTrackId(1);
    trex.SetDefaultSampleDescriptionIndex(1);
    trex.SetDefaultSampleFlags(0x10000);
    box.SetTrackExtendsBox(trex);
    MovieExtendsHeaderBox header;
    header.SetFragmentDuration(90000);
    box.SetMovieExtendsHeaderBox(header);
    ExpectStableWrite(box);
    EXPECT_EQ(box.GetTrackExtendsBox().GetTrackId(), 1u);
}

class MovieExtendsRejects : public testing::TestWithParam<BrokenCase> {};

TEST_P(MovieExtendsRejects, ContentThatDoesNotFit)
{
    testing_support::ExpectRejected(GetParam());
}

// ChildPastPayload declares 36 bytes around a 32-byte child that needs 40.
// PayloadLongerThanChildren adds 4 zero bytes too few to form a box. ShortTrackExtends declares a
// 28-byte trex, one field short. ShortVersion1Header declares a 16-byte mehd whose version 1 needs
// 20.
INSTANTIATE_TEST_SUITE_P(
    MovieExtends, MovieExtendsRejects,
    testing::Values(
        Broken<MovieExtendsBox>("ChildPastPayload", Concat({HexBytes("00000024 6d766578"), kTrex}),
                                "Unexpected box size of MovieExtendsBox"),
        Broken<MovieExtendsBox>(
            "PayloadLongerThanChildren", Concat({HexBytes("0000002c 6d766578"), kTrex, HexBytes("00000000")}),
            "Unexpected box size of MovieExtendsBox"),
        Broken<MovieExtendsBox>(
            "ShortTrackExtends",
            HexBytes("00000024 6d766578 0000001c 74726578 00000000 00000001 00000001 00000400 00000200"),
            "Invalid size of TrackExtendsBox"),
        Broken<MovieExtendsBox>(
            "ShortVersion1Header", Concat({HexBytes("00000038 6d766578 00000010 6d656864 01000000 00000005"), kTrex}),
            "Invalid size of MovieExtendsHeaderBox")),
    [](const auto& info) { return info.param.name; });

TEST(MovieExtendsHeader, VersionDecidesTheWidth)
{
    MovieExtendsHeaderBox box;
    box.SetFragmentDuration((uint64_t{1} << 32) + 5);
    // Content here excludes version and flags. Version 1 gives 8 bytes; version 0 gives 4 and
    // keeps the low 32 bits, so the written duration is 5.
    EXPECT_EQ(box.GetContentSize(), 8u);
    EXPECT_EQ(WriteToBytes(box), kMehdVersion1);

    box.SetVersion(0);
    EXPECT_EQ(box.GetContentSize(), 4u);
    EXPECT_EQ(WriteToBytes(box), kMehdVersion0);
}

TEST(MovieExtendsHeader, ReadingVersion0KeepsIt)
{
    const MovieExtendsHeaderBox box = ReadFromBytes<MovieExtendsHeaderBox>(kMehdVersion0);
    EXPECT_EQ(box.GetVersion(), 0u);
    EXPECT_EQ(box.GetFragmentDuration(), 5u);
}

TEST(MovieExtendsHeader, ReadingConstructorWaitsForTheVersion)
{
    EXPECT_EQ(MovieExtendsHeaderBox().GetVersion(), 1u);
    // The constructor taking a number starts at version 0, leaving the version to the read; the
    // default constructor starts at version 1.
    EXPECT_EQ(MovieExtendsHeaderBox(20).GetVersion(), 0u);
}

TEST(TrackExtends, MoveLeavesTheSourceEmpty)
{
    TrackExtendsBox source = ReadFromBytes<TrackExtendsBox>(kTrex);
    const TrackExtendsBox target(std::move(source));
    EXPECT_EQ(WriteToBytes(target), kTrex);
    // The moved-from trex writes the same bytes as a default one.
    EXPECT_EQ(WriteToBytes(source), kDefaultTrex);

    MovieExtendsHeaderBox header = ReadFromBytes<MovieExtendsHeaderBox>(kMehdVersion1);
    MovieExtendsHeaderBox assigned;
    assigned = std::move(header);
    EXPECT_EQ(assigned.GetFragmentDuration(), (uint64_t{1} << 32) + 5);
    EXPECT_EQ(header.GetFragmentDuration(), 0u);
    // The moved-from header ends at version 0, not the version 1 a default-constructed header has.
    EXPECT_EQ(header.GetVersion(), 0u);
}

TEST(MovieExtends, PrintsChildrenAndTheirValues)
{
    const std::string text = testing_support::PrintedText(
        ReadFromBytes<MovieExtendsBox>(Concat({HexBytes("0000003c 6d766578"), kMehdVersion1, kTrex})));
    // 4294967301 is (1 << 32) + 5, and 65536 is the 0x10000 flags, printed in decimal.
    for (const char* expected : {"mvex", "mehd", "trex", "4294967301", "1024", "65536"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
}

} // namespace
