#pragma once

#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/io/bytearraystream.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

namespace cmaf::common {

// How a BitReader reports the end of its data and bounds its codes.
struct BitReaderRules {
    // Raised, as a QvException, by a read that finds the data at its end.
    int32_t endStatus = qv::common::io::kStatusEndOfStream;
    const char* endMessage = "Read error";
    // The longest zero prefix of an Exp-Golomb code, at most 63, which keeps
    // every code number within 64 bits.
    uint64_t maxCodePrefix = 63;
    // The bits of an Exp-Golomb code after its 1 bit read as 0 where the
    // data has ended, instead of raising.
    bool codeTailPastEndIsZero = false;
    // Raised, with status -1, by an Exp-Golomb zero prefix that reaches the
    // end of the data.
    const char* codePrefixEndMessage = "Invalid Exp-Golomb code";
};

// Reads bits most significant first, strictly within their data: every
// read checks that the data holds its next bit, so no field and no loop over
// the syntax outlives it. Over a stream, the reading state lives in the
// stream (its bit mode), so readers over one stream may take turns.
class BitReader {
public:
    static constexpr uint64_t kMaxFieldBits = 64;

    explicit BitReader(qv::common::io::InputStream& stream, const BitReaderRules& rules = {})
        : stream_(stream), rules_(rules)
    {
    }

    // Over bytes in memory, which outlive the reader.
    explicit BitReader(std::span<const uint8_t> bytes, const BitReaderRules& rules = {})
        : owned_(std::make_unique<qv::common::io::ByteArrayInputStream>(bytes.data(), bytes.size())),
          stream_(*owned_),
          rules_(rules)
    {
    }

    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    // Reading may stop inside a byte; its own stream does not report the
    // bits left of it.
    ~BitReader()
    {
        if (owned_ != nullptr) {
            ByteAlign();
        }
    }

    // A field of 0 to 64 bits.
    uint64_t Bits(uint64_t count)
    {
        if (count > kMaxFieldBits) {
            QV_THROW(-1, "Bit field wider than 64 bits");
        }
        uint64_t value = 0;
        while (count > 0) {
            RequireData();
            // Buffered bits first, then a byte at a time, so no fetch asks
            // for more than the stream was seen to hold.
            const uint64_t buffered = stream_.GetBufferedBits();
            const uint64_t step = std::min<uint64_t>(count, buffered != 0 ? buffered : 8);
            value = (value << step) | stream_.ReadBits(step);
            bitsRead_ += step;
            count -= step;
        }
        return value;
    }

    bool Flag() { return Bits(1) != 0; }

    void Skip(uint64_t count)
    {
        while (count > 0) {
            const uint64_t step = std::min(count, kMaxFieldBits);
            Bits(step);
            count -= step;
        }
    }

    // ue(v).
    uint64_t UnsignedCode() { return CodeWord() - 1; }

    // se(v): code number 2v - 1 for v > 0, -2v otherwise.
    int64_t SignedCode()
    {
        const uint64_t word = CodeWord();
        const auto magnitude = static_cast<int64_t>(word >> 1);
        return (word & 1) == 0 ? magnitude : -magnitude;
    }

    // Drops the bits left of the byte in progress.
    void ByteAlign()
    {
        const uint64_t left = stream_.GetBufferedBits();
        if (left != 0) {
            stream_.ReadBits(left);
            bitsRead_ += left;
        }
    }

    bool IsByteAligned() const { return stream_.GetBufferedBits() == 0; }

    bool AtEnd() const { return stream_.IsEnd(); }

    // Bits taken through this reader.
    uint64_t BitsRead() const { return bitsRead_; }

    // Bits left in the byte in progress and in the bytes the stream holds in
    // memory: all that is left of a memory stream.
    uint64_t BitsLeft() const { return stream_.GetBufferedBits() + 8 * stream_.GetDirectBytes().Available(); }

private:
    void RequireData() const
    {
        if (stream_.IsEnd()) {
            throw qv::common::exceptions::QvException(rules_.endStatus, rules_.endMessage, __FILE__, __LINE__);
        }
    }

    // Code number + 1: the 1 bit that ends the zero prefix followed by as
    // many bits as the prefix has zeros. A prefix that reaches the end of
    // the data or passes the longest allowed is malformed input.
    uint64_t CodeWord()
    {
        const uint64_t maxLeadingZeros = std::min<uint64_t>(rules_.maxCodePrefix, 63);
        uint64_t leadingZeros = 0;
        while (true) {
            if (AtEnd()) {
                throw qv::common::exceptions::QvException(-1, rules_.codePrefixEndMessage, __FILE__, __LINE__);
            }
            if (leadingZeros > maxLeadingZeros) {
                QV_THROW(-1, "Invalid Exp-Golomb code");
            }
            if (Flag()) {
                break;
            }
            ++leadingZeros;
        }
        if (!rules_.codeTailPastEndIsZero) {
            return (uint64_t{1} << leadingZeros) | Bits(leadingZeros);
        }
        uint64_t word = 1;
        for (uint64_t i = 0; i < leadingZeros; ++i) {
            word = (word << 1) | (AtEnd() ? 0 : Bits(1));
        }
        return word;
    }

    std::unique_ptr<qv::common::io::ByteArrayInputStream> owned_;
    qv::common::io::InputStream& stream_;
    BitReaderRules rules_;
    uint64_t bitsRead_ = 0;
};

} // namespace cmaf::common
