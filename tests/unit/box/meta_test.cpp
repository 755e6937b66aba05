/*
 * Tests for MetaBox and ProgressiveDownloadInfoBox, built on hex fixtures. Reading a meta box sets
 * aside children it does not recognise. Writing puts the handler before the optional data
 * information, and a size that does not match the children raises an error with a fixed message.
 * The progressive download box is checked as a list of rate and delay pairs, both read from bytes
 * and built in memory. For both boxes the printed text is checked for the codes and values it
 * should carry.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/isobmff/dataentryurlbox.h>
#include <cmaf/box/isobmff/datainformationbox.h>
#include <cmaf/box/isobmff/handlerbox.h>
#include <cmaf/box/isobmff/metabox.h>
#include <cmaf/box/isobmff/progressivedownloadinfobox.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::common::Types::HandlerType;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// Each fixture is a complete child box with its own size header. Tests concatenate them after a
// 12-byte meta header whose declared size must equal the header plus the sum of the children.
const ByteVector kHandler =
    HexBytes("00000021 68646c72 00000000 00000000 6d657461 00000000 00000000 00000000 00");
const ByteVector kDataInformation =
    HexBytes("00000026 64696e66 0000001e 64726566 00000000 00000001 0000000e 75726c20 00000000 6100");
const ByteVector kItemList = HexBytes("00000010 696c7374 00000008 66726565");

TEST(Meta, KeepsOtherChildrenButWritesHandlerThenDataInformation)
{
    // The input puts the data information and an item list before the handler. The declared 0x63
    // is 12 + 38 + 16 + 33, the meta header plus the three children.
    const MetaBox box =
        ReadFromBytes<MetaBox>(Concat({HexBytes("00000063 6d657461 00000000"), kDataInformation, kItemList, kHandler}));
    EXPECT_EQ(box.GetHandlerBox().GetHandlerType(), HandlerType::meta);
    ASSERT_TRUE(box.GetDataInformationBox().HasValue());
    // The item list is not a child the meta box holds by name, so it is kept among the unknown
    // boxes and writes back byte for byte.
    ASSERT_EQ(box.GetUnknownBoxes().size(), 1u);
    EXPECT_EQ(WriteToBytes(*box.GetUnknownBoxes()[0]), kItemList);
    // The written form leaves the unknown item list out, so the size drops by its 16 bytes to
    // 0x53, and the children come out as handler, then data information.
    EXPECT_EQ(WriteToBytes(box), Concat({HexBytes("00000053 6d657461 00000000"), kHandler, kDataInformation}));
}

TEST(Meta, RoundTrips)
{
    // The second case has no data information, so its size is 12 + 33 = 0x2d. The child is
    // optional on both read and write.
    const ByteVector cases[] = {
        Concat({HexBytes("00000053 6d657461 00000000"), kHandler, kDataInformation}),
        Concat({HexBytes("0000002d 6d657461 00000000"), kHandler}),
    };
    for (const ByteVector& bytes : cases) {
        const MetaBox box = ExpectRoundTrip<MetaBox>(bytes);
        EXPECT_EQ(box.GetHandlerBox().GetHandlerType(), HandlerType::meta);
    }
}

TEST(Meta, LastHandlerReadWins)
{
    HandlerBox text;
    text.SetHandlerType(HandlerType::text);
    // Two handlers are read (0x4e = 12 + 33 + 33). The box holds a single handler, so the later
    // one replaces the earlier.
    const MetaBox box = ReadFromBytes<MetaBox>(Concat({HexBytes("0000004e 6d657461 00000000"), kHandler, WriteToBytes(text)}));
    EXPECT_EQ(box.GetHandlerBox().GetHandlerType(), HandlerType::text);
}

TEST(Meta, BuiltInMemoryWritesAndReadsBack)
{
    HandlerBox handler;
    handler.SetHandlerType(HandlerType::meta);
    handler.SetName("metadata");
    DataEntryUrlBox location;
    location.SetSelfContained(false);
    location.SetLocation("http://example.com/a");
    DataInformationBox dataInformation;
    dataInformation.GetDataReferenceBox().AddEntries({location});

    MetaBox box;
    // A default box starts without data information; only SetDataInformationBox makes one appear.
    EXPECT_FALSE(box.GetDataInformationBox().HasValue());
    box.SetHandlerBox(handler);
    box.SetDataInformationBox(dataInformation);
    ExpectStableWrite(box);
    // The content is exactly the two children's full sizes, since nothing else was added.
    EXPECT_EQ(box.GetContentSize(), handler.GetSize() + dataInformation.GetSize());
}

TEST(Meta, ChildrenThatDoNotAddUpAreRejected)
{
    // The cases are one stray byte after a valid handler, a child declaring 16 bytes where only 8
    // remain, and a child declaring size zero.
    const ByteVector cases[] = {
        Concat({HexBytes("0000002e 6d657461 00000000"), kHandler, HexBytes("00")}),
        HexBytes("00000014 6d657461 00000000 00000010 68646c72"),
        HexBytes("00000014 6d657461 00000000 00000000 68646c72"),
    };
    for (const ByteVector& bytes : cases) {
        EXPECT_QV_ERROR(ReadFromBytes<MetaBox>(bytes), "Unexpected box size for MetaBox");
    }
}

// One parameter holds the test name suffix, the encoded box, and the expected rate and delay pairs
// in file order.
struct DownloadCase {
    const char* name;
    ByteVector bytes;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
};

class ProgressiveDownloadRoundTrip : public testing::TestWithParam<DownloadCase> {};

TEST_P(ProgressiveDownloadRoundTrip, ReadsPairsInOrder)
{
    const DownloadCase& expected = GetParam();
    const ProgressiveDownloadInfoBox box = ExpectRoundTrip<ProgressiveDownloadInfoBox>(expected.bytes);
    ASSERT_EQ(box.GetEntries().size(), expected.pairs.size());
    ProgressiveDownloadInfoBox built;
    // Each pair is checked in order and also added to a fresh box. That box's write must reproduce
    // the fixture, so building and reading agree.
    for (size_t i = 0; i < expected.pairs.size(); ++i) {
        EXPECT_EQ(box.GetEntries()[i].rate, expected.pairs[i].first);
        EXPECT_EQ(box.GetEntries()[i].initialDelay, expected.pairs[i].second);
        built.AddEntry({expected.pairs[i].first, expected.pairs[i].second});
    }
    EXPECT_EQ(ExpectStableWrite(built), expected.bytes);
}

// Each entry takes 8 bytes, so two pairs give 12 + 16 = 0x1c. The empty case is just the 12-byte
// full box header.
INSTANTIATE_TEST_SUITE_P(
    Meta, ProgressiveDownloadRoundTrip,
    testing::Values(DownloadCase{"TwoPairs", HexBytes("0000001c 7064696e 00000000 000003e8 00000003 000007d0 00000001"),
                                 {{1000, 3}, {2000, 1}}},
                    DownloadCase{"Empty", HexBytes("0000000c 7064696e 00000000"), {}}),
    [](const auto& info) { return info.param.name; });

TEST(Meta, ProgressiveDownloadRejectsAPartialPair)
{
    // 0x18 = 24 leaves 12 content bytes, one and a half pairs, so the content is not a multiple of
    // 8 and reading fails.
    EXPECT_QV_ERROR(
        ReadFromBytes<ProgressiveDownloadInfoBox>(HexBytes("00000018 7064696e 00000000 000003e8 00000003 000007d0")),
        "Unexpected size of ProgressiveDownloadInfoBox");
}

TEST(MetaPrint, ShowsHandlerAndPairs)
{
    const std::string meta = testing_support::PrintedText(
        ReadFromBytes<MetaBox>(Concat({HexBytes("00000053 6d657461 00000000"), kHandler, kDataInformation})));
    // The printed text is only searched for substrings, so these checks fix which codes appear but
    // not the layout.
    for (const char* expected : {"meta", "hdlr", "dinf", "dref"}) {
        EXPECT_NE(meta.find(expected), std::string::npos) << expected;
    }
    ProgressiveDownloadInfoBox download;
    download.AddEntry({1000, 3});
    const std::string pdin = testing_support::PrintedText(download);
    EXPECT_NE(pdin.find("pdin"), std::string::npos);
    EXPECT_NE(pdin.find("1000"), std::string::npos);
}

} // namespace
