#pragma once

#include <cmaf/box/boxfactory.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace testing_support {

using ByteVector = std::vector<uint8_t>;

// Bytes from hexadecimal text; blanks are ignored ("00 0a ff").
inline ByteVector HexBytes(std::string_view text)
{
    ByteVector bytes;
    int high = -1;
    for (const char c : text) {
        int nibble = -1;
        if (c >= '0' && c <= '9') nibble = c - '0';
        if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
        if (nibble < 0) continue;
        if (high < 0) {
            high = nibble;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    return bytes;
}

inline ByteVector Concat(std::initializer_list<ByteVector> parts)
{
    ByteVector all;
    for (const ByteVector& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Writes anything writable (a box, a field) into bytes.
template <class T>
ByteVector WriteToBytes(const T& object)
{
    qv::common::io::ByteArrayOutputStream stream(0);
    stream << object;
    const auto data = stream.GetData();
    return {data.begin(), data.end()};
}

// Reads one whole box of type T from the bytes.
template <class T>
T ReadFromBytes(const ByteVector& bytes)
{
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    return cmaf::box::isobmff::ReadSingleBox<T>(stream);
}

// Reading the bytes as a T and writing the box again gives the same bytes,
// and the box reports that size.
template <class T>
T ExpectRoundTrip(const ByteVector& bytes)
{
    T box = ReadFromBytes<T>(bytes);
    EXPECT_EQ(WriteToBytes(box), bytes);
    EXPECT_EQ(box.GetSize(), bytes.size());
    return box;
}

// A box written and read back writes the same bytes again.
template <class T>
ByteVector ExpectStableWrite(const T& box)
{
    const ByteVector first = WriteToBytes(box);
    EXPECT_EQ(first.size(), box.GetSize());
    const T read = ReadFromBytes<T>(first);
    EXPECT_EQ(WriteToBytes(read), first);
    return first;
}

// Runs the statement and checks that it raises a QvException with the message.
#define EXPECT_QV_ERROR(statement, expectedMessage)                                        \
    do {                                                                                   \
        try {                                                                              \
            statement;                                                                     \
            ADD_FAILURE() << "no QvException from " #statement;                            \
        } catch (const qv::common::exceptions::QvException& error) {                       \
            EXPECT_STREQ(error.message, expectedMessage);                                  \
        }                                                                                  \
    } while (false)

} // namespace testing_support
