/*
 * Reads the AV1 uvlc() code through the OBU bit reader, either from a stream or from an existing
 * reader.
 */
#include "uvlc.h"

#include "obufield.h"

#include <algorithm>

namespace cmaf::muxer {

namespace {

constexpr uint32_t kSaturatingZeros = 32;

} // namespace

InputStream& Uvlc::Read(InputStream& stream)
{
    return obu::ReadFromStream(stream, *this);
}

void Uvlc::Read(cmaf::common::BitReader& reader)
{
    uint32_t leadingZeros = 0;
    while (!reader.Flag()) {
        // Kept from wrapping on absurdly long runs; 32 already saturates.
        leadingZeros = std::min(leadingZeros + 1, kSaturatingZeros);
    }
    // Returns before the shift below, which would be undefined at 32.
    if (leadingZeros >= kSaturatingZeros) {
        value_ = 0xFFFFFFFF;
        return;
    }
    // Example: three zeros, a 1, then 101 give 5 + (8 - 1) = 12.
    value_ = obu::ReadBits(reader, leadingZeros) + ((uint32_t{1} << leadingZeros) - 1);
}

} // namespace cmaf::muxer
