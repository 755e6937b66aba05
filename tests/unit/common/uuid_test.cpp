/*
 * Checks the UUID type's text form, its printing, and its stream reads and writes. kCounting gives
 * sixteen distinct bytes whose order is easy to see in the text. ReadUuid builds a UUID from a
 * byte vector through operator>>, and the tests use it both for input and to compare written
 * bytes.
 */
#include <qv/common/io/bytearraystream.h>
#include <qv/common/types/uuid.h>

#include <gtest/gtest.h>

#include "../../support/printcapture.h"

#include <array>
#include <cstdint>
#include <vector>

namespace {

using qv::common::io::ByteArrayInputStream;
using qv::common::io::ByteArrayOutputStream;
using qv::common::types::UUID;

const std::vector<uint8_t> kCounting = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

UUID ReadUuid(const std::vector<uint8_t>& bytes)
{
    ByteArrayInputStream stream(bytes.data(), bytes.size());
    UUID uuid;
    stream >> uuid;
    return uuid;
}

TEST(UUID, DefaultIsAllZero)
{
    const UUID uuid;
    EXPECT_EQ(uuid.ToString(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(testing_support::PrintedText(uuid), "00000000-0000-0000-0000-000000000000");
}

TEST(UUID, TextIsLowercaseInGroupsOfEightFourFourFourTwelve)
{
    const UUID uuid = ReadUuid(kCounting);
    // Bytes appear in stream order as lowercase hex, grouped 4-2-2-2-6 bytes.
    EXPECT_EQ(uuid.ToString(), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(testing_support::PrintedText(uuid), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(UUID, ReadAtEndLeavesBytesUnchanged)
{
    UUID uuid = ReadUuid(kCounting);
    const uint8_t none = 0;
    ByteArrayInputStream atEnd(&none, 0);
    // Reading from an empty stream neither throws nor changes any byte.
    atEnd >> uuid;
    EXPECT_EQ(uuid.ToString(), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(UUID, ShortStreamFillsLeadingBytesOnly)
{
    UUID uuid;
    uuid.bytes.fill(0xEE);
    const std::vector<uint8_t> ten(kCounting.begin(), kCounting.begin() + 10);
    ByteArrayInputStream stream(ten.data(), ten.size());
    // Only ten bytes are available: the first ten are replaced, the last six keep the 0xEE fill,
    // and no exception escapes.
    EXPECT_NO_THROW(stream >> uuid);
    EXPECT_EQ(uuid.ToString(), "00112233-4455-6677-8899-eeeeeeeeeeee");
}

TEST(UUID, WriteThenReadGivesSameBytes)
{
    const UUID original = ReadUuid(kCounting);
    ByteArrayOutputStream out(0);
    out << original;
    const std::vector<uint8_t> written(out.GetData().begin(), out.GetData().end());
    EXPECT_EQ(written, kCounting);
    const UUID copy = original;
    // Bytes written then read back equal those of a copy, so copying keeps all sixteen bytes.
    EXPECT_EQ(ReadUuid(written).bytes, copy.bytes);
}

} // namespace
