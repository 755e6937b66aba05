#include "obufield.h"

#include <qv/common/exceptions/qvexception.h>

namespace cmaf::muxer::obu {

void RequireData(const InputStream& stream)
{
    if (stream.IsEnd()) {
        QV_THROW(-1, "OBU data ends inside a field");
    }
}

uint32_t ReadBits(InputStream& stream, uint32_t bits)
{
    if (bits == 0) {
        return 0;
    }
    RequireData(stream);
    uint32_t value = 0;
    stream.SetBitMode(bits);
    stream >> value;
    return value;
}

} // namespace cmaf::muxer::obu
