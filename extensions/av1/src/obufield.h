#pragma once

#include <cmaf/common/bitreader.h>
#include <qv/common/types/buint.h>

#include <concepts>
#include <cstdint>

// Reads for the OBU syntax, on the common bit reader. OBU data comes from
// outside: its end inside a field raises.
namespace cmaf::muxer::obu {

using cmaf::common::BitReader;

// QvException (-1) "OBU data ends inside a field" at the end of the data.
inline constexpr cmaf::common::BitReaderRules kOBURules{.endStatus = -1,
                                                        .endMessage = "OBU data ends inside a field"};

// One bit field, most significant bit first.
template <unsigned N>
void ReadField(BitReader& reader, qv::common::types::BUint<N>& field)
{
    field = reader.Bits(N);
}

void ReadField(BitReader& reader, qv::common::types::BBool& field);

// A whole byte or word, which need not start on a byte boundary.
template <std::unsigned_integral T>
void ReadField(BitReader& reader, T& field)
{
    field = static_cast<T>(reader.Bits(8 * sizeof(T)));
}

// An unsigned value of 0 to 32 bits.
uint32_t ReadBits(BitReader& reader, uint32_t bits);

// Reads a syntax element from a stream, through a reader over it.
template <class Element>
qv::common::io::InputStream& ReadFromStream(qv::common::io::InputStream& stream, Element& element)
{
    BitReader reader(stream, kOBURules);
    element.Read(reader);
    return stream;
}

} // namespace cmaf::muxer::obu
