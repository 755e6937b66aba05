#pragma once

#include <cmaf/box/boxfactory.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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

// A box of the type given in hexadecimal around the children, its size counted.
inline ByteVector Container(std::string_view typeHex, std::initializer_list<ByteVector> children)
{
    const ByteVector body = Concat(children);
    ByteVector box = WriteToBytes(static_cast<uint32_t>(body.size() + 8));
    const ByteVector type = HexBytes(typeHex);
    box.insert(box.end(), type.begin(), type.end());
    box.insert(box.end(), body.begin(), body.end());
    return box;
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

// Named bytes, for tables of cases.
struct BytesCase {
    const char* name;
    ByteVector bytes;
};

// Bytes that must read as a box of some type and write back unchanged.
struct RoundTripCase {
    const char* name;
    ByteVector bytes;
    void (*roundTrip)(const ByteVector&);
};

template <class T>
void RoundTrip(const ByteVector& bytes)
{
    ExpectRoundTrip<T>(bytes);
}

// Input that reading must reject: the bytes, the message raised and the
// reader of the box they claim to be.
struct BrokenCase {
    const char* name;
    ByteVector bytes;
    const char* message;
    void (*read)(const ByteVector&);
};

template <class T>
void ReadOnly(const ByteVector& bytes)
{
    ReadFromBytes<T>(bytes);
}

template <class T>
BrokenCase Broken(const char* name, ByteVector bytes, const char* message)
{
    return {name, std::move(bytes), message, &ReadOnly<T>};
}

// Names a parameterised test after the name of its case.
struct CaseName {
    template <class P>
    std::string operator()(const testing::TestParamInfo<P>& info) const
    {
        return info.param.name;
    }
};

// Runs the statement and checks, as `error`, the QvException it raises.
#define EXPECT_QV_ERROR_WHERE(statement, expectation)                                     \
    do {                                                                                   \
        try {                                                                              \
            statement;                                                                     \
            ADD_FAILURE() << "no QvException from " #statement;                            \
        } catch (const qv::common::exceptions::QvException& error) {                       \
            expectation;                                                                   \
        }                                                                                  \
    } while (false)

// The QvException carries the message.
#define EXPECT_QV_ERROR(statement, expectedMessage) \
    EXPECT_QV_ERROR_WHERE(statement, EXPECT_STREQ(error.message, expectedMessage))

// The message begins with the text and adds a detail.
#define EXPECT_QV_ERROR_STARTS(statement, expectedPrefix) \
    EXPECT_QV_ERROR_WHERE(statement,                      \
                          EXPECT_TRUE(std::string_view(error.message).starts_with(expectedPrefix)) << error.message)

inline void ExpectRejected(const BrokenCase& broken)
{
    EXPECT_QV_ERROR(broken.read(broken.bytes), broken.message);
}

} // namespace testing_support
