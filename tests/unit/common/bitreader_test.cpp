// The one bit reader: reads bounded by the data, fields of up to 64 bits,
// Exp-Golomb codes past 32 leading zeros, and where reading stands.

#include "../../support/boxtest.h"

#include <cmaf/common/bitreader.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using cmaf::common::BitReader;
using cmaf::common::BitReaderRules;
using testing_support::HexBytes;

// One bounds scenario: hex input, the reads to run, and whether they fit. A case that fits must
// also leave the reader exactly at its end.
struct BoundCase {
    std::string name;
    std::string hex;
    std::function<void(BitReader&)> read;
    bool fits;
};

class BitReaderBounds : public testing::TestWithParam<BoundCase> {};

// A read that needs one bit more than the data holds raises; one that ends
// on its last bit does not.
TEST_P(BitReaderBounds, RaisesOnlyWhenAReadRunsPastTheEnd)
{
    const std::vector<uint8_t> bytes = HexBytes(GetParam().hex);
    BitReader reader(bytes);
    if (GetParam().fits) {
        EXPECT_NO_THROW(GetParam().read(reader));
        // Checking AtEnd shows that a fitting read ended on the very last bit rather than
        // somewhere short of it.
        EXPECT_TRUE(reader.AtEnd());
        return;
    }
    // Under default rules, a read past the end raises with the stream's end-of-stream status and
    // the "Read error" message.
    EXPECT_QV_ERROR_WHERE(GetParam().read(reader), {
        EXPECT_EQ(error.code, qv::common::io::kStatusEndOfStream);
        EXPECT_STREQ(error.message, "Read error");
    });
}

INSTANTIATE_TEST_SUITE_P(
    Reads, BitReaderBounds,
    testing::Values(BoundCase{"FieldEndingOnTheLastBit", "ABCD", [](BitReader& r) { r.Bits(16); }, true},
                    BoundCase{"FieldOneBitPastTheEnd", "ABCD", [](BitReader& r) { r.Bits(17); }, false},
                    BoundCase{"SecondFieldPastTheEnd", "ABCD",
                              [](BitReader& r) {
                                  // 9 plus 8 bits needs 17 of the 16 available, so the second read
                                  // fails even though 8 bits alone would fit in the data.
                                  r.Bits(9);
                                  r.Bits(8);
                              },
                              false},
                    BoundCase{"FlagOnNoData", "", [](BitReader& r) { r.Flag(); }, false},
                    BoundCase{"EmptyFieldOnNoData", "", [](BitReader& r) { r.Bits(0); }, true},
                    BoundCase{"SkipPastTheEnd", "ABCD", [](BitReader& r) { r.Skip(100); }, false},
                    // Seven zeros and the 1: the seven value bits are missing.
                    BoundCase{"CodeCutAfterItsOneBit", "01", [](BitReader& r) { r.UnsignedCode(); }, false},
                    BoundCase{"SignedCodeCutAfterItsOneBit", "01", [](BitReader& r) { r.SignedCode(); }, false}),
    testing_support::CaseName{});

TEST(BitReaderBounds, RaisesWithTheStatusAndMessageItsRulesName)
{
    const std::vector<uint8_t> bytes = HexBytes("FF");
    // The rules set the status and message used when data runs out. Here 6 + 3 = 9 bits are asked
    // of 8, so the second read raises with them.
    BitReader reader(bytes, BitReaderRules{.endStatus = -1, .endMessage = "Unit ends inside a field"});
    reader.Bits(6);
    EXPECT_QV_ERROR_WHERE(reader.Bits(3), {
        EXPECT_EQ(error.code, -1);
        EXPECT_STREQ(error.message, "Unit ends inside a field");
    });
}

TEST(BitReaderFields, ReadSixtyFourBitsWhereverTheyStart)
{
    const std::vector<uint8_t> aligned = HexBytes("0123456789ABCDEF");
    BitReader alignedReader(aligned);
    EXPECT_EQ(alignedReader.Bits(64), 0x0123456789ABCDEFu);

    // After the leading nibble F, the 64-bit field spans parts of nine bytes and yields
    // 0x123456789ABCDEF0, leaving the nibble A.
    const std::vector<uint8_t> unaligned = HexBytes("F123456789ABCDEF0A");
    BitReader unalignedReader(unaligned);
    EXPECT_EQ(unalignedReader.Bits(4), 0xFu);
    EXPECT_EQ(unalignedReader.Bits(64), 0x123456789ABCDEF0u);
    EXPECT_EQ(unalignedReader.Bits(4), 0xAu);
    EXPECT_TRUE(unalignedReader.AtEnd());

    const std::vector<uint8_t> ones(8, 0xFF);
    BitReader onesReader(ones);
    // All ones at full width must come back as the maximum value, with no bit lost at the top.
    EXPECT_EQ(onesReader.Bits(64), std::numeric_limits<uint64_t>::max());
}

TEST(BitReaderFields, RefuseMoreThanSixtyFourBitsAtOnce)
{
    const std::vector<uint8_t> bytes(16, 0);
    BitReader reader(bytes);
    // Bits rejects a width of 65 with its own message and does not move the position. Skip has no
    // such limit, so BitsRead lands exactly on 65.
    EXPECT_QV_ERROR(reader.Bits(65), "Bit field wider than 64 bits");
    reader.Skip(65);
    EXPECT_EQ(reader.BitsRead(), 65u);
}

// The same bytes are decoded twice, once as an unsigned code number and once as a signed one.
struct LongCodeCase {
    std::string name;
    std::string hex;
    uint64_t unsignedValue;
    int64_t signedValue;
};

class BitReaderLongCodes : public testing::TestWithParam<LongCodeCase> {};

// Code numbers that no longer fit 32 bits come back whole.
TEST_P(BitReaderLongCodes, ReadTheWholeCodeNumber)
{
    const std::vector<uint8_t> bytes = HexBytes(GetParam().hex);
    // Each decode gets its own reader so that both start at bit 0.
    BitReader unsignedReader(bytes);
    EXPECT_EQ(unsignedReader.UnsignedCode(), GetParam().unsignedValue);
    BitReader signedReader(bytes);
    EXPECT_EQ(signedReader.SignedCode(), GetParam().signedValue);
}

// The signed values follow the usual Exp-Golomb mapping: an odd code number k gives (k + 1) / 2
// and an even one gives -(k / 2). So 2^32 - 1 gives 2^31 and 2^33 - 2 gives -(2^32 - 1).
INSTANTIATE_TEST_SUITE_P(
    Codes, BitReaderLongCodes,
    testing::Values(
        // 32 zeros, the 1, 32 zeros: code number 2^32 - 1.
        LongCodeCase{"ThirtyTwoZerosThenZeros", "00000000 8000000000", 0xFFFFFFFFu, int64_t{1} << 31},
        // 32 zeros, the 1, 32 ones: code number 2^33 - 2.
        LongCodeCase{"ThirtyTwoZerosThenOnes", "00000000 FFFFFFFF80", 0x1FFFFFFFEu, -int64_t{0xFFFFFFFF}},
        // 40 zeros, the 1, then 0x80 and 32 zeros: code number 2^40 + 2^39 - 1.
        LongCodeCase{"FortyZeros", "0000000000 C000000000 00", (uint64_t{3} << 39) - 1, int64_t{3} << 38}),
    testing_support::CaseName{});

TEST(BitReaderLongCodes, PrefixLongerThanTheRulesAllowIsInvalid)
{
    // 33 zeros, the 1, 33 value bits.
    const std::vector<uint8_t> bytes = HexBytes("00000000 40000000 0000");
    // Default rules accept a prefix of 33 zeros. Setting maxCodePrefix to 32 makes the same bytes
    // invalid.
    BitReader relaxed(bytes);
    EXPECT_EQ(relaxed.UnsignedCode(), (uint64_t{1} << 33) - 1);
    BitReader strict(bytes, BitReaderRules{.maxCodePrefix = 32});
    EXPECT_QV_ERROR(strict.UnsignedCode(), "Invalid Exp-Golomb code");
    const std::vector<uint8_t> zeros(9, 0);
    // 72 zero bits with no 1 bit raise the invalid-code error rather than the end-of-data read
    // error.
    BitReader endless(zeros);
    EXPECT_QV_ERROR(endless.UnsignedCode(), "Invalid Exp-Golomb code");
}

TEST(BitReaderPosition, CountsBitsReadAndLeftThroughAlignment)
{
    const std::vector<uint8_t> bytes = HexBytes("ABCD");
    BitReader reader(bytes);
    // 0xAB is 1010 1011, so the first three bits 101 give 5.
    EXPECT_EQ(reader.Bits(3), 0x5u);
    EXPECT_EQ(reader.BitsRead(), 3u);
    EXPECT_EQ(reader.BitsLeft(), 13u);
    EXPECT_FALSE(reader.IsByteAligned());
    reader.ByteAlign();
    EXPECT_EQ(reader.BitsRead(), 8u);
    EXPECT_EQ(reader.BitsLeft(), 8u);
    EXPECT_TRUE(reader.IsByteAligned());
    // A second ByteAlign at a byte boundary does not move the position.
    reader.ByteAlign();
    EXPECT_EQ(reader.BitsRead(), 8u);
    EXPECT_EQ(reader.Bits(8), 0xCDu);
    EXPECT_EQ(reader.BitsLeft(), 0u);
    EXPECT_TRUE(reader.AtEnd());
}

} // namespace
