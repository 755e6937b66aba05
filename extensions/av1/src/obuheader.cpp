#include "obuheader.h"

#include "obufield.h"

namespace cmaf::muxer {

InputStream& OBUHeader::Read(InputStream& stream)
{
    BUint<1> reserved;
    obu::ReadField(stream, forbiddenBit_);
    obu::ReadField(stream, type_);
    obu::ReadField(stream, extensionFlag_);
    obu::ReadField(stream, hasSizeField_);
    obu::ReadField(stream, reserved);
    headerSize_ = 1;
    if (extensionFlag_) {
        BUint<3> extensionReserved;
        obu::ReadField(stream, temporalId_);
        obu::ReadField(stream, spatialId_);
        obu::ReadField(stream, extensionReserved);
        ++headerSize_;
    }
    if (hasSizeField_) {
        size_.Read(stream);
        headerSize_ += size_.GetByteCount();
    }
    return stream;
}

OutputStream& OBUHeader::Write(OutputStream& stream) const
{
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
