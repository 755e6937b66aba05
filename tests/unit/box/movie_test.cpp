/*
 * Tests for MovieHeaderBox and MovieBox. The header's version picks 32- or 64-bit time fields, and
 * reserved bytes always come out as zero. The movie box accepts children in any order, keeps every
 * track and protection header, and writes children in a fixed order. The last part registers a
 * sample entry type that stores everything after the common entry fields as raw bytes. It then
 * reads the moov of a progressive MP4 fixture and checks that each sample table child writes back
 * the bytes found in the file.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"
#include "trackfixture.h"

#include <cmaf/box/cenc/protectionsystemspecificheaderbox.h>
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/metabox.h>
#include <cmaf/box/isobmff/moviebox.h>
#include <cmaf/box/isobmff/movieextendsbox.h>
#include <cmaf/box/isobmff/movieheaderbox.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/box/isobmff/userdatabox.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/extensionmanager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::box::cenc::ProtectionSystemSpecificHeaderBox;
using cmaf::common::Fourcc;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::Container;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// Nine 32-bit values, 36 bytes, shared by every encoded header in this file.
constexpr const char* kIdentityMatrix =
    "00010000 00000000 00000000 00000000 00010000 00000000 00000000 00000000 40000000";

// ---- movie header -----------------------------------------------------------

ByteVector MovieHeader(const char* head, const char* times)
{
    // Builds a header from its box head and the version-dependent time fields, followed by a fixed
    // tail that ends in 24 bytes of zeros and the next track id. Every case therefore reads as
    // rate 1.0, volume 1.0 and next track id 2.
    return Concat({HexBytes(head), HexBytes(times), HexBytes("00010000 0100 0000 0000000000000000"),
                   HexBytes(kIdentityMatrix), ByteVector(24, 0), HexBytes("00000002")});
}

struct MovieHeaderCase {
    const char* name;
    ByteVector bytes;
    uint8_t version;
    uint32_t timescale;
    uint64_t duration;
};

class MovieHeaderRoundTrip : public testing::TestWithParam<MovieHeaderCase> {};

TEST_P(MovieHeaderRoundTrip, ReadsAndWritesTheSameBytes)
{
    const MovieHeaderBox box = ExpectRoundTrip<MovieHeaderBox>(GetParam().bytes);
    EXPECT_EQ(box.GetVersion(), GetParam().version);
    EXPECT_EQ(box.GetTimescale(), GetParam().timescale);
    EXPECT_EQ(box.GetDuration(), GetParam().duration);
    EXPECT_EQ(box.GetRate(), 1.0f);
    EXPECT_EQ(box.GetVolume(), 1.0f);
    EXPECT_EQ(box.GetNextTrackId(), 2u);
}

// The wide form (version 1) has 8-byte creation, modification and duration fields and totals 0x78
// = 120 bytes. The narrow form totals 0x6c = 108 bytes.
INSTANTIATE_TEST_SUITE_P(
    MovieHeader, MovieHeaderRoundTrip,
    testing::Values(
        MovieHeaderCase{"Wide",
                        MovieHeader("00000078 6d766864 01000000",
                                    "0000000000000001 0000000000000002 000003e8 0000000100000005"),
                        1, 1000, (uint64_t{1} << 32) + 5},
        MovieHeaderCase{"Narrow", MovieHeader("0000006c 6d766864 00000000", "00000001 00000002 00003e80 00000005"), 0,
                        16000, 5},
        MovieHeaderCase{"VersionTwoIsNarrow",
                        MovieHeader("0000006c 6d766864 02000000", "00000001 00000002 00003e80 ffffffff"), 2, 16000,
                        0xffffffff}),
    [](const auto& info) { return info.param.name; });

TEST(MovieHeader, DefaultIsTheWideForm)
{
    MovieHeaderBox box;
    EXPECT_EQ(box.GetVersion(), 1u);
    // Version 1 content is 108 bytes. Switching to version 0 narrows three 8-byte fields to 4
    // bytes each, taking 12 off and giving 108 in total.
    EXPECT_EQ(box.GetContentSize(), 108u);
    EXPECT_EQ(box.GetSize(), 120u);
    box.SetVersion(0);
    EXPECT_EQ(box.GetSize(), 108u);
}

TEST(MovieHeader, NarrowFormKeepsTheLowBits)
{
    MovieHeaderBox box;
    box.SetVersion(0);
    box.SetTimescale(1000);
    // In the narrow form only the low 32 bits are written, so (1 << 32) + 5 comes out as 5.
    box.SetDuration((uint64_t{1} << 32) + 5);
    box.SetNextTrackId(2);
    EXPECT_EQ(ExpectStableWrite(box), MovieHeader("0000006c 6d766864 00000000", "00000000 00000000 000003e8 00000005"));
}

TEST(MovieHeader, ReservedFieldsAreWrittenAsZero)
{
    // The input has ones in the reserved fields and the 24 trailing bytes. Reading and writing
    // turns them all to zero, so their values are not kept.
    const ByteVector bytes = Concat({HexBytes("0000006c 6d766864 00000000 00000000 00000000 000003e8 00000000"
                                              "00010000 0100 ffff ffffffffffffffff"),
                                     HexBytes(kIdentityMatrix), ByteVector(24, 0xff), HexBytes("00000002")});
    EXPECT_EQ(WriteToBytes(ReadFromBytes<MovieHeaderBox>(bytes)),
              MovieHeader("0000006c 6d766864 00000000", "00000000 00000000 000003e8 00000000"));
}

TEST(MovieHeader, ContentThatDoesNotFitIsRejected)
{
    // 20 bytes leave 8 bytes of content after version and flags, fewer than even the narrow form
    // needs.
    EXPECT_QV_ERROR(ReadFromBytes<MovieHeaderBox>(HexBytes("00000014 6d766864 00000000 00000000 00000000")),
                    "Invalid size of MovieHeaderBox");
}

// ---- movie box --------------------------------------------------------------

ByteVector Pssh(uint8_t firstIdByte)
{
    ProtectionSystemSpecificHeaderBox box;
    // Only the first system ID byte differs, which is enough to tell protection headers apart
    // after they are reordered.
    box.GetSystemID().bytes[0] = firstIdByte;
    return WriteToBytes(box);
}

const ByteVector kMvhd = WriteToBytes(MovieHeaderBox());
const ByteVector kTrak1 = WriteToBytes(testing_support::MakeVideoTrack(1));
const ByteVector kTrak2 = WriteToBytes(testing_support::MakeVideoTrack(2));
const ByteVector kMvex = WriteToBytes(MovieExtendsBox());
const ByteVector kUdta = WriteToBytes(UserDataBox());
const ByteVector kMeta = WriteToBytes(MetaBox());
// The iods is not a child the movie box holds by name, so it ends up among the unknown boxes.
const ByteVector kIods = HexBytes("00000010 696f6473 00000000 01020304");

TEST(Movie, ReadsChildrenInAnyOrderAndWritesThemInFixedOrder)
{
    // The input order is shuffled, with the protection headers spread among the other children.
    const ByteVector bytes = Container(
        "6d6f6f76", {kUdta, Pssh(1), kMeta, kMvhd, Pssh(2), kIods, kTrak1, kTrak2, kMvex, Pssh(3)});
    const MovieBox box = ReadFromBytes<MovieBox>(bytes);
    // Every track is kept, in file order; the first is the track.
    ASSERT_EQ(box.GetTrackBoxes().size(), 2u);
    EXPECT_EQ(box.GetTrackBox().GetTrackHeaderBox().GetTrackId(), 1u);
    EXPECT_EQ(box.GetTrackBoxes()[1].GetTrackHeaderBox().GetTrackId(), 2u);
    ASSERT_EQ(box.GetProtectionSystemSpecificHeaderBoxes().size(), 3u);
    EXPECT_EQ(box.GetProtectionSystemSpecificHeaderBoxes()[2].GetSystemID().bytes[0], 3u);
    EXPECT_EQ(box.GetUnknownBoxes().size(), 1u);
    // The written order is header, tracks, extends, user data, meta, then protection headers in
    // read order. The unknown iods is left out, so GetSize must match the written length, not the
    // read one.
    const ByteVector expected =
        Container("6d6f6f76", {kMvhd, kTrak1, kTrak2, kMvex, kUdta, kMeta, Pssh(1), Pssh(2), Pssh(3)});
    EXPECT_EQ(WriteToBytes(box), expected);
    EXPECT_EQ(box.GetSize(), expected.size());
}

TEST(Movie, AlwaysWritesHeaderTrackAndMovieExtends)
{
    const MovieBox box = ReadFromBytes<MovieBox>(Container("6d6f6f76", {kMvhd, kTrak1}));
    // Without an mvex on input, a default one is still written after the track.
    EXPECT_EQ(WriteToBytes(box), Container("6d6f6f76", {kMvhd, kTrak1, kMvex}));
}

TEST(Movie, AddedProtectionHeadersFollowTheHeldOnes)
{
    MovieBox box;
    box.SetTrackBox(testing_support::MakeVideoTrack(1));
    box.AddProtectionSystemSpecificHeaderBoxes({ReadFromBytes<ProtectionSystemSpecificHeaderBox>(Pssh(1))});
    // Passing the box's own list appends its one element again, so the count goes from 1 to 2.
    box.AddProtectionSystemSpecificHeaderBoxes(box.GetProtectionSystemSpecificHeaderBoxes());
    EXPECT_EQ(box.GetProtectionSystemSpecificHeaderBoxes().size(), 2u);
    ExpectStableWrite(box);
}

TEST(Movie, ChildrenThatDoNotAddUpAreRejected)
{
    ByteVector bytes = Container("6d6f6f76", {kMvhd, kTrak1});
    // Byte 3 is the low byte of the big-endian size. Taking 8 off leaves the last child running
    // past the content, and reading rejects it.
    bytes[3] -= 8;
    EXPECT_QV_ERROR(ReadFromBytes<MovieBox>(bytes), "Unexpected box size of MovieBox");
}

TEST(Movie, PrintsItsChildren)
{
    MovieBox box;
    box.SetTrackBox(testing_support::MakeVideoTrack(1));
    box.GetMovieHeaderBox().SetTimescale(600);
    const std::string text = testing_support::PrintedText(box);
    for (const char* code : {"moov", "mvhd", "600", "trak", "mvex"}) {
        EXPECT_NE(text.find(code), std::string::npos) << code;
    }
}

// ---- a movie written by ffmpeg ------------------------------------------------

// An entry kept as its common fields and the raw bytes after them.
class RawEntry : public SampleEntry {
public:
    // The entry is created under the fixture's code. SetProtectedType switches its type to encv.
    explicit RawEntry(uint32_t size) : SampleEntry(static_cast<BoxType>(Fourcc("mp4v")), size) {}

    InputStream& Read(InputStream& stream) override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;
    void SetProtectedType() override { SetType(BoxType::encv); }

private:
    // Fields lists the entry's layout once for whatever visitor is passed: the common sample entry
    // fields, then every remaining byte of the box into rest_.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        EntryFields(self, v);
        v.Bytes("rest", self.rest_, cmaf::box::fields::ToEnd);
    }

    std::vector<uint8_t> rest_;
};

CMAF_FIELD_BOX_OPERATIONS(RawEntry, Box, "Invalid size of RawEntry")

// The first box of the given type in the bytes, found by its code.
ByteVector FindBox(const ByteVector& bytes, const char* code)
{
    // The search starts at offset 4 so a match has room for the size before it, and that size is
    // read big-endian from the four preceding bytes.
    const std::string_view type(code, 4);
    // The first occurrence of the code anywhere counts, even inside another box's data. Only the
    // size check below guards against a false match.
    const auto found = std::search(bytes.begin() + 4, bytes.end(), type.begin(), type.end());
    if (found == bytes.end()) {
        return {};
    }
    const auto start = found - 4;
    const uint32_t size = uint32_t{start[0]} << 24 | uint32_t{start[1]} << 16 | uint32_t{start[2]} << 8 | start[3];
    // A size under 8 cannot hold a header, and one past the remaining bytes would overrun. Both
    // give an empty result.
    if (size < 8 || size > static_cast<uint64_t>(bytes.end() - start)) {
        return {};
    }
    return ByteVector(start, start + size);
}

TEST(Movie, ReadsTheSampleTablesOfANonFragmentedFile)
{
    constexpr std::array<uint32_t, 1> types{Fourcc("mp4v")};
    // Registering this code makes the movie read the fixture's entry as a RawEntry, whose raw tail
    // lets the whole entry write back unchanged.
    cmaf::muxer::ExtensionManager::GetInstance()->RegisterSampleEntryTypes(
        {.CreateSampleEntryFromType = [](uint32_t, uint32_t size) -> SampleEntry* { return new RawEntry(size); }},
        types);
    // A missing file gives empty contents, so FindBox returns empty and the assertion stops the
    // test.
    std::ifstream file(BOXLOOM_TEST_DATA_DIR "/video_progressive_mp4v.mp4", std::ios::binary);
    const ByteVector contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const ByteVector moov = FindBox(contents, "moov");
    ASSERT_FALSE(moov.empty());

    const MovieBox box = ReadFromBytes<MovieBox>(moov);
    const TrackBox& track = box.GetTrackBox();
    // The fixture track is 64 pixels wide and holds 12 samples.
    EXPECT_EQ(track.GetTrackHeaderBox().GetWidth(), 64u);
    const SampleTableBox& table = track.GetMediaBox().GetMediaInformationBox().GetSampleTableBox();
    EXPECT_EQ(table.GetSampleSizeBox().Get<SampleSizeBox>().GetEntries().size(), 12u);
    ASSERT_TRUE(track.GetEditBox().HasValue());
    ASSERT_TRUE(table.GetCompositionOffsetBox().HasValue());
    ASSERT_TRUE(table.GetSyncSampleBox().HasValue());

    // Every table is written back as it was read.
    const std::pair<const char*, ByteVector> tables[] = {
        {"elst", WriteToBytes(track.GetEditBox().Value())},
        {"mdhd", WriteToBytes(track.GetMediaBox().GetMediaHeaderBox())},
        {"stsd", WriteToBytes(table.GetSampleDescriptionBox())},
        {"stts", WriteToBytes(table.GetTimeToSampleBox())},
        {"ctts", WriteToBytes(table.GetCompositionOffsetBox().Value())},
        {"stss", WriteToBytes(table.GetSyncSampleBox().Value())},
        {"stsc", WriteToBytes(table.GetSampleToChunkBox())},
        {"stsz", WriteToBytes(table.GetSampleSizeBox().Get<SampleSizeBox>())},
        {"stco", WriteToBytes(table.GetChunkOffsetBox().Get<ChunkOffsetBox>())},
    };
    for (const auto& [code, written] : tables) {
        // On a written box, FindBox finds the code at offset 4 and returns the box whole. On the
        // moov it returns the first box with that code, so the two can be compared directly.
        EXPECT_EQ(FindBox(written, code), FindBox(moov, code)) << code;
    }
}

} // namespace
