/*
 * Checks how the fragment boxes 'tfhd', 'tfdt', 'mfhd' and 'trun' are read from and written back
 * to bytes. Parameterized cases push hand-written byte strings through ReadFromBytes, WriteToBytes
 * and the round-trip helpers. Plain tests set fields in memory, change only the flags word or the
 * version, and then compare sizes and bytes. In 'tfhd' and 'trun' the flags word alone selects the
 * fields that are serialized, and 'tfdt' comes back as version 1 whatever version it was read in.
 * Truncated input must raise a QV error that names the box, and the print tests search the
 * captured printer text.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/isobmff/moviefragmentheaderbox.h>
#include <cmaf/box/isobmff/trackfragmentbasemediadecodetimebox.h>
#include <cmaf/box/isobmff/trackfragmentheaderbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

namespace {

using namespace cmaf::box::isobmff;
using testing_support::ByteVector;
using testing_support::BytesCase;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// ---- 'tfhd' ------------------------------------------------------------------

class TfhdRoundTrip : public testing::TestWithParam<BytesCase> {};

// Each case must read and then write back exactly its input bytes, including flag bits that select
// no field.
TEST_P(TfhdRoundTrip, ReadsAndWritesTheFieldsItsFlagsSelect)
{
    ExpectRoundTrip<TrackFragmentHeaderBox>(GetParam().bytes);
}

// The flags words range from none set to every optional field set, and each 32-bit field present
// adds 4 bytes to the 16-byte minimum. "DurationIsEmpty" sets only a flag that selects no field,
// so the box stays 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    Flags, TfhdRoundTrip,
    testing::Values(
        BytesCase{"Default", HexBytes("00000010 74666864 00000000 00000000")},
        BytesCase{"EngineConstantDuration",
                  HexBytes("0000001c 74666864 0002002a 00000001 00000001 000003e8 01010000")},
        BytesCase{"EngineVariableDuration", HexBytes("00000018 74666864 00020022 00000001 00000001 02400040")},
        BytesCase{"BaseDataOffset", HexBytes("00000018 74666864 00000001 00000001 0000010000000003")},
        BytesCase{"AllFields",
                  HexBytes("00000028 74666864 0000003b 00000002 0000000000000400 00000003 00000200 00001000 "
                           "01010000")},
        BytesCase{"DurationIsEmpty", HexBytes("00000010 74666864 00010000 00000007")}),
    testing_support::CaseName{});

TEST(Tfhd, ReadValuesLandInTheirFields)
{
    // Flags 0x3b select every optional field. The 64-bit base data offset is split across two
    // words so that a reader that kept only 32 bits would fail the check below.
    const auto box = ReadFromBytes<TrackFragmentHeaderBox>(
        HexBytes("00000028 74666864 0000003b 00000002 0000010000000003 00000003 00000200 00001000 01010000"));
    EXPECT_EQ(box.GetTrackId(), 2u);
    EXPECT_EQ(box.GetBaseDataOffset(), (uint64_t{1} << 40) + 3);
    EXPECT_EQ(box.GetSampleDescriptionIndex(), 3u);
    EXPECT_EQ(box.GetDefaultSampleDuration(), 512u);
    EXPECT_EQ(box.GetDefaultSampleSize(), 4096u);
    EXPECT_EQ(box.GetDefaultSampleFlags().ToUInt32(), 0x01010000u);
}

// All six optional fields are set once, and only the flags are changed between checks, so every
// size difference comes from the flags alone.
TEST(Tfhd, TheFlagsWordAloneDecidesWhatIsWritten)
{
    using Flags = TrackFragmentHeaderBox::Flags;
    TrackFragmentHeaderBox box;
    box.SetTrackId(1);
    box.SetBaseDataOffset(0x1122334455667788);
    box.SetSampleDescriptionIndex(1);
    box.SetDefaultSampleDuration(1000);
    box.SetDefaultSampleSize(77);
    box.SetDefaultSampleFlags(SampleFlags(0x01010000));

    const struct {
        Flags flags;
        uint64_t size;
    } cases[] = {
        {Flags::none, 16},
        {Flags::defaultSampleSizePresent, 20},
        {Flags::defaultBaseIsMoof | Flags::defaultSampleFlagsPresent | Flags::sampleDescriptionIndexPresent, 24},
        {Flags::defaultBaseIsMoof | Flags::defaultSampleFlagsPresent | Flags::defaultSampleDurationPresent |
             Flags::sampleDescriptionIndexPresent,
         28},
        {Flags::baseDataOffsetPresent, 24},
    };
    for (const auto& c : cases) {
        box.SetFlags(static_cast<uint32_t>(c.flags));
        EXPECT_EQ(box.GetSize(), c.size);
        ExpectStableWrite(box);
    }

    // With only the size flag set, the output is 20 bytes: flags 0x10, track ID 1 and the size 77
    // (0x4d). The stored duration, flags and offset are left out.
    box.SetFlags(static_cast<uint32_t>(Flags::defaultSampleSizePresent));
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000014 74666864 00000010 00000001 0000004d"));
}

TEST(Tfhd, FlagHelpers)
{
    using Box = TrackFragmentHeaderBox;
    // HasFlags is true only when every requested bit is set. defaultSampleSizePresent is missing
    // from 0x02002a, so the second call fails even though defaultBaseIsMoof is present.
    const Box::Flags flags = Box::ToFlags(0x02002a);
    EXPECT_TRUE(Box::HasFlags(flags, Box::Flags::defaultBaseIsMoof | Box::Flags::sampleDescriptionIndexPresent));
    EXPECT_FALSE(Box::HasFlags(flags, Box::Flags::defaultSampleSizePresent | Box::Flags::defaultBaseIsMoof));
}

TEST(Tfhd, FieldPastTheBoxIsRejected)
{
    // Flag 1 asks for an 8-byte base data offset, but the 20-byte box has only 4 bytes left after
    // the track ID.
    EXPECT_QV_ERROR(ReadFromBytes<TrackFragmentHeaderBox>(HexBytes("00000014 74666864 00000001 00000001 00000000")),
                    "Invalid size of TrackFragmentHeaderBox");
}

// ---- 'tfdt' ------------------------------------------------------------------

struct TfdtCase {
    // Used as the test-name suffix by the lambda passed to INSTANTIATE_TEST_SUITE_P.
    const char* name;
    // The input box, in whichever version it was stored.
    ByteVector read;
    // The bytes expected after writing, which are always the 20-byte version 1 form here.
    ByteVector written;
};

class TfdtVersions : public testing::TestWithParam<TfdtCase> {};

// Reading a version 0 or version 2 box with a 32-bit time, or a version 1 box with a 64-bit time,
// gives version 1 with 90000 (0x15f90) in all three cases. So the write is always 20 bytes.
TEST_P(TfdtVersions, IsReadInItsVersionAndWrittenAsVersionOne)
{
    const auto box = ReadFromBytes<TrackFragmentBaseMediaDecodeTimeBox>(GetParam().read);
    EXPECT_EQ(box.GetVersion(), 1);
    EXPECT_EQ(box.GetBaseMediaDecodeTime(), 90000u);
    EXPECT_EQ(WriteToBytes(box), GetParam().written);
    EXPECT_EQ(box.GetSize(), 20u);
}

const ByteVector kTfdtV1 = HexBytes("00000014 74666474 01000000 0000000000015f90");

INSTANTIATE_TEST_SUITE_P(
    Versions, TfdtVersions,
    testing::Values(TfdtCase{"Version1", kTfdtV1, kTfdtV1},
                    TfdtCase{"Version0", HexBytes("00000010 74666474 00000000 00015f90"), kTfdtV1},
                    TfdtCase{"Version2", HexBytes("00000010 74666474 02000000 00015f90"), kTfdtV1}),
    [](const auto& info) { return info.param.name; });

// A default box writes the 64-bit form. 2^32 + 5 fills both halves, which shows that the high word
// is kept.
TEST(Tfdt, DefaultIsVersionOneWithSixtyFourBits)
{
    TrackFragmentBaseMediaDecodeTimeBox box;
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000014 74666474 01000000 0000000000000000"));
    box.SetBaseMediaDecodeTime((uint64_t{1} << 32) + 5);
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000014 74666474 01000000 0000000100000005"));
}

// Only reading switches the version to 1. A version set to 0 in memory writes the 16-byte, 32-bit
// form, and that form reads back to the same time.
TEST(Tfdt, AnotherVersionSetInMemoryWritesTheFormItsReaderExpects)
{
    TrackFragmentBaseMediaDecodeTimeBox box;
    box.SetVersion(0);
    box.SetBaseMediaDecodeTime(90000);
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000010 74666474 00000000 00015f90"));
    EXPECT_EQ(ReadFromBytes<TrackFragmentBaseMediaDecodeTimeBox>(WriteToBytes(box)).GetBaseMediaDecodeTime(), 90000u);
}

// ---- 'mfhd' ------------------------------------------------------------------

TEST(Mfhd, RoundTripsTheSequenceNumber)
{
    // 0x2a is the sequence number 42. The same bytes must come from a box read from bytes and from
    // one built with the setter.
    const auto box = ExpectRoundTrip<MovieFragmentHeaderBox>(HexBytes("00000010 6d666864 00000000 0000002a"));
    EXPECT_EQ(box.GetSequenceNumber(), 42u);
    MovieFragmentHeaderBox built;
    built.SetSequenceNumber(42);
    EXPECT_EQ(WriteToBytes(built), HexBytes("00000010 6d666864 00000000 0000002a"));
}

// ---- 'trun' ------------------------------------------------------------------

struct TrunCase {
    // Used as the test-name suffix.
    const char* name;
    ByteVector bytes;
    // The count read from the box, which can be higher than the number of records written.
    size_t sampleCount;
};

class TrunRoundTrip : public testing::TestWithParam<TrunCase> {};

TEST_P(TrunRoundTrip, ReadsAndWritesTheFieldsItsFlagsSelect)
{
    // ExpectRoundTrip returns the box it read, so the count can be checked after the bytes have
    // matched.
    const auto box = ExpectRoundTrip<TrackRunBox>(GetParam().bytes);
    EXPECT_EQ(box.GetSampleCount(), GetParam().sampleCount);
}

// Flags 0xa05 select the data offset, the first sample flags, the sample size and the composition
// offset; 0xb05 adds the duration. The version 0 case stores offsets that would be negative if
// signed. "UnknownFlagBitsKept" sets bits outside the known set, and they must survive the write.
INSTANTIATE_TEST_SUITE_P(
    Flags, TrunRoundTrip,
    testing::Values(
        TrunCase{"Default", HexBytes("00000010 7472756e 01000000 00000000"), 0},
        // data offset, first sample flags, then size and composition offset per sample.
        TrunCase{"EngineFlags",
                 HexBytes("00000030 7472756e 01000a05 00000003 00000064 02000000"
                          " 00000100 000003e8  00000080 fffff448  00000040 00000000"),
                 3},
        TrunCase{"EngineFlagsWithDuration",
                 HexBytes("0000003c 7472756e 01000b05 00000003 00000064 02000000"
                          " 00000200 00000100 000003e8  00000400 00000080 fffff448  00000200 00000040 00000000"),
                 3},
        TrunCase{"PerSampleFlags",
                 HexBytes("00000020 7472756e 00000405 00000002 ffffff00 02000000 01010000 00010000"), 2},
        TrunCase{"UnsignedOffsetsInVersionZero", HexBytes("00000018 7472756e 00000800 00000002 fffff448 80000000"), 2},
        TrunCase{"NoPerSampleFields", HexBytes("00000010 7472756e 01000000 00000005"), 5},
        TrunCase{"UnknownFlagBitsKept", HexBytes("00000014 7472756e 01f00200 00000001 00000010"), 1}),
    [](const auto& info) { return info.param.name; });

TEST(Trun, ReadValuesLandInTheirFields)
{
    const auto box = ReadFromBytes<TrackRunBox>(
        HexBytes("0000003c 7472756e 01000b05 00000003 00000064 02000000"
                 " 00000200 00000100 000003e8  00000400 00000080 fffff448  00000200 00000040 00000000"));
    // Version 1 reads 0xfffff448 in the third record as -3000, while the first record's 0x3e8 is
    // 1000.
    EXPECT_EQ(box.GetDataOffset(), 100);
    EXPECT_EQ(box.GetFirstSampleFlags().ToUInt32(), 0x02000000u);
    const auto& samples = box.GetSamples();
    EXPECT_EQ(samples[1].sample_duration, 1024u);
    EXPECT_EQ(samples[1].sample_size, 128u);
    EXPECT_EQ(samples[1].sample_composition_time_offset, -3000);
    EXPECT_EQ(samples[0].sample_composition_time_offset, 1000);
}

TEST(Trun, VersionZeroOffsetIsHeldBitForBit)
{
    const auto box =
        ReadFromBytes<TrackRunBox>(HexBytes("00000018 7472756e 00000800 00000002 fffff448 80000000"));
    // In version 0 the offsets are unsigned. The signed field holds their raw bits, so casting
    // back gives 0xFFFFF448 and 0x80000000 unchanged.
    EXPECT_EQ(static_cast<uint32_t>(box.GetSamples()[0].sample_composition_time_offset), 0xFFFFF448u);
    EXPECT_EQ(static_cast<uint32_t>(box.GetSamples()[1].sample_composition_time_offset), 0x80000000u);
}

TEST(Trun, TheFlagsWordAloneDecidesWhatIsWritten)
{
    using Flags = TrackRunBox::Flags;
    TrackRunBox box;
    box.SetDataOffset(-8);
    box.SetFirstSampleFlags(SampleFlags(0x02000000));
    // Every record carries all four fields in memory. What is serialized depends only on the flags
    // set in the loop below.
    box.GetSamples().resize(3, TrackRunBox::Sample{1000, 200, SampleFlags(0x01010000), -3000});

    const struct {
        Flags flags;
        uint64_t contentSize;
    } cases[] = {
        {Flags::none, 4},
        {Flags::dataOffsetPresent, 8},
        {Flags::sampleCompositionTimeOffsetsPresent | Flags::sampleSizePresent | Flags::firstSampleFlagsPresent |
             Flags::dataOffsetPresent,
         36},
        {Flags::sampleCompositionTimeOffsetsPresent | Flags::sampleSizePresent | Flags::firstSampleFlagsPresent |
             Flags::dataOffsetPresent | Flags::sampleDurationPresent,
         48},
        {Flags::sampleFlagsPresent, 16},
    };
    for (const auto& c : cases) {
        box.SetFlags(TrackRunBox::FromFlags(c.flags));
        EXPECT_EQ(box.GetContentSize(), c.contentSize);
        ExpectStableWrite(box);
    }
}

// The durations 900 and 901 are held in memory but left out because their flag is clear, so
// reading the bytes back gives 0 for them.
TEST(Trun, FieldsWhoseFlagIsClearAreNotWritten)
{
    TrackRunBox box;
    box.SetFlags(TrackRunBox::FromFlags(TrackRunBox::Flags::sampleSizePresent));
    const std::vector<TrackRunBox::Sample> samples{{900, 10, {}, 0}, {901, 11, {}, 0}};
    box.SetSamples(samples);
    const ByteVector bytes = WriteToBytes(box);
    EXPECT_EQ(bytes, HexBytes("00000018 7472756e 01000200 00000002 0000000a 0000000b"));
    const auto read = ReadFromBytes<TrackRunBox>(bytes);
    EXPECT_EQ(read.GetSamples()[0].sample_duration, 0u);
    EXPECT_EQ(read.GetSamples()[1].sample_size, 11u);
}

TEST(Trun, SignedOffsetRoundTripsInVersionOne)
{
    TrackRunBox box;
    box.SetFlags(TrackRunBox::FromFlags(TrackRunBox::Flags::sampleCompositionTimeOffsetsPresent));
    box.GetSamples().push_back({0, 0, {}, -3000});
    EXPECT_EQ(WriteToBytes(box), HexBytes("00000014 7472756e 01000800 00000001 fffff448"));
    EXPECT_EQ(ReadFromBytes<TrackRunBox>(WriteToBytes(box)).GetSamples()[0].sample_composition_time_offset, -3000);
}

TEST(Trun, DataOffsetSettersChooseTheVersion)
{
    TrackRunBox box;
    // Each setter also fixes the version, which decides whether composition offsets are treated as
    // signed: the V0 setter picks version 0 and the plain one picks version 1.
    box.SetDataOffsetV0(12);
    EXPECT_EQ(box.GetVersion(), 0);
    box.SetDataOffset(20);
    EXPECT_EQ(box.GetVersion(), 1);
    EXPECT_EQ(box.GetDataOffset(), 20);
}

TEST(Trun, ReadingReplacesTheRecordsHeld)
{
    const ByteVector bytes = HexBytes("00000018 7472756e 01000200 00000002 0000000a 0000000b");
    // The header is read by hand so that records can be placed in the box before its body is read.
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    const BoxHeader header = ReadBoxHeader(stream);
    TrackRunBox box(header.size);
    box.GetSamples().resize(4);
    // The 4 records put in beforehand are replaced, not appended to, leaving the 2 that the bytes
    // hold.
    ReadBoxBody(box, stream, header);
    EXPECT_EQ(box.GetSamples().size(), 2u);
}

// Records without a field are not held one by one: a box of 16 bytes may
// declare 2^32 of them, which the reader of the chunk bounds by its 'mdat'.
TEST(Trun, RecordsWithoutFieldsKeepOnlyTheirCount)
{
    // The flags select no per-sample field, so the count 0xFFFFFFFF is kept as a number with no
    // records behind it, and the box still writes back its 16 bytes.
    const ByteVector bytes = HexBytes("00000010 7472756e 01000000 ffffffff");
    const auto box = ExpectRoundTrip<TrackRunBox>(bytes);
    EXPECT_EQ(box.GetSampleCount(), 0xFFFFFFFFu);
    EXPECT_TRUE(box.GetSamples().empty());
    EXPECT_FALSE(box.HasRecordFields());
}

class TrunRejects : public testing::TestWithParam<BytesCase> {};

// A count is checked against the bytes of the box before any record exists.
TEST_P(TrunRejects, CountsTheBoxCannotHold)
{
    // "HugeCount" needs 4 bytes for each of 2^32 − 1 sizes but has 4 bytes in total.
    // "OneRecordShort" needs 2 × 8 bytes for duration and size but has 8. "DataOffsetPastTheBox"
    // has 2 of the 4 bytes it needs.
    EXPECT_QV_ERROR(ReadFromBytes<TrackRunBox>(GetParam().bytes), "Invalid size of TrackRunBox");
}

INSTANTIATE_TEST_SUITE_P(
    Counts, TrunRejects,
    testing::Values(BytesCase{"HugeCount", HexBytes("00000014 7472756e 01000200 ffffffff 00000010")},
                    BytesCase{"OneRecordShort", HexBytes("00000018 7472756e 01000300 00000002 00000001 00000010")},
                    BytesCase{"DataOffsetPastTheBox", HexBytes("00000012 7472756e 01000001 00000000 0000")}),
    testing_support::CaseName{});

TEST(FragmentPrint, ShowsFlagSelectedFieldsAndNestedSampleFlags)
{
    // The printer should show only flag-selected fields: the data offset 100, sample_depends_on 2
    // decoded from the first sample flags 0x02000000, the signed offset -3000 and a sample index
    // of 2. There are no durations, because their flag is clear.
    const auto run = ReadFromBytes<TrackRunBox>(
        HexBytes("00000030 7472756e 01000a05 00000003 00000064 02000000"
                 " 00000100 000003e8  00000080 fffff448  00000040 00000000"));
    const std::string text = testing_support::PrintedText(run);
    EXPECT_NE(text.find("trun"), std::string::npos);
    EXPECT_NE(text.find("data offset: 100"), std::string::npos);
    EXPECT_NE(text.find("sample_depends_on: 2"), std::string::npos);
    EXPECT_NE(text.find("-3000"), std::string::npos);
    EXPECT_NE(text.find("sample: 2"), std::string::npos);
    EXPECT_EQ(text.find("sample duration"), std::string::npos);

    // Flags 0x02002a select the default duration and the default flags, but not the default size.
    // The flags word 0x01010000 prints as a non-sync sample.
    const auto header = ReadFromBytes<TrackFragmentHeaderBox>(
        HexBytes("0000001c 74666864 0002002a 00000001 00000001 000003e8 01010000"));
    const std::string headerText = testing_support::PrintedText(header);
    EXPECT_NE(headerText.find("default sample duration: 1000"), std::string::npos);
    EXPECT_NE(headerText.find("sample_is_non_sync_sample: true"), std::string::npos);
    EXPECT_EQ(headerText.find("default sample size"), std::string::npos);
}

} // namespace
