#pragma once

#include <qv/common/io/bitstream.h>

#include <cstdint>

// Strict reads for the OBU syntax. The streams leave a field unchanged when
// a read starts at the very end of the data; OBU data comes from outside, so
// here that end raises instead.
namespace cmaf::muxer::obu {

using qv::common::io::InputStream;

// Raises QvException (-1) "OBU data ends inside a field" at the end of the data.
void RequireData(const InputStream& stream);

// One bit field or byte, most significant bit first.
template <class Field>
void ReadField(InputStream& stream, Field& field)
{
    RequireData(stream);
    stream >> field;
}

// An unsigned value of 0 to 32 bits.
uint32_t ReadBits(InputStream& stream, uint32_t bits);

} // namespace cmaf::muxer::obu
