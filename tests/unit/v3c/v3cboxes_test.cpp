/*
 * Tests the V3C plug-in's boxes against byte sequences built here: each sequence is read and
 * written back unchanged, new boxes write the expected bytes, moved-from boxes reset, reserved
 * bits are dropped, broken input is refused with its message, logging shows the values, and
 * reading stays within a heap budget. Every sequence is built with BoxOf, which puts a 32-bit size
 * and the four-character type before a payload. The constants below supply the full-box header and
 * the sample-entry fields that the boxes share.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"
#include "../../support/readmemory.h"

#include "atlassampleentry.h"
#include "atlastilesampleentry.h"
#include "bitstreamsampleentry.h"
#include "v3catlastileconfigurationbox.h"
#include "v3cconfigurationbox.h"
#include "v3cunitheaderbox.h"
#include "volumetricvisualmediaheaderbox.h"

#include <cmaf/box/isobmff/protectionschemeinformationbox.h>
#include <cmaf/common/types.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace cmaf::box::v3c;
using cmaf::box::isobmff::BoxType;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::HexBytes;
using testing_support::RoundTripCase;
using testing_support::WriteToBytes;

ByteVector Repeat(uint8_t value, size_t count)
{
    // Used for the zero padding after the compressor name and for filler payloads.
    return ByteVector(count, value);
}

// A box of the four-character type around the payload, its size counted.
ByteVector BoxOf(const std::string& type, const ByteVector& payload)
{
    // The size covers the 8 header bytes plus the payload. For example, vvhd's 4-byte payload
    // gives 12, written as 0000000C, as the MediaHeader write case expects.
    ByteVector box = WriteToBytes(static_cast<uint32_t>(8 + payload.size()));
    box.insert(box.end(), type.begin(), type.end());
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

// One version byte and three flag bytes, all zero.
const ByteVector kFullBoxHeader = HexBytes("00 000000");
// One length byte of 10, the 10 characters, then 21 zero bytes, which makes 32 bytes in all.
const ByteVector kCompressorName =
    Concat({HexBytes("0A"), ByteVector{'V', '3', 'C', ' ', 'C', 'o', 'd', 'i', 'n', 'g'}, Repeat(0, 21)});
// Six zero bytes followed by a 16-bit field of 1.
const ByteVector kEntryFields = HexBytes("000000000000 0001");
// Twenty bytes, so its length is written as 0014 in FilledV3CC.
const ByteVector kParameterSet = Repeat(0x5A, 20);
// Five bytes, so its length is written as 0005 wherever it sits in a setup unit array.
const ByteVector kNALUnit = HexBytes("48 01 AA BB CC");

ByteVector DefaultV3CC()
{
    // A first byte of 0 means precision 0 and no parameter sets, and the next 0 means no setup
    // unit arrays.
    return BoxOf("v3cC", Concat({kFullBoxHeader, HexBytes("00 00")}));
}

ByteVector FilledV3CC()
{
    // Traced through the matching write case: 61 is precision 3 in the top three bits and one
    // parameter set in the low five. Then come the set's length 0014 and the set, one array, A4
    // (completeness bit set and NAL unit type 36), one unit, its length 0005 and the unit.
    return BoxOf("v3cC", Concat({kFullBoxHeader, HexBytes("61 0014"), kParameterSet, HexBytes("01 A4 01 0005"),
                                 kNALUnit}));
}

ByteVector EntryOf(const std::string& type, std::initializer_list<ByteVector> children)
{
    // The entry's size is 8 + 8 + 32 = 48 bytes plus its children. With DefaultV3CC's 14 bytes
    // that gives the 62 bytes of the default v3eg entry.
    return BoxOf(type, Concat({kEntryFields, kCompressorName, Concat(children)}));
}

ByteVector Vunt()
{
    // The unit header 0x08840000 as four bytes.
    return BoxOf("vunt", Concat({kFullBoxHeader, HexBytes("08 84 00 00")}));
}

ByteVector V3tC()
{
    // Traced through the TileConfiguration write case: 70 holds precision 3 and the optional-byte
    // flag, 09 is the optional byte, 0002 is the tile count, and 0001 and 0002 are the ids.
    return BoxOf("v3tC", Concat({kFullBoxHeader, HexBytes("70 09 0002 0001 0002")}));
}

// Atlas entries take their type from the header they are read after.
void RoundTripAtlasEntry(const ByteVector& bytes)
{
    // The header is read first, so the entry is built with the type found in the bytes (v3c1 in
    // the AtlasEntry case) before its body is read into it.
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    const cmaf::box::isobmff::BoxHeader header = cmaf::box::isobmff::ReadBoxHeader(stream);
    AtlasSampleEntry entry(header.type, header.size);
    cmaf::box::isobmff::ReadBoxBody(entry, stream, header);
    // The whole input, header included, has to come back unchanged.
    EXPECT_EQ(WriteToBytes(entry), bytes);
}

// Each case carries its own round-trip function, so boxes that need a typed construction can share
// the suite.
class V3CBoxRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(V3CBoxRoundTrip, ReadsAndWritesTheSameBytes)
{
    GetParam().roundTrip(GetParam().bytes);
}

// In the two-array case, E0 gives precision 7 and no sets. The second array's 25 has the
// completeness bit clear and type 37, and it holds two units of 2 and 1 bytes.
INSTANTIATE_TEST_SUITE_P(
    Boxes, V3CBoxRoundTrip,
    testing::Values(
        RoundTripCase{"DefaultConfiguration", DefaultV3CC(), &testing_support::RoundTrip<V3CConfigurationBox>},
        RoundTripCase{"ConfigurationWithSetAndArray", FilledV3CC(),
                      &testing_support::RoundTrip<V3CConfigurationBox>},
        RoundTripCase{"ConfigurationWithTwoArrays",
                      BoxOf("v3cC", Concat({kFullBoxHeader, HexBytes("E0 02 A4 01 0005"), kNALUnit,
                                            HexBytes("25 02 0002 4A01 0001 0A")})),
                      &testing_support::RoundTrip<V3CConfigurationBox>},
        RoundTripCase{"TileConfigurationWithOptionalByte", V3tC(),
                      &testing_support::RoundTrip<V3CAtlasTileConfigurationBox>},
        RoundTripCase{"TileConfigurationWithoutOptionalByte",
                      BoxOf("v3tC", Concat({kFullBoxHeader, HexBytes("60 0002 0001 0002")})),
                      &testing_support::RoundTrip<V3CAtlasTileConfigurationBox>},
        RoundTripCase{"UnitHeader", Vunt(), &testing_support::RoundTrip<V3CUnitHeaderBox>},
        RoundTripCase{"VolumetricMediaHeader", BoxOf("vvhd", kFullBoxHeader),
                      &testing_support::RoundTrip<VolumetricVisualMediaHeaderBox>},
        RoundTripCase{"V3E1Entry", EntryOf("v3e1", {FilledV3CC()}), &testing_support::RoundTrip<V3E1SampleEntry>},
        RoundTripCase{"V3EGEntry", EntryOf("v3eg", {DefaultV3CC()}), &testing_support::RoundTrip<V3EGSampleEntry>},
        RoundTripCase{"AtlasEntry", EntryOf("v3c1", {FilledV3CC(), Vunt()}), &RoundTripAtlasEntry},
        RoundTripCase{"AtlasTileEntry", EntryOf("v3t1", {V3tC()}), &testing_support::RoundTrip<AtlasTileSampleEntry>},
        // Bytes after the name's first zero stay as they were read.
        RoundTripCase{"EntryWithBytesAfterItsName",
                      BoxOf("v3eg", Concat({kEntryFields, HexBytes("0A"), ByteVector{'V', '3', 'C'}, HexBytes("00 51"),
                                            Repeat(0x20, 26), DefaultV3CC()})),
                      &testing_support::RoundTrip<V3EGSampleEntry>},
        RoundTripCase{"EntryWithProtectionScheme",
                      EntryOf("v3eg", {DefaultV3CC(), WriteToBytes(cmaf::box::isobmff::ProtectionSchemeInformationBox())}),
                      &testing_support::RoundTrip<V3EGSampleEntry>}),
    testing_support::CaseName{});

// A move leaves its source as a new box: fields at 0, lists empty.
TEST(V3CBoxMoves, LeaveTheSourceAtZero)
{
    V3CUnitHeaderBox header;
    header.SetUnitHeader(0x08840000);
    V3CUnitHeaderBox movedHeader(std::move(header));
    EXPECT_EQ(movedHeader.GetUnitHeader(), 0x08840000u);
    // Move construction leaves the source reading 0, as a new box does.
    EXPECT_EQ(header.GetUnitHeader(), 0u);
    header = std::move(movedHeader);
    EXPECT_EQ(header.GetUnitHeader(), 0x08840000u);
    // Move assignment resets its source in the same way.
    EXPECT_EQ(movedHeader.GetUnitHeader(), 0u);

    V3CAtlasTileConfigurationBox tiles = testing_support::ReadFromBytes<V3CAtlasTileConfigurationBox>(V3tC());
    V3CAtlasTileConfigurationBox movedTiles(std::move(tiles));
    EXPECT_EQ(WriteToBytes(movedTiles), V3tC());
    // The moved-from tile box writes exactly what a default-constructed one writes, so its tile
    // list and flags are cleared.
    EXPECT_EQ(WriteToBytes(tiles), WriteToBytes(V3CAtlasTileConfigurationBox()));
    tiles = std::move(movedTiles);
    EXPECT_EQ(WriteToBytes(tiles), V3tC());
    EXPECT_EQ(WriteToBytes(movedTiles), WriteToBytes(V3CAtlasTileConfigurationBox()));
}

// What a new box or entry writes, byte for byte.
struct WrittenCase {
    const char* name;
    // Builds a box, sets any fields, and returns its written bytes.
    ByteVector (*write)();
    ByteVector expected;
};

class V3CBoxWrite : public testing::TestWithParam<WrittenCase> {};

TEST_P(V3CBoxWrite, WritesTheExpectedBytes)
{
    EXPECT_EQ(GetParam().write(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    NewBoxes, V3CBoxWrite,
    testing::Values(
        WrittenCase{"DefaultConfiguration", [] { return WriteToBytes(V3CConfigurationBox()); }, DefaultV3CC()},
        WrittenCase{"ConfigurationWithSetAndArray",
                    [] {
                        V3CConfigurationBox box;
                        // Precision 3 and the single set below become the first byte 61 of
                        // FilledV3CC.
                        box.SetUnitSizePrecisionBytesMinus1(3);
                        box.SetV3CParameterSets({kParameterSet});
                        SetupUnitArray array;
                        // Completeness true and type 36 are written together as the byte A4.
                        array.arrayCompleteness = true;
                        array.nalUnitType = 36;
                        array.nalUnits = {kNALUnit};
                        box.SetSetupUnitArrays({array});
                        return WriteToBytes(box);
                    },
                    FilledV3CC()},
        WrittenCase{"TileConfiguration",
                    [] {
                        V3CAtlasTileConfigurationBox box;
                        box.SetUnitSizePrecisionBytesMinus1(3);
                        // With the flag set, the optional byte 9 is written after 70. Without the
                        // flag the first byte would be 60 and no optional byte would follow.
                        box.SetOptionalByteFlag(true);
                        box.SetOptionalByte(9);
                        box.SetTileIds({1, 2});
                        return WriteToBytes(box);
                    },
                    V3tC()},
        WrittenCase{"UnitHeader",
                    [] {
                        V3CUnitHeaderBox box;
                        box.SetUnitHeader(0x08840000);
                        return WriteToBytes(box);
                    },
                    Vunt()},
        WrittenCase{"MediaHeader", [] { return WriteToBytes(VolumetricVisualMediaHeaderBox()); },
                    HexBytes("0000000C 76766864 00000000")},
        WrittenCase{"V3EGEntryOf62Bytes", [] { return WriteToBytes(V3EGSampleEntry()); },
                    EntryOf("v3eg", {DefaultV3CC()})},
        WrittenCase{"AtlasTileEntryOf63Bytes", [] { return WriteToBytes(AtlasTileSampleEntry()); },
                    EntryOf("v3t1", {BoxOf("v3tC", Concat({kFullBoxHeader, HexBytes("00 0000")}))})},
        WrittenCase{"AtlasEntryOfItsType", [] { return WriteToBytes(AtlasSampleEntry(BoxType::v3ag)); },
                    EntryOf("v3ag", {DefaultV3CC(), BoxOf("vunt", Concat({kFullBoxHeader, HexBytes("00000000")}))})},
        WrittenCase{"ProtectedTypeIsEnc3",
                    [] {
                        V3E1SampleEntry entry;
                        // Only the entry's written type changes, to enc3. Its fields and default
                        // v3cC child stay as in the default entry.
                        entry.SetProtectedType();
                        return WriteToBytes(entry);
                    },
                    EntryOf("enc3", {DefaultV3CC()})}),
    testing_support::CaseName{});

TEST(V3CConfigurationBox, ReservedBitsSetInTheInputAreWrittenBackAsZero)
{
    // E4 differs from A4 only in the bit between the completeness bit and the type. Reading keeps
    // completeness and type 36, and writing clears that bit.
    const ByteVector withReserved = BoxOf("v3cC", Concat({kFullBoxHeader, HexBytes("00 01 E4 01 0005"), kNALUnit}));
    const auto box = testing_support::ReadFromBytes<V3CConfigurationBox>(withReserved);
    ASSERT_EQ(box.GetSetupUnitArrays().size(), 1u);
    EXPECT_TRUE(box.GetSetupUnitArrays()[0].arrayCompleteness);
    EXPECT_EQ(box.GetSetupUnitArrays()[0].nalUnitType, 36);
    EXPECT_EQ(WriteToBytes(box), BoxOf("v3cC", Concat({kFullBoxHeader, HexBytes("00 01 A4 01 0005"), kNALUnit})));
}

// Counts and lengths come from the input: each is checked against what is
// left of the box before anything is read or allocated.
class V3CBrokenBox : public testing::TestWithParam<testing_support::BrokenCase> {};

TEST_P(V3CBrokenBox, IsRefusedWithItsMessage)
{
    testing_support::ExpectRejected(GetParam());
}

// Each case declares more than the box holds: a 0xFFFF-byte set with one byte left, 255 arrays
// with one byte left, 65535 tiles with two ids' worth of bytes, or a 2-byte unit header where 4
// are needed. The entries instead lack the expected first child.
INSTANTIATE_TEST_SUITE_P(
    Input, V3CBrokenBox,
    testing::Values(
        testing_support::Broken<V3CConfigurationBox>(
            "ParameterSetLongerThanTheBox", BoxOf("v3cC", Concat({kFullBoxHeader, HexBytes("01 FFFF 00")})),
            "Invalid size of V3CConfigurationBox"),
        testing_support::Broken<V3CConfigurationBox>(
            "MoreArraysThanBytes", BoxOf("v3cC", Concat({kFullBoxHeader, HexBytes("00 FF 24")})),
            "Invalid size of V3CConfigurationBox"),
        testing_support::Broken<V3CAtlasTileConfigurationBox>(
            "MoreTilesThanBytes", BoxOf("v3tC", Concat({kFullBoxHeader, HexBytes("00 FFFF 0001")})),
            "Invalid size of V3CAtlasTileConfigurationBox"),
        testing_support::Broken<V3CUnitHeaderBox>("ShortUnitHeader",
                                                   BoxOf("vunt", Concat({kFullBoxHeader, HexBytes("0884")})),
                                                   "Invalid size of V3CUnitHeaderBox"),
        testing_support::Broken<V3E1SampleEntry>("EntryWhoseFirstChildIsBtrt",
                                                 EntryOf("v3e1", {BoxOf("btrt", Repeat(0, 12))}),
                                                 "Unexpected box type 'btrt' where 'v3cC' was expected"),
        testing_support::Broken<AtlasTileSampleEntry>("TileEntryWithoutItsConfiguration", EntryOf("v3t1", {}),
                                                      "Read error")),
    testing_support::CaseName{});

struct PrintCase {
    const char* name;
    std::string (*print)();
    std::vector<std::string> lines;
};

class V3CBoxPrint : public testing::TestWithParam<PrintCase> {};

TEST_P(V3CBoxPrint, ShowsItsValues)
{
    // Each expected line only has to appear somewhere in the printed text, and a miss prints the
    // whole text.
    const std::string printed = GetParam().print();
    for (const std::string& line : GetParam().lines) {
        EXPECT_NE(printed.find(line), std::string::npos) << line << " in\n" << printed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, V3CBoxPrint,
    testing::Values(PrintCase{"UnitHeaderInEightHexDigits",
                              [] {
                                  V3CUnitHeaderBox box;
                                  box.SetUnitHeader(0x08840000);
                                  // The header is expected in full as eight hex digits, leading
                                  // zero included.
                                  return testing_support::CapturedLog(false, box);
                              },
                              {"08840000"}},
                    PrintCase{"EntryNameAfterALineBreak",
                              [] { return testing_support::CapturedLog(false, V3EGSampleEntry()); },
                              {"\nV3C Coding"}},
                    PrintCase{"ConfigurationCountsAndLengths",
                              [] {
                                  // Both length lines must appear: 20 bytes for the parameter set
                                  // and 5 bytes for the NAL unit.
                                  return testing_support::CapturedLog(
                                      false, testing_support::ReadFromBytes<V3CConfigurationBox>(FilledV3CC()));
                              },
                              {"numOfV3CParameterSets: 1", "length: 20 bytes", "setup unit arrays: 1",
                               "array_completeness: true", "NAL_unit_type: 36", "length: 5 bytes"}}),
    testing_support::CaseName{});

// The plug-in's boxes hold no more heap as they read than the read budget
// allows, whatever their bytes.
TEST(V3CBoxReadMemory, EveryShapeStaysWithinTheBudgetsBound)
{
    namespace memory = testing_support::read_memory;
    // AtlasSampleEntry takes its type from the header it follows, so it uses the typed reader
    // under v3c1, while the others are keyed by their own kType.
    const std::vector<std::pair<BoxType, memory::ReadFunction>> readers = {
        {V3CConfigurationBox::kType, &memory::ReadAs<V3CConfigurationBox>},
        {V3CAtlasTileConfigurationBox::kType, &memory::ReadAs<V3CAtlasTileConfigurationBox>},
        {V3CUnitHeaderBox::kType, &memory::ReadAs<V3CUnitHeaderBox>},
        {VolumetricVisualMediaHeaderBox::kType, &memory::ReadAs<VolumetricVisualMediaHeaderBox>},
        {V3E1SampleEntry::kType, &memory::ReadAs<V3E1SampleEntry>},
        {V3EGSampleEntry::kType, &memory::ReadAs<V3EGSampleEntry>},
        {AtlasTileSampleEntry::kType, &memory::ReadAs<AtlasTileSampleEntry>},
        {BoxType::v3c1, &memory::ReadAsTyped<AtlasSampleEntry>},
    };
    // The full list of types handled here is passed along with each reader.
    std::vector<uint32_t> types;
    for (const auto& reader : readers) {
        types.push_back(static_cast<uint32_t>(reader.first));
    }
    for (const auto& [type, read] : readers) {
        memory::ExpectEveryShapeWithinTheBound(static_cast<uint32_t>(type), read, types);
    }
}

} // namespace
