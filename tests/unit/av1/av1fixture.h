#pragma once

// Byte and bit helpers of the AV1 suites, the fixture streams cut into
// temporal units, and the tilemod plug-in loaded by name, as a host loads
// it, into the process-wide registry once for every suite of this
// executable.

#include "../../support/boxtest.h"
#include "../../support/codecfixture.h"

#include <cmaf/muxer/extensions.h>

#include <cstdint>
#include <string>
#include <vector>

namespace av1_testing {

using Bytes = std::vector<uint8_t>;
using testing_support::Concat;

inline void LoadTilemod()
{
    static const bool loaded = [] {
        const char* names[] = {"tilemod"};
        cmaf::muxer::LoadCMAFExtensions(names, 1);
        return true;
    }();
    (void)loaded;
}

// Bytes from a text of '0' and '1' (other characters ignored), the last byte
// filled up with zero bits.
inline Bytes FromBits(const std::string& text)
{
    Bytes bytes;
    uint32_t count = 0;
    for (const char c : text) {
        if (c != '0' && c != '1') {
            continue;
        }
        if (count % 8 == 0) {
            bytes.push_back(0);
        }
        if (c == '1') {
            bytes.back() |= static_cast<uint8_t>(0x80 >> (count % 8));
        }
        ++count;
    }
    return bytes;
}

// The value as a text of `bits` binary digits, most significant first.
inline std::string Binary(uint64_t value, unsigned bits)
{
    std::string text;
    for (unsigned i = bits; i-- > 0;) {
        text.push_back(((value >> i) & 1) != 0 ? '1' : '0');
    }
    return text;
}

// An OBU with its size field (below 128 bytes) and a payload of counting bytes.
inline Bytes Obu(uint8_t type, uint8_t payloadSize)
{
    Bytes obu = {static_cast<uint8_t>((type << 3) | 0x02), payloadSize};
    for (uint8_t i = 0; i < payloadSize; ++i) {
        obu.push_back(static_cast<uint8_t>(i + 1));
    }
    return obu;
}

// The whole OBU at the start of the bytes, read here without the plug-in's
// readers: one header byte, the extension byte, then a LEB128 size.
inline size_t ObuLength(const Bytes& stream, size_t begin)
{
    size_t position = begin + 1 + ((stream[begin] & 0x04) != 0 ? 1 : 0);
    uint64_t size = 0;
    for (uint32_t shift = 0;; shift += 7) {
        const uint8_t byte = stream.at(position++);
        size |= static_cast<uint64_t>(byte & 0x7Fu) << shift;
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    return position - begin + size;
}

inline uint8_t ObuType(uint8_t header)
{
    return (header >> 3) & 0x0F;
}

// The fixture's OBU stream cut before every temporal delimiter: the temporal
// units a host hands in, each starting with its delimiter.
inline std::vector<Bytes> TemporalUnits(const std::string& name)
{
    const Bytes stream = codec_fixture::ReadFile(name);
    std::vector<Bytes> units;
    for (size_t begin = 0; begin < stream.size();) {
        const size_t length = ObuLength(stream, begin);
        if (ObuType(stream[begin]) == 2 || units.empty()) {
            units.emplace_back();
        }
        units.back().insert(units.back().end(), stream.begin() + static_cast<std::ptrdiff_t>(begin),
                            stream.begin() + static_cast<std::ptrdiff_t>(begin + length));
        begin += length;
    }
    return units;
}

// The first sequence header OBU of a temporal unit, header included.
inline Bytes FirstSequenceHeader(const Bytes& unit)
{
    for (size_t begin = 0; begin < unit.size();) {
        const size_t length = ObuLength(unit, begin);
        if (ObuType(unit[begin]) == 1) {
            return Bytes(unit.begin() + static_cast<std::ptrdiff_t>(begin),
                         unit.begin() + static_cast<std::ptrdiff_t>(begin + length));
        }
        begin += length;
    }
    return {};
}

inline Bytes Leb128Bytes(uint64_t value)
{
    Bytes bytes;
    do {
        bytes.push_back(static_cast<uint8_t>((value & 0x7F) | (value > 0x7F ? 0x80 : 0)));
        value >>= 7;
    } while (value != 0);
    return bytes;
}

// The temporal unit in the length-delimited (Annex B) form: its OBUs
// without their size fields, each behind its length, in one frame unit
// behind its size, behind the unit's size.
inline Bytes LengthDelimited(const Bytes& unit)
{
    Bytes frameUnit;
    for (size_t begin = 0; begin < unit.size();) {
        const size_t length = ObuLength(unit, begin);
        const size_t headerSize = (unit[begin] & 0x04) != 0 ? 2 : 1;
        size_t payload = begin + headerSize;
        while ((unit.at(payload++) & 0x80) != 0) {}
        Bytes obu = {static_cast<uint8_t>(unit[begin] & ~0x02)};
        obu.insert(obu.end(), unit.begin() + static_cast<std::ptrdiff_t>(begin + 1),
                   unit.begin() + static_cast<std::ptrdiff_t>(begin + headerSize));
        obu.insert(obu.end(), unit.begin() + static_cast<std::ptrdiff_t>(payload),
                   unit.begin() + static_cast<std::ptrdiff_t>(begin + length));
        frameUnit = Concat({frameUnit, Leb128Bytes(obu.size()), obu});
        begin += length;
    }
    const Bytes sized = Concat({Leb128Bytes(frameUnit.size()), frameUnit});
    return Concat({Leb128Bytes(sized.size()), sized});
}

} // namespace av1_testing
