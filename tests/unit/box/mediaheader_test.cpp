/*
 * Tests each media header box type and their shared MediaHeader base: default bytes, field
 * packing, dropped reserved bytes and size checks. DefaultCase stores a type-erased writer and
 * round-trip check for each box type so one parameterised suite covers all five, while rejected
 * sizes go through the shared Broken helper and ExpectRejected.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/isobmff/hintmediaheaderbox.h>
#include <cmaf/box/isobmff/mediaheader.h>
#include <cmaf/box/isobmff/nullmediaheaderbox.h>
#include <cmaf/box/isobmff/soundmediaheaderbox.h>
#include <cmaf/box/isobmff/subtitlemediaheaderbox.h>
#include <cmaf/box/isobmff/videomediaheaderbox.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::common::Fixed8_8;
using testing_support::Broken;
using testing_support::BrokenCase;
using testing_support::ByteVector;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// A default box's bytes, and the same bytes read back and written again.
struct DefaultCase {
    const char* name;
    // Both functions are made by Default with the box type fixed inside them, so cases for
    // different box classes share one parameter type.
    std::function<ByteVector()> writeDefault;
    std::function<void(const ByteVector&)> roundTrip;
    ByteVector expected;
};

template <class T>
DefaultCase Default(const char* name, const char* hex)
{
    // The lambdas capture nothing and depend only on T, so each std::function carries its box type
    // with it.
    return {name, [] { return ExpectStableWrite(T()); },
            [](const ByteVector& bytes) { ExpectRoundTrip<T>(bytes); }, HexBytes(hex)};
}

class MediaHeaderDefaults : public testing::TestWithParam<DefaultCase> {};

TEST_P(MediaHeaderDefaults, HaveTheirSizeAndBytes)
{
    EXPECT_EQ(GetParam().writeDefault(), GetParam().expected);
    GetParam().roundTrip(GetParam().expected);
}

// Sizes are 20, 16, 28, 12 and 12 bytes; vmhd alone has flags 1 by default, and nmhd and sthd hold
// only version and flags.
INSTANTIATE_TEST_SUITE_P(
    MediaHeader, MediaHeaderDefaults,
    testing::Values(Default<VideoMediaHeaderBox>("Video", "00000014 766d6864 00000001 0000 0000 0000 0000"),
                    Default<SoundMediaHeaderBox>("Sound", "00000010 736d6864 00000000 0000 0000"),
                    Default<HintMediaHeaderBox>("Hint", "0000001c 686d6864 00000000 0000 0000 00000000 00000000 00000000"),
                    Default<NullMediaHeaderBox>("Null", "0000000c 6e6d6864 00000000"),
                    Default<SubtitleMediaHeaderBox>("Subtitle", "0000000c 73746864 00000000")),
    [](const auto& info) { return info.param.name; });

TEST(MediaHeader, StandsAloneAsABoxWithoutFields)
{
    // The base writes only a header plus version and flags for any code; the three-argument form
    // takes type, version 1 and flags 2, written as 01000002.
    const MediaHeader header(cmaf::common::Types::BoxType{cmaf::common::Fourcc("abcd")});
    EXPECT_EQ(header.GetContentSize(), 0u);
    EXPECT_EQ(WriteToBytes(header), HexBytes("0000000c 61626364 00000000"));
    const MediaHeader versioned(BoxType::vmhd, 1, 2);
    EXPECT_EQ(WriteToBytes(versioned), HexBytes("0000000c 766d6864 01000002"));
}

TEST(MediaHeader, WorksThroughTheBase)
{
    // Size and write reach the sound box's fields through a base pointer.
    std::unique_ptr<MediaHeader> header = std::make_unique<SoundMediaHeaderBox>();
    EXPECT_EQ(header->GetSize(), 16u);
    EXPECT_EQ(WriteToBytes(*header), HexBytes("00000010 736d6864 00000000 0000 0000"));
}

TEST(SoundMediaHeaderBox, BalanceIsEightDotEight)
{
    SoundMediaHeaderBox box;
    // Balance is 8.8 fixed point, so 0.5 is integer 0 and fraction 0x80, written as 0080.
    box.SetBalance(0.5f);
    EXPECT_FLOAT_EQ(box.GetBalance(), 0.5f);
    EXPECT_EQ(ExpectStableWrite(box), HexBytes("00000010 736d6864 00000000 0080 0000"));
}

TEST(SoundMediaHeaderBox, ReservedBitsAreDroppedAndWrittenAsZero)
{
    // ff00 reads as balance 255.0, and the reserved bytes abcd are not kept, so they come back as
    // zeros.
    const SoundMediaHeaderBox box = ReadFromBytes<SoundMediaHeaderBox>(HexBytes("00000010 736d6864 00000000 ff00 abcd"));
    EXPECT_FLOAT_EQ(box.GetBalance(), 255.0f);
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000010 736d6864 00000000 ff00 0000"));
}

TEST(VideoMediaHeaderBox, KeepsGraphicsModeOpColorAndFlags)
{
    VideoMediaHeaderBox box;
    box.SetGraphicsMode(Fixed8_8(uint8_t{0x01}, uint8_t{0x02}));
    VideoMediaHeaderBox::OpColor color;
    color.red = Fixed8_8(uint8_t{0x10}, uint8_t{0});
    color.green = Fixed8_8(uint8_t{0x20}, uint8_t{0});
    color.blue = Fixed8_8(uint8_t{0x30}, uint8_t{0x01});
    box.SetOpColor(color);
    const ByteVector bytes = ExpectStableWrite(box);
    EXPECT_EQ(bytes, HexBytes("00000014 766d6864 00000001 0102 1000 2000 3001"));

    // Flags 0 from the input are kept on reading even though a new box has flags 1.
    const VideoMediaHeaderBox read = ReadFromBytes<VideoMediaHeaderBox>(HexBytes("00000014 766d6864 00000000 0102 1000 2000 3001"));
    EXPECT_EQ(read.GetFlags(), 0u);
    EXPECT_EQ(read.GetGraphicsMode().value, 0x0102u);
    EXPECT_EQ(read.GetOpColor().blue.value, 0x3001u);
}

TEST(HintMediaHeaderBox, FieldsRoundTripAndReservedIsDropped)
{
    HintMediaHeaderBox box;
    box.SetMaxPDUSize(1500);
    box.SetAvgPDUSize(1000);
    box.SetMaxBitrate(5000000);
    box.SetAvgBitrate(3000000);
    const ByteVector bytes = ExpectStableWrite(box);
    // 1500, 1000, 5000000 and 3000000 are 0x05dc, 0x03e8, 0x004c4b40 and 0x002dc6c0, followed by
    // four reserved zero bytes.
    EXPECT_EQ(bytes, HexBytes("0000001c 686d6864 00000000 05dc 03e8 004c4b40 002dc6c0 00000000"));

    const HintMediaHeaderBox read =
        ReadFromBytes<HintMediaHeaderBox>(HexBytes("0000001c 686d6864 00000000 05dc 03e8 004c4b40 002dc6c0 ffffffff"));
    EXPECT_EQ(read.GetMaxPDUSize(), 1500u);
    EXPECT_EQ(read.GetAvgBitrate(), 3000000u);
    EXPECT_EQ(WriteToBytes(read), bytes);
}

class MediaHeaderRejects : public testing::TestWithParam<BrokenCase> {};

TEST_P(MediaHeaderRejects, PayloadShorterThanTheFields)
{
    testing_support::ExpectRejected(GetParam());
}

// Each declared size falls short of the fields: 16 for vmhd's 20, 14 for smhd's 16 and 24 for
// hmhd's 28.
INSTANTIATE_TEST_SUITE_P(
    MediaHeader, MediaHeaderRejects,
    testing::Values(
        Broken<VideoMediaHeaderBox>("Video", HexBytes("00000010 766d6864 00000001 0000 0000"),
                                    "Invalid size of VideoMediaHeaderBox"),
        Broken<SoundMediaHeaderBox>("Sound", HexBytes("0000000e 736d6864 00000000 0000"),
                                    "Invalid size of SoundMediaHeaderBox"),
        Broken<HintMediaHeaderBox>("Hint", HexBytes("00000018 686d6864 00000000 0000 0000 00000000 00000000"),
                                   "Invalid size of HintMediaHeaderBox")),
    [](const auto& info) { return info.param.name; });

TEST(MediaHeader, TrailingBytesOfAnEmptyHeaderAreSkipped)
{
    // Declared size 14 gives the nmhd two bytes past its fields; the reader skips them so the
    // stream lands on the next box, a 12-byte sthd.
    const ByteVector bytes = HexBytes("0000000e 6e6d6864 00000000 abcd 0000000c 73746864 00000000");
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    EXPECT_EQ(WriteToBytes(ReadSingleBox<NullMediaHeaderBox>(stream)), HexBytes("0000000c 6e6d6864 00000000"));
    EXPECT_EQ(ReadSingleBox<SubtitleMediaHeaderBox>(stream).GetSize(), 12u);
}

TEST(MediaHeader, PrintsTheFields)
{
    HintMediaHeaderBox hint;
    hint.SetMaxBitrate(5000000);
    EXPECT_NE(testing_support::PrintedText(hint).find("5000000"), std::string::npos);
    VideoMediaHeaderBox video;
    const std::string text = testing_support::PrintedText(video);
    EXPECT_NE(text.find("vmhd"), std::string::npos);
    EXPECT_NE(text.find("opcolor"), std::string::npos);
    SoundMediaHeaderBox sound;
    sound.SetBalance(0.5f);
    // Balance prints as the converted value 0.5, not as its raw 8.8 bits.
    EXPECT_NE(testing_support::PrintedText(sound).find("0.5"), std::string::npos);
}

} // namespace
