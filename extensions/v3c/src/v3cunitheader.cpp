/*
 * Reads and writes the four-byte V3C unit header through one field walk, Fields, run with an input
 * stream to fill a header and with an output stream to emit one, so both directions share the same
 * layout. Each field goes through a 32-bit holder of N bits and is then narrowed to its member
 * type. Reserved runs are read and dropped, and written as zeros. Both constructors wrap four
 * bytes in a byte-array stream and call Read.
 */
#include "v3cunitheader.h"

#include <qv/common/io/bytearraystream.h>

#include <cstring>

namespace cmaf::muxer {

namespace {

using qv::common::io::Bits;
using qv::common::io::InputStream;
using qv::common::io::OutputStream;

template <unsigned N, class T>
void Field(InputStream& stream, T& value)
{
    uint32_t read = 0;
    // The field is read into a full 32-bit value first, so a member narrower than N bits is only
    // assigned after the read.
    stream >> Bits<N> >> read;
    value = static_cast<T>(read);
}

template <unsigned N, class T>
void Field(OutputStream& stream, const T& value)
{
    stream << Bits<N> << static_cast<uint32_t>(value);
}

template <unsigned N>
void ReservedBits(InputStream& stream)
{
    uint32_t dropped = 0;
    Field<N>(stream, dropped);
}

template <unsigned N>
void ReservedBits(OutputStream& stream)
{
    Field<N>(stream, uint32_t{0});
}

} // namespace

V3CUnitHeader::V3CUnitHeader(const uint8_t* bytes)
{
    qv::common::io::ByteArrayInputStream stream(bytes, kSize);
    Read(stream);
}

// The four bytes are taken in the value's memory order, so the fields read depend on the host's
// byte order.
V3CUnitHeader::V3CUnitHeader(uint32_t value)
{
    uint8_t bytes[kSize];
    std::memcpy(bytes, &value, kSize);
    qv::common::io::ByteArrayInputStream stream(bytes, kSize);
    Read(stream);
}

// Every unit type takes 32 bits in all: what its fields leave is reserved.
template <class Self, class Stream>
void V3CUnitHeader::Fields(Self& self, Stream& stream)
{
    Field<5>(stream, self.unitType_);
    const auto type = static_cast<uint32_t>(self.unitType_);
    // Types 1 to 6 carry a parameter set id, but common atlas data (6) has no atlas id. A
    // 'CommonAtlasData' header is therefore 5+4 bits plus 23 reserved, and geometry video is
    // 5+4+6+4+1 bits plus 12 reserved, each 32 in all.
    if (type >= 1 && type <= 6) {
        Field<4>(stream, self.parameterSetId_);
    }
    if (type >= 1 && type <= 5) {
        Field<6>(stream, self.atlasId_);
    }
    switch (self.unitType_) {
    case V3CUnitType::AttributeVideo:
        Field<7>(stream, self.attributeIndex_);
        Field<5>(stream, self.attributePartitionIndex_);
        Field<4>(stream, self.mapIndex_);
        Field<1>(stream, self.auxiliaryVideoFlag_);
        break;
    case V3CUnitType::GeometryVideo:
        Field<4>(stream, self.mapIndex_);
        Field<1>(stream, self.auxiliaryVideoFlag_);
        ReservedBits<12>(stream);
        break;
    case V3CUnitType::AtlasData:
    case V3CUnitType::OccupancyVideo:
    case V3CUnitType::PackedVideo:
        ReservedBits<17>(stream);
        break;
    case V3CUnitType::CommonAtlasData:
        ReservedBits<23>(stream);
        break;
    // Parameter sets (0) and types 7 to 31 keep only the 5-bit type: 5+27 bits.
    default:
        ReservedBits<27>(stream);
        break;
    }
}

qv::common::io::InputStream& V3CUnitHeader::Read(qv::common::io::InputStream& stream)
{
    Fields(*this, stream);
    return stream;
}

qv::common::io::OutputStream& V3CUnitHeader::Write(qv::common::io::OutputStream& stream) const
{
    Fields(*this, stream);
    return stream;
}

} // namespace cmaf::muxer
