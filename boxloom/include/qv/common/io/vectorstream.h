#pragma once

#include <qv/common/io/bytearraystream.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qv::common::io {

template <class T>
class VectorInputStream;

template <class T>
class VectorOutputStream;

// Reads a byte vector the caller owns and keeps alive; the vector is never
// changed, so its owner may resize it between reads.
template <>
class VectorInputStream<unsigned char> : public InputStream {
public:
    explicit VectorInputStream(const std::vector<unsigned char>& source) : source_(&source) {}

    // A short read copies what is left and keeps the position, like the
    // byte-array stream, so the typed reads raise instead of half-consuming.
    IoResult ReadBytes(void* destination, uint64_t count) override
    {
        if (IsEof()) {
            return {0, kStatusShortRead};
        }
        const IoResult result = Peek(destination, count);
        if (result.status == kStatusOk) {
            position_ += count;
        }
        return result;
    }

    void Close() override { position_ = 0; }
    bool IsOpen() const override { return true; }
    bool CanPeek() const override { return true; }

    IoResult Peek(void* destination, uint64_t count) override
    {
        return detail::CopyAhead(source_->data(), source_->size(), position_, destination, count);
    }

    bool IsEof() const override { return position_ >= source_->size(); }

    // Moves by count bytes, stopping at the vector's end or its start.
    void Skip(int64_t count)
    {
        if (count >= 0) {
            position_ += std::min(static_cast<uint64_t>(count), Remaining());
        } else {
            position_ -= std::min(0 - static_cast<uint64_t>(count), position_);
        }
    }

private:
    uint64_t Remaining() const { return IsEof() ? 0 : source_->size() - position_; }

    const std::vector<unsigned char>* source_;
    uint64_t position_ = 0;
};

// Writes into a byte vector the caller owns and keeps alive, at the stream's
// own position: should the owner shrink the vector, the next write fills the
// gap up to the position with zeros.
template <>
class VectorOutputStream<unsigned char> : public OutputStream {
public:
    explicit VectorOutputStream(std::vector<unsigned char>& target) : target_(&target) {}

    IoResult WriteBytes(const void* source, uint64_t count) override
    {
        if (target_->size() < position_ + count) {
            target_->resize(position_ + count);
        }
        if (count != 0) {
            std::memcpy(target_->data() + position_, source, count);
        }
        position_ += count;
        return {count, kStatusOk};
    }

    // Discards everything written; the next write starts an empty vector.
    void Close() override
    {
        position_ = 0;
        target_->clear();
    }

    bool IsOpen() const override { return true; }
    bool IsEof() const override { return false; }

private:
    std::vector<unsigned char>* target_;
    uint64_t position_ = 0;
};

} // namespace qv::common::io
