/*
 * Tests the AVC configuration record, the avc1 and avc3 sample entries that hold it, and the
 * 'btrt' bit-rate box. Inputs are hex payloads wrapped by AvcC or MakeBox and sent through the
 * shared helpers: ExpectRoundTrip when the bytes must come back unchanged, ExpectRewrite when a
 * read normalises them, ReadFromBytes and WriteToBytes otherwise. The cases pin how the SPS and
 * PPS counts, the reserved bits and the High-profile extension part are read, sized and written,
 * and which records fail with 'Invalid size of AVCConfigurationBox'. They also pin how
 * sample-entry children are ordered, replaced and sized.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"
#include "entryfixture.h"

#include <cmaf/box/avc/avcconfigurationbox.h>
#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/isobmff/bitratebox.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace cmaf::box::avc;
using cmaf::box::isobmff::BitRateBox;
using cmaf::box::mpeg::MPEG4BitRateBox;
using cmaf::box::mpeg::MPEG4ExtensionDescriptorsBox;
using entry_fixture::BrokenCase;
using entry_fixture::ChildOrderCase;
using entry_fixture::ExpectRewrite;
using entry_fixture::kBtrt;
using entry_fixture::kM4ds;
using entry_fixture::MakeBox;
using entry_fixture::MakeSinf;
using entry_fixture::NewVisualFields;
using entry_fixture::RewriteCase;
using entry_fixture::VisualFields;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::ExpectRoundTrip;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// Wraps a hex payload in an 'avcC' box header. The strings below then hold only the record:
// version, profile, compatibility and level bytes, the length-size byte, and then counted SPS and
// PPS units, each with a 16-bit length.
ByteVector AvcC(const char* payload)
{
    return MakeBox("avcC", HexBytes(payload));
}

// Copies a unit that the box returns as a pointer and a length into a vector, so that it can be
// compared with HexBytes.
std::vector<uint8_t> Unit(const std::tuple<const uint8_t*, uint32_t>& view)
{
    const auto [data, size] = view;
    return {data, data + size};
}

// The record a default-constructed box writes: zero header bytes, one empty SPS and one empty PPS.
// Its 11 bytes are the least any record has: 4 header bytes, the length-size byte, the SPS count,
// a 2-byte length, the PPS count and another 2-byte length.
const ByteVector kDefaultAvcC = AvcC("00 00 00 00 ff e1 0000 01 0000");

// Bytes that must be written back unchanged, together with the length size the getter reports for
// them.
struct AvcCRoundTrip {
    const char* name;
    ByteVector bytes;
    uint8_t lengthSize;
};

class AvcCRoundTrips : public testing::TestWithParam<AvcCRoundTrip> {};

TEST_P(AvcCRoundTrips, WriteBackTheSameBytes)
{
    const AVCConfigurationBox box = ExpectRoundTrip<AVCConfigurationBox>(GetParam().bytes);
    EXPECT_EQ(box.GetLengthSizeMinusOne(), GetParam().lengthSize);
}

// The getter reports the low two bits of the fifth byte plus one: ff gives 4, fd gives 2 and fc
// gives 1. The High (0x64) cases show that the four-byte extension part is kept whether it carries
// units, carries none, or is absent.
INSTANTIATE_TEST_SUITE_P(
    Avc, AvcCRoundTrips,
    testing::Values(AvcCRoundTrip{"Default", kDefaultAvcC, 4},
                    AvcCRoundTrip{"Baseline", AvcC("01 42c01e ff e1 0004 6742c01e 01 0002 68ce"), 4},
                    AvcCRoundTrip{"TwoByteLengths", AvcC("01 4d401f fd e1 0002 674d 01 0001 68"), 2},
                    AvcCRoundTrip{"OneByteLengths", AvcC("01 4d401f fc e1 0002 674d 01 0001 68"), 1},
                    AvcCRoundTrip{"HighWithExtension",
                                  AvcC("01 64000a ff e1 0004 6764000a 01 0002 68ee fd f8 f8 01 0002 abcd"), 4},
                    AvcCRoundTrip{"HighWithoutExtensionUnits", AvcC("01 64000a ff e1 0002 6764 01 0001 68 fd f8 f8 00"),
                                  4},
                    AvcCRoundTrip{"HighEndingAfterThePictureParameterSets", AvcC("01 64000a ff e1 0002 6764 01 0001 68"),
                                  4}),
    [](const auto& info) { return info.param.name; });

class AvcCRewrites : public testing::TestWithParam<RewriteCase> {};

TEST_P(AvcCRewrites, KeepWhatTheBoxHolds)
{
    ExpectRewrite<AVCConfigurationBox>(GetParam());
}

// These inputs read without error but come back different. Only the first SPS and the first PPS
// survive, with both counts set to one. A Main (0x4d) record loses its trailing extension bytes.
// Reserved bits are written as ones, so '03 01' becomes 'ff e1'.
INSTANTIATE_TEST_SUITE_P(
    Avc, AvcCRewrites,
    testing::Values(
        RewriteCase{"FirstParameterSetsKept", AvcC("01 42c01e ff e2 0002 6742 0002 6743 03 0001 68 0001 69 0001 6a"),
                    AvcC("01 42c01e ff e1 0002 6742 01 0001 68")},
        RewriteCase{"MainProfileTrailingBytesSkipped", AvcC("01 4d000a ff e1 0002 674d 01 0001 68 fd f8 f8 00"),
                    AvcC("01 4d000a ff e1 0002 674d 01 0001 68")},
        RewriteCase{"ReservedBitsWrittenAsOnes", AvcC("01 42c01e 03 01 0002 6742 01 0001 68"),
                    AvcC("01 42c01e ff e1 0002 6742 01 0001 68")}),
    [](const auto& info) { return info.param.name; });

// Two SPS (e2) and two PPS are read, but only the first of each is returned, while every extension
// unit is kept. The depth bytes f9 and fa read as 9 and 10, values larger than the three bits the
// setters keep.
TEST(AvcC, ReadKeepsTheFirstUnitsAndTheRealBitDepths)
{
    const AVCConfigurationBox box = ReadFromBytes<AVCConfigurationBox>(
        AvcC("01 64000a ff e2 0002 6764 0002 6765 02 0001 68 0001 69 fd f9 fa 02 0001 aa 0002 bbcc"));
    EXPECT_EQ(Unit(box.GetSequenceParameterSetNALUnit()), HexBytes("6764"));
    EXPECT_EQ(Unit(box.GetPictureParameterSetNALUnit()), HexBytes("68"));
    EXPECT_EQ(box.GetChromaFormat(), 1);
    EXPECT_EQ(box.GetBitDepthLumaMinus8(), 9);
    EXPECT_EQ(box.GetBitDepthChromaMinus8(), 10);
    EXPECT_EQ(box.GetSequenceParameterSetExtNALUnits(), (std::vector{HexBytes("aa"), HexBytes("bbcc")}));
}

// Profile, compatibility and level come from SPS bytes 1 to 3. The 4 given to
// SetLengthSizeMinusOne reads back as 0 from the getter. Yet the length-size byte is written as
// ff, and reading the written box back reports 4. The content is 11 + 6 + 4 = 21 bytes.
TEST(AvcC, BoxBuiltLikeTheH264HandlerWritesFourByteLengths)
{
    const ByteVector sps = HexBytes("6742c01e da02");
    const ByteVector pps = HexBytes("68ce3c80");
    AVCConfigurationBox box;
    box.SetConfigurationVersion(1);
    box.SetLengthSizeMinusOne(4);
    box.SetSequenceParameterSetNALUnit(sps.data(), static_cast<uint32_t>(sps.size()));
    box.SetAVCProfileIndication(sps[1]);
    box.SetProfileCompatibility(sps[2]);
    box.SetAVCLevelIndication(sps[3]);
    box.SetPictureParameterSetNALUnit(pps.data(), static_cast<uint32_t>(pps.size()));
    EXPECT_EQ(box.GetLengthSizeMinusOne(), 0);
    EXPECT_EQ(box.GetContentSize(), 11u + sps.size() + pps.size());
    EXPECT_EQ(WriteToBytes(box), AvcC("01 42c01e ff e1 0006 6742c01eda02 01 0004 68ce3c80"));
    EXPECT_EQ(ReadFromBytes<AVCConfigurationBox>(WriteToBytes(box)).GetLengthSizeMinusOne(), 4);
}

// Chroma format 5 is kept as 1 and luma depth 10 is kept as 2. So the chroma byte is written as fd
// (fc with 1) and both depth bytes as fa (f8 with 2). Profile 100 adds the extension part after
// the PPS, and its one unit adds 01 0001 aa.
TEST(AvcC, BitDepthSettersKeepThreeBitsAndWriteModuloEight)
{
    AVCConfigurationBox box;
    box.SetAVCProfileIndication(100);
    box.GetSequenceParameterSetExtNALUnits().push_back(HexBytes("aa"));
    box.SetChromaFormat(5);
    box.SetBitDepthLumaMinus8(10);
    box.SetBitDepthChromaMinus8(2);
    EXPECT_EQ(box.GetChromaFormat(), 1);
    EXPECT_EQ(box.GetBitDepthLumaMinus8(), 2);
    EXPECT_EQ(WriteToBytes(box), AvcC("00 64 00 00 ff e1 0000 01 0000 fd fa fa 01 0001 aa"));
}

// As the H.264 handler fills a High 4:2:2 10-bit box: the part is written
// with no extension units.
TEST(AvcC, HighProfileBoxGivenItsFormatWritesThePart)
{
    AVCConfigurationBox box;
    box.SetAVCProfileIndication(122);
    box.SetChromaFormat(2);
    box.SetBitDepthLumaMinus8(10);
    box.SetBitDepthChromaMinus8(10);
    // The 11 fixed bytes, plus the chroma byte, two depth bytes and a zero unit count.
    EXPECT_EQ(box.GetContentSize(), 11u + 4u);
    EXPECT_EQ(WriteToBytes(box), AvcC("00 7a 00 00 ff e1 0000 01 0000 fe fa fa 00"));
    // 77 is not one of the four High profiles, so the extension part drops out of the size.
    box.SetAVCProfileIndication(77);
    EXPECT_EQ(box.GetContentSize(), 11u);
}

TEST(AvcC, OnlyTheFourHighProfilesWriteTheExtensionPart)
{
    AVCConfigurationBox box;
    box.GetSequenceParameterSetExtNALUnits().push_back(HexBytes("aa"));
    for (const uint8_t profile : {100, 110, 122, 144}) {
        box.SetAVCProfileIndication(profile);
        // The unit 'aa' costs 3 bytes: its 2-byte length and the byte itself.
        EXPECT_EQ(box.GetContentSize(), 11u + 4u + 3u) << int{profile};
    }
    // Profile 244 leaves the extension part out of both the size and the written box: 8 header
    // bytes plus 11 gives 19.
    box.SetAVCProfileIndication(244);
    EXPECT_EQ(box.GetContentSize(), 11u);
    EXPECT_EQ(WriteToBytes(box).size(), 19u);
}

class AvcCRejects : public testing::TestWithParam<BrokenCase> {};

TEST_P(AvcCRejects, CountsAndLengthsThatDoNotFit)
{
    // Each case must fail with the size message rather than a stream error, even when a count runs
    // far past the data. An SPS count byte of ff means 31 units, and an extension count of ff
    // means 255.
    EXPECT_QV_ERROR(ReadFromBytes<AVCConfigurationBox>(GetParam().bytes), "Invalid size of AVCConfigurationBox");
}

INSTANTIATE_TEST_SUITE_P(
    Avc, AvcCRejects,
    testing::Values(BrokenCase{"SpsLengthPastBox", AvcC("01 42c01e ff e1 0010 6742 01 0000")},
                    BrokenCase{"SpsCountPastBox", AvcC("01 42c01e ff ff 0001 67")},
                    BrokenCase{"PpsMissing", AvcC("01 42c01e ff e1 0001 67")},
                    BrokenCase{"ExtensionCountPastBox", AvcC("01 64000a ff e1 0001 67 01 0001 68 fd f8 f8 ff 0001")},
                    BrokenCase{"RecordCutShort", AvcC("01 42c0")}),
    [](const auto& info) { return info.param.name; });

TEST(AvcSampleEntry, NewEntriesAreOneHundredAndFiveBytes)
{
    // 105 bytes: an 8-byte header, 78 bytes of visual sample-entry fields and the 19-byte default
    // avcC. The '\n' is character 10, the length of 'AVC Coding', placed ahead of the name.
    const ByteVector avc1 = WriteToBytes(AVC1SampleEntry());
    EXPECT_EQ(avc1, MakeBox("avc1", Concat({NewVisualFields("\nAVC Coding"), kDefaultAvcC})));
    EXPECT_EQ(avc1.size(), 105u);
    EXPECT_EQ(WriteToBytes(AVC3SampleEntry()), MakeBox("avc3", Concat({NewVisualFields("\nAVC Coding"), kDefaultAvcC})));
    // The constructor that takes a size leaves the compressor name empty.
    EXPECT_EQ(AVC1SampleEntry(0).GetCompressorName(), "");
}

// A Baseline (0x42) record with a 4-byte SPS and a 2-byte PPS: 8 + 11 + 4 + 2 = 25 bytes.
const ByteVector kAvcCBaseline = AvcC("01 42c01e ff e1 0004 6742c01e 01 0002 68ce");
class AvcChildOrder : public testing::TestWithParam<ChildOrderCase> {};

TEST_P(AvcChildOrder, ChildrenAreReadInAnyOrderAndWrittenInTheirs)
{
    const ByteVector fields = VisualFields(64, 48, "\nAVC Coding");
    const AVC3SampleEntry entry =
        ReadFromBytes<AVC3SampleEntry>(MakeBox("avc3", Concat({fields, GetParam().readChildren})));
    // Whatever order the children are read in, writing puts 'avcC' first, then 'btrt', 'm4ds' and
    // 'sinf'.
    EXPECT_EQ(WriteToBytes(entry), MakeBox("avc3", Concat({fields, GetParam().writtenChildren})));
    EXPECT_EQ(entry.GetWidth(), 64);
    EXPECT_EQ(entry.GetAVCConfigurationBox().GetAVCProfileIndication(), 0x42);
}

// A protection-scheme box built for 'avc3' and written once, so that the child-order cases can
// splice in its bytes.
const ByteVector kSinf = WriteToBytes(MakeSinf("avc3"));

INSTANTIATE_TEST_SUITE_P(
    Avc, AvcChildOrder,
    testing::Values(ChildOrderCase{"BitRateFirst", Concat({kBtrt, kAvcCBaseline}), Concat({kAvcCBaseline, kBtrt})},
                    ChildOrderCase{"SinfFirst", Concat({kSinf, kM4ds, kAvcCBaseline}),
                                   Concat({kAvcCBaseline, kM4ds, kSinf})},
                    ChildOrderCase{"AllFour", Concat({kM4ds, kSinf, kBtrt, kAvcCBaseline}),
                                   Concat({kAvcCBaseline, kBtrt, kM4ds, kSinf})}),
    [](const auto& info) { return info.param.name; });

TEST(AvcSampleEntry, LaterChildReplacesAnEarlierOne)
{
    const ByteVector secondBtrt = MakeBox("btrt", HexBytes("00000009 00000008 00000007"));
    const AVC1SampleEntry entry = ReadFromBytes<AVC1SampleEntry>(
        MakeBox("avc1", Concat({VisualFields(8, 8, ""), kBtrt, kAvcCBaseline, secondBtrt})));
    // Of the two 'btrt' children, the one read later is kept, as its average bitrate of 7 shows.
    EXPECT_EQ(entry.GetBitRateBox().Value().GetAvgBitrate(), 7u);
}

TEST(AvcSampleEntry, DeclaredSizeFourBytesShortIsRejected)
{
    ByteVector bytes = MakeBox("avc1", Concat({VisualFields(8, 8, ""), kAvcCBaseline, kBtrt}));
    // Byte 3 is the low byte of the 32-bit size. Taking 4 from it makes the box end inside its
    // last child, 'btrt'.
    bytes[3] = static_cast<uint8_t>(bytes[3] - 4);
    EXPECT_QV_ERROR(ReadFromBytes<AVC1SampleEntry>(bytes), "Unexpected box size of AVCSampleEntry");
}

TEST(AvcSampleEntry, BuiltEntryRoundTrips)
{
    AVC1SampleEntry entry;
    entry.SetWidth(320);
    entry.SetHeight(240);
    entry.SetAVCConfigurationBox(ReadFromBytes<AVCConfigurationBox>(kAvcCBaseline));
    MPEG4BitRateBox btrt;
    btrt.SetMaxBitrate(5000);
    entry.SetBitRateBox(std::move(btrt));
    MPEG4ExtensionDescriptorsBox m4ds;
    const ByteVector descriptors = HexBytes("0e 01 02");
    m4ds.SetDescriptors(descriptors.data(), descriptors.size());
    entry.SetExtensionDescriptorsBox(std::move(m4ds));
    const ByteVector bytes = testing_support::ExpectStableWrite(entry);
    // 8 header bytes + 78 field bytes + 25 of avcC + 20 of 'btrt' + 11 of 'm4ds' (an 8-byte header
    // and three descriptor bytes): 142 in all.
    EXPECT_EQ(bytes.size(), 8u + 78u + kAvcCBaseline.size() + 20u + 11u);
    EXPECT_EQ(ReadFromBytes<AVC1SampleEntry>(bytes).GetBitRateBox().Value().GetMaxBitrate(), 5000u);
}

TEST(AvcSampleEntry, CreationByTypeMakesOnlyAvc1AndAvc3)
{
    EXPECT_EQ(CreateAVCSampleEntry(BoxType::avc1, 0)->GetType(), BoxType::avc1);
    EXPECT_EQ(CreateAVCSampleEntry(BoxType::avc3, 0)->GetType(), BoxType::avc3);
    // Other types return nullptr, including the avc2 and avc4 members of the AVC family.
    EXPECT_EQ(CreateAVCSampleEntry(BoxType::avc2, 0), nullptr);
    EXPECT_EQ(CreateAVCSampleEntry(BoxType::avc4, 0), nullptr);
    EXPECT_EQ(CreateAVCSampleEntry(BoxType::hvc1, 0), nullptr);
}

TEST(AvcSampleEntry, PrintShowsFieldsAndConfiguration)
{
    AVC1SampleEntry entry;
    entry.SetWidth(320);
    entry.SetAVCConfigurationBox(ReadFromBytes<AVCConfigurationBox>(kAvcCBaseline));
    const std::string text = testing_support::PrintedText(entry);
    EXPECT_NE(text.find("avc1"), std::string::npos);
    EXPECT_NE(text.find("width: 320"), std::string::npos);
    // The profile byte 0x42 appears as '42' in the printed text.
    EXPECT_NE(text.find("AVCProfileIndication: 42"), std::string::npos);
}

TEST(BitRateBox, HoldsThreeValuesInTwentyBytes)
{
    // 20 bytes: an 8-byte header and three 32-bit fields (buffer size, maximum bitrate and average
    // bitrate), here 1, 2 and 3.
    const BitRateBox box = ExpectRoundTrip<BitRateBox>(kBtrt);
    EXPECT_EQ(box.GetBufferSizeDB(), 1u);
    EXPECT_EQ(box.GetMaxBitrate(), 2u);
    EXPECT_EQ(box.GetAvgBitrate(), 3u);

    BitRateBox built(0);
    built.SetBufferSizeDB(1);
    built.SetMaxBitrate(2);
    built.SetAvgBitrate(3);
    EXPECT_EQ(WriteToBytes(built), kBtrt);
    EXPECT_NE(testing_support::PrintedText(built).find("avgBitrate: 3"), std::string::npos);
}

} // namespace
