/*
 * Tests the media header box, the extended language box, the media information box and the media
 * box through byte round trips, child ordering and size checks. Boxes are built from hex or from
 * the track fixture, Container wraps children in a parent header, reads go through ReadFromBytes,
 * and writes are compared with WriteToBytes. The media information box takes its media header from
 * the registry, and one case registers its own provider with the ExtensionManager singleton to
 * count how often headers are handed back.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"
#include "trackfixture.h"

#include <cmaf/box/isobmff/datainformationbox.h>
#include <cmaf/box/isobmff/extendedlanguagebox.h>
#include <cmaf/box/isobmff/handlerbox.h>
#include <cmaf/box/isobmff/mediabox.h>
#include <cmaf/box/isobmff/mediaheader.h>
#include <cmaf/box/isobmff/mediaheaderbox.h>
#include <cmaf/box/isobmff/mediainformationbox.h>
#include <cmaf/box/isobmff/sampletablebox.h>
#include <cmaf/box/isobmff/soundmediaheaderbox.h>
#include <cmaf/box/isobmff/videomediaheaderbox.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/extensionmanager.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::common::Fourcc;
using cmaf::common::Types::HandlerType;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::Container;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// ---- media header -----------------------------------------------------------

struct MediaHeaderCase {
    const char* name;
    ByteVector bytes;
    // Expected values after reading bytes; language is compared as text.
    uint8_t version;
    uint64_t duration;
    std::string language;
};

class MediaHeaderRoundTrip : public testing::TestWithParam<MediaHeaderCase> {};

TEST_P(MediaHeaderRoundTrip, ReadsAndWritesTheSameBytes)
{
    const MediaHeaderBox box = ExpectRoundTrip<MediaHeaderBox>(GetParam().bytes);
    EXPECT_EQ(box.GetVersion(), GetParam().version);
    EXPECT_EQ(box.GetDuration(), GetParam().duration);
    EXPECT_EQ(box.GetLanguage(), GetParam().language);
}

// Version 1 widens times and duration to 64 bits (size 44 instead of 32), version 2 is read with
// the 32-bit layout, and each language letter is stored in five bits as its code minus 0x60, so an
// all-zero field reads as three backticks.
INSTANTIATE_TEST_SUITE_P(
    MediaHeader, MediaHeaderRoundTrip,
    testing::Values(
        MediaHeaderCase{"Default", HexBytes("00000020 6d646864 00000000 00000000 00000000 00000000 00000000 55c4 0000"),
                        0, 0, "und"},
        MediaHeaderCase{"Wide", HexBytes("0000002c 6d646864 01000000 0000000000000001 0000000000000002 00003e80"
                                         "0000000100000000 15c7 0000"),
                        1, uint64_t{1} << 32, "eng"},
        MediaHeaderCase{"VersionTwoIsNarrow", HexBytes("00000020 6d646864 02000000 00000001 00000002 000003e8 00000005"
                                                       "15c7 0000"),
                        2, 5, "eng"},
        MediaHeaderCase{"EveryCodeIsALetter", HexBytes("00000020 6d646864 00000000 00000000 00000000 00000000 00000000"
                                                       "0000 0000"),
                        0, 0, "```"}),
    [](const auto& info) { return info.param.name; });

TEST(MediaHeader, DefaultIsThirtyTwoBytesOfUndeterminedLanguage)
{
    const MediaHeaderBox box;
    // 32 bytes: 8 of box header, 4 of version and flags, four 32-bit times, two language bytes and
    // two pre-defined bytes.
    EXPECT_EQ(box.GetSize(), 32u);
    EXPECT_EQ(std::string(box.GetLanguage()), "und");
}

TEST(MediaHeader, NarrowFormKeepsTheLowBitsAndLettersAreLowerCase)
{
    MediaHeaderBox box;
    // A duration above 32 bits leaves the version at 0, so only its low 32 bits, 5, are written;
    // upper-case letters are stored as lower case and read back as eng.
    box.SetDuration((uint64_t{1} << 32) + 5);
    box.SetLanguage("ENG");
    EXPECT_EQ(WriteToBytes(box),
              HexBytes("00000020 6d646864 00000000 00000000 00000000 00000000 00000005 15c7 0000"));
    ExpectStableWrite(box);
    EXPECT_EQ(std::string(ReadFromBytes<MediaHeaderBox>(WriteToBytes(box)).GetLanguage()), "eng");
}

TEST(MediaHeader, PadBitIsIgnored)
{
    // d5c4 differs from 55c4 only in the top pad bit, which the reader ignores.
    const ByteVector bytes = HexBytes("00000020 6d646864 00000000 00000000 00000000 00000000 00000000 d5c4 0000");
    EXPECT_EQ(std::string(ReadFromBytes<MediaHeaderBox>(bytes).GetLanguage()), "und");
}

TEST(MediaHeader, ShortLanguageTextIsNotReadPastItsEnd)
{
    MediaHeaderBox box;
    // A two-letter text must come back as exactly two letters, so the setter stops at the text's
    // end.
    box.SetLanguage("en");
    EXPECT_EQ(std::string(box.GetLanguage()), "en");
}

TEST(MediaHeader, ContentThatDoesNotFitIsRejected)
{
    // Declared size 24 leaves 16 content bytes where version 0 needs 24.
    EXPECT_QV_ERROR(ReadFromBytes<MediaHeaderBox>(HexBytes("00000018 6d646864 00000000 00000000 00000000 00000000")),
                    "Invalid size of MediaHeaderBox");
}

// ---- extended language ------------------------------------------------------

TEST(ExtendedLanguage, TagWithItsTerminator)
{
    // 18 bytes are the 8-byte header, 4 of version and flags, and the five letters of en-US plus a
    // zero terminator, which a built box also counts.
    const ExtendedLanguageBox box = ExpectRoundTrip<ExtendedLanguageBox>(HexBytes("00000012 656c6e67 00000000 656e2d555300"));
    EXPECT_EQ(box.GetExtendedLanguage(), "en-US");
    ExtendedLanguageBox built;
    built.SetExtendedLanguage("en-US");
    EXPECT_EQ(built.GetSize(), 18u);
    EXPECT_EQ(ExpectStableWrite(built), WriteToBytes(box));
}

TEST(ExtendedLanguage, PrintEndsItsRecord)
{
    ExtendedLanguageBox box;
    box.SetExtendedLanguage("en-US");
    // Printing closes the box's record, so text printed afterwards follows the record end marker
    // directly.
    const std::string text = testing_support::PrintedText(box, std::string_view("next"));
    EXPECT_NE(text.find("en-US"), std::string::npos);
    EXPECT_TRUE(text.ends_with(std::string(testing_support::kRecordHeaderEnd) + "next")) << text;
}

// ---- media information ------------------------------------------------------

const ByteVector kVmhd = HexBytes("00000014 766d6864 00000003 0000 0000 0000 0000");
const ByteVector kSmhd = HexBytes("00000010 736d6864 00000000 0000 0000");
const ByteVector kDinf = WriteToBytes(testing_support::MakeDataInformation());
const ByteVector kStbl = WriteToBytes(SampleTableBox());

TEST(MediaInformation, WithoutMediaHeaderItCannotBeSizedWrittenOrPrinted)
{
    const MediaInformationBox box;
    EXPECT_EQ(box.GetMediaHeader(), nullptr);
    // A default box has no media header, and sizing, writing and printing each raise an error
    // instead of producing a box without one.
    EXPECT_QV_ERROR(box.GetContentSize(), "No media header exists");
    EXPECT_QV_ERROR(WriteToBytes(box), "No media header exists");
    EXPECT_QV_ERROR(testing_support::PrintedText(box), "No media header exists");
}

TEST(MediaInformation, ReadsWithoutMediaHeader)
{
    // Reading tolerates the missing header; only sizing, writing and printing need it.
    const MediaInformationBox box = ReadFromBytes<MediaInformationBox>(Container("6d696e66", {kDinf, kStbl}));
    EXPECT_EQ(box.GetMediaHeader(), nullptr);
}

TEST(MediaInformation, MediaHeaderComesFromTheRegistryAndIsWrittenFirst)
{
    const MediaInformationBox box = ReadFromBytes<MediaInformationBox>(Container("6d696e66", {kStbl, kDinf, kVmhd}));
    const auto video = std::dynamic_pointer_cast<VideoMediaHeaderBox>(box.GetMediaHeader());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->GetFlags(), 3u);
    // Read after stbl and dinf, the media header is still written first; its flags 3 show the
    // bytes came from the input.
    EXPECT_EQ(WriteToBytes(box), Container("6d696e66", {kVmhd, kDinf, kStbl}));
}

TEST(MediaInformation, LastMediaHeaderWins)
{
    const MediaInformationBox box =
        ReadFromBytes<MediaInformationBox>(Container("6d696e66", {kSmhd, kVmhd, kDinf, kStbl}));
    // With smhd and then vmhd, the later header replaces the earlier one.
    EXPECT_NE(std::dynamic_pointer_cast<VideoMediaHeaderBox>(box.GetMediaHeader()), nullptr);
}

TEST(MediaInformation, UnregisteredHeaderCodeIsKeptAsUnknown)
{
    const ByteVector unknown = HexBytes("00000010 7a7a7a7a 00000000 01020304");
    const MediaInformationBox box =
        ReadFromBytes<MediaInformationBox>(Container("6d696e66", {kVmhd, unknown, kDinf, kStbl}));
    // An unregistered code is kept among the unknown boxes with its bytes intact, yet the parent's
    // write leaves it out.
    ASSERT_EQ(box.GetUnknownBoxes().size(), 1u);
    EXPECT_EQ(WriteToBytes(*box.GetUnknownBoxes()[0]), unknown);
    EXPECT_NE(std::dynamic_pointer_cast<VideoMediaHeaderBox>(box.GetMediaHeader()), nullptr);
    EXPECT_EQ(WriteToBytes(box), Container("6d696e66", {kVmhd, kDinf, kStbl}));
}

TEST(MediaInformation, CopiesShareTheMediaHeader)
{
    const MediaInformationBox source = ReadFromBytes<MediaInformationBox>(Container("6d696e66", {kVmhd, kDinf, kStbl}));
    const MediaInformationBox copy(source);
    // The copy shares the header with the source, so setting graphics mode 1.0 (0x100 in 8.8)
    // through the copy shows in the source.
    std::dynamic_pointer_cast<VideoMediaHeaderBox>(copy.GetMediaHeader())->SetGraphicsMode(
        cmaf::common::Fixed8_8(uint8_t{1}, uint8_t{0}));
    EXPECT_EQ(std::dynamic_pointer_cast<VideoMediaHeaderBox>(source.GetMediaHeader())->GetGraphicsMode().value, 0x100);
}

// A provider whose media headers count how often they are handed back.
int returnedHeaders = 0;

TEST(MediaInformation, HeaderReadIsHandedBackToItsProvider)
{
    // Static storage keeps kCode's address valid after the types callback hands it out and
    // returns.
    static constexpr uint32_t kCode = Fourcc("cmhd");
    // The three callbacks list the codes, create a header for a code and size, and take one back
    // to delete; the registration stays in the singleton for the tests that follow.
    cmaf::muxer::ExtensionManager::GetInstance()->RegisterMediaHeaderTypes(
        {[](const uint32_t** types, uint32_t* count) {
             *types = &kCode;
             *count = 1;
         },
         [](uint32_t type, uint32_t size) { return new MediaHeader(static_cast<BoxType>(type), size); },
         [](MediaHeader* header) {
             ++returnedHeaders;
             delete header;
         }});
    // Reset after registering so the count covers only headers read below.
    returnedHeaders = 0;
    {
        const MediaInformationBox box = ReadFromBytes<MediaInformationBox>(
            Container("6d696e66", {HexBytes("0000000c 636d6864 00000000"), kDinf, kStbl}));
        const MediaInformationBox copy(box);
        EXPECT_EQ(returnedHeaders, 0);
    }
    // The box and its copy share one header, so leaving the scope hands it back exactly once.
    EXPECT_EQ(returnedHeaders, 1);
}

TEST(MediaInformation, ChildrenThatDoNotAddUpAreRejected)
{
    ByteVector bytes = Container("6d696e66", {kVmhd, kDinf});
    // Lowering the declared size by 8 puts the parent's end inside dinf, so the children no longer
    // add up.
    bytes[3] -= 8;
    EXPECT_QV_ERROR(ReadFromBytes<MediaInformationBox>(bytes), "Unexpected box size for MediaInformationBox");
}

// ---- media box --------------------------------------------------------------

ByteVector Handler(HandlerType type)
{
    HandlerBox handler;
    handler.SetHandlerType(type);
    return WriteToBytes(handler);
}

const ByteVector kMdhd = WriteToBytes(MediaHeaderBox());
const ByteVector kMinf = WriteToBytes(testing_support::MakeVideoMedia().GetMediaInformationBox());
const ByteVector kElng = HexBytes("00000012 656c6e67 00000000 656e2d555300");

TEST(Media, ReadsChildrenInAnyOrderAndWritesThemInFixedOrder)
{
    const MediaBox box = ReadFromBytes<MediaBox>(
        Container("6d646961", {kElng, kMinf, Handler(HandlerType::soun), Handler(HandlerType::vide), kMdhd}));
    EXPECT_EQ(box.GetHandlerBox().GetHandlerType(), HandlerType::vide);
    EXPECT_EQ(WriteToBytes(box), Container("6d646961", {kMdhd, Handler(HandlerType::vide), kMinf, kElng}));
}

TEST(Media, UnknownChildIsKeptButNotWritten)
{
    const MediaBox box =
        ReadFromBytes<MediaBox>(Container("6d646961", {kMdhd, HexBytes("00000008 66726565"), Handler(HandlerType::vide), kMinf}));
    EXPECT_EQ(box.GetUnknownBoxes().size(), 1u);
    EXPECT_FALSE(box.GetExtendedLanguageBox().HasValue());
    EXPECT_EQ(WriteToBytes(box), Container("6d646961", {kMdhd, Handler(HandlerType::vide), kMinf}));
}

TEST(Media, BuiltBoxIsStable)
{
    MediaBox box = testing_support::MakeVideoMedia();
    box.GetMediaHeaderBox().SetTimescale(90000);
    ExtendedLanguageBox language;
    language.SetExtendedLanguage("en-US");
    box.SetExtendedLanguageBox(language);
    const ByteVector bytes = ExpectStableWrite(box);
    EXPECT_EQ(ReadFromBytes<MediaBox>(bytes).GetMediaHeaderBox().GetTimescale(), 90000u);
}

TEST(Media, WithoutMediaHeaderInItsInformationItCannotBeWritten)
{
    // A default media box holds a media information box without a media header, so writing fails
    // with that box's error.
    EXPECT_QV_ERROR(WriteToBytes(MediaBox()), "No media header exists");
}

TEST(Media, CopyAssignmentKeepsTheTargetsLanguageWhenTheSourceHasNone)
{
    MediaBox withLanguage = testing_support::MakeVideoMedia();
    withLanguage.SetExtendedLanguageBox(ExtendedLanguageBox());
    const MediaBox without = testing_support::MakeVideoMedia();

    MediaBox copied = withLanguage;
    // Copy assignment from a box without an extended language keeps the target's one, while move
    // assignment from a temporary leaves the target without it.
    copied = without;
    EXPECT_TRUE(copied.GetExtendedLanguageBox().HasValue());

    MediaBox moved = withLanguage;
    moved = MediaBox(without);
    EXPECT_FALSE(moved.GetExtendedLanguageBox().HasValue());
}

TEST(Media, ChildrenThatDoNotAddUpAreRejected)
{
    ByteVector bytes = Container("6d646961", {kMdhd, Handler(HandlerType::vide)});
    // One extra byte is declared and appended, too short to hold a child box header, so the
    // children cannot fill the declared size.
    bytes[3] += 1;
    bytes.push_back(0);
    EXPECT_QV_ERROR(ReadFromBytes<MediaBox>(bytes), "Unexpected box size");
}

TEST(Media, PrintsItsChildren)
{
    const std::string text = testing_support::PrintedText(testing_support::MakeVideoMedia());
    // und is the default language printed from the media header; the other codes are the boxes of
    // the built video media.
    for (const char* code : {"mdia", "mdhd", "und", "hdlr", "minf", "vmhd", "dinf", "stbl"}) {
        EXPECT_NE(text.find(code), std::string::npos) << code;
    }
}

} // namespace
