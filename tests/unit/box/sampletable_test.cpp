/*
 * Tests the sample table boxes in three ways. Parameterized round trips pass byte vectors through
 * each case's RoundTrip<T>. Parameterized reject cases pass malformed bytes to ExpectRejected
 * together with the expected error text. Individual tests then build boxes through their setters,
 * check GetContentSize, and write, read back and print them. ReadWithSampleCount presets a box's
 * sample count before reading its body. The dependency-type and degradation-priority tests need
 * that order because those payloads hold no entry count. The printing tests capture logger output
 * with PrintedText and search it for substrings.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/isobmff/chunklargeoffsetbox.h>
#include <cmaf/box/isobmff/chunkoffsetbox.h>
#include <cmaf/box/isobmff/compactsamplesizebox.h>
#include <cmaf/box/isobmff/compositionoffsetbox.h>
#include <cmaf/box/isobmff/compositiontodecodebox.h>
#include <cmaf/box/isobmff/degradationprioritybox.h>
#include <cmaf/box/isobmff/paddingbitsbox.h>
#include <cmaf/box/isobmff/sampledependencytypebox.h>
#include <cmaf/box/isobmff/samplesizebox.h>
#include <cmaf/box/isobmff/sampletochunkbox.h>
#include <cmaf/box/isobmff/shadowsyncsamplebox.h>
#include <cmaf/box/isobmff/syncsamplebox.h>
#include <cmaf/box/isobmff/timetosamplebox.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

using namespace cmaf::box::isobmff;
using testing_support::Broken;
using testing_support::BrokenCase;
using testing_support::ByteVector;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::RoundTrip;
using testing_support::RoundTripCase;
using testing_support::WriteToBytes;

// ---- round trips ------------------------------------------------------------

class SampleTableRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Each case carries its own read/write function, so this one body covers every box type; the
// lambda at the end of the instantiation turns each case name into the test name.
TEST_P(SampleTableRoundTrip, ReadsAndWritesTheSameBytes)
{
    // Passes the case's bytes to the RoundTrip<T> instantiation stored in the same case.
    GetParam().roundTrip(GetParam().bytes);
}

// Cases cover empty and filled tables, both versions of the composition boxes and all three
// compact widths. For example, CompactSampleSize4 is 0x16 = 22 bytes: 8 header, 4 version/flags, 4
// field size word, 4 count, then three 4-bit sizes packed into 2 bytes, with the last nibble zero.
INSTANTIATE_TEST_SUITE_P(
    SampleTable, SampleTableRoundTrip,
    testing::Values(
        RoundTripCase{"EmptyTimeToSample", HexBytes("00000010 73747473 00000000 00000000"), RoundTrip<TimeToSampleBox>},
        RoundTripCase{"TimeToSample",
                      HexBytes("00000020 73747473 00000000 00000002 00000003 00000064 00000001 00000032"),
                      RoundTrip<TimeToSampleBox>},
        RoundTripCase{"CompositionOffsetVersion0", HexBytes("00000018 63747473 00000000 00000001 00000001 ffffffff"),
                      RoundTrip<CompositionOffsetBox>},
        RoundTripCase{"CompositionOffsetVersion1", HexBytes("00000018 63747473 01000000 00000001 00000001 ffffffff"),
                      RoundTrip<CompositionOffsetBox>},
        RoundTripCase{"CompositionToDecodeVersion0",
                      HexBytes("00000020 63736c67 00000000 00000001 fffffffe 00000003 00000004 00000005"),
                      RoundTrip<CompositionToDecodeBox>},
        RoundTripCase{"CompositionToDecodeVersion1",
                      HexBytes("00000034 63736c67 01000000 0000000000000001 fffffffffffffffe 0000000000000003"
                               "0000000000000004 0000000000000005"),
                      RoundTrip<CompositionToDecodeBox>},
        RoundTripCase{"EmptyChunkOffset", HexBytes("00000010 7374636f 00000000 00000000"), RoundTrip<ChunkOffsetBox>},
        RoundTripCase{"ChunkOffset", HexBytes("00000018 7374636f 00000000 00000002 00000030 00001000"),
                      RoundTrip<ChunkOffsetBox>},
        RoundTripCase{"EmptyChunkLargeOffset", HexBytes("00000010 636f3634 00000000 00000000"),
                      RoundTrip<ChunkLargeOffsetBox>},
        RoundTripCase{"ChunkLargeOffset",
                      HexBytes("00000020 636f3634 00000000 00000002 0000000100000000 0000000000001000"),
                      RoundTrip<ChunkLargeOffsetBox>},
        RoundTripCase{"DefaultSampleSize", HexBytes("00000014 7374737a 00000000 00000000 00000000"),
                      RoundTrip<SampleSizeBox>},
        RoundTripCase{"ConstantSampleSize", HexBytes("00000014 7374737a 00000000 00000200 00000064"),
                      RoundTrip<SampleSizeBox>},
        RoundTripCase{"SampleSizeTable",
                      HexBytes("00000020 7374737a 00000000 00000000 00000003 00000064 000000c8 0000012c"),
                      RoundTrip<SampleSizeBox>},
        RoundTripCase{"CompactSampleSize4", HexBytes("00000016 73747a32 00000000 00000004 00000003 1230"),
                      RoundTrip<CompactSampleSizeBox>},
        RoundTripCase{"CompactSampleSize8", HexBytes("00000019 73747a32 00000000 00000008 00000005 0102030405"),
                      RoundTrip<CompactSampleSizeBox>},
        RoundTripCase{"CompactSampleSize16", HexBytes("00000018 73747a32 00000000 00000010 00000002 0100 0200"),
                      RoundTrip<CompactSampleSizeBox>},
        RoundTripCase{"EmptySampleToChunk", HexBytes("00000010 73747363 00000000 00000000"),
                      RoundTrip<SampleToChunkBox>},
        RoundTripCase{"SampleToChunk",
                      HexBytes("00000028 73747363 00000000 00000002 00000001 00000005 00000001 00000003 00000002"
                               "00000001"),
                      RoundTrip<SampleToChunkBox>},
        RoundTripCase{"SyncSample", HexBytes("00000018 73747373 00000000 00000002 00000001 0000001e"),
                      RoundTrip<SyncSampleBox>},
        RoundTripCase{"ShadowSyncSample", HexBytes("00000018 73747368 00000000 00000001 00000005 00000003"),
                      RoundTrip<ShadowSyncSampleBox>},
        RoundTripCase{"SampleDependencyType", HexBytes("0000000f 73647470 00000000 6410a0"),
                      RoundTrip<SampleDependencyTypeBox>},
        RoundTripCase{"DegradationPriority", HexBytes("00000012 73746470 00000000 0001 0002 0003"),
                      RoundTrip<DegradationPriorityBox>},
        RoundTripCase{"PaddingBits", HexBytes("00000012 70616462 00000000 00000003 1230"), RoundTrip<PaddingBitsBox>},
        RoundTripCase{"EmptyPaddingBits", HexBytes("00000010 70616462 00000000 00000000"),
                      RoundTrip<PaddingBitsBox>}),
    [](const auto& info) { return info.param.name; });

// ---- input that does not fit ------------------------------------------------

class SampleTableRejects : public testing::TestWithParam<BrokenCase> {};

// Each BrokenCase pairs a box type and bytes with the text the rejection message is expected to
// contain.
TEST_P(SampleTableRejects, ContentThatDoesNotFit)
{
    testing_support::ExpectRejected(GetParam());
}

// Most cases declare more records than the box size leaves room for. TimeToSampleCountPastPayload
// declares 0x18 = 24 bytes, which leaves 8 bytes after version and count: one 8-byte record where
// two are claimed. The size-0 case, where the box runs to the end, must fail the same way.
// CompactSampleSizeOf12Bits fails on the width itself rather than on size. A 5-byte priority
// payload without a preset count is refused as "Unexpected box size".
INSTANTIATE_TEST_SUITE_P(
    SampleTable, SampleTableRejects,
    testing::Values(
        Broken<TimeToSampleBox>(
            "TimeToSampleCountPastPayload", HexBytes("00000018 73747473 00000000 00000002 00000003 00000064"),
            "Invalid size of TimeToSampleBox"),
        Broken<TimeToSampleBox>(
            "HugeCountInBoxRunningToTheEnd", HexBytes("00000000 73747473 00000000 ffffffff 00000001"),
            "Invalid size of TimeToSampleBox"),
        Broken<CompositionOffsetBox>("CompositionOffsetHugeCount", HexBytes("00000010 63747473 00000000 ffffffff"),
                                     "Invalid size of CompositionOffsetBox"),
        Broken<CompositionToDecodeBox>(
            "CompositionToDecodeVersion1InVersion0Size",
            HexBytes("00000020 63736c67 01000000 00000001 fffffffe 00000003 00000004 00000005"),
            "Invalid size of CompositionToDecodeBox"),
        Broken<ChunkOffsetBox>("ChunkOffsetHugeCount", HexBytes("00000010 7374636f 00000000 ffffffff"),
                               "Invalid size of ChunkOffsetBox"),
        Broken<ChunkLargeOffsetBox>(
            "ChunkLargeOffsetOf32Bits", HexBytes("00000018 636f3634 00000000 00000002 00000030 00001000"),
            "Invalid size of ChunkLargeOffsetBox"),
        Broken<SampleSizeBox>("SampleSizeHugeCount", HexBytes("00000014 7374737a 00000000 00000000 ffffffff"),
                              "Invalid size of SampleSizeBox"),
        Broken<SampleSizeBox>("SampleSizeWithoutCount", HexBytes("00000010 7374737a 00000000 00000000"),
                              "Invalid size of SampleSizeBox"),
        Broken<CompactSampleSizeBox>(
            "CompactSampleSize4PastPayload", HexBytes("00000016 73747a32 00000000 00000004 00000005 1230"),
            "Invalid size of CompactSampleSizeBox"),
        Broken<CompactSampleSizeBox>(
            "CompactSampleSize16PastPayload", HexBytes("00000016 73747a32 00000000 00000010 00000002 0100"),
            "Invalid size of CompactSampleSizeBox"),
        Broken<CompactSampleSizeBox>(
            "CompactSampleSizeHugeCount", HexBytes("00000014 73747a32 00000000 00000008 ffffffff"),
            "Invalid size of CompactSampleSizeBox"),
        Broken<CompactSampleSizeBox>(
            "CompactSampleSizeOf12Bits", HexBytes("00000016 73747a32 00000000 0000000c 00000001 0010"),
            "Unexpected field size"),
        Broken<SampleToChunkBox>("SampleToChunkHugeCount", HexBytes("00000010 73747363 00000000 ffffffff"),
                                 "Invalid size of SampleToChunkBox"),
        Broken<SyncSampleBox>("SyncSampleHugeCount", HexBytes("00000010 73747373 00000000 ffffffff"),
                              "Invalid size of SyncSampleBox"),
        Broken<ShadowSyncSampleBox>(
            "ShadowSyncSampleCountPastPayload", HexBytes("00000014 73747368 00000000 00000001 00000005"),
            "Invalid size of ShadowSyncSampleBox"),
        Broken<DegradationPriorityBox>(
            "DegradationPriorityOddPayload", HexBytes("00000011 73746470 00000000 0001 0002 00"),
            "Unexpected box size"),
        Broken<PaddingBitsBox>("PaddingBitsCountPastPayload", HexBytes("00000012 70616462 00000000 00000005 1230"),
                               "Invalid size of PaddingBitsBox"),
        Broken<PaddingBitsBox>("PaddingBitsHugeCount", HexBytes("00000010 70616462 00000000 ffffffff"),
                               "Invalid size of PaddingBitsBox")),
    [](const auto& info) { return info.param.name; });

// Reads a box whose sample count was set before reading, as a sample table
// sets it from its sample sizes.
template <class T>
T ReadWithSampleCount(const ByteVector& bytes, uint32_t sampleCount)
{
    // The stream reads straight from the caller's vector, so bytes must outlive the read.
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    // The header is read first so the box can be constructed with its declared size.
    const BoxHeader header = ReadBoxHeader(stream);
    T box(header.size);
    // The count has to be set before ReadBoxBody, because the body read uses it to decide how many
    // entries to take; setting it afterwards would not change what was read.
    box.SetSampleCount(sampleCount);
    ReadBoxBody(box, stream, header);
    return box;
}

// ---- time to sample and composition -----------------------------------------

TEST(TimeToSample, ContentSizeAndRecords)
{
    // An empty table still holds its 4-byte entry count, so its content size is 4.
    TimeToSampleBox box;
    EXPECT_EQ(box.GetContentSize(), 4u);
    // Each entry is {sample count, delta}, 8 bytes each: 4 + 2 × 8 = 20.
    box.SetEntries({{3, 100}, {1, 50}});
    EXPECT_EQ(box.GetContentSize(), 20u);
    const ByteVector bytes = ExpectStableWrite(box);
    // Offset 16 skips the 8-byte header, 4 bytes of version/flags and the 4-byte entry count. The
    // records follow in order as count then delta: 3/0x64 = 100, then 1/0x32 = 50.
    EXPECT_EQ(ByteVector(bytes.begin() + 16, bytes.end()), HexBytes("00000003 00000064 00000001 00000032"));
    EXPECT_EQ(ReadFromBytes<TimeToSampleBox>(bytes).GetEntries(), box.GetEntries());
}

// The same bits ffffffff are read as the uint32_t alternative under version 0 and as int32_t under
// version 1. std::get would throw on the wrong alternative, so each check also proves which form
// was chosen.
TEST(CompositionOffset, VersionDecidesTheOffsetForm)
{
    const auto unsignedBox =
        ReadFromBytes<CompositionOffsetBox>(HexBytes("00000018 63747473 00000000 00000001 00000001 ffffffff"));
    EXPECT_EQ(std::get<uint32_t>(unsignedBox.GetEntries().at(0).sample_offset), 4294967295u);

    const auto signedBox =
        ReadFromBytes<CompositionOffsetBox>(HexBytes("00000018 63747473 01000000 00000001 00000001 ffffffff"));
    EXPECT_EQ(std::get<int32_t>(signedBox.GetEntries().at(0).sample_offset), -1);
}

// The box stays at version 0 while its entries hold int32_t offsets.
TEST(CompositionOffset, WriteFailsAtTheFirstOffsetOfTheOtherForm)
{
    CompositionOffsetBox box;
    // The content size is 4 + 2 × 8 = 20 whatever form the offsets take; the size does not look at
    // the variant.
    box.SetEntries({{3, int32_t{-2}}, {1, int32_t{5}}});
    EXPECT_EQ(box.GetContentSize(), 20u);

    qv::common::io::ByteArrayOutputStream stream(0);
    // Writing stops with bad_variant_access at the first offset that does not match the version.
    EXPECT_THROW(stream << box, std::bad_variant_access);
    const auto data = stream.GetData();
    // The bytes written before the throw remain: header with size 0x20, version/flags, count 2 and
    // the first sample count 3, but no offset.
    EXPECT_EQ(ByteVector(data.begin(), data.end()), HexBytes("00000020 63747473 00000000 00000002 00000003"));

    // Under version 1 the same entries write, with -2 as fffffffe.
    box.SetVersion(1);
    EXPECT_EQ(WriteToBytes(box),
              HexBytes("00000020 63747473 01000000 00000002 00000003 fffffffe 00000001 00000005"));
}

// The read stores uint32_t 7. SetVersion(1) leaves that alternative in place, so both writing and
// printing throw.
TEST(CompositionOffset, ChangingTheVersionConvertsNothing)
{
    auto box = ReadFromBytes<CompositionOffsetBox>(HexBytes("00000018 63747473 00000000 00000001 00000001 00000007"));
    box.SetVersion(1);
    EXPECT_THROW(WriteToBytes(box), std::bad_variant_access);
    EXPECT_THROW(testing_support::PrintedText(box), std::bad_variant_access);
}

// A version 1 box with two records whose signed offsets are fffffff6 = -10 and 0x14 = 20.
TEST(CompositionOffset, PrintsEachRecordOnce)
{
    const std::string text = testing_support::PrintedText(ReadFromBytes<CompositionOffsetBox>(
        HexBytes("00000020 63747473 01000000 00000002 00000001 fffffff6 00000002 00000014")));
    size_t records = 0;
    // Counts every occurrence of the label by resuming the search one character past each hit.
    for (size_t at = text.find("sample offset"); at != std::string::npos; at = text.find("sample offset", at + 1)) {
        ++records;
    }
    EXPECT_EQ(records, 2u);
    // The negative offset must be printed as a signed value.
    EXPECT_NE(text.find("-10"), std::string::npos);
}

// A default box writes version 0 with five zero 32-bit values: 20 content bytes, 0x20 = 32 in all.
TEST(CompositionToDecode, DefaultIsZeroInTheNarrowForm)
{
    const CompositionToDecodeBox box;
    EXPECT_EQ(WriteToBytes(box), testing_support::Concat({HexBytes("00000020 63736c67 00000000"), ByteVector(20)}));
    // Every getter returns the zero widened to int64_t.
    for (const int64_t value : {box.GetCompositionToDtsShift(), box.GetLeastDecodeToDisplayDelta(),
                                box.GetGreatestDecodeToDisplayDelta(), box.GetCompositionStartTime(),
                                box.GetCompositionEndTime()}) {
        EXPECT_EQ(value, 0);
    }
}

// Version 1 holds five 8-byte values, so the content is 40. fffffffffffffffe reads back as -2.
TEST(CompositionToDecode, Version1ReadsSixtyFourBitValues)
{
    const auto box = ReadFromBytes<CompositionToDecodeBox>(
        HexBytes("00000034 63736c67 01000000 0000000000000001 fffffffffffffffe 0000000000000003"
                 "0000000000000004 0000000000000005"));
    EXPECT_EQ(box.GetContentSize(), 40u);
    EXPECT_EQ(box.GetCompositionToDtsShift(), 1);
    EXPECT_EQ(box.GetLeastDecodeToDisplayDelta(), -2);
    EXPECT_EQ(box.GetGreatestDecodeToDisplayDelta(), 3);
    EXPECT_EQ(box.GetCompositionStartTime(), 4);
    EXPECT_EQ(box.GetCompositionEndTime(), 5);
}

// In version 0 each value keeps only its low 32 bits. 2^32 + 5 becomes 5, and 2^32 − 1 becomes
// ffffffff, read back as signed -1. They appear as the last two words written.
TEST(CompositionToDecode, Version0KeepsTheLow32Bits)
{
    CompositionToDecodeBox box;
    box.SetCompositionEndTime((int64_t{1} << 32) + 5);
    box.SetCompositionStartTime((int64_t{1} << 32) - 1);
    EXPECT_EQ(box.GetCompositionEndTime(), 5);
    EXPECT_EQ(box.GetCompositionStartTime(), -1);
    EXPECT_EQ(WriteToBytes(box),
              HexBytes("00000020 63736c67 00000000 00000000 00000000 00000000 ffffffff 00000005"));
}

// The default box holds the narrow form. After SetVersion(1) the content size already reports 40,
// but the stored values stay narrow, so the getter, the setter and the write all throw. Setting a
// value again does not convert it.
TEST(CompositionToDecode, VersionSetLaterFindsTheNarrowForm)
{
    CompositionToDecodeBox box;
    box.SetVersion(1);
    EXPECT_EQ(box.GetContentSize(), 40u);
    EXPECT_THROW(box.GetCompositionStartTime(), std::bad_variant_access);
    EXPECT_THROW(box.SetCompositionStartTime(1), std::bad_variant_access);
    EXPECT_THROW(WriteToBytes(box), std::bad_variant_access);
}

// ---- chunk offsets and sample sizes -------------------------------------------

TEST(ChunkOffsets, ContentSizesFollowTheOffsetWidth)
{
    // 32-bit offsets: 4 + 2 × 4 = 12.
    ChunkOffsetBox offsets;
    offsets.SetEntries({48, 4096});
    EXPECT_EQ(offsets.GetContentSize(), 12u);
    ChunkLargeOffsetBox largeOffsets;
    // 1 << 32 needs more than 32 bits; 64-bit offsets give 4 + 2 × 8 = 20.
    largeOffsets.SetEntries({uint64_t{1} << 32, 4096});
    EXPECT_EQ(largeOffsets.GetContentSize(), 20u);
    EXPECT_EQ(ReadFromBytes<ChunkLargeOffsetBox>(ExpectStableWrite(largeOffsets)).GetEntries(),
              largeOffsets.GetEntries());
}

// A nonzero sample size (0x200 = 512) means no table follows. The count 0x64 = 100 is kept as
// read, and the content is only the size and count words: 8.
TEST(SampleSize, ConstantSizeKeepsTheCountRead)
{
    const auto box = ReadFromBytes<SampleSizeBox>(HexBytes("00000014 7374737a 00000000 00000200 00000064"));
    EXPECT_EQ(box.GetSampleSize(), 512u);
    EXPECT_TRUE(box.GetEntries().empty());
    EXPECT_EQ(box.GetSampleCount(), 100u);
    EXPECT_EQ(box.GetContentSize(), 8u);
}

// Sample size 0 means a table follows: 8 + 3 × 4 = 20.
TEST(SampleSize, NewEntriesReplaceTheCountRead)
{
    auto box = ReadFromBytes<SampleSizeBox>(
        HexBytes("00000020 7374737a 00000000 00000000 00000003 00000064 000000c8 0000012c"));
    EXPECT_EQ(box.GetEntries(), (std::vector<uint32_t>{100, 200, 300}));
    EXPECT_EQ(box.GetContentSize(), 20u);

    // SetEntries resets the count to 2, and the box becomes 0x1c = 28 = 8 header + 4 version/flags
    // + 8 + 2 × 4.
    box.SetEntries({5, 6});
    EXPECT_EQ(box.GetSampleCount(), 2u);
    EXPECT_EQ(WriteToBytes(box), HexBytes("0000001c 7374737a 00000000 00000000 00000002 00000005 00000006"));
}

// Expected content = 4 field size word + 4 count + entry bytes. 4-bit entries share a byte and an
// odd count rounds up: {1,2,3} gives 2 bytes and 10, {1,2} gives 1 byte and 9. Five 8-bit entries
// give 13, and two 16-bit entries give 12.
TEST(CompactSampleSize, ContentSizesFollowTheFieldSize)
{
    struct Case {
        uint8_t fieldSize;
        std::vector<uint16_t> entries;
        uint64_t contentSize;
    };
    for (const Case& c : {Case{4, {1, 2, 3}, 10}, Case{4, {1, 2}, 9}, Case{8, {1, 2, 3, 4, 5}, 13},
                          Case{16, {1000, 2000}, 12}}) {
        CompactSampleSizeBox box;
        box.SetFieldSize(c.fieldSize);
        box.SetEntries(c.entries);
        EXPECT_EQ(box.GetContentSize(), c.contentSize);
        const auto read = ReadFromBytes<CompactSampleSizeBox>(ExpectStableWrite(box));
        EXPECT_EQ(read.GetEntries(), c.entries);
        // The count read back equals the number of entries written, since nothing sets it
        // separately here.
        EXPECT_EQ(read.GetSampleCount(), c.entries.size());
    }
}

TEST(CompactSampleSize, FieldSizeSetterTakesOnlyTheThreeWidths)
{
    CompactSampleSizeBox box;
    for (const uint8_t fieldSize : {4, 8, 16}) {
        box.SetFieldSize(fieldSize);
        EXPECT_EQ(box.GetFieldSize(), fieldSize);
    }
    // A width outside 4, 8 and 16 throws and leaves the previous width of 16 in place.
    EXPECT_QV_ERROR(box.SetFieldSize(2), "Invalid field size");
    EXPECT_EQ(box.GetFieldSize(), 16u);
}

// With the default width of 0 the write emits the width word and count 2 but no entry bytes: 0x14
// = 8 + 4 + 4 + 4. Reading those bytes back is then refused because of the width.
TEST(CompactSampleSize, WithoutFieldSizeWritesNoEntriesAndCannotBeRead)
{
    CompactSampleSizeBox box;
    box.SetEntries({1, 2});
    const ByteVector bytes = WriteToBytes(box);
    EXPECT_EQ(bytes, HexBytes("00000014 73747a32 00000000 00000000 00000002"));
    EXPECT_QV_ERROR(ReadFromBytes<CompactSampleSizeBox>(bytes), "Unexpected field size");
}

// Only the low nibble of each entry is kept: 0x21 → 1, 0x43 → 3, 0x5 → 5. They are packed high
// nibble first as 0x13, 0x50, and the unused last nibble is zero.
TEST(CompactSampleSize, WritesOnlyTheLowBitsOfEachEntry)
{
    CompactSampleSizeBox box;
    box.SetFieldSize(4);
    box.SetEntries({0x21, 0x43, 0x5});
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000016 73747a32 00000000 00000004 00000003 1350"));
}

// ---- sample to chunk, sync, dependency, priority and padding -------------------

TEST(SampleToChunk, RecordsAndContentSize)
{
    // Each record has three 32-bit fields: 4 + 2 × 12 = 28.
    SampleToChunkBox box;
    box.SetEntries({{1, 5, 1}, {3, 2, 1}});
    EXPECT_EQ(box.GetContentSize(), 28u);
    EXPECT_EQ(ReadFromBytes<SampleToChunkBox>(ExpectStableWrite(box)).GetEntries(), box.GetEntries());
}

TEST(SyncSamples, BuiltBoxesAreStable)
{
    // Sync samples are single 32-bit numbers: 4 + 3 × 4 = 16.
    SyncSampleBox sync;
    sync.SetEntries({1, 31, 61});
    EXPECT_EQ(sync.GetContentSize(), 16u);
    EXPECT_EQ(ReadFromBytes<SyncSampleBox>(ExpectStableWrite(sync)).GetEntries(), sync.GetEntries());

    // Shadow sync entries are pairs of 32-bit numbers: 4 + 2 × 8 = 20.
    ShadowSyncSampleBox shadow;
    shadow.SetEntries({{5, 3}, {9, 7}});
    EXPECT_EQ(shadow.GetContentSize(), 20u);
    EXPECT_EQ(ReadFromBytes<ShadowSyncSampleBox>(ExpectStableWrite(shadow)).GetEntries(), shadow.GetEntries());
}

// The four 2-bit fields pack high to low into one byte: 01 10 01 00 = 0x64. The content is 1 byte
// with no count word, so the box is 0x0d = 8 + 4 + 1.
TEST(SampleDependencyType, EntryFieldsShareOneByte)
{
    SampleDependencyTypeBox box;
    SampleDependencyTypeBox::Entry entry;
    entry.is_leading = 1;
    entry.sample_depends_on = 2;
    entry.sample_is_depended_on = 1;
    entry.sample_has_redundancy = 0;
    box.SetEntries({entry});
    EXPECT_EQ(box.GetContentSize(), 1u);
    EXPECT_EQ(WriteToBytes(box), HexBytes("0000000d 73647470 00000000 64"));

    const auto read = ReadFromBytes<SampleDependencyTypeBox>(WriteToBytes(box));
    ASSERT_EQ(read.GetEntries().size(), 1u);
    const auto& readEntry = read.GetEntries()[0];
    EXPECT_EQ(readEntry.is_leading, 1);
    EXPECT_EQ(readEntry.sample_depends_on, 2);
    EXPECT_EQ(readEntry.sample_is_depended_on, 1);
    EXPECT_EQ(readEntry.sample_has_redundancy, 0);
}

// The payload after version/flags is 3 bytes. A preset count of 0 reads one entry per remaining
// byte, giving 3. A count of 2 reads only 2. A count of 4 asks for more than the payload and is
// refused.
TEST(SampleDependencyType, SampleCountDecidesHowManyEntriesAreRead)
{
    const ByteVector bytes = HexBytes("0000000f 73647470 00000000 6410a0");
    EXPECT_EQ(ReadWithSampleCount<SampleDependencyTypeBox>(bytes, 0).GetEntries().size(), 3u);
    EXPECT_EQ(ReadWithSampleCount<SampleDependencyTypeBox>(bytes, 2).GetEntries().size(), 2u);
    EXPECT_QV_ERROR(ReadWithSampleCount<SampleDependencyTypeBox>(bytes, 4), "Invalid size of SampleDependencyTypeBox");
}

// Priorities are 16-bit values. With count 0 the 6 payload bytes give 3 entries, count 2 gives 2,
// and count 4 would need 8 bytes and is refused.
TEST(DegradationPriority, SampleCountOrPayloadDecidesHowManyPrioritiesAreRead)
{
    const ByteVector bytes = HexBytes("00000012 73746470 00000000 0001 0002 0003");
    EXPECT_EQ(ReadWithSampleCount<DegradationPriorityBox>(bytes, 0).GetEntries(),
              (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(ReadWithSampleCount<DegradationPriorityBox>(bytes, 2).GetEntries(), (std::vector<uint16_t>{1, 2}));
    EXPECT_QV_ERROR(ReadWithSampleCount<DegradationPriorityBox>(bytes, 4), "Invalid size of DegradationPriorityBox");
    // With a sample count the payload need not be whole priorities.
    const ByteVector odd = HexBytes("00000011 73746470 00000000 0001 0002 00");
    // The 5-byte payload holds enough for two priorities. Without a preset count the same bytes
    // are refused, as in DegradationPriorityOddPayload.
    EXPECT_EQ(ReadWithSampleCount<DegradationPriorityBox>(odd, 2).GetEntries().size(), 2u);
}

TEST(DegradationPriority, EntriesSetTheSampleCount)
{
    DegradationPriorityBox box;
    // SetEntries also sets the count to 4. The content is 4 × 2 = 8, with no count word.
    box.SetEntries({1, 2, 3, 4});
    EXPECT_EQ(box.GetSampleCount(), 4u);
    EXPECT_EQ(box.GetContentSize(), 8u);
    ExpectStableWrite(box);
}

// Copy assignment carries the preset sample count. Move construction and move assignment carry it
// too and leave the source at 0. The two box types cover the two move forms.
TEST(SampleCounts, CopiesCarryTheSampleCountAndMovesClearIt)
{
    DegradationPriorityBox priorities;
    priorities.SetSampleCount(7);
    DegradationPriorityBox priorityCopy;
    priorityCopy = priorities;
    EXPECT_EQ(priorityCopy.GetSampleCount(), 7u);
    const DegradationPriorityBox priorityMoved(std::move(priorities));
    EXPECT_EQ(priorityMoved.GetSampleCount(), 7u);
    EXPECT_EQ(priorities.GetSampleCount(), 0u);

    SampleDependencyTypeBox dependencies;
    dependencies.SetSampleCount(5);
    SampleDependencyTypeBox dependencyCopy;
    dependencyCopy = dependencies;
    EXPECT_EQ(dependencyCopy.GetSampleCount(), 5u);
    SampleDependencyTypeBox dependencyMoved;
    dependencyMoved = std::move(dependencies);
    EXPECT_EQ(dependencyMoved.GetSampleCount(), 5u);
    EXPECT_EQ(dependencies.GetSampleCount(), 0u);
}

TEST(PaddingBits, PadValuesShareBytes)
{
    PaddingBitsBox box;
    // An empty table is just its 4-byte count.
    EXPECT_EQ(box.GetContentSize(), 4u);
    // Two pad values share a byte and an odd count rounds up: 4 + 2 = 6, box 0x12 = 18. Each
    // nibble is a zero reserved bit and a 3-bit value: 1, 2, 3, then 0.
    box.SetEntries({1, 2, 3});
    EXPECT_EQ(box.GetContentSize(), 6u);
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000012 70616462 00000000 00000003 1230"));
    EXPECT_EQ(ReadFromBytes<PaddingBitsBox>(WriteToBytes(box)).GetEntries(), box.GetEntries());

    // Only three bits of each value are written; the reserved bit stays 0.
    box.SetEntries({9, 15});
    // 9 (1001) keeps 001 → 1 and 15 (1111) keeps 111 → 7, giving the byte 0x17 in a 0x11 = 17-byte
    // box.
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000011 70616462 00000000 00000002 17"));
}

// ---- printing -------------------------------------------------------------------

TEST(SampleTablePrint, TablesPrintTheirValues)
{
    TimeToSampleBox timeToSample;
    timeToSample.SetEntries({{3, 1001}});
    // The printed text must include the box type and the delta 1001.
    const std::string text = testing_support::PrintedText(timeToSample);
    for (const char* expected : {"stts", "1001"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
}

// The size tables print their counts and widths but not individual sizes, so neither 123456 nor
// 54321 may appear in the text.
TEST(SampleTablePrint, SizeTablesPrintTheirCountsOnly)
{
    SampleSizeBox sizes;
    sizes.SetEntries({123456, 234567});
    const std::string sizeText = testing_support::PrintedText(sizes);
    EXPECT_NE(sizeText.find("stsz"), std::string::npos);
    EXPECT_NE(sizeText.find("2"), std::string::npos);
    EXPECT_EQ(sizeText.find("123456"), std::string::npos);

    CompactSampleSizeBox compact;
    compact.SetFieldSize(16);
    compact.SetEntries({54321});
    const std::string compactText = testing_support::PrintedText(compact);
    EXPECT_NE(compactText.find("16"), std::string::npos);
    EXPECT_EQ(compactText.find("54321"), std::string::npos);
}

// Prints a large offset box and then one more text.
class LargeOffsetsThenText : public qv::common::util::Printable<LargeOffsetsThenText> {
public:
    // Builds a three-offset box inside Print and logs it followed by another string. The test
    // below checks the text that comes after the box's output.
    qv::common::util::Logger& Print(qv::common::util::Logger& logger) const override
    {
        ChunkLargeOffsetBox box;
        box.SetEntries({1000000007, 2, 3});
        return logger << box << "after";
    }
};

TEST(SampleTablePrint, LargeOffsetsPrintTheirCountAsOneRecord)
{
    // The box holds three offsets. Only the count 3 is expected in the text, never the offset
    // value itself.
    const std::string text = testing_support::PrintedText(LargeOffsetsThenText());
    EXPECT_NE(text.find("co64"), std::string::npos);
    EXPECT_NE(text.find("3"), std::string::npos);
    EXPECT_EQ(text.find("1000000007"), std::string::npos);
    // "after" has to appear with its own "[INFO] " record prefix, so the box's printed records are
    // closed before the next value is logged.
    EXPECT_NE(text.find("][p][INFO] after"), std::string::npos);
}

} // namespace
