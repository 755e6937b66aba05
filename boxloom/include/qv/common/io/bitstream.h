#pragma once

#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/readwrite.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>

namespace qv::common::io {

// Stream status codes returned with every byte transfer.
enum StreamStatus : int32_t {
    kStatusOk = 0,
    kStatusShortRead = 1,
    kStatusWriteFailed = 2,
    kStatusEndOfStream = 4,
};

// Bytes transferred and the stream status of one byte operation.
struct IoResult {
    uint64_t count;
    int32_t status;

    bool operator==(const IoResult&) const = default;
};

template <class T>
constexpr T SwapEndian(T value) noexcept
{
    if constexpr (sizeof(T) == 1) {
        return value;
    } else if constexpr (sizeof(T) == 2) {
        return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(value)));
    } else if constexpr (sizeof(T) == 4) {
        return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(value)));
    } else {
        static_assert(sizeof(T) == 8, "SwapEndian takes 8, 16, 32 or 64 bits");
        return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(value)));
    }
}

// The four letters of a code, most significant first, up to the first zero byte.
inline std::string FourccToString(uint32_t code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char letter = static_cast<char>((code >> shift) & 0xFF);
        if (letter == '\0') {
            break;
        }
        text.push_back(letter);
    }
    return text;
}

namespace detail {

template <class T>
concept StreamInteger = std::integral<T> && !std::same_as<T, bool>;

template <class T>
concept StreamScalar = StreamInteger<T> || std::is_enum_v<T>;

template <class T>
struct ScalarStorage {
    using type = T;
};
template <class T>
    requires std::is_enum_v<T>
struct ScalarStorage<T> {
    using type = std::underlying_type_t<T>;
};

constexpr uint64_t ShiftLeft(uint64_t value, uint64_t bits) noexcept
{
    return bits >= 64 ? 0 : value << bits;
}

constexpr uint64_t LowBits(uint64_t value, uint64_t bits) noexcept
{
    return bits >= 64 ? value : value & ((uint64_t{1} << bits) - 1);
}

} // namespace detail

// A byte source with big-endian typed reads and a bit mode for fields of any
// width. Implementations supply the byte operations; one whose bytes lie in
// memory may also offer them for direct reads (see DirectBytes).
class InputStream {
public:
    using Manipulator = InputStream& (*)(InputStream&);

    // Bytes that typed reads take straight from memory, without a call to
    // ReadBytes: the stream's own cursor and the end of what it may deliver.
    // A stream offers them only over bytes that stay where they are for its
    // lifetime, so the cursor only ever moves forward; it may not be at its
    // end while direct bytes remain. Windows stacked on such a stream share
    // its cursor and offer no more than their own limit.
    struct DirectBytes {
        const uint8_t** cursor = nullptr;
        const uint8_t* end = nullptr;

        // None once the cursor has passed the end: the source itself may
        // have read on while a window over it was open.
        uint64_t Available() const
        {
            return cursor == nullptr || *cursor >= end ? 0 : static_cast<uint64_t>(end - *cursor);
        }
    };

    InputStream() = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    virtual ~InputStream()
    {
        if (bufferedBits_ != 0) {
            std::fputs("Some bit exists in buffer. Some data could be removed\n", stderr);
        }
    }

    virtual IoResult ReadBytes(void* destination, uint64_t count) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual bool CanPeek() const = 0;
    virtual IoResult Peek(void* destination, uint64_t count) = 0;
    virtual bool IsEof() const = 0;

    // At the end only when the source is exhausted and no bits are buffered.
    bool IsEnd() const { return direct_.Available() == 0 && IsEof() && bufferedBits_ == 0; }

    DirectBytes GetDirectBytes() const { return direct_; }

    bool IsBitMode() const { return bitMode_; }

    // Bits fetched in bit mode and not yet delivered (0 to 7).
    uint64_t GetBufferedBits() const { return bufferedBits_; }

    InputStream& SetBitMode(uint64_t bits)
    {
        bitMode_ = true;
        pendingBits_ = bits;
        return *this;
    }

    // Reads a field of the given width in bits, buffered bits first, as the
    // bit mode does; the caller has made sure that the stream holds them.
    uint64_t ReadBits(uint64_t bits)
    {
        bitMode_ = true;
        pendingBits_ = bits;
        return bits <= bufferedBits_ ? TakeBufferedBits() : ReadPendingBits();
    }

    InputStream& operator>>(Manipulator manipulator)
    {
        return IsEnd() ? *this : manipulator(*this);
    }

    template <detail::StreamScalar T>
    InputStream& operator>>(T& target)
    {
        using Storage = typename detail::ScalarStorage<T>::type;
        if (IsEnd()) {
            return *this;
        }
        if (bitMode_) {
            if (pendingBits_ == 0 && bufferedBits_ != 0) {
                pendingBits_ = 8 * sizeof(Storage);
            }
            target = static_cast<T>(static_cast<Storage>(ReadPendingBits()));
            return *this;
        }
        Storage raw{};
        FetchBytes(&raw, sizeof(raw));
        target = static_cast<T>(SwapEndian(raw));
        return *this;
    }

    template <class T, std::size_t N>
    InputStream& operator>>(std::array<T, N>& values)
    {
        if (!IsEnd()) {
            for (T& value : values) {
                *this >> value;
            }
        }
        return *this;
    }

    template <class T, std::size_t N>
    InputStream& operator>>(T (&values)[N])
    {
        if (!IsEnd()) {
            for (T& value : values) {
                *this >> value;
            }
        }
        return *this;
    }

    template <class T>
    InputStream& operator>>(Readable<T>& object)
    {
        return object.Read(*this);
    }

protected:
    void OfferDirectBytes(DirectBytes direct) { direct_ = direct; }

private:
    // A byte fetch that fails raises with the stream's own status.
    void FetchBytes(void* destination, uint64_t count)
    {
        if (count <= direct_.Available()) {
            std::memcpy(destination, *direct_.cursor, count);
            *direct_.cursor += count;
            return;
        }
        const IoResult result = ReadBytes(destination, count);
        if (result.status != kStatusOk) {
            throw exceptions::QvException(result.status, "Read error", __FILE__, __LINE__);
        }
    }

    // Delivers as many of the armed bits as are buffered, leaving the rest
    // armed; bit mode ends once no bits stay buffered or armed.
    uint64_t TakeBufferedBits()
    {
        const uint64_t taken = std::min(bufferedBits_, pendingBits_);
        const uint64_t result = taken == 0 ? 0 : bitBuffer_ >> (8 - taken);
        bitBuffer_ = static_cast<uint8_t>(detail::ShiftLeft(bitBuffer_, taken));
        bufferedBits_ -= taken;
        pendingBits_ -= taken;
        bitMode_ = bufferedBits_ != 0 || pendingBits_ != 0;
        return result;
    }

    // Delivers the armed number of bits, buffered bits first, most
    // significant first; bit mode ends once no bits stay buffered.
    uint64_t ReadPendingBits()
    {
        uint64_t result = TakeBufferedBits();
        if (pendingBits_ > 64) {
            throw exceptions::QvException(-1, "Bit field wider than 64 bits", __FILE__, __LINE__);
        }
        if (pendingBits_ != 0) {
            const uint64_t byteCount = (pendingBits_ + 7) / 8;
            uint8_t bytes[8] = {};
            FetchBytes(bytes, byteCount);
            uint64_t fetched = 0;
            for (uint64_t i = 0; i < byteCount; ++i) {
                fetched = (fetched << 8) | bytes[i];
            }
            const uint64_t extra = 8 * byteCount - pendingBits_;
            result = detail::ShiftLeft(result, pendingBits_) | (fetched >> extra);
            bitBuffer_ = static_cast<uint8_t>(detail::LowBits(fetched, extra) << (8 - extra));
            bufferedBits_ = extra;
            pendingBits_ = 0;
        }
        if (bufferedBits_ == 0) {
            bitMode_ = false;
        }
        return result;
    }

    DirectBytes direct_;
    bool bitMode_ = false;
    uint64_t pendingBits_ = 0;
    uint64_t bufferedBits_ = 0;
    uint8_t bitBuffer_ = 0;
};

// A byte sink with big-endian typed writes and a bit mode that packs fields of
// any width. A partly filled byte waits for the bits that complete it.
class OutputStream {
public:
    using Manipulator = OutputStream& (*)(OutputStream&);

    OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    virtual ~OutputStream()
    {
        if (collectedBits_ != 0) {
            std::fprintf(stderr, "Not enough bit size:%llu, cannot flush bytes\n",
                         static_cast<unsigned long long>(collectedBits_));
        }
    }

    virtual IoResult WriteBytes(const void* source, uint64_t count) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual bool IsEof() const = 0;

    bool IsBitMode() const { return bitMode_; }

    OutputStream& SetBitMode(uint64_t bits)
    {
        bitMode_ = true;
        pendingBits_ = bits;
        return *this;
    }

    OutputStream& operator<<(Manipulator manipulator) { return manipulator(*this); }

    template <detail::StreamScalar T>
    OutputStream& operator<<(T value)
    {
        using Storage = typename detail::ScalarStorage<T>::type;
        const auto raw = static_cast<Storage>(value);
        if (bitMode_) {
            if (pendingBits_ == 0 && collectedBits_ != 0) {
                pendingBits_ = 8 * sizeof(Storage);
            }
            WritePendingBits(static_cast<uint64_t>(static_cast<std::make_unsigned_t<Storage>>(raw)));
            return *this;
        }
        const Storage bigEndian = SwapEndian(raw);
        WriteBytes(&bigEndian, sizeof(bigEndian));
        return *this;
    }

    template <class T, std::size_t N>
    OutputStream& operator<<(const std::array<T, N>& values)
    {
        for (const T& value : values) {
            *this << value;
        }
        return *this;
    }

    template <class T, std::size_t N>
    OutputStream& operator<<(const T (&values)[N])
    {
        for (const T& value : values) {
            *this << value;
        }
        return *this;
    }

    template <class T>
    OutputStream& operator<<(const Writable<T>& object)
    {
        return object.Write(*this);
    }

private:
    // Packs the low armed bits of the value after the bits already collected,
    // emitting each completed byte.
    void WritePendingBits(uint64_t value)
    {
        if (pendingBits_ > 64) {
            throw exceptions::QvException(-1, "Bit field wider than 64 bits", __FILE__, __LINE__);
        }
        uint64_t remaining = pendingBits_;
        while (remaining != 0) {
            const uint64_t take = std::min<uint64_t>(8 - collectedBits_, remaining);
            remaining -= take;
            const uint64_t bits = detail::LowBits(value >> remaining, take);
            bitBuffer_ = static_cast<uint8_t>((bitBuffer_ << take) | bits);
            collectedBits_ += take;
            if (collectedBits_ == 8) {
                WriteBytes(&bitBuffer_, 1);
                bitBuffer_ = 0;
                collectedBits_ = 0;
            }
        }
        pendingBits_ = 0;
        if (collectedBits_ == 0) {
            bitMode_ = false;
        }
    }

    bool bitMode_ = false;
    uint64_t pendingBits_ = 0;
    uint64_t collectedBits_ = 0;
    uint8_t bitBuffer_ = 0;
};

// Arms the bit mode for one value of N bits.
template <unsigned N>
InputStream& Bits(InputStream& stream)
{
    return stream.SetBitMode(N);
}

template <unsigned N>
OutputStream& Bits(OutputStream& stream)
{
    return stream.SetBitMode(N);
}

// Reads exactly count raw bytes; a short read raises "Read error" with the
// stream's status instead of leaving bytes as they were.
inline void ReadExactly(InputStream& stream, void* destination, uint64_t count)
{
    if (count == 0) {
        return;
    }
    const IoResult result = stream.ReadBytes(destination, count);
    if (result.count != count || result.status != kStatusOk) {
        const int32_t status = result.status != kStatusOk ? result.status : int32_t{kStatusShortRead};
        throw exceptions::QvException(status, "Read error", __FILE__, __LINE__);
    }
}

} // namespace qv::common::io
