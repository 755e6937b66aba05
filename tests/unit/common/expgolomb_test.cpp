/*
 * Checks the stream library's Exp-Golomb codes against known bit patterns and against round trips.
 * Small helpers turn a text of 0s and 1s into bytes, fill or drain the partial byte that a
 * bit-mode stream holds, and render a written code back as bit text, so each test can compare
 * exact bits. The reading tests cover bits left over after a code, a code cut short by the end of
 * the data, a zero prefix with no ending 1, and the 64-bit limits. The writing tests cover code
 * numbers beyond what reading accepts.
 */
#include <cmaf/common/expgolomb.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include "../../support/printcapture.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using cmaf::common::ExpGolombCode;
using cmaf::common::SignedExpGolombCode;
using qv::common::exceptions::QvException;
using qv::common::io::Bits;
using qv::common::io::ByteArrayInputStream;
using qv::common::io::ByteArrayOutputStream;

// Packs a text of 0s and 1s into bytes, the last byte padded with 0 bits.
std::vector<uint8_t> Pack(const std::string& bits)
{
    // Rounds the bit count up to whole bytes: 5 bits give 1 byte and 9 bits give 2.
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') {
            // Bit i goes to byte i / 8, most significant bit first: "010" sets 0x80 >> 1 and so
            // packs to 0x40.
            bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
    }
    return bytes;
}

// Completes the last byte with 0 bits.
void PadToByte(ByteArrayOutputStream& out)
{
    // Writes one zero bit at a time until the pending partial byte is complete and the stream
    // leaves bit mode.
    while (out.IsBitMode()) {
        out << Bits<1> << uint8_t{0};
    }
}

// Takes the bits left over in the last byte read.
void SkipToByte(ByteArrayInputStream& in)
{
    uint8_t bit = 0;
    // Reads and discards single bits until the stream leaves bit mode, so any further read would
    // start on a byte boundary.
    while (in.IsBitMode()) {
        in >> Bits<1> >> bit;
    }
}

// Writes one code and returns its first bitCount bits.
template <class Code>
std::string WrittenBits(const Code& code, std::size_t bitCount)
{
    ByteArrayOutputStream out(0);
    out << code;
    PadToByte(out);
    std::string bits;
    // Renders each byte most significant bit first, the same order Pack uses, so the text compares
    // directly with a case's bits.
    for (const uint8_t byte : out.GetData()) {
        for (int bit = 7; bit >= 0; --bit) {
            bits.push_back(((byte >> bit) & 1) != 0 ? '1' : '0');
        }
    }
    // Cuts off the padding bits, leaving only the code's own bits.
    return bits.substr(0, bitCount);
}

// One bit pattern, with the unsigned code number it reads as and the signed value it reads as.
struct CodeCase {
    std::string bits;
    uint64_t unsignedValue;
    int64_t signedValue;
};

// Code number k is written as n zeros, a 1 and the n low bits of k + 1, where k + 1 has n + 1
// bits: k = 3 gives 4 = 100 and so 00100. A signed value v maps to code number 2v - 1 when
// positive and -2v otherwise, so 2 and -2 become 3 and 4. In the same way -960 becomes 1920, whose
// k + 1 = 1921 needs 11 bits after 10 zeros.
const CodeCase kCodes[] = {
    {"1", 0, 0},        {"010", 1, 1},       {"011", 2, -1},       {"00100", 3, 2},
    {"00101", 4, -2},   {"0001000", 7, 4},   {"0001001", 8, -4},   {"000000000011110000001", 1920, -960},
};

TEST(ExpGolombCode, ReadsAndWritesTheCodeForms)
{
    for (const auto& [bits, unsignedValue, signedValue] : kCodes) {
        const std::vector<uint8_t> bytes = Pack(bits);
        ByteArrayInputStream unsignedIn(bytes.data(), bytes.size());
        ExpGolombCode code;
        unsignedIn >> code;
        EXPECT_EQ(code.value, unsignedValue) << bits;
        // Drains the padding bits that Pack added after the code.
        SkipToByte(unsignedIn);
        // Writing the value back must give the same bits it was read from.
        EXPECT_EQ(WrittenBits(code, bits.size()), bits);

        ByteArrayInputStream signedIn(bytes.data(), bytes.size());
        SignedExpGolombCode signedCode;
        signedIn >> signedCode;
        EXPECT_EQ(signedCode.value, signedValue) << bits;
        SkipToByte(signedIn);
        EXPECT_EQ(WrittenBits(signedCode, bits.size()), bits);
    }
}

TEST(ExpGolombCode, LeavesTheBitsAfterTheCodeBuffered)
{
    struct BufferCase {
        std::vector<uint8_t> bytes;
        uint64_t value;
        unsigned leftOver;
    };
    // 0x80 holds the code "1" and 7 padding bits. The three bytes hold the 21-bit code for 1920
    // (10 zeros, then 11110000001) and 3 padding bits.
    const BufferCase cases[] = {{{0x80}, 0, 7}, {{0x00, 0x3C, 0x08}, 1920, 3}};
    for (const auto& [bytes, value, leftOver] : cases) {
        ByteArrayInputStream in(bytes.data(), bytes.size());
        ExpGolombCode code;
        in >> code;
        EXPECT_EQ(code.value, value);
        ASSERT_FALSE(in.IsEnd());
        uint8_t rest = 0xFF;
        // Reads the leftover bits as one value. They are all zero, and taking them ends both the
        // data and bit mode.
        in.SetBitMode(leftOver) >> rest;
        EXPECT_EQ(rest, 0);
        EXPECT_TRUE(in.IsEnd());
        EXPECT_FALSE(in.IsBitMode());
    }
}

TEST(ExpGolombCode, CodeCutShortAfterItsOneBitReadsZeroBits)
{
    // The seven zeros call for 7 more bits after the 1, but the data ends there. Those bits read
    // as zeros, giving 2^7 - 1 + 0 = 127.
    const std::vector<uint8_t> bytes = Pack("00000001");
    ByteArrayInputStream in(bytes.data(), bytes.size());
    ExpGolombCode code;
    in >> code;
    EXPECT_EQ(code.value, 127U);
}

TEST(ExpGolombCode, ZeroPrefixWithoutEndRaises)
{
    // Covers no data at all, up to 64 zero bits, and more zeros than any accepted prefix.
    for (const std::size_t zeroBytes : {0, 1, 7, 8, 9, 64}) {
        const std::vector<uint8_t> bytes(zeroBytes, 0);
        ByteArrayInputStream unsignedIn(bytes.data(), bytes.size());
        // Starts at 5 so the test can check that a failed read leaves the value unchanged.
        ExpGolombCode code(5);
        try {
            unsignedIn >> code;
            ADD_FAILURE() << zeroBytes << " zero bytes read as a code";
        } catch (const QvException& error) {
            EXPECT_EQ(error.code, -1);
            EXPECT_STREQ(error.message, "Invalid Exp-Golomb code");
        }
        EXPECT_EQ(code.value, 5U);

        ByteArrayInputStream signedIn(bytes.data(), bytes.size());
        SignedExpGolombCode signedCode;
        EXPECT_THROW(signedIn >> signedCode, QvException) << zeroBytes;
    }
}

TEST(ExpGolombCode, LongestPrefixReadsTheLargestCodeNumber)
{
    ByteArrayOutputStream out(0);
    // 2^64 - 2 gives k + 1 = 2^64 - 1, which is 64 bits written after 63 zeros: 127 bits in all,
    // padded to 16 bytes.
    out << ExpGolombCode(std::numeric_limits<uint64_t>::max() - 1);
    PadToByte(out);
    ASSERT_EQ(out.GetData().size(), 16U);
    ByteArrayInputStream in(out.GetData().data(), out.GetData().size());
    ExpGolombCode code;
    in >> code;
    SkipToByte(in);
    EXPECT_EQ(code.value, std::numeric_limits<uint64_t>::max() - 1);
}

// Code numbers of 2^64 - 1 and above need a 64-bit prefix: written exactly,
// refused when read.
TEST(ExpGolombCode, CodeNumbersPastTheLongestPrefixAreWrittenWhole)
{
    // -2^63 maps to code number 2^64, one past what uint64_t holds.
    SignedExpGolombCode lowest;
    lowest.value = std::numeric_limits<int64_t>::min();
    const std::string prefix(64, '0');
    // 2^64 - 1 gives k + 1 = 2^64, written as 64 zeros, the 1 and 64 zero bits.
    EXPECT_EQ(WrittenBits(ExpGolombCode(std::numeric_limits<uint64_t>::max()), 129), prefix + "1" + prefix);
    // Here k + 1 = 2^64 + 1: after the 64-zero prefix comes a 1, then 63 zeros and a final 1.
    EXPECT_EQ(WrittenBits(lowest, 129), prefix + "1" + std::string(63, '0') + "1");

    ByteArrayOutputStream out(0);
    out << lowest;
    PadToByte(out);
    ByteArrayInputStream in(out.GetData().data(), out.GetData().size());
    SignedExpGolombCode code;
    // A code with a 64-zero prefix throws when read back.
    EXPECT_THROW(in >> code, QvException);
    SkipToByte(in);
}

std::vector<uint64_t> SampleValues()
{
    std::vector<uint64_t> values;
    // Every value below 20000 covers all the short prefixes. The values next to each power of two
    // from 2^16 upward test the points where the prefix grows by one zero.
    for (uint64_t value = 0; value < 20000; ++value) {
        values.push_back(value);
    }
    for (unsigned shift = 16; shift < 64; ++shift) {
        const uint64_t power = uint64_t{1} << shift;
        values.insert(values.end(), {power - 1, power, power + 1});
    }
    // The largest code number that reading accepts.
    values.push_back(std::numeric_limits<uint64_t>::max() - 1);
    return values;
}

TEST(ExpGolombCode, RoundTripsPackedValues)
{
    const std::vector<uint64_t> values = SampleValues();
    ByteArrayOutputStream out(0);
    // All codes go into one stream with no padding between them, so each read must stop exactly at
    // its code's last bit.
    for (const uint64_t value : values) {
        out << ExpGolombCode(value);
    }
    PadToByte(out);

    ByteArrayInputStream in(out.GetData().data(), out.GetData().size());
    for (const uint64_t value : values) {
        ExpGolombCode code;
        in >> code;
        ASSERT_EQ(code.value, value);
    }
    SkipToByte(in);
    // After the final padding is drained nothing is left, so the reads used up exactly the written
    // bits.
    EXPECT_TRUE(in.IsEnd());
}

TEST(SignedExpGolombCode, RoundTripsPackedValues)
{
    std::vector<int64_t> values;
    for (const uint64_t magnitude : SampleValues()) {
        // Magnitudes of 2^63 and above have no positive int64_t. Zero is added twice, as 0 and -0.
        if (magnitude < uint64_t{1} << 63) {
            values.push_back(static_cast<int64_t>(magnitude));
            values.push_back(-static_cast<int64_t>(magnitude));
        }
    }
    // Its magnitude 2^63 - 1 maps to code number 2^64 - 2, the largest one reading accepts.
    values.push_back(std::numeric_limits<int64_t>::min() + 1);
    ByteArrayOutputStream out(0);
    for (const int64_t value : values) {
        SignedExpGolombCode code;
        code.value = value;
        out << code;
    }
    PadToByte(out);

    ByteArrayInputStream in(out.GetData().data(), out.GetData().size());
    for (const int64_t value : values) {
        SignedExpGolombCode code;
        in >> code;
        ASSERT_EQ(code.value, value);
    }
    SkipToByte(in);
    EXPECT_TRUE(in.IsEnd());
}

TEST(ExpGolombCode, ArithmeticAndComparisonForHandlerLoops)
{
    const ExpGolombCode code(5);
    // Adding a negative int lowers the value: 5 + -2 gives 3.
    EXPECT_EQ((code + -2).value, 3U);
    EXPECT_EQ(static_cast<uint64_t>(code + 1), 6U);
    // Compares a uint32_t with the code's value: 4 < 5 holds and 5 < 5 does not.
    EXPECT_TRUE(uint32_t{4} < code);
    EXPECT_FALSE(uint32_t{5} < code);
}

TEST(ExpGolombCode, PrintsTheValue)
{
    SignedExpGolombCode negative;
    negative.value = -2;
    EXPECT_EQ(testing_support::PrintedText(ExpGolombCode(1920)), "1920");
    EXPECT_EQ(testing_support::PrintedText(negative), "-2");
}

} // namespace
