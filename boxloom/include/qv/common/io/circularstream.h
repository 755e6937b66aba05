#pragma once

#include <qv/common/io/bitstream.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace qv::common::io {

// A fixed-size ring whose bytes are pushed by producer threads and read by one
// consumer. Reads wait for data, blocking pushes wait for room, and Close wakes
// both sides. EndWriting lets the reader drain what was pushed and then end.
// Lock order: push mutex before buffer mutex.
class CircularByteInputStream : public InputStream {
public:
    explicit CircularByteInputStream(uint64_t capacity) : ring_(CheckedCapacity(capacity)) {}

    static std::shared_ptr<CircularByteInputStream> Create(uint64_t capacity)
    {
        return std::make_shared<CircularByteInputStream>(capacity);
    }

    ~CircularByteInputStream() override { Close(); }

    // Stores count bytes. Blocking: waits for room and returns count, or 0
    // when the stream closes first. Non-blocking: stores what fits now and
    // returns that count.
    uint64_t Write(const void* source, uint64_t count, bool blocking)
    {
        const std::lock_guard pushLock(pushMutex_);
        if (closed_ || ended_) {
            return 0;
        }
        const auto* bytes = static_cast<const uint8_t*>(source);
        const uint64_t stored = blocking ? PushBlocking(bytes, count) : PushAvailable(bytes, count);
        dataAvailable_.notify_all();
        return stored;
    }

    // Waits until count bytes have arrived; returns fewer only when the stream
    // is closed, or ended and drained, with status 4. A null destination
    // skips the bytes.
    IoResult ReadBytes(void* destination, uint64_t count) override
    {
        auto* bytes = static_cast<uint8_t*>(destination);
        uint64_t done = 0;
        while (done < count) {
            std::unique_lock lock(bufferMutex_);
            if (closed_) {
                return {done, kStatusEndOfStream};
            }
            if (IsEmpty()) {
                if (ended_) {
                    return {done, kStatusEndOfStream};
                }
                dataAvailable_.wait(lock);
                continue;
            }
            done += CopyOut(bytes == nullptr ? nullptr : bytes + done, count - done);
            spaceAvailable_.notify_one();
        }
        return {done, kStatusOk};
    }

    // Wakes a waiting reader (status 4) and a waiting blocking push (0).
    void Close() override
    {
        {
            const std::lock_guard lock(bufferMutex_);
            closed_ = true;
        }
        dataAvailable_.notify_all();
        spaceAvailable_.notify_all();
    }

    // No byte will be pushed any more: a push in progress finishes first,
    // later pushes store nothing, and reads end once the ring is drained.
    void EndWriting()
    {
        const std::lock_guard pushLock(pushMutex_);
        {
            const std::lock_guard lock(bufferMutex_);
            ended_ = true;
        }
        dataAvailable_.notify_all();
    }

    bool IsOpen() const override { return !closed_; }
    bool IsClosed() const { return closed_; }
    bool CanPeek() const override { return true; }

    // Copies the bytes already in the ring, up to count, without consuming
    // them and without waiting: status 1 when fewer were there, 4 when closed.
    IoResult Peek(void* destination, uint64_t count) override
    {
        const std::lock_guard lock(bufferMutex_);
        if (closed_) {
            return {0, kStatusEndOfStream};
        }
        const uint64_t taken = std::min(count, Stored());
        if (destination != nullptr) {
            const uint64_t position = readCount_ % Capacity();
            const uint64_t first = std::min(taken, Capacity() - position);
            auto* bytes = static_cast<uint8_t*>(destination);
            std::memcpy(bytes, ring_.data() + position, first);
            std::memcpy(bytes + first, ring_.data(), taken - first);
        }
        return {taken, taken == count ? int32_t{kStatusOk} : int32_t{kStatusShortRead}};
    }

    // An open stream is never at its end, however empty: reads wait instead,
    // unless writing has ended and every byte was read.
    bool IsEof() const override { return closed_ || (ended_ && IsEmpty()); }

private:
    static uint64_t CheckedCapacity(uint64_t capacity)
    {
        if (capacity == 0) {
            throw std::invalid_argument("CircularByteInputStream: capacity must be at least 1");
        }
        return capacity;
    }

    uint64_t Capacity() const { return ring_.size(); }
    uint64_t Stored() const { return writeCount_ - readCount_; }
    bool IsEmpty() const { return writeCount_ == readCount_; }
    bool IsFull() const { return Stored() == Capacity(); }

    uint64_t PushBlocking(const uint8_t* source, uint64_t count)
    {
        uint64_t done = 0;
        while (done < count) {
            std::unique_lock lock(bufferMutex_);
            if (closed_) {
                return 0;
            }
            if (IsFull()) {
                spaceAvailable_.wait(lock);
                continue;
            }
            done += CopyIn(source + done, count - done);
            dataAvailable_.notify_one();
        }
        return count;
    }

    // Closed is tested again under the buffer mutex, so that a push racing
    // with Close never reports bytes that will not be delivered.
    uint64_t PushAvailable(const uint8_t* source, uint64_t count)
    {
        const std::lock_guard lock(bufferMutex_);
        if (closed_) {
            return 0;
        }
        uint64_t done = 0;
        while (done < count && !IsFull()) {
            done += CopyIn(source + done, count - done);
            dataAvailable_.notify_one();
        }
        return done;
    }

    // Copies one stretch that does not wrap; the buffer mutex is held.
    uint64_t CopyIn(const uint8_t* source, uint64_t wanted)
    {
        const uint64_t position = writeCount_ % Capacity();
        const uint64_t n = std::min({wanted, Capacity() - Stored(), Capacity() - position});
        std::memcpy(ring_.data() + position, source, n);
        writeCount_ += n;
        return n;
    }

    // Copies (or, without a destination, skips) one stretch that does not
    // wrap; the buffer mutex is held.
    uint64_t CopyOut(uint8_t* destination, uint64_t wanted)
    {
        const uint64_t position = readCount_ % Capacity();
        const uint64_t n = std::min({wanted, Stored(), Capacity() - position});
        if (destination != nullptr) {
            std::memcpy(destination, ring_.data() + position, n);
        }
        readCount_ += n;
        return n;
    }

    std::vector<uint8_t> ring_;
    std::atomic<uint64_t> readCount_{0};
    std::atomic<uint64_t> writeCount_{0};
    std::mutex pushMutex_;
    std::mutex bufferMutex_;
    std::condition_variable dataAvailable_;
    std::condition_variable spaceAvailable_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> ended_{false};
};

} // namespace qv::common::io
