#pragma once

#include <qv/common/io/bitstream.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace qv::common::io {

namespace detail {

// Copies up to count bytes from the position of a byte range without
// consuming them; a null destination copies nothing.
inline IoResult CopyAhead(const uint8_t* data, uint64_t size, uint64_t position, void* destination, uint64_t count)
{
    const uint64_t taken = position < size ? std::min(count, size - position) : 0;
    if (destination != nullptr && taken != 0) {
        std::memcpy(destination, data + position, taken);
    }
    return {taken, taken == count ? int32_t{kStatusOk} : int32_t{kStatusShortRead}};
}

} // namespace detail

// Empties the bytes and gives them room for `size` of them. Storage too small
// is let go before the new is taken: it has nothing to move, and the two are
// never held at once.
inline void EmptyWithRoomFor(std::vector<uint8_t>& bytes, uint64_t size)
{
    bytes.clear();
    if (bytes.capacity() < size) {
        std::vector<uint8_t>().swap(bytes);
        bytes.reserve(size);
    }
}

// Reads a byte range the caller owns and keeps alive; typed reads take its
// bytes directly.
class ByteArrayInputStream : public InputStream {
public:
    ByteArrayInputStream(const uint8_t* data, uint64_t size) : data_(data), size_(size), begin_(data), next_(data)
    {
        if (data_ != nullptr) {
            OfferDirectBytes({&next_, data_ + size_});
        }
    }

    static std::shared_ptr<ByteArrayInputStream> Create(const uint8_t* data, uint64_t size)
    {
        return std::make_shared<ByteArrayInputStream>(data, size);
    }

    static std::shared_ptr<ByteArrayInputStream> Create(const std::vector<uint8_t>& bytes)
    {
        return std::make_shared<ByteArrayInputStream>(bytes.data(), bytes.size());
    }

    IoResult ReadBytes(void* destination, uint64_t count) override
    {
        const IoResult result = Peek(destination, count);
        if (result.status == kStatusOk) {
            next_ += count;
        }
        return result;
    }

    // Copies the next bytes without consuming them; a null destination copies nothing.
    IoResult Peek(void* destination, uint64_t count) override
    {
        if (data_ == nullptr) {
            return {0, kStatusShortRead};
        }
        return detail::CopyAhead(data_, size_, GetPosition(), destination, count);
    }

    void Close() override
    {
        data_ = nullptr;
        size_ = 0;
        OfferDirectBytes({});
    }

    bool IsOpen() const override { return data_ != nullptr; }
    bool CanPeek() const override { return true; }
    bool IsEof() const override { return GetPosition() == size_; }

    uint64_t GetPosition() const { return static_cast<uint64_t>(next_ - begin_); }
    uint64_t GetRemaining() const { return GetPosition() < size_ ? size_ - GetPosition() : 0; }

private:
    const uint8_t* data_;
    uint64_t size_;
    // The position survives a close, which empties the range.
    const uint8_t* begin_;
    const uint8_t* next_;
};

// Collects written bytes in a growing buffer, taken out as one block. Close
// empties it and keeps its room for the next block.
class ByteArrayOutputStream : public OutputStream {
public:
    explicit ByteArrayOutputStream(uint64_t capacity) { buffer_.reserve(capacity); }

    ~ByteArrayOutputStream() override = default;

    static std::shared_ptr<ByteArrayOutputStream> Create(uint64_t capacity)
    {
        return std::make_shared<ByteArrayOutputStream>(capacity);
    }

    // Everything written since construction or the last Close; valid until
    // the next write or Close.
    std::span<const uint8_t> GetData() const { return buffer_; }

    IoResult WriteBytes(const void* source, uint64_t count) override
    {
        const auto* bytes = static_cast<const uint8_t*>(source);
        buffer_.insert(buffer_.end(), bytes, bytes + count);
        return {count, kStatusOk};
    }

    void Close() override { buffer_.clear(); }
    // Empties the buffer with room for a block of `size` bytes, as
    // EmptyWithRoomFor does.
    void Restart(uint64_t size) { EmptyWithRoomFor(buffer_, size); }

    bool IsOpen() const override { return true; }
    bool IsEof() const override { return false; }

private:
    std::vector<uint8_t> buffer_;
};

} // namespace qv::common::io
