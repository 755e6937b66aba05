#pragma once

#include <qv/common/io/bitstream.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace cmaf::box {

// Appends exactly count bytes read from the stream. The buffer grows with the
// bytes that really arrive, so a forged size fails with "Read error" at the
// end of the data instead of allocating what it claims.
inline void ReadPayloadBytes(qv::common::io::InputStream& stream, std::vector<uint8_t>& bytes, uint64_t count)
{
    constexpr uint64_t kPiece = uint64_t{1} << 20;
    while (count != 0) {
        const uint64_t piece = std::min(count, kPiece);
        const size_t offset = bytes.size();
        bytes.resize(offset + piece);
        qv::common::io::ReadExactly(stream, bytes.data() + offset, piece);
        count -= piece;
    }
}

// Appends every byte up to the end of the stream.
inline void ReadBytesToEnd(qv::common::io::InputStream& stream, std::vector<uint8_t>& bytes)
{
    uint8_t byte = 0;
    while (!stream.IsEnd()) {
        const qv::common::io::IoResult result = stream.ReadBytes(&byte, 1);
        if (result.count != 1) {
            break;
        }
        bytes.push_back(byte);
    }
}

} // namespace cmaf::box
