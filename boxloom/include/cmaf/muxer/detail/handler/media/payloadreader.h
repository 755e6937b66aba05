#pragma once

#include <cmaf/common/expgolomb.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace cmaf::muxer::nal {

// Reads the payload of a parameter set most significant bit first. Every
// read needs at least one bit left: a read at the very end of the payload
// raises the "Read error" QvException instead of leaving its target as it
// was, so no loop over the syntax outlives the data.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const uint8_t> payload) : stream_(payload.data(), payload.size()) {}

    PayloadReader(const PayloadReader&) = delete;
    PayloadReader& operator=(const PayloadReader&) = delete;

    // Parsing stops inside a byte; the bits left of it are dropped here so
    // the stream does not report them.
    ~PayloadReader()
    {
        const uint64_t left = stream_.GetBufferedBits();
        if (left != 0) {
            uint64_t dropped = 0;
            stream_.SetBitMode(left) >> dropped;
        }
    }

    uint64_t Bits(unsigned count)
    {
        CheckNotAtEnd();
        uint64_t value = 0;
        stream_.SetBitMode(count) >> value;
        return value;
    }

    bool Flag() { return Bits(1) != 0; }

    void Skip(unsigned count)
    {
        while (count > 0) {
            const unsigned step = std::min(count, 32u);
            Bits(step);
            count -= step;
        }
    }

    uint64_t UnsignedCode()
    {
        common::ExpGolombCode code;
        stream_ >> code;
        return code.value;
    }

    int64_t SignedCode()
    {
        common::SignedExpGolombCode code;
        stream_ >> code;
        return code.value;
    }

    // Bits taken from the payload so far.
    uint64_t BitsRead() const { return stream_.GetPosition() * 8 - stream_.GetBufferedBits(); }

private:
    void CheckNotAtEnd() const
    {
        if (stream_.IsEnd()) {
            throw qv::common::exceptions::QvException(qv::common::io::kStatusEndOfStream, "Read error", __FILE__,
                                                      __LINE__);
        }
    }

    qv::common::io::ByteArrayInputStream stream_;
};

// Runs parse(reader) over the payload. A payload that ends early is as
// invalid as a wrong value, and is reported under the same message.
template <class Parse>
auto ParseOrRaise(std::span<const uint8_t> payload, const char* error, Parse parse)
{
    try {
        PayloadReader reader(payload);
        return parse(reader);
    } catch (const qv::common::exceptions::QvException&) {
        throw std::runtime_error(error);
    }
}

} // namespace cmaf::muxer::nal
