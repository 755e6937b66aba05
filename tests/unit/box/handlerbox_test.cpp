/*
 * Checks the handler box: read and write round trips, the size of a default box, and reserved
 * fields forced to zero on write. It also covers names without a terminator, payloads too short
 * for the fixed fields, and printing. Cases compare the parsed handler type and name with the
 * expected values.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/isobmff/handlerbox.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace cmaf::box::isobmff;
using testing_support::ByteVector;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// 0x21 is 33: 8 header, 4 version/flags, 4 pre-defined, 4 handler type, 12 reserved, and 1
// terminator for the empty name.
const char* const kEmptyHandler = "00000021 68646c72 00000000 00000000 00000000 00000000 00000000 00000000 00";

struct HandlerCase {
    const char* name;
    ByteVector bytes;
    HandlerType type;
    std::string handlerName;
};

class HandlerRoundTrip : public testing::TestWithParam<HandlerCase> {};

TEST_P(HandlerRoundTrip, ReadsAndWritesTheSameBytes)
{
    const HandlerBox box = ExpectRoundTrip<HandlerBox>(GetParam().bytes);
    EXPECT_EQ(box.GetHandlerType(), GetParam().type);
    EXPECT_EQ(box.GetName(), GetParam().handlerName);
}

// The version 1 and flags 3 case shows both values survive a round trip unchanged.
INSTANTIATE_TEST_SUITE_P(
    Handler, HandlerRoundTrip,
    testing::Values(HandlerCase{"Empty", HexBytes(kEmptyHandler), HandlerType::none, ""},
                    HandlerCase{"Video",
                                HexBytes("00000024 68646c72 00000000 00000000 76696465 00000000 00000000 00000000"
                                         "616263 00"),
                                HandlerType::vide, "abc"},
                    HandlerCase{"VersionAndFlags",
                                HexBytes("00000022 68646c72 01000003 00000000 736f756e 00000000 00000000 00000000"
                                         "78 00"),
                                HandlerType::soun, "x"}),
    [](const auto& info) { return info.param.name; });

TEST(HandlerBox, EmptyNameGivesThirtyThreeBytes)
{
    EXPECT_EQ(ExpectStableWrite(HandlerBox()), HexBytes(kEmptyHandler));
}

TEST(HandlerBox, SetTypeClearsTheName)
{
    HandlerBox box;
    box.SetName("OVRA CMAF VideoHandler");
    // Setting the type clears the name, so the name must be set after the type.
    box.SetHandlerType(HandlerType::vide);
    EXPECT_EQ(box.GetName(), "");
    box.SetName("OVRA CMAF VideoHandler");
    // Content size excludes the version/flags word: 4 pre-defined + 4 type + 12 reserved = 20,
    // plus the 22-character name and its terminator.
    EXPECT_EQ(box.GetContentSize(), 20u + 23u);
    const HandlerBox read = ReadFromBytes<HandlerBox>(ExpectStableWrite(box));
    EXPECT_EQ(read.GetHandlerType(), HandlerType::vide);
    EXPECT_EQ(read.GetName(), "OVRA CMAF VideoHandler");
}

TEST(HandlerBox, ReservedWordsAreWrittenAsZero)
{
    const HandlerBox box = ReadFromBytes<HandlerBox>(
        HexBytes("00000021 68646c72 00000000 11111111 76696465 22222222 33333333 44444444 00"));
    // Nonzero values in the pre-defined and reserved words are read but written back as zero.
    EXPECT_EQ(WriteToBytes(box),
              HexBytes("00000021 68646c72 00000000 00000000 76696465 00000000 00000000 00000000 00"));
}

TEST(HandlerBox, NameWithoutTerminatorEndsWithTheBox)
{
    const HandlerBox box = ReadFromBytes<HandlerBox>(
        HexBytes("00000022 68646c72 00000000 00000000 76696465 00000000 00000000 00000000 6162"));
    EXPECT_EQ(box.GetName(), "ab");
    // The box reads as 34 bytes, but its size is 35 because writing adds the name's terminator.
    EXPECT_EQ(box.GetSize(), 35u);
}

TEST(HandlerBox, PayloadShorterThanItsFixedFieldsIsRejected)
{
    // 0x16 is 22 bytes, too few for the 8-byte header plus the 24 bytes of fixed fields.
    EXPECT_QV_ERROR(ReadFromBytes<HandlerBox>(HexBytes("00000016 68646c72 00000000 00000000 76696465 0000")),
                    "Invalid size of HandlerBox");
}

TEST(HandlerBox, PrintsTypeAndName)
{
    HandlerBox box;
    box.SetHandlerType(HandlerType::soun);
    box.SetName("OVRA CMAF AoundHandler");
    const std::string text = testing_support::PrintedText(box);
    EXPECT_NE(text.find("soun"), std::string::npos);
    EXPECT_NE(text.find("OVRA CMAF AoundHandler"), std::string::npos);
}

} // namespace
