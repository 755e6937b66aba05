/*
 * Reads and writes an OBU header bit by bit, with its optional extension byte and LEB128 payload
 * size; Read also counts the bytes the header took.
 */
#include "obuheader.h"

#include "obufield.h"

namespace cmaf::muxer {

InputStream& OBUHeader::Read(InputStream& stream)
{
    obu::BitReader reader(stream, obu::kOBURules);
    BUint<1> reserved;
    obu::ReadField(reader, forbiddenBit_);
    obu::ReadField(reader, type_);
    obu::ReadField(reader, extensionFlag_);
    obu::ReadField(reader, hasSizeField_);
    obu::ReadField(reader, reserved);
    // Example: an extension and a payload size of 300, which takes two LEB128 bytes, give 1 + 1 +
    // 2 = 4.
    headerSize_ = 1;
    if (extensionFlag_) {
        BUint<3> extensionReserved;
        obu::ReadField(reader, temporalId_);
        obu::ReadField(reader, spatialId_);
        obu::ReadField(reader, extensionReserved);
        ++headerSize_;
    }
    if (hasSizeField_) {
        size_.Read(reader);
        headerSize_ += size_.GetByteCount();
    }
    return stream;
}

OutputStream& OBUHeader::Write(OutputStream& stream) const
{
    // The forbidden and reserved bits go out as zero, whatever Read found.
    stream << BUint<1>(0) << type_ << extensionFlag_ << hasSizeField_ << BUint<1>(0);
    if (extensionFlag_) {
        stream << temporalId_ << spatialId_ << BUint<3>(0);
    }
    if (hasSizeField_) {
        size_.Write(stream);
    }
    return stream;
}

} // namespace cmaf::muxer
