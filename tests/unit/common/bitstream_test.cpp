/*
 * Tests for the byte-array streams: big-endian typed values, read errors, and bit-field modes
 * armed with Bits<N> or SetBitMode. Also covered are width limits, the warning when unflushed bits
 * are destroyed, QvException copies and what(), FourccToString, and the behaviour of ReadBytes,
 * Close and output growth. Bit mode takes effect for the value streamed next. The tests expect the
 * stream to leave bit mode once the collected bits fill a whole byte, and to stay in it while bits
 * remain buffered.
 */
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

using qv::common::exceptions::QvException;
using qv::common::io::Bits;
using qv::common::io::ByteArrayInputStream;
using qv::common::io::ByteArrayOutputStream;
using qv::common::io::FourccToString;
using Bytes = std::vector<uint8_t>;

// Copies the output stream's collected bytes into a vector for comparison.
Bytes Written(const ByteArrayOutputStream& stream)
{
    const auto data = stream.GetData();
    return {data.begin(), data.end()};
}

TEST(BitStream, TypedValuesAreBigEndian)
{
    // 00 00 01 00 is 256 and FF FE is -2 as int16_t; the last eight bytes form the uint64_t.
    const Bytes bytes{0x00, 0x00, 0x01, 0x00, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    ByteArrayInputStream in(bytes.data(), bytes.size());
    uint32_t u32 = 0;
    int16_t s16 = 0;
    uint64_t u64 = 0;
    in >> u32 >> s16 >> u64;
    EXPECT_EQ(u32, 256u);
    EXPECT_EQ(s16, -2);
    EXPECT_EQ(u64, 0x0102030405060708u);

    ByteArrayOutputStream out(0);
    out << uint32_t{256} << int16_t{-2} << uint64_t{0x0102030405060708};
    EXPECT_EQ(Written(out), bytes);
}

TEST(BitStream, ReadAtTheExactEndIsSilentButAShortReadRaises)
{
    const Bytes bytes{0xAA, 0xBB};
    // A stream over zero bytes: a typed read at the exact end leaves the value at 7 and raises
    // nothing.
    ByteArrayInputStream atEnd(bytes.data(), 0);
    uint32_t value = 7;
    atEnd >> value;
    EXPECT_EQ(value, 7u);

    ByteArrayInputStream shortOfBytes(bytes.data(), bytes.size());
    try {
        shortOfBytes >> value;
        FAIL() << "no error";
    } catch (const QvException& error) {
        EXPECT_EQ(error.code, 1);
        EXPECT_STREQ(error.message, "Read error");
        // The copy must keep the code, the message pointer, the file and the line.
        const QvException copy = error;
        EXPECT_EQ(copy.code, error.code);
        EXPECT_EQ(copy.message, error.message);
        EXPECT_EQ(copy.file, error.file);
        EXPECT_EQ(copy.line, error.line);
    }
    EXPECT_EQ(value, 7u);
}

TEST(BitStream, BitFieldsAcrossByteBoundaries)
{
    const Bytes bytes{0x9A, 0xBC, 0xDE, 0xF0};
    ByteArrayInputStream in(bytes.data(), bytes.size());
    uint8_t a = 0;
    uint8_t b = 0;
    uint32_t c = 0;
    in >> Bits<1> >> a >> Bits<3> >> b >> Bits<28> >> c;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 0xABCDEF0u);
    EXPECT_FALSE(in.IsBitMode());

    ByteArrayOutputStream out(0);
    out << Bits<1> << a << Bits<3> << b << Bits<28> << c;
    EXPECT_EQ(Written(out), bytes);
    EXPECT_FALSE(out.IsBitMode());
}

TEST(BitStream, BufferedBitsFeedTheNextReads)
{
    const Bytes bytes{0xAB, 0xCD, 0xEF};
    ByteArrayInputStream in(bytes.data(), bytes.size());
    uint16_t twelve = 0;
    in >> Bits<12> >> twelve;
    EXPECT_EQ(twelve, 0xABC);
    EXPECT_TRUE(in.IsBitMode());

    // Without an armed count, a typed read takes its full width from the buffered bits on.
    uint8_t byte = 0;
    in >> byte;
    // The untyped-width byte takes the buffered D and then the high nibble of 0xEF, giving 0xDE.
    // The F left over keeps bit mode on until Bits<4> takes it.
    EXPECT_EQ(byte, 0xDE);
    EXPECT_TRUE(in.IsBitMode());
    uint8_t last = 0;
    in >> Bits<4> >> last;
    EXPECT_EQ(last, 0xF);
    EXPECT_FALSE(in.IsBitMode());
}

TEST(BitStream, WritesOnlyTheArmedLowBits)
{
    ByteArrayOutputStream out(0);
    // Only the low four bits of each value are written: F from 0xFF and 0 from 0x00 form 0xF0.
    out << Bits<4> << uint8_t{0xFF} << Bits<4> << uint8_t{0x00};
    EXPECT_EQ(Written(out), Bytes{0xF0});
}

struct BitField {
    unsigned width;
    uint64_t value;
};

TEST(BitStream, MixedWidthFieldsRoundTrip)
{
    // The widths add up to 283 bits, a count that is not a multiple of 8.
    const std::vector<BitField> fields{
        {1, 1},  {2, 2},  {3, 5},  {4, 9},  {5, 17}, {6, 33},  {7, 100}, {8, 0xA5},
        {11, 0x5A5}, {12, 0xFED}, {13, 0x1ABC}, {24, 0xC0FFEE}, {28, 0xABCDEF1}, {31, 0x7FFFFFFF},
        {48, 0x0102030405}, {48, 0xFFFFFFFFFFFF}, {1, 0}, {7, 0x7F}, {24, 0x123456}};
    ByteArrayOutputStream out(0);
    uint64_t totalBits = 0;
    for (const BitField& field : fields) {
        out.SetBitMode(field.width) << field.value;
        totalBits += field.width;
    }
    // Pads to the next byte: 283 % 8 is 3, so 5 zero bits are added for 288 bits in all.
    out.SetBitMode(8 - totalBits % 8) << uint64_t{0};
    const Bytes bytes = Written(out);
    // (283 + 7) / 8 gives 36 bytes.
    ASSERT_EQ(bytes.size(), (totalBits + 7) / 8);

    ByteArrayInputStream in(bytes.data(), bytes.size());
    for (const BitField& field : fields) {
        uint64_t value = 0;
        in.SetBitMode(field.width) >> value;
        EXPECT_EQ(value, field.value) << "width " << field.width;
    }
}

TEST(BitStream, BitFieldWiderThanSixtyFourBitsIsRejected)
{
    const Bytes bytes(16, 0xFF);
    ByteArrayInputStream in(bytes.data(), bytes.size());
    uint64_t value = 0;
    // A 65-bit width is rejected for reading and writing alike.
    EXPECT_THROW(in.SetBitMode(65) >> value, QvException);

    ByteArrayOutputStream out(0);
    EXPECT_THROW(out.SetBitMode(65) << uint64_t{1}, QvException);
    // Arming an oversized width does not raise by itself; the write that follows does, and nothing
    // reaches the output.
    out.SetBitMode(200);
    EXPECT_THROW(out << uint8_t{1}, QvException);
    EXPECT_TRUE(Written(out).empty());
}

// A host that catches the standard exception sees the message, whether it
// is a literal or composed at the raise site; copies keep a composed one.
TEST(Exception, WhatReturnsTheMessage)
{
    try {
        throw QvException(-1, "Unsupported method", "here", 1);
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Unsupported method");
    }

    std::optional<QvException> kept;
    try {
        throw QvException(-1, std::string("Box size below its header size: 'moof'"), "here", 2);
    } catch (const QvException& error) {
        // The copy is kept outside the catch block, so the checks below run after the thrown
        // object is gone.
        kept = error;
    }
    ASSERT_TRUE(kept.has_value());
    EXPECT_STREQ(kept->what(), "Box size below its header size: 'moof'");
    EXPECT_STREQ(kept->message, "Box size below its header size: 'moof'");
    EXPECT_EQ(kept->code, -1);
}

TEST(BitStream, DestroyedWithCollectedBitsWarns)
{
    testing::internal::CaptureStderr();
    {
        ByteArrayOutputStream out(0);
        // Three collected bits never fill a byte, so nothing is flushed and the destructor writes
        // this warning to stderr.
        out << Bits<3> << uint8_t{5};
        EXPECT_TRUE(Written(out).empty());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Not enough bit size:3, cannot flush bytes\n");
}

TEST(BitStream, FourccText)
{
    // The code's four big-endian bytes become the characters. Trailing zero bytes are dropped, so
    // 0x61620000 gives "ab" and 0 gives an empty string.
    EXPECT_EQ(FourccToString(0x6D6F6F76), "moov");
    EXPECT_EQ(FourccToString(0x61620000), "ab");
    EXPECT_EQ(FourccToString(0), "");
}

TEST(ByteArrayStream, ShortReadCopiesWhatIsLeftWithoutMoving)
{
    const Bytes bytes{1, 2, 3};
    ByteArrayInputStream in(bytes.data(), bytes.size());
    uint8_t target[4] = {};
    // The result is {3, 1}: three bytes copied with status 1. The next read still gets 2 bytes, so
    // the short read did not move the position.
    EXPECT_EQ(in.ReadBytes(target, 4), (qv::common::io::IoResult{3, 1}));
    EXPECT_EQ(target[2], 3);
    EXPECT_EQ(in.ReadBytes(target, 2), (qv::common::io::IoResult{2, 0}));
    EXPECT_FALSE(in.IsEof());
    EXPECT_EQ(in.ReadBytes(target, 1), (qv::common::io::IoResult{1, 0}));
    // IsEof turns true only after the last byte has actually been taken.
    EXPECT_TRUE(in.IsEof());
}

TEST(ByteArrayStream, ClosedStreamReportsShortReads)
{
    const Bytes bytes{1, 2, 3, 4, 5};
    ByteArrayInputStream in(bytes.data(), bytes.size());
    uint8_t first = 0;
    in >> first;
    // After Close, a typed read raises with code 1 even though bytes remain in the array.
    in.Close();
    EXPECT_FALSE(in.IsOpen());
    uint8_t next = 0;
    try {
        in >> next;
        FAIL() << "no error";
    } catch (const QvException& error) {
        EXPECT_EQ(error.code, 1);
    }
}

TEST(ByteArrayStream, OutputGrowsFromAnyCapacityAndEmptiesOnClose)
{
    // Both a zero and a small starting capacity must grow to hold 100 bytes. Close empties the
    // data, and the stream still accepts writes afterwards.
    for (const uint64_t capacity : {0u, 7u}) {
        ByteArrayOutputStream out(capacity);
        const Bytes hundred(100, 0x5A);
        out.WriteBytes(hundred.data(), hundred.size());
        EXPECT_EQ(Written(out), hundred);
        out.Close();
        EXPECT_TRUE(out.GetData().empty());
        out << uint8_t{9};
        EXPECT_EQ(Written(out), Bytes{9});
    }
}

} // namespace
