/*
 * Checks VectorInputStream and VectorOutputStream over a byte vector that the caller owns, and the
 * run-time NBit width against the fixed Bits<N> selectors. NextByte makes the read position
 * visible, so the tests can show which calls move it: short reads, peeks, Skip clamped at both
 * ends, Close, and a vector shrunk behind the stream. The output tests show writes landing at the
 * stream's own position, even after the owner clears the vector. The parameterized suites
 * round-trip whole-byte sizes and bit fields across byte boundaries, using both width forms.
 */
#include <qv/common/io/nbit.h>
#include <qv/common/io/vectorstream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace {

using qv::common::exceptions::QvException;
using qv::common::io::Bits;
using qv::common::io::InputStream;
using qv::common::io::IoResult;
using qv::common::io::NBit;
using qv::common::io::OutputStream;
using Bytes = std::vector<unsigned char>;
using VectorInputStream = qv::common::io::VectorInputStream<unsigned char>;
using VectorOutputStream = qv::common::io::VectorOutputStream<unsigned char>;

// IoResult codes: 0 when every requested byte moved, 1 when fewer did.
constexpr int32_t kOk = 0;
constexpr int32_t kShort = 1;

// The next byte, or nothing at the end; the position shows through it.
std::optional<unsigned char> NextByte(VectorInputStream& stream)
{
    unsigned char byte = 0;
    // Only a full one-byte read with code kOk counts as a byte; anything else is taken as the end.
    if (stream.ReadBytes(&byte, 1) != IoResult{1, kOk}) {
        return std::nullopt;
    }
    return byte;
}

TEST(VectorInputStream, EmptyVectorIsAtItsEndAtOnce)
{
    const Bytes empty;
    VectorInputStream stream(empty);
    EXPECT_TRUE(stream.IsEof());
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_TRUE(stream.CanPeek());
    unsigned char byte = 0x5A;
    EXPECT_EQ(stream.ReadBytes(&byte, 1), (IoResult{0, kShort}));
    // At the end even a zero-byte request reports kShort.
    EXPECT_EQ(stream.ReadBytes(&byte, 0), (IoResult{0, kShort}));
    uint32_t value = 7;
    // A typed read at the end leaves the target untouched and does not throw, unlike the
    // mid-stream short read below.
    stream >> value;
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(byte, 0x5A);
}

TEST(VectorInputStream, ShortReadCopiesWhatIsLeftWithoutMoving)
{
    const Bytes bytes{1, 2, 3, 4, 5};
    VectorInputStream stream(bytes);
    stream.Skip(2);
    Bytes got(4, 0);
    // After skipping 2 of 5 bytes, three are left: they are copied, the result is short, and the
    // position stays, so the next byte is still 3.
    EXPECT_EQ(stream.ReadBytes(got.data(), 4), (IoResult{3, kShort}));
    EXPECT_EQ(got, (Bytes{3, 4, 5, 0}));
    EXPECT_EQ(NextByte(stream), 3);

    uint32_t value = 7;
    try {
        // Four bytes are asked for with three left, which throws code kShort with "Read error".
        // The value stays 7 and the position does not move.
        stream >> value;
        FAIL() << "no error";
    } catch (const QvException& error) {
        EXPECT_EQ(error.code, kShort);
        EXPECT_STREQ(error.message, "Read error");
    }
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(NextByte(stream), 4);
}

TEST(VectorInputStream, PeekCopiesWhatIsLeftAndStays)
{
    const Bytes bytes{1, 2, 3, 4, 5, 6, 7};
    VectorInputStream stream(bytes);
    stream.Skip(2);
    Bytes got(8, 0);
    // Peek copies what remains, five bytes, and reports short; a full Peek of two reports kOk, and
    // neither moves the position.
    EXPECT_EQ(stream.Peek(got.data(), 8), (IoResult{5, kShort}));
    EXPECT_EQ(got, (Bytes{3, 4, 5, 6, 7, 0, 0, 0}));
    EXPECT_EQ(stream.Peek(got.data(), 2), (IoResult{2, kOk}));
    EXPECT_EQ(NextByte(stream), 3);
}

struct SkipCase {
    int64_t start;
    int64_t move;
    std::optional<unsigned char> next;
};

class VectorInputStreamSkip : public testing::TestWithParam<SkipCase> {};

// Eight bytes 10 to 17, so the next byte names the position.
TEST_P(VectorInputStreamSkip, StopsAtEitherEnd)
{
    // Worked cases: 4+10 passes the end and stops there; 4+3 reads 17; 2-3 clamps to 0 and reads
    // 10; 7-3 reads 14. The int64 extremes clamp to the end and to the start without overflowing,
    // and a zero move stays on 15.
    const Bytes bytes{10, 11, 12, 13, 14, 15, 16, 17};
    VectorInputStream stream(bytes);
    stream.Skip(GetParam().start);
    stream.Skip(GetParam().move);
    EXPECT_EQ(stream.IsEof(), !GetParam().next.has_value());
    EXPECT_EQ(NextByte(stream), GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VectorInputStreamSkip,
    testing::Values(SkipCase{4, 10, std::nullopt}, SkipCase{4, 3, 17}, SkipCase{2, -3, 10}, SkipCase{7, -3, 14},
                    SkipCase{3, std::numeric_limits<int64_t>::max(), std::nullopt},
                    SkipCase{3, std::numeric_limits<int64_t>::min(), 10}, SkipCase{5, 0, 15}));

TEST(VectorInputStream, CloseRewindsAndKeepsTheVector)
{
    const Bytes bytes{1, 2, 3};
    VectorInputStream stream(bytes);
    stream.Skip(3);
    // Close puts the position back to 0 and leaves the stream open and the vector untouched.
    stream.Close();
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_EQ(NextByte(stream), 1);
    EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
}

TEST(VectorInputStream, VectorShrunkBehindThePositionReadsNothing)
{
    Bytes bytes{1, 2, 3, 4};
    VectorInputStream stream(bytes);
    stream.Skip(3);
    // The position is 3 while the vector now holds one byte, so the stream is at its end. Skip(-1)
    // gives 2, still beyond the data, and a further Skip(-2) reaches 0 and reads 1.
    bytes.resize(1);
    EXPECT_TRUE(stream.IsEof());
    unsigned char byte = 0;
    EXPECT_EQ(stream.Peek(&byte, 1), (IoResult{0, kShort}));
    EXPECT_EQ(stream.ReadBytes(&byte, 1), (IoResult{0, kShort}));
    stream.Skip(-1);
    EXPECT_EQ(NextByte(stream), std::nullopt);
    stream.Skip(-2);
    EXPECT_EQ(NextByte(stream), 1);
}

TEST(VectorOutputStream, TypedWritesGoAtItsOwnPosition)
{
    Bytes bytes{9, 9, 9, 9, 9, 9};
    VectorOutputStream stream(bytes);
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_FALSE(stream.IsEof());
    // Values go out big-endian from the stream's position, overwriting what is there. The uint64
    // then covers indexes 2 to 9, growing the vector from 6 to 10 bytes.
    stream << uint16_t{0x0102};
    EXPECT_EQ(bytes, (Bytes{1, 2, 9, 9, 9, 9}));
    stream << uint64_t{0x030405060708090A};
    EXPECT_EQ(bytes, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(VectorOutputStream, CloseEmptiesTheVector)
{
    Bytes bytes{9, 9, 9, 9, 9};
    VectorOutputStream stream(bytes);
    stream << uint8_t{1};
    // Close empties the vector, and later writes start again at its front.
    stream.Close();
    EXPECT_TRUE(bytes.empty());
    const Bytes written{4, 5, 6};
    EXPECT_EQ(stream.WriteBytes(written.data(), written.size()), (IoResult{3, kOk}));
    EXPECT_EQ(bytes, written);
}

TEST(VectorOutputStream, VectorClearedByItsOwnerGrowsWithZerosUpToThePosition)
{
    Bytes bytes;
    VectorOutputStream stream(bytes);
    const Bytes first(10, 0xEE);
    stream.WriteBytes(first.data(), first.size());
    // The stream's position is 10 when the owner clears the vector. The next write pads indexes 0
    // to 9 with zeros, then puts 1 and 2 at 10 and 11.
    bytes.clear();
    const Bytes second{1, 2};
    EXPECT_EQ(stream.WriteBytes(second.data(), second.size()), (IoResult{2, kOk}));
    EXPECT_EQ(bytes, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}));
}

class NBitPrecision : public testing::TestWithParam<unsigned> {};

// A unit size of 1 to 8 bytes: written big-endian in exactly that many
// bytes and read back whole.
TEST_P(NBitPrecision, SizeFieldRoundTrips)
{
    const unsigned precision = GetParam();
    // The value keeps the top 8 * precision bits of the constant; for precision 3 the shift is 40,
    // giving 0xF1E2D3, so the first byte is always 0xF1.
    const uint64_t value = 0xF1E2D3C4B5A69788u >> (64 - 8 * precision);
    Bytes bytes;
    VectorOutputStream out(bytes);
    // NBit sets the width of the next field only; after a whole-byte width the stream is back out
    // of bit mode.
    out << NBit(8 * precision) << value;
    ASSERT_EQ(bytes.size(), precision);
    EXPECT_EQ(bytes.front(), 0xF1);
    EXPECT_FALSE(out.IsBitMode());

    VectorInputStream in(bytes);
    NBit width(8 * precision);
    uint64_t read = 0;
    in >> width >> read;
    EXPECT_EQ(read, value);
    EXPECT_TRUE(in.IsEnd());
    EXPECT_FALSE(in.IsBitMode());
}

INSTANTIATE_TEST_SUITE_P(Bytes1To8, NBitPrecision, testing::Range(1u, 9u));

struct FixedWidth {
    unsigned bits;
    InputStream& (*read)(InputStream&);
    OutputStream& (*write)(OutputStream&);
};

class NBitMatchesBits : public testing::TestWithParam<FixedWidth> {};

// Three bits ahead put the field across byte boundaries and a tail fills the
// last byte; the run-time width and the fixed selector of the same width give
// the same bytes and values.
TEST_P(NBitMatchesBits, AcrossByteBoundaries)
{
    const FixedWidth width = GetParam();
    // The field is masked to the width. The tail makes the total a byte multiple: for 17 bits, 3 +
    // 17 = 20, the tail is 4, and the total is 24 bits, or 3 bytes.
    const uint64_t field = 0x5A5A5A5Bu & ((uint64_t{1} << width.bits) - 1);
    const unsigned tail = 8 - (3 + width.bits) % 8;
    Bytes fixed;
    VectorOutputStream fixedOut(fixed);
    // Bits<3> and width.write are stream manipulators with a fixed width; the second stream gets
    // the same widths through NBit.
    fixedOut << Bits<3> << uint8_t{5} << width.write << field << NBit(tail) << uint8_t{1};
    Bytes chosen;
    VectorOutputStream chosenOut(chosen);
    chosenOut << NBit(3) << uint8_t{5} << NBit(width.bits) << field << NBit(tail) << uint8_t{1};
    EXPECT_EQ(chosen, fixed);
    // None of the widths makes 3 + bits a multiple of 8, so the tail is 3 to 6 bits and the byte
    // count is exact.
    EXPECT_EQ(fixed.size(), (3 + width.bits + tail) / 8);

    VectorInputStream viaNBit(fixed);
    NBit three(3);
    NBit bits(width.bits);
    NBit rest(tail);
    uint8_t head = 0;
    uint64_t value = 0;
    uint8_t last = 0;
    viaNBit >> three >> head >> bits >> value >> rest >> last;
    EXPECT_EQ(head, 5u);
    EXPECT_EQ(value, field);
    EXPECT_EQ(last, 1u);
    EXPECT_TRUE(viaNBit.IsEnd());

    VectorInputStream viaBits(fixed);
    value = 0;
    viaBits >> Bits<3> >> head >> width.read >> value >> rest >> last;
    EXPECT_EQ(value, field);
    EXPECT_TRUE(viaBits.IsEnd());
}

INSTANTIATE_TEST_SUITE_P(Widths, NBitMatchesBits,
                         testing::Values(FixedWidth{16, Bits<16>, Bits<16>}, FixedWidth{17, Bits<17>, Bits<17>},
                                         FixedWidth{23, Bits<23>, Bits<23>}, FixedWidth{27, Bits<27>, Bits<27>},
                                         FixedWidth{32, Bits<32>, Bits<32>}));

TEST(NBit, AtTheEndOfInputArmsNothing)
{
    const Bytes empty;
    VectorInputStream stream(empty);
    NBit bits(12);
    uint16_t value = 7;
    // With no input, a 12-bit width reads nothing, the value stays 7, and the stream does not stay
    // in bit mode.
    stream >> bits >> value;
    EXPECT_EQ(value, 7u);
    EXPECT_FALSE(stream.IsBitMode());
}

} // namespace
