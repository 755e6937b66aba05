/*
 * Fixed-width unsigned bit fields and a one-bit flag that read and write themselves through the
 * bit-stream selectors and print through the logger. BUint<N> keeps its value in the smallest
 * unsigned type that holds N bits; assignments from integers mask to N bits, and free comparison
 * operators let a field meet any non-bool integer on either side. BBool takes a single bit and
 * keeps its old value when the stream has already ended.
 */
#pragma once

#include <qv/common/io/bitstream.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <cstdint>
#include <type_traits>

namespace qv::common::types {

namespace detail {

// Smallest standard unsigned type with at least N bits: N of 12 picks uint16_t, N of 33 picks
// uint64_t.
template <unsigned N>
using BitStorage = std::conditional_t<
    (N <= 8), uint8_t,
    std::conditional_t<(N <= 16), uint16_t, std::conditional_t<(N <= 32), uint32_t, uint64_t>>>;

// Leaves bool out, so a flag never goes through the integer assignment or comparison templates as
// the number 0 or 1.
template <class T>
concept ComparableInteger = std::integral<T> && !std::same_as<T, bool>;

} // namespace detail

// An unsigned bit field of N bits, read and written most significant bit
// first through the stream's bit mode.
template <unsigned N>
class BUint final : public io::Readable<BUint<N>>, public io::Writable<BUint<N>>, public util::Printable<BUint<N>> {
    static_assert(N >= 1 && N <= 64, "a bit field holds 1 to 64 bits");

public:
    using Storage = detail::BitStorage<N>;
    // Low N bits set, so N of 5 gives 0x1F; N of 64 is handled apart because shifting a 64-bit one
    // by 64 bits is undefined.
    static constexpr uint64_t kMask = N == 64 ? ~uint64_t{0} : (uint64_t{1} << N) - 1;

    BUint() = default;
    BUint(Storage value) : value(value) {}
    BUint(const BUint&) = default;
    // A moved-from field reads as zero.
    BUint(BUint&& other) noexcept : value(other.value) { other.value = 0; }
    BUint& operator=(const BUint&) = default;
    BUint& operator=(BUint&& other) noexcept
    {
        value = other.value;
        return *this;
    }

    template <detail::ComparableInteger I>
    BUint& operator=(I newValue)
    {
        // Goes through uint64_t, so a negative integer first becomes its 64-bit two's complement
        // and then keeps only its low N bits: assigning -1 to a BUint<5> stores 31, and assigning
        // 40 stores 8.
        value = static_cast<Storage>(static_cast<uint64_t>(newValue) & kMask);
        return *this;
    }

    // Lets a field take part in arithmetic and be passed wherever its storage type is expected.
    operator Storage() const { return value; }

    BUint operator++(int)
    {
        const BUint old(value);
        // Wraps at the width of Storage, so a BUint<8> holding 255 becomes 0.
        value = static_cast<Storage>(value + 1);
        return old;
    }

    BUint& operator+=(int32_t delta)
    {
        // A negative delta subtracts, and the cast back to Storage wraps the sum: a BUint<8>
        // holding 2 plus -3 holds 255.
        value = static_cast<Storage>(value + delta);
        return *this;
    }

    BUint operator+(int32_t delta) const { return BUint(static_cast<Storage>(value + delta)); }

    io::InputStream& Read(io::InputStream& stream) override
    {
        // The Bits<N> selector arms the stream so that the next extraction takes exactly N bits
        // into value.
        return stream >> io::Bits<N> >> value;
    }

    io::OutputStream& Write(io::OutputStream& stream) const override
    {
        return stream << io::Bits<N> << value;
    }

    // Goes through the logger's integer overloads, so the Hex manipulator applies to it.
    util::Logger& Print(util::Logger& logger) const override { return logger << value; }

    Storage value = 0;
};

// Integer comparisons widen both sides to unsigned 64 bits, a signed side by
// sign extension.
template <unsigned N, detail::ComparableInteger I>
bool operator==(const BUint<N>& field, I other)
{
    // Widening the field with braces cannot narrow, so every storage type from uint8_t to uint64_t
    // converts without loss.
    return uint64_t{field.value} == static_cast<uint64_t>(other);
}
template <unsigned N, detail::ComparableInteger I>
bool operator<(const BUint<N>& field, I other)
{
    return uint64_t{field.value} < static_cast<uint64_t>(other);
}
template <unsigned N, detail::ComparableInteger I>
bool operator<(I other, const BUint<N>& field)
{
    return static_cast<uint64_t>(other) < uint64_t{field.value};
}
template <unsigned N, detail::ComparableInteger I>
bool operator<=(const BUint<N>& field, I other)
{
    return uint64_t{field.value} <= static_cast<uint64_t>(other);
}
template <unsigned N, detail::ComparableInteger I>
bool operator<=(I other, const BUint<N>& field)
{
    return static_cast<uint64_t>(other) <= uint64_t{field.value};
}
template <unsigned N, detail::ComparableInteger I>
bool operator>(const BUint<N>& field, I other)
{
    return uint64_t{field.value} > static_cast<uint64_t>(other);
}
template <unsigned N, detail::ComparableInteger I>
bool operator>(I other, const BUint<N>& field)
{
    return static_cast<uint64_t>(other) > uint64_t{field.value};
}

// A one-bit flag.
class BBool : public io::Readable<BBool>, public io::Writable<BBool>, public util::Printable<BBool> {
public:
    BBool() = default;
    BBool(bool value) : value(value) {}
    BBool(const BBool&) = default;
    BBool(BBool&& other) noexcept : value(other.value) { other.value = false; }
    BBool& operator=(const BBool&) = default;
    BBool& operator=(BBool&& other) noexcept
    {
        value = other.value;
        other.value = false;
        return *this;
    }
    BBool& operator=(bool newValue)
    {
        value = newValue;
        return *this;
    }

    operator bool() const { return value; }

    io::InputStream& Read(io::InputStream& stream) override
    {
        // Returning early keeps the flag unchanged once the stream has ended.
        if (stream.IsEnd()) {
            return stream;
        }
        // Seeded with the current value, so if the extraction stores nothing into bit, value ends
        // up as it was.
        uint8_t bit = value ? 1 : 0;
        stream >> io::Bits<1> >> bit;
        // Any nonzero bit reads as true.
        value = bit != 0;
        return stream;
    }

    io::OutputStream& Write(io::OutputStream& stream) const override
    {
        return stream << io::Bits<1> << uint8_t{value ? uint8_t{1} : uint8_t{0}};
    }

    util::Logger& Print(util::Logger& logger) const override
    {
        return logger << (value ? "true" : "false");
    }

    bool value = false;
};

} // namespace qv::common::types
