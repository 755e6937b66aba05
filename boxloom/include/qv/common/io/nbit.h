#pragma once

#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>

#include <cstdint>

namespace qv::common::io {

// A bit width known only at run time, for fields whose width the stream
// announces: extracting or inserting it arms the next value to take exactly
// that many bits, like the fixed Bits selectors.
struct NBit : public Readable<NBit>, public Writable<NBit> {
    explicit NBit(uint64_t bits) : bitCount(bits) {}

    InputStream& Read(InputStream& stream) override
    {
        return stream.IsEnd() ? stream : stream.SetBitMode(bitCount);
    }

    OutputStream& Write(OutputStream& stream) const override { return stream.SetBitMode(bitCount); }

    uint64_t bitCount;
};

} // namespace qv::common::io
