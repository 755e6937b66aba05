#include "uvlc.h"

#include "obufield.h"

#include <qv/common/types/buint.h>

#include <algorithm>

namespace cmaf::muxer {

namespace {

constexpr uint32_t kSaturatingZeros = 32;

} // namespace

InputStream& Uvlc::Read(InputStream& stream)
{
    uint32_t leadingZeros = 0;
    for (qv::common::types::BBool done;;) {
        obu::ReadField(stream, done);
        if (done) {
            break;
        }
        // Kept from wrapping on absurdly long runs; 32 already saturates.
        leadingZeros = std::min(leadingZeros + 1, kSaturatingZeros);
    }
    if (leadingZeros >= kSaturatingZeros) {
        value_ = 0xFFFFFFFF;
        return stream;
    }
    value_ = obu::ReadBits(stream, leadingZeros) + ((uint32_t{1} << leadingZeros) - 1);
    return stream;
}

} // namespace cmaf::muxer
