/*
 * Checks fixed-point types that keep a raw unsigned integer with a set number of fraction bits.
 * The tests cover building them from integers, floats and integer/fraction pairs, then assignment,
 * moves, big-endian stream I/O and printing. Written and ExpectRoundTrip send a value through
 * ByteArrayOutputStream and ByteArrayInputStream, so each type's byte count, byte order and float
 * reading are checked together.
 */
#include <cmaf/common/templateval.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include "../../support/printcapture.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using cmaf::common::Fixed16_0;
using cmaf::common::Fixed16_16;
using cmaf::common::Fixed2_30;
using cmaf::common::Fixed32_0;
using cmaf::common::Fixed8_8;
using qv::common::io::ByteArrayInputStream;
using qv::common::io::ByteArrayOutputStream;

// Each instance offers only its own operations.
static_assert(std::is_default_constructible_v<Fixed32_0>);
// Fixed32_0 can be made with no value, but Fixed16_16 needs one. A 16.16 value converts implicitly
// to uint32_t, while a 2.30 value converts to neither float nor uint32_t.
static_assert(!std::is_default_constructible_v<Fixed16_16>);
static_assert(!std::is_convertible_v<Fixed2_30, float>);
static_assert(!std::is_convertible_v<Fixed2_30, uint32_t>);
static_assert(std::is_convertible_v<Fixed16_16, uint32_t>);

template <class Value>
std::vector<uint8_t> Written(const Value& value)
{
    // The stream starts empty and grows with each write; its bytes are then copied out into a
    // plain vector for comparison.
    ByteArrayOutputStream out(0);
    out << value;
    return {out.GetData().begin(), out.GetData().end()};
}

// The value is passed only to fix the type and give an object to read into; the bytes read
// overwrite its content.
template <class Value>
void ExpectRoundTrip(Value value, const std::vector<uint8_t>& bytes, float expected)
{
    ByteArrayInputStream in(bytes.data(), bytes.size());
    in >> value;
    EXPECT_FLOAT_EQ(value.ToFloat(), expected);
    // GetSize must equal the byte count, and writing the value again must give back exactly the
    // same bytes.
    EXPECT_EQ(Value::GetSize(), bytes.size());
    EXPECT_EQ(Written(value), bytes);
}

TEST(TemplateVal, IntegerConstructionShiftsByFractionBits)
{
    const Fixed16_16 fixed16(1);
    const Fixed2_30 fixed2(1);
    // Integer 1 is shifted left by the fraction bits: 1 << 16 is 0x00010000 and 1 << 30 is
    // 0x40000000.
    EXPECT_EQ(fixed16.value, 0x00010000U);
    EXPECT_EQ(fixed2.value, 0x40000000U);
    EXPECT_FLOAT_EQ(fixed16.ToFloat(), 1.0F);
    EXPECT_FLOAT_EQ(fixed2.ToFloat(), 1.0F);
}

struct FloatCase {
    float number;
    uint16_t raw;
};

TEST(TemplateVal, FloatRoundsHalvesAwayFromZero)
{
    // With 8 fraction bits one step is 1/256. 0.001953125 is 1/512, half a step, so it rounds up
    // to raw 1. Its negative rounds away from zero to -1, stored as 0xFFFF. 0.0017 * 256 = 0.435
    // rounds to 0, and -1.0 becomes -256, or 0xFF00.
    const FloatCase cases[] = {
        {1.0F, 256}, {0.5F, 128}, {0.001953125F, 1}, {-0.001953125F, 0xFFFF}, {0.0017F, 0}, {-1.0F, 0xFF00},
    };
    for (const auto& [number, raw] : cases) {
        EXPECT_EQ(Fixed8_8(number).value, raw) << number;
    }
}

TEST(TemplateVal, NegativeFloatKeepsTwosComplementAndReadsBackUnsigned)
{
    const Fixed16_16 value(-1.0F);
    EXPECT_EQ(value.value, 0xFFFF0000U);
    // ToFloat reads the raw bits as unsigned, so 0xFFFF0000 / 65536 gives 65535 rather than -1.
    EXPECT_FLOAT_EQ(value.ToFloat(), 65535.0F);
    EXPECT_EQ(value.GetInteger(), 65535U);
}

TEST(TemplateVal, FloatsBeyondTheConversionRangeSaturate)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Too-large values clamp to the all-ones raw value. Too-small values, infinities and NaN give
    // 0, unlike -1.0, which wraps as two's complement.
    EXPECT_EQ(Fixed8_8(1e10F).value, 0xFFFF);
    EXPECT_EQ(Fixed8_8(-1e10F).value, 0x0000);
    EXPECT_EQ(Fixed8_8(std::nanf("")).value, 0);
    EXPECT_EQ(Fixed16_16(1e30F).value, 0xFFFFFFFFU);
    EXPECT_EQ(Fixed16_16(-inf).value, 0U);
}

TEST(TemplateVal, PartsJoinIntegerAndFraction)
{
    // The integer part fills the high 16 bits and the fraction the low 16; casting to uint32_t
    // yields the integer part 1920, not the raw value.
    const Fixed16_16 size(uint16_t{1920}, uint16_t{0});
    EXPECT_EQ(size.value, 1920U << 16);
    EXPECT_EQ(size.GetInteger(), 1920U);
    EXPECT_EQ(static_cast<uint32_t>(size), 1920U);
    EXPECT_EQ(Fixed8_8(uint8_t{1}, uint8_t{0}).value, 256);
    // Fixed16_0 has no fraction bits, so the fraction 1 adds nothing and the raw value stays 3.
    EXPECT_EQ(Fixed16_0(uint16_t{3}, uint8_t{1}).value, 3);
}

TEST(TemplateVal, AssignmentsFollowTheirInstance)
{
    Fixed16_16 fixed16(0);
    fixed16 = 5U;
    EXPECT_EQ(fixed16.value, 5U << 16);
    // Negative integers are shifted as two's complement, -1 << 16 giving 0xFFFF0000; 0.25 * 65536
    // gives 0x4000.
    fixed16 = -1;
    EXPECT_EQ(fixed16.value, 0xFFFF0000U);
    fixed16 = 0.25F;
    EXPECT_EQ(fixed16.value, 0x4000U);

    Fixed2_30 fixed2(0);
    fixed2 = -1;
    // In 2.30, -1 << 30 keeps only the top two bits set: 0xC0000000.
    EXPECT_EQ(fixed2.value, 0xC0000000U);

    Fixed32_0 plain;
    plain = uint16_t{7};
    EXPECT_EQ(plain.GetInteger(), 7U);
    EXPECT_EQ(static_cast<uint32_t>(plain), 7U);
}

TEST(TemplateVal, MovingFloatInstancesClearsTheSource)
{
    Fixed16_16 fixed16(2);
    const Fixed16_16 moved16(std::move(fixed16));
    EXPECT_EQ(moved16.value, 0x20000U);
    // A moved-from Fixed16_16 is reset to 0, while a moved-from Fixed16_0 keeps its value 9.
    EXPECT_EQ(fixed16.value, 0U);

    Fixed16_0 plain(uint16_t{9});
    const Fixed16_0 moved0(std::move(plain));
    EXPECT_EQ(moved0.value, 9);
    EXPECT_EQ(plain.value, 9);
}

TEST(TemplateVal, ReadsAndWritesRawBigEndian)
{
    // Worked readings: 0x00018000 / 65536 = 1.5, 0x0180 / 256 = 1.5, 0x0018 = 24 and 0x00000100 =
    // 256, each big-endian in the type's size.
    ExpectRoundTrip(Fixed16_16(0), {0x00, 0x01, 0x80, 0x00}, 1.5F);
    ExpectRoundTrip(Fixed2_30(0), {0x40, 0x00, 0x00, 0x00}, 1.0F);
    ExpectRoundTrip(Fixed8_8(0.0F), {0x01, 0x80}, 1.5F);
    ExpectRoundTrip(Fixed16_0(uint16_t{0}), {0x00, 0x18}, 24.0F);
    ExpectRoundTrip(Fixed32_0(), {0x00, 0x00, 0x01, 0x00}, 256.0F);
}

TEST(TemplateVal, PrintsFloatThenRawInHex)
{
    Fixed16_16 rate(0);
    rate.value = 0x00018000;
    // The float comes first, then the raw value in hex padded to the type's width: eight digits
    // for 32 bits, four for 16.
    EXPECT_EQ(testing_support::PrintedText(rate), "1.5 (raw 0x00018000)");
    EXPECT_EQ(testing_support::PrintedText(Fixed8_8(1.0F)), "1 (raw 0x0100)");
}

} // namespace
