/*
 * Out-of-line reads of a one-bit flag and of an unsigned value of up to 32 bits.
 */
#include "obufield.h"

namespace cmaf::muxer::obu {

void ReadField(BitReader& reader, qv::common::types::BBool& field)
{
    field = reader.Flag();
}

uint32_t ReadBits(BitReader& reader, uint32_t bits)
{
    return static_cast<uint32_t>(reader.Bits(bits));
}

} // namespace cmaf::muxer::obu
