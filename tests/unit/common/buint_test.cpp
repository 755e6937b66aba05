/*
 * Tests for BUint<N>, the N-bit unsigned field, and for BBool. Assignment masks the value to N
 * bits, while construction and arithmetic keep the full value. Comparisons convert to unsigned
 * 64-bit. When streamed, fields pack into consecutive bits, and printing gives the plain value or
 * true/false.
 */
#include "../../support/printcapture.h"

#include <qv/common/io/bytearraystream.h>
#include <qv/common/types/buint.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using qv::common::io::ByteArrayInputStream;
using qv::common::io::ByteArrayOutputStream;
using qv::common::types::BBool;
using qv::common::types::BUint;
using Bytes = std::vector<uint8_t>;

Bytes Written(const ByteArrayOutputStream& stream)
{
    const auto data = stream.GetData();
    return {data.begin(), data.end()};
}

TEST(BUint, AssignmentMasksButConstructionDoesNot)
{
    BUint<3> assigned;
    assigned = 13;
    // 13 is 1101; masked to three bits it becomes 101, which is 5.
    EXPECT_EQ(assigned.value, 5);

    const BUint<3> constructed(13);
    EXPECT_EQ(constructed.value, 13);
    EXPECT_EQ(testing_support::PrintedText(constructed), "13");
    ByteArrayOutputStream out(0);
    out << constructed << BUint<5>(0);
    // Writing emits only the low three bits of 13 (101), followed by five zero bits, giving 1010
    // 0000 = 0xA0.
    EXPECT_EQ(Written(out), Bytes{0xA0});
}

TEST(BUint, ArithmeticIsNotCutToTheWidth)
{
    BUint<2> counter(3);
    // The old value 3 is returned, and the stored value becomes 4, which no longer fits in two
    // bits.
    const BUint<2> old = counter++;
    EXPECT_EQ(old.value, 3);
    EXPECT_EQ(counter.value, 4);

    BUint<3> sum(7);
    sum += 8;
    EXPECT_EQ(sum.value, 15);
    EXPECT_EQ((sum + 1).value, 16);
}

TEST(BUint, ComparisonsWidenToUnsigned64Bits)
{
    const BUint<2> one(1);
    EXPECT_FALSE(one > -1);
    // -1 becomes 2^64 - 1 in the unsigned comparison, so 1 is less than it.
    EXPECT_TRUE(one < -1);
    EXPECT_TRUE(one == 1);
    EXPECT_TRUE(0 < one);
    EXPECT_TRUE(one <= 1u);
}

TEST(BUint, ReadsFieldsOfMixedWidths)
{
    const Bytes bytes{0xAB, 0xCD, 0x90, 0x00, 0x00, 0x2A};
    ByteArrayInputStream in(bytes.data(), bytes.size());
    BUint<4> four;
    BUint<12> twelve;
    BUint<1> one;
    BUint<3> three;
    BUint<28> twentyEight;
    in >> four >> twelve >> one >> three >> twentyEight;
    EXPECT_EQ(four.value, 0xA);
    EXPECT_EQ(twelve.value, 0xBCD);
    EXPECT_EQ(one.value, 1);
    EXPECT_EQ(three.value, 1);
    EXPECT_EQ(twentyEight.value, 42u);

    BUint<12> atEnd(77);
    in >> atEnd;
    EXPECT_EQ(atEnd.value, 77);
}

TEST(BUint, FortyEightBitsRoundTrip)
{
    const Bytes bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    ByteArrayInputStream in(bytes.data(), bytes.size());
    BUint<48> field;
    in >> field;
    EXPECT_EQ(field.value, 0x0102030405u);
    ByteArrayOutputStream out(0);
    out << field;
    EXPECT_EQ(Written(out), bytes);
}

TEST(BBool, ReadsWritesAndPrintsOneBit)
{
    const Bytes bytes{0x80};
    ByteArrayInputStream in(bytes.data(), bytes.size());
    BBool flag;
    in >> flag;
    EXPECT_TRUE(flag);
    EXPECT_EQ(testing_support::PrintedText(flag), "true");

    const BBool clear;
    EXPECT_EQ(testing_support::PrintedText(clear), "false");
    ByteArrayOutputStream out(0);
    // The true bit, a false bit and six zero bits give 0x80.
    out << flag << clear << BUint<6>(0);
    EXPECT_EQ(Written(out), Bytes{0x80});
}

} // namespace
