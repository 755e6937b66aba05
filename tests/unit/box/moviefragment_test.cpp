/*
 * Checks that a 'moof' box and its 'traf' read from hand-built bytes, write back in one canonical
 * form, report sizes that match what they write, and reject children whose sizes overrun their
 * parent. Wrap and Pssh build box bytes with a big-endian size header. The constant child boxes
 * serve both as input and as expected output. Parameterised suites pair the bytes read with the
 * bytes expected back, or pair broken input with its expected error. The other tests change lists
 * and flags through the accessors and then compare sizes and bytes.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/isobmff/moviefragmentbox.h>
#include <cmaf/box/isobmff/trackfragmentbox.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::box::cenc::ProtectionSystemSpecificHeaderBox;
using testing_support::Broken;
using testing_support::BrokenCase;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::ExpectRoundTrip;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// A box of the given type around the given content, its size counted.
ByteVector Wrap(const std::string& type, std::initializer_list<ByteVector> content)
{
    const ByteVector body = Concat(content);
    // The 8 extra bytes hold the 32-bit size and the 4-character type. For example, Wrap("moof",
    // {kMfhd}) is 8 + 16 = 24 bytes, so its size field is 00000018.
    ByteVector box(8 + body.size());
    const uint32_t size = static_cast<uint32_t>(box.size());
    for (int i = 0; i < 4; ++i) {
        // Big-endian: byte 0 takes bits 24 to 31 and byte 3 takes bits 0 to 7. type.at throws if
        // the type has fewer than four characters.
        box[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
        box[4 + i] = static_cast<uint8_t>(type.at(i));
    }
    std::copy(body.begin(), body.end(), box.begin() + 8);
    return box;
}

// Builds a 32-byte 'pssh' with zero version and flags, a 16-byte system ID made of 16 copies of
// the two hex digits given, and a zero data size. Each argument therefore gives a distinct box, so
// the order of several can be traced in the written bytes.
ByteVector Pssh(const char* systemIdByte)
{
    std::string systemId;
    for (int i = 0; i < 16; ++i) {
        systemId += systemIdByte;
    }
    return Wrap("pssh", {HexBytes("00000000"), HexBytes(systemId), HexBytes("00000000")});
}

// Each constant's first word is its size. kTfdt, for example, is 8 + 4 + 8 = 20 (0x14) bytes,
// holding a version 1 64-bit decode time of 0x2710 = 10000, which the member test reads back.
const ByteVector kMfhd = HexBytes("00000010 6d666864 00000000 00000007");
const ByteVector kTfhd = HexBytes("00000018 74666864 00020022 00000001 00000001 01010000");
const ByteVector kTfdt = HexBytes("00000014 74666474 01000000 0000000000002710");
// A version 1 'trun' of 20 bytes with flags 0x000200, a sample count of 1 and one 4-byte
// per-sample value, so it reads as a single sample.
const ByteVector kTrun = HexBytes("00000014 7472756e 01000200 00000001 00000010");
// 17 bytes, an odd size, because a one-byte default info size sits before the 4-byte sample count.
const ByteVector kSaiz = HexBytes("00000011 7361697a 00000000 08 00000003");
const ByteVector kSaio = HexBytes("00000014 7361696f 00000000 00000001 00000100");
const ByteVector kSbgp = HexBytes("0000001c 73626770 00000000 726f6c6c 00000001 00000003 00000001");
const ByteVector kSenc = HexBytes("00000018 73656e63 00000000 00000001 0102030405060708");
// A 12-byte child of a type neither parent knows, used to show what happens to unknown children.
const ByteVector kUnknown = HexBytes("0000000c 61626364 01020304");

TEST(MovieFragment, DefaultIsEightyFourBytes)
{
    const MovieFragmentBox box;
    EXPECT_EQ(box.GetTrackFragmentBox().GetTrackFragmentHeaderBox().GetFlags(), 0u);
    EXPECT_EQ(box.GetTrackFragmentBox().GetTrackRunBox().GetFlags(), 0u);
    // The default holds only zeroed mandatory children: 8 (moof) + 16 (mfhd) + 8 (traf) + 16
    // (tfhd) + 20 (tfdt, version 1) + 16 (trun, version 1, no samples) = 84 bytes.
    EXPECT_EQ(WriteToBytes(box),
              Wrap("moof", {HexBytes("00000010 6d666864 00000000 00000000"),
                            Wrap("traf", {HexBytes("00000010 74666864 00000000 00000000"),
                                          HexBytes("00000014 74666474 01000000 0000000000000000"),
                                          HexBytes("00000010 7472756e 01000000 00000000")})}));
    EXPECT_EQ(box.GetSize(), 84u);
}

// name becomes the test name; read is fed to the reader and written is what the resulting box must
// write.
struct FragmentCase {
    const char* name;
    ByteVector read;
    ByteVector written;
};

class FragmentChildren : public testing::TestWithParam<FragmentCase> {};

// Known children are written in one fixed order whatever the input order;
// single children keep the last one read, track fragments all in their
// order; unknown ones are dropped.
TEST_P(FragmentChildren, AreWrittenInTheirFixedOrder)
{
    // Both the written bytes and GetSize must equal the canonical form. A size that still counted
    // dropped children, or one taken from the input, would fail whenever read and written differ.
    const auto box = ReadFromBytes<MovieFragmentBox>(GetParam().read);
    EXPECT_EQ(WriteToBytes(box), GetParam().written);
    EXPECT_EQ(box.GetSize(), GetParam().written.size());
}

// kTraf is 8 + 24 + 20 + 20 = 72 bytes. kFullTraf adds saiz, saio, sbgp and senc in the order they
// are written, for 161 bytes.
const ByteVector kTraf = Wrap("traf", {kTfhd, kTfdt, kTrun});
const ByteVector kFullTraf = Wrap("traf", {kTfhd, kTfdt, kTrun, kSaiz, kSaio, kSbgp, kSenc});

// Pssh boxes read before, between or after other children come out after the track fragments, in
// the order they were read. A shuffled traf comes out as tfhd, tfdt, trun, saiz, saio, sbgp, senc.
INSTANTIATE_TEST_SUITE_P(
    Moof, FragmentChildren,
    testing::Values(
        FragmentCase{"Canonical", Wrap("moof", {kMfhd, kTraf}), Wrap("moof", {kMfhd, kTraf})},
        FragmentCase{"TrafBeforeMfhd", Wrap("moof", {kTraf, kMfhd}), Wrap("moof", {kMfhd, kTraf})},
        FragmentCase{"EveryTrafKeptInOrder", Wrap("moof", {kTraf, kMfhd, kFullTraf}),
                     Wrap("moof", {kMfhd, kTraf, kFullTraf})},
        FragmentCase{"PsshAfterTrafInTheirOrder",
                     Wrap("moof", {Pssh("aa"), kMfhd, Pssh("bb"), kTraf, Pssh("cc")}),
                     Wrap("moof", {kMfhd, kTraf, Pssh("aa"), Pssh("bb"), Pssh("cc")})},
        FragmentCase{"AuxiliaryAndGroupBoxesAfterTheRun",
                     Wrap("moof", {kMfhd, Wrap("traf", {kSenc, kSbgp, kSaio, kTrun, kSaiz, kTfdt, kTfhd})}),
                     Wrap("moof", {kMfhd, kFullTraf})},
        FragmentCase{"UnknownChildrenDropped",
                     Wrap("moof", {kUnknown, kMfhd, Wrap("traf", {kTfhd, kUnknown, kTfdt, kTrun})}),
                     Wrap("moof", {kMfhd, kTraf})}),
    [](const auto& info) { return info.param.name; });

TEST(MovieFragment, ReadChildrenLandInTheirMembers)
{
    const auto box = ExpectRoundTrip<MovieFragmentBox>(Wrap("moof", {kMfhd, kFullTraf, Pssh("aa")}));
    // 7 and 10000 come from kMfhd and kTfdt. Each list getter holds one entry per child box of
    // that type in the input.
    EXPECT_EQ(box.GetMovieFragmentHeaderBox().GetSequenceNumber(), 7u);
    const TrackFragmentBox& traf = box.GetTrackFragmentBox();
    EXPECT_EQ(traf.GetTrackFragmentHeaderBox().GetTrackId(), 1u);
    EXPECT_EQ(traf.GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime(), 10000u);
    EXPECT_EQ(traf.GetTrackRunBox().GetSamples().size(), 1u);
    EXPECT_EQ(traf.GetSampleAuxiliaryInformationSizesBoxes().size(), 1u);
    EXPECT_EQ(traf.GetSampleAuxiliaryInformationOffsetsBoxes().size(), 1u);
    EXPECT_EQ(traf.GetSampleToGroupBoxes().size(), 1u);
    EXPECT_TRUE(traf.GetSampleEncryptionBox().HasValue());
    EXPECT_EQ(box.GetProtectionSystemSpecificHeaderBoxes().size(), 1u);
}

TEST(MovieFragment, UnknownChildCountsTowardTheSizeCheckAndIsKept)
{
    const ByteVector traf = Wrap("traf", {kTfhd, kUnknown, kTfdt, kTrun});
    const auto box = ReadFromBytes<TrackFragmentBox>(traf);
    ASSERT_EQ(box.GetUnknownBoxes().size(), 1u);
    // The reader accepts the declared traf size of 84 bytes, which includes the 12-byte unknown
    // child. GetSize reports 72 because the unknown box is kept in GetUnknownBoxes but is not
    // written.
    EXPECT_EQ(box.GetSize(), traf.size() - kUnknown.size());
}

class FragmentRejects : public testing::TestWithParam<BrokenCase> {};

TEST_P(FragmentRejects, ChildrenThatDoNotAddUp)
{
    testing_support::ExpectRejected(GetParam());
}

// TrafChildPastTraf: a tfdt declaring 64 bytes lies inside a traf too small for it, and the error
// names the traf. TrafPastMoof: a moof declaring 48 bytes ends its mfhd at byte 24, then holds a
// traf header declaring 64. TrailingByteInMoof: a single byte after mfhd cannot form a child, so
// the children do not add up to the declared size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FragmentRejects,
    testing::Values(
        Broken<MovieFragmentBox>(
            "TrafChildPastTraf", Wrap("moof", {kMfhd, Wrap("traf", {kTfhd, HexBytes("00000040 74666474 01000000")})}),
            "Unexpected size of TrackFragmentBox"),
        Broken<MovieFragmentBox>(
            "TrafPastMoof", Concat({HexBytes("00000030 6d6f6f66"), kMfhd, HexBytes("00000040 74726166")}),
            "Unexpected size of MovieFragmentBox"),
        Broken<MovieFragmentBox>("TrailingByteInMoof", Wrap("moof", {kMfhd, HexBytes("00")}),
                                 "Unexpected size of MovieFragmentBox")),
    [](const auto& info) { return info.param.name; });

TEST(MovieFragment, SizeFollowsTheRunFlags)
{
    MovieFragmentBox box;
    const uint64_t before = box.GetSize();
    TrackRunBox& run = box.GetTrackFragmentBox().GetTrackRunBox();
    // Setting dataOffsetPresent adds the trun's 4-byte data offset field, so the same box grows
    // from 84 to 88 bytes. Both GetSize and the written length must follow the change.
    run.SetFlags(run.GetFlags() | TrackRunBox::FromFlags(TrackRunBox::Flags::dataOffsetPresent));
    // Only the sizes are checked afterwards, so the value chosen for the offset does not affect
    // the result.
    run.SetDataOffset(static_cast<int32_t>(before + 4 + 8));
    EXPECT_EQ(box.GetSize(), before + 4);
    EXPECT_EQ(WriteToBytes(box).size(), before + 4);
}

TEST(MovieFragment, ListSettersReplaceAndAddAppends)
{
    auto box = ReadFromBytes<MovieFragmentBox>(Wrap("moof", {kMfhd, kFullTraf, Pssh("aa")}));
    // Setting an empty list clears the sample-to-group boxes, so sbgp is missing from the traf
    // written below.
    box.GetTrackFragmentBox().SetSampleToGroupBoxes({});
    EXPECT_TRUE(box.GetTrackFragmentBox().GetSampleToGroupBoxes().empty());

    const auto pssh = ReadFromBytes<ProtectionSystemSpecificHeaderBox>(Pssh("bb"));
    // Adding appends after the pssh already read, so the same box added twice gives three, written
    // as aa, bb, bb.
    box.AddProtectionSystemSpecificHeaderBoxes({pssh, pssh});
    EXPECT_EQ(box.GetProtectionSystemSpecificHeaderBoxes().size(), 3u);
    EXPECT_EQ(WriteToBytes(box),
              Wrap("moof", {kMfhd, Wrap("traf", {kTfhd, kTfdt, kTrun, kSaiz, kSaio, kSenc}), Pssh("aa"), Pssh("bb"),
                            Pssh("bb")}));
}

TEST(MovieFragment, PrintsChildrenNested)
{
    const std::string text =
        testing_support::PrintedText(ReadFromBytes<MovieFragmentBox>(Wrap("moof", {kMfhd, kTraf})));
    // Each label only has to appear somewhere in the printed text. The streamed expected names the
    // missing label when a check fails.
    for (const char* expected : {"moof", "mfhd", "sequence number: 7", "traf", "tfhd", "tfdt", "trun"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
}

} // namespace
