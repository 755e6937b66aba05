#pragma once

#include <cmaf/common/bitreader.h>
#include <qv/common/exceptions/qvexception.h>

#include <cstdint>
#include <span>
#include <stdexcept>

namespace cmaf::muxer::nal {

// Reads the payload of a parameter set most significant bit first, through
// the one bit reader. Every read needs its bits in the payload: a read past
// its end raises the "Read error" QvException instead of leaving its target
// as it was, so no loop over the syntax outlives the data.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const uint8_t> payload) : reader_(payload) {}

    PayloadReader(const PayloadReader&) = delete;
    PayloadReader& operator=(const PayloadReader&) = delete;

    uint64_t Bits(unsigned count) { return reader_.Bits(count); }

    bool Flag() { return reader_.Flag(); }

    void Skip(unsigned count) { reader_.Skip(count); }

    uint64_t UnsignedCode() { return reader_.UnsignedCode(); }

    int64_t SignedCode() { return reader_.SignedCode(); }

    // Bits taken from the payload so far.
    uint64_t BitsRead() const { return reader_.BitsRead(); }

    // Bits of the payload not taken yet.
    uint64_t BitsLeft() const { return reader_.BitsLeft(); }

    void ByteAlign() { reader_.ByteAlign(); }

private:
    common::BitReader reader_;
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
