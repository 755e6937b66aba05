// The 'av1C' box and the 'av01' sample entry: their bytes, reading them back,
// and the input their readers refuse.

#include "../../support/boxtest.h"
#include "../../support/printcapture.h"
#include "../../support/readmemory.h"
#include "av1codecconfigurationbox.h"
#include "av1sampleentry.h"

#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using cmaf::box::av1::AV1CodecConfigurationBox;
using cmaf::box::av1::AV1SampleEntry;
using qv::common::exceptions::QvException;
using namespace testing_support;

// Skips the eight header bytes, the size word and then the type word, leaving only the payload.
ByteVector PayloadOf(const ByteVector& box)
{
    return ByteVector(box.begin() + 8, box.end());
}

// seq_profile 0, level 8, main tier, 8-bit 4:2:0, chroma position 0.
AV1CodecConfigurationBox Main420()
{
    // A new box writes zero for every field except the marker and version, so only these two
    // setters are needed.
    AV1CodecConfigurationBox config;
    config.SetSeqLevelIdx0(8);
    config.SetChromaSubsampling(1, 1);
    return config;
}

TEST(AV1CodecConfigurationBox, NewBoxIsTwelveBytesOfMarkerAndVersion)
{
    const ByteVector written = WriteToBytes(AV1CodecConfigurationBox());
    // Twelve bytes: size 12, the type, then four fixed bytes, the first of which is 0x81. The
    // refusal cases show that its top bit is the marker and its low bits the version, since 0x01
    // is refused as marker zero and 0x82 as version two.
    EXPECT_EQ(written, HexBytes("0000000c 61763143 81000000"));
}

TEST(AV1CodecConfigurationBox, WritesTheFieldsInTheirBitsThenTheConfigOBUs)
{
    AV1CodecConfigurationBox config = Main420();
    // These bytes follow the four fixed bytes unchanged.
    const ByteVector obus = HexBytes("0a0b 0000 0002 aabb ccdd eeff 10");
    config.SetConfigOBUs(obus.data(), static_cast<uint32_t>(obus.size()));
    // With Main420, byte 1 holds profile 0 in its top three bits and level 8 in its low five,
    // giving 0x08. Byte 2 is 0x0c: of tier, high bitdepth, twelve bit, monochrome, x, y and two
    // bits of sample position, only the x bit (0x08) and the y bit (0x04) are set.
    EXPECT_EQ(PayloadOf(WriteToBytes(config)), Concat({HexBytes("81 08 0c 00"), obus}));
    // The 12 fixed bytes plus the 13 OBU bytes make 25 in all.
    EXPECT_EQ(config.GetSize(), 12 + obus.size());
}

TEST(AV1CodecConfigurationBox, InitialPresentationDelaySetsTheFlagBesideIt)
{
    AV1CodecConfigurationBox config = Main420();
    config.SetInitialPresentationDelay(3);
    // The argument is stored as the minus-one value: 3 in the low four bits plus the present flag
    // 0x10 gives 0x13.
    EXPECT_EQ(PayloadOf(WriteToBytes(config))[3], 0x13);
}

TEST(AV1CodecConfigurationBox, SettersKeepTheBitsThatFitTheirFields)
{
    AV1CodecConfigurationBox config;
    config.SetSeqProfile(0xFF);
    config.SetSeqLevelIdx0(0xFF);
    config.SetChromaSamplePosition(0xFF);
    config.SetInitialPresentationDelay(0xFF);
    // 0xFF is cut to each field's width: 3 bits give 7, 5 bits give 31, 2 bits give 3 and 4 bits
    // give 15.
    EXPECT_EQ(config.GetSeqProfile(), 7);
    EXPECT_EQ(config.GetSeqLevelIdx0(), 31);
    EXPECT_EQ(config.GetChromaSamplePosition(), 3);
    EXPECT_EQ(config.GetInitialPresentationDelayMinusOne(), 15);
}

// Every field set to a value of its own reads back as written.
TEST(AV1CodecConfigurationBox, ReadsBackWhatItWrote)
{
    AV1CodecConfigurationBox config;
    config.SetSeqProfile(2);
    config.SetSeqLevelIdx0(13);
    config.SetSeqTier0(1);
    config.SetHighBitdepth(true);
    config.SetTwelveBit(true);
    config.SetMonochrome(true);
    // The subsampling values differ (x 1, y 0), so a swap of the two bits would show.
    config.SetChromaSubsampling(1, 0);
    config.SetChromaSamplePosition(2);
    config.SetInitialPresentationDelay(9);
    const ByteVector obus = HexBytes("0a 05 00 01 02 03 04");
    config.SetConfigOBUs(obus.data(), static_cast<uint32_t>(obus.size()));
    const AV1CodecConfigurationBox read = ExpectRoundTrip<AV1CodecConfigurationBox>(WriteToBytes(config));
    EXPECT_EQ(read.GetSeqProfile(), 2);
    EXPECT_EQ(read.GetSeqLevelIdx0(), 13);
    EXPECT_EQ(read.GetSeqTier0(), 1);
    EXPECT_TRUE(read.GetHighBitdepth());
    EXPECT_TRUE(read.GetTwelveBit());
    EXPECT_TRUE(read.GetMonochrome());
    EXPECT_EQ(read.GetChromaSubsamplingX(), 1);
    EXPECT_EQ(read.GetChromaSubsamplingY(), 0);
    EXPECT_EQ(read.GetChromaSamplePosition(), 2);
    EXPECT_TRUE(read.GetInitialPresentationDelayPresent());
    // Reads back 9, the value given to the setter, which shows that the setter takes the minus-one
    // value.
    EXPECT_EQ(read.GetInitialPresentationDelayMinusOne(), 9);
    const auto [bytes, size] = read.GetConfigOBUs();
    EXPECT_EQ(ByteVector(bytes, bytes + size), obus);
}

// The fields changed in place write what the setters write.
TEST(AV1CodecConfigurationBox, FieldsChangedThroughTheGettersAreWritten)
{
    const ByteVector obus = HexBytes("0a 05 00 01 02 03 04");
    AV1CodecConfigurationBox bySetters;
    bySetters.SetSeqProfile(2);
    bySetters.SetSeqLevelIdx0(13);
    bySetters.SetSeqTier0(1);
    bySetters.SetHighBitdepth(true);
    bySetters.SetTwelveBit(true);
    bySetters.SetMonochrome(true);
    bySetters.SetChromaSubsampling(1, 1);
    bySetters.SetChromaSamplePosition(2);
    bySetters.SetInitialPresentationDelay(9);
    bySetters.SetConfigOBUs(obus.data(), static_cast<uint32_t>(obus.size()));

    AV1CodecConfigurationBox inPlace;
    // The getters return references, so assigning to them sets the field.
    inPlace.GetSeqProfile() = 2;
    inPlace.GetSeqLevelIdx0() = 13;
    inPlace.GetSeqTier0() = 1;
    inPlace.GetHighBitdepth() = true;
    inPlace.GetTwelveBit() = true;
    inPlace.GetMonochrome() = true;
    inPlace.GetChromaSubsamplingX() = 1;
    inPlace.GetChromaSubsamplingY() = 1;
    inPlace.GetChromaSamplePosition() = 2;
    // Here the flag has to be set by hand; SetInitialPresentationDelay sets it together with the
    // value.
    inPlace.GetInitialPresentationDelayPresent() = true;
    inPlace.GetInitialPresentationDelayMinusOne() = 9;
    // The OBUs are set from a copy that differs in its first byte. That byte is then restored
    // through the writable pointer GetConfigOBUs returns, after which the written box must equal
    // the one built by the setters.
    ByteVector changed = obus;
    changed[0] = 0x0b;
    inPlace.SetConfigOBUs(changed.data(), static_cast<uint32_t>(changed.size()));
    const auto [bytes, size] = inPlace.GetConfigOBUs();
    ASSERT_EQ(size, obus.size());
    bytes[0] = obus[0];
    EXPECT_EQ(WriteToBytes(inPlace), WriteToBytes(bySetters));
}

TEST(AV1CodecConfigurationBox, DelayBitsWithoutTheFlagAreReservedAndDropped)
{
    // The last byte is 0x07 while the present flag is clear.
    const AV1CodecConfigurationBox read =
        ReadFromBytes<AV1CodecConfigurationBox>(HexBytes("0000000c 61763143 81000007"));
    EXPECT_FALSE(read.GetInitialPresentationDelayPresent());
    // Without the flag, the low bits are dropped on read, and the box writes zero there again.
    EXPECT_EQ(read.GetInitialPresentationDelayMinusOne(), 0);
    EXPECT_EQ(WriteToBytes(read), HexBytes("0000000c 61763143 81000000"));
}

// One input the reader must refuse: a test name suffix, the bytes, and the exact what() text that
// must be thrown.
struct RefusedConfig {
    const char* name;
    ByteVector bytes;
    const char* message;
};

class AV1CodecConfigurationBoxRefusal : public testing::TestWithParam<RefusedConfig> {};

TEST_P(AV1CodecConfigurationBoxRefusal, NamesWhatIsWrong)
{
    try {
        ReadFromBytes<AV1CodecConfigurationBox>(GetParam().bytes);
        // Reached only if the read returned instead of throwing.
        FAIL() << "read";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

// A size of 10 leaves two payload bytes where the four fixed bytes are needed, so the read is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Boxes, AV1CodecConfigurationBoxRefusal,
    testing::Values(RefusedConfig{"MarkerZero", HexBytes("0000000c 61763143 01000000"),
                                  "AV1CodecConfigurationBox marker must be 1"},
                    RefusedConfig{"VersionTwo", HexBytes("0000000c 61763143 82000000"),
                                  "AV1CodecConfigurationBox version must be 1"},
                    RefusedConfig{"ShorterThanItsRecord", HexBytes("0000000a 61763143 8100"),
                                  "Unexpected box size of AV1CodecConfigurationBox"}),
    [](const testing::TestParamInfo<RefusedConfig>& info) { return info.param.name; });

// The delay prints only when present; flags print as words.
TEST(AV1CodecConfigurationBox, PrintsItsFieldsAndTheSizeOfTheConfigOBUs)
{
    AV1CodecConfigurationBox config = Main420();
    const ByteVector obus = HexBytes("0a 05 00 01 02 03 04");
    config.SetConfigOBUs(obus.data(), static_cast<uint32_t>(obus.size()));
    const std::string plain = PrintedText(config);
    EXPECT_NE(plain.find("seq_level_idx_0: 8"), std::string::npos) << plain;
    EXPECT_NE(plain.find("high_bitdepth: false"), std::string::npos) << plain;
    EXPECT_NE(plain.find("configOBUs: 7 bytes"), std::string::npos) << plain;
    // The delay has not been set yet, so its line is absent.
    EXPECT_EQ(plain.find("initial_presentation_delay_minus_one"), std::string::npos) << plain;
    config.SetInitialPresentationDelay(3);
    EXPECT_NE(PrintedText(config).find("initial_presentation_delay_minus_one: 3"), std::string::npos);
}

// ---- 'av01' -------------------------------------------------------------------

TEST(AV1SampleEntry, PrintsItsVisualFieldsThenItsConfiguration)
{
    AV1SampleEntry entry;
    entry.SetWidth(1280);
    entry.SetAV1CodecConfigurationBox(Main420());
    const std::string printed = PrintedText(entry);
    const size_t width = printed.find("width: 1280");
    const size_t level = printed.find("seq_level_idx_0: 8");
    ASSERT_NE(width, std::string::npos) << printed;
    ASSERT_NE(level, std::string::npos) << printed;
    // The width line comes before the level line: the visual fields are printed first and the
    // child box after them.
    EXPECT_LT(width, level);
}

// Bytes 50 to 81 of the entry: the length, the name, zeros.
TEST(AV1SampleEntry, NewEntryIsNamedAOMCoding)
{
    const ByteVector written = WriteToBytes(AV1SampleEntry());
    // 86 bytes of entry before its children, then the 12-byte default av1C.
    ASSERT_EQ(written.size(), 86u + 12u);
    // The name is 10 bytes long, so 21 zero bytes pad it after the length byte and the characters.
    ByteVector name = Concat({ByteVector{10}, ByteVector{'A', 'O', 'M', ' ', 'C', 'o', 'd', 'i', 'n', 'g'}});
    name.resize(32, 0);
    EXPECT_EQ(ByteVector(written.begin() + 50, written.begin() + 82), name);
}

TEST(AV1SampleEntry, ReadsBackItsPictureAndConfiguration)
{
    AV1SampleEntry entry;
    entry.SetWidth(1280);
    entry.SetHeight(720);
    entry.SetHorizResolution(72.0f);
    entry.SetVertResolution(72.0f);
    entry.SetAV1CodecConfigurationBox(Main420());
    const AV1SampleEntry read = ExpectRoundTrip<AV1SampleEntry>(WriteToBytes(entry));
    EXPECT_EQ(read.GetWidth(), 1280);
    EXPECT_EQ(read.GetHeight(), 720);
    // The name reads back with its length byte as the first character, 10 being the newline.
    EXPECT_EQ(read.GetCompressorName(), "\nAOM Coding");
    EXPECT_EQ(read.GetAV1CodecConfigurationBox().GetSeqLevelIdx0(), 8);
}

// The visual fields of a new entry without the box header.
ByteVector VisualFieldsOfANewEntry()
{
    const ByteVector written = WriteToBytes(AV1SampleEntry());
    // Bytes 8 up to 86: after the box header and before any child box.
    return ByteVector(written.begin() + 8, written.begin() + 86);
}

TEST(AV1SampleEntry, RefusesAFirstChildOtherThanAv1C)
{
    const ByteVector btrt = Container("62747274", {HexBytes("00000000 00000000 00000000")});
    // btrt comes first and a valid av1C follows it; the reader requires av1C as the first child
    // and names the type it found instead.
    const ByteVector entry = Container("61763031", {VisualFieldsOfANewEntry(), btrt, WriteToBytes(Main420())});
    try {
        ReadFromBytes<AV1SampleEntry>(entry);
        FAIL() << "read";
    } catch (const QvException& error) {
        EXPECT_STREQ(error.what(), "Unexpected box type 'btrt' where 'av1C' was expected");
    }
}

TEST(AV1SampleEntry, RefusesAConfigurationThatRunsPastTheEntry)
{
    ByteVector config = WriteToBytes(Main420());
    // Byte 3 is the low byte of the size word, so 0x40 makes the av1C claim 64 bytes while only 12
    // follow inside the entry.
    config[3] = 0x40;
    EXPECT_THROW(ReadFromBytes<AV1SampleEntry>(Container("61763031", {VisualFieldsOfANewEntry(), config})),
                 QvException);
}

// The plug-in's boxes hold no more heap as they read than the read budget
// allows, whatever their bytes.
TEST(AV1BoxReadMemory, EveryShapeStaysWithinTheBudgetsBound)
{
    namespace memory = testing_support::read_memory;
    const std::vector<uint32_t> types = {static_cast<uint32_t>(AV1CodecConfigurationBox::kType),
                                         static_cast<uint32_t>(AV1SampleEntry::kType), cmaf::common::Fourcc("btrt")};
    // Each box type is read as itself, and the full list, btrt included, goes to both checks.
    memory::ExpectEveryShapeWithinTheBound(types[0], &memory::ReadAs<AV1CodecConfigurationBox>, types);
    memory::ExpectEveryShapeWithinTheBound(types[1], &memory::ReadAs<AV1SampleEntry>, types);
}

} // namespace
