// Boxes built byte by byte, for shapes no writer of ours makes.

#pragma once

#include <cmaf/common/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace testing_support::box_bytes {

using Bytes = std::vector<uint8_t>;

// Writes the value big-endian, most significant byte first: 0x0000000C appends 00 00 00 0C.
inline void AppendWord(Bytes& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

inline Bytes FullHeader(uint8_t version, uint32_t flags)
{
    Bytes bytes;
    // The version fills the top byte and the flags the low three, so version 1 with flags 0x000002
    // gives 01 00 00 02.
    AppendWord(bytes, uint32_t{version} << 24 | flags);
    return bytes;
}

inline void Append(Bytes& to, const Bytes& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

inline Bytes Box(const char* type, const Bytes& body)
{
    Bytes box;
    box.reserve(8 + body.size());
    // The size counts the 8 header bytes as well as the body, so a 4-byte body gives 12.
    AppendWord(box, static_cast<uint32_t>(8 + body.size()));
    AppendWord(box, cmaf::common::Fourcc(std::string_view(type, 4)));
    Append(box, body);
    return box;
}

// The first boxes of the bytes, as many as asked for.
inline Bytes FirstBoxes(const Bytes& bytes, int count)
{
    // Each pass reads the big-endian size word at end and steps over that box; with boxes of 12
    // and 16 bytes and count 2, end becomes 28.
    uint64_t end = 0;
    for (int box = 0; box < count; ++box) {
        // at() throws std::out_of_range when a size word runs past the bytes.
        end += uint32_t{bytes.at(end)} << 24 | uint32_t{bytes.at(end + 1)} << 16 | uint32_t{bytes.at(end + 2)} << 8 |
               bytes.at(end + 3);
    }
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

} // namespace testing_support::box_bytes
