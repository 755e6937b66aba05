/*
 * Reads and writes the compressor name as a fixed-size raw field. Exactly field_.size() bytes are
 * moved in each direction. Print shows the name through GetName.
 */
#include <cmaf/box/isobmff/sample/compressorname.h>

namespace cmaf::box::isobmff {

qv::common::io::InputStream& CompressorName::Read(qv::common::io::InputStream& stream)
{
    // Fails unless the full field is present, so a short stream cannot leave it half filled.
    qv::common::io::ReadExactly(stream, field_.data(), field_.size());
    return stream;
}

qv::common::io::OutputStream& CompressorName::Write(qv::common::io::OutputStream& stream) const
{
    stream.WriteBytes(field_.data(), field_.size());
    return stream;
}

qv::common::util::Logger& CompressorName::Print(qv::common::util::Logger& logger) const
{
    return logger << GetName();
}

} // namespace cmaf::box::isobmff
