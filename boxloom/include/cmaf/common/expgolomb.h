#pragma once

#include <cmaf/common/bitreader.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <bit>
#include <cstdint>

namespace cmaf::common {

namespace detail {

// Codes read from a stream: bits missing after the 1 bit read as 0.
inline constexpr BitReaderRules kStreamCodeRules{.codeTailPastEndIsZero = true};

inline void WriteCodeBit(qv::common::io::OutputStream& stream, uint64_t bit)
{
    stream << qv::common::io::Bits<1> << static_cast<uint8_t>(bit & 1);
}

// Writes the code whose code number + 1 is carry * 2^64 + low (not zero): as
// many 0 bits as that number has bits after its leading 1, then the number.
// The carry lets every 64-bit value be written exactly.
inline void WriteCodeWord(qv::common::io::OutputStream& stream, bool carry, uint64_t low)
{
    const int width = carry ? 65 : std::bit_width(low);
    for (int i = 1; i < width; ++i) {
        WriteCodeBit(stream, 0);
    }
    if (carry) {
        WriteCodeBit(stream, 1);
    }
    for (int bit = (carry ? 64 : width) - 1; bit >= 0; --bit) {
        WriteCodeBit(stream, low >> bit);
    }
}

} // namespace detail

// An unsigned Exp-Golomb code, ue(v).
class ExpGolombCode : public qv::common::io::Readable<ExpGolombCode>,
                      public qv::common::io::Writable<ExpGolombCode>,
                      public qv::common::util::Printable<ExpGolombCode> {
public:
    ExpGolombCode() = default;
    ExpGolombCode(uint64_t value) : value(value) {}

    operator uint64_t() const { return value; }

    ExpGolombCode operator+(int32_t addend) const { return ExpGolombCode(value + static_cast<uint64_t>(addend)); }

    qv::common::io::InputStream& Read(qv::common::io::InputStream& stream) override
    {
        value = BitReader(stream, detail::kStreamCodeRules).UnsignedCode();
        return stream;
    }

    qv::common::io::OutputStream& Write(qv::common::io::OutputStream& stream) const override
    {
        const uint64_t word = value + 1;
        detail::WriteCodeWord(stream, word == 0, word);
        return stream;
    }

    qv::common::util::Logger& Print(qv::common::util::Logger& logger) const override { return logger << value; }

    uint64_t value = 0;
};

// Loop bounds compare a counter against a code.
inline bool operator<(uint32_t integer, const ExpGolombCode& code) { return integer < code.value; }

// A signed Exp-Golomb code, se(v): code number 2v - 1 for v > 0, -2v otherwise.
class SignedExpGolombCode : public qv::common::io::Readable<SignedExpGolombCode>,
                            public qv::common::io::Writable<SignedExpGolombCode>,
                            public qv::common::util::Printable<SignedExpGolombCode> {
public:
    SignedExpGolombCode() = default;

    // Code number + 1 is 2|v| for v > 0 and 2|v| + 1 otherwise.
    qv::common::io::InputStream& Read(qv::common::io::InputStream& stream) override
    {
        value = BitReader(stream, detail::kStreamCodeRules).SignedCode();
        return stream;
    }

    qv::common::io::OutputStream& Write(qv::common::io::OutputStream& stream) const override
    {
        const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        const uint64_t sign = value > 0 ? 0 : 1;
        detail::WriteCodeWord(stream, (magnitude >> 63) != 0, (magnitude << 1) | sign);
        return stream;
    }

    qv::common::util::Logger& Print(qv::common::util::Logger& logger) const override { return logger << value; }

    int64_t value = 0;
};

} // namespace cmaf::common
