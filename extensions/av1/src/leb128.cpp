/*
 * Reads and writes LEB128 unsigned values: seven value bits per byte, least significant group
 * first, with the top bit set on each byte except the last.
 */
#include "leb128.h"

#include "obufield.h"

namespace cmaf::muxer {

namespace {

constexpr uint8_t kMore = 0x80;
constexpr uint8_t kGroup = 0x7F;

} // namespace

InputStream& Leb128::Read(InputStream& stream)
{
    return obu::ReadFromStream(stream, *this);
}

void Leb128::Read(cmaf::common::BitReader& reader)
{
    value_ = 0;
    byteCount_ = 0;
    // Reads at most kMaxBytes bytes. For example, 0xAC 0x02 gives 0x2C + (2 << 7) = 300, with
    // byteCount_ 2.
    for (uint32_t i = 0; i < kMaxBytes; ++i) {
        uint8_t byte = 0;
        obu::ReadField(reader, byte);
        value_ |= static_cast<uint64_t>(byte & kGroup) << (7 * i);
        ++byteCount_;
        if ((byte & kMore) == 0) {
            break;
        }
    }
}

OutputStream& Leb128::Write(OutputStream& stream) const
{
    uint64_t rest = value_;
    do {
        const auto group = static_cast<uint8_t>(rest & kGroup);
        rest >>= 7;
        stream << static_cast<uint8_t>(rest == 0 ? group : group | kMore);
    } while (rest != 0);
    return stream;
}

} // namespace cmaf::muxer
