// What the media handler targets share: a reader of length-prefixed pieces
// of the fuzzer's input, a check that aborts (a finding), a wrapper that
// lets the clean errors of malformed input pass, and a budget that holds
// memory and the bytes handed out to a fixed multiple of the bytes handed
// in.

#pragma once

#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define HANDLER_INPUT_MEMORY_GAUGE 1
#endif
#endif

namespace handler_input {

using Bytes = std::span<const uint8_t>;

// The top bit of an input's first byte chooses wide pieces: 4-byte lengths
// and sample sizes, 2-byte sample counts, and units that repeat a pattern,
// so that a short input makes a unit of a million OBUs or NAL units.
constexpr uint8_t kWide = 0x80;
// A unit built by repetition stops at this size.
constexpr uint64_t kMaxBuiltUnit = uint64_t{1} << 20;

class Reader {
public:
    explicit Reader(Bytes data, bool wide = false) : data_(data), wide_(wide) {}

    bool Empty() const { return data_.empty(); }
    Bytes Rest() const { return data_; }

    uint32_t Number(size_t bytes)
    {
        uint32_t value = 0;
        for (size_t i = 0; i < bytes && !data_.empty(); ++i) {
            value = value << 8 | data_[0];
            data_ = data_.subspan(1);
        }
        return value;
    }

    // A length and up to that many bytes.
    Bytes Piece()
    {
        const size_t length = std::min<size_t>(Number(wide_ ? 4 : 2), data_.size());
        const Bytes piece = data_.first(length);
        data_ = data_.subspan(length);
        return piece;
    }

    // A piece in a buffer of its own size, so that a read past it is seen.
    // Wide: a 4-byte repeat count, then the piece, repeated that many times
    // up to kMaxBuiltUnit.
    std::vector<uint8_t> Unit()
    {
        const uint32_t repeats = wide_ ? std::max<uint32_t>(Number(4), 1) : 1;
        const Bytes pattern = Piece();
        const uint64_t count =
            pattern.empty() ? 1 : std::min<uint64_t>(repeats, std::max<uint64_t>(kMaxBuiltUnit / pattern.size(), 1));
        std::vector<uint8_t> unit;
        unit.reserve(count * pattern.size());
        for (uint64_t i = 0; i < count; ++i) {
            unit.insert(unit.end(), pattern.begin(), pattern.end());
        }
        return unit;
    }

    // How many samples follow: one byte, two when wide.
    uint32_t Count() { return Number(wide_ ? 2 : 1); }

    // A sample size, its top bit the key-frame flag: two bytes, four when
    // wide.
    std::pair<uint32_t, bool> SampleSize()
    {
        const unsigned bits = wide_ ? 32 : 16;
        const uint32_t field = Number(bits / 8);
        const uint32_t keyBit = uint32_t{1} << (bits - 1);
        return {field & (keyBit - 1), (field & keyBit) != 0};
    }

private:
    Bytes data_;
    bool wide_;
};

inline void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

template <class Action>
void Clean(Action action)
{
    try {
        action();
    } catch (const std::runtime_error&) {
    } catch (const std::out_of_range&) {
    } catch (const qv::common::exceptions::QvException&) {
    }
}

// A sample of the media data to build into a frame.
struct SampleToBuild {
    uint32_t size;
    bool key;
};

// The heap bytes live, counted through the sanitizer's allocation hooks,
// and the most of them since the last Restart.
class HeapGauge {
public:
    static HeapGauge& Instance()
    {
        static HeapGauge gauge;
        return gauge;
    }

    void Restart() { peak_.store(live_.load()); }
    int64_t Live() const { return live_.load(); }
    int64_t Peak() const { return peak_.load(); }

private:
    HeapGauge()
    {
#ifdef HANDLER_INPUT_MEMORY_GAUGE
        __sanitizer_install_malloc_and_free_hooks(&Allocated, &Freed);
#endif
    }

#ifdef HANDLER_INPUT_MEMORY_GAUGE
    static void Allocated(const volatile void*, size_t size)
    {
        HeapGauge& gauge = Instance();
        const int64_t live = gauge.live_.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
        int64_t peak = gauge.peak_.load();
        while (live > peak && !gauge.peak_.compare_exchange_weak(peak, live)) {
        }
    }

    static void Freed(const volatile void* pointer)
    {
        if (pointer != nullptr && __sanitizer_get_ownership(pointer)) {
            Instance().live_.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(pointer)));
        }
    }
#endif

    std::atomic<int64_t> live_{0};
    std::atomic<int64_t> peak_{0};
};

// Work and memory in proportion to the input: from its making to Finish,
// the heap may grow by, and each frame or the samples together may take,
// no more than kFactor times the bytes handed in, plus kSlack for what a
// track holds whatever its input.
class Budget {
public:
    static constexpr uint64_t kFactor = 32;
    static constexpr uint64_t kSlack = uint64_t{1} << 20;

    Budget() : start_(HeapGauge::Instance().Live()) { HeapGauge::Instance().Restart(); }

    // Bytes handed to a handler.
    void In(uint64_t bytes) { in_ += bytes; }

    // One frame built, or the samples of a muxing track.
    void Out(uint64_t bytes) const { Check(bytes <= Allowed(), "bytes handed out out of proportion to the input"); }

    void Finish() const
    {
        const int64_t growth = HeapGauge::Instance().Peak() - start_;
        Check(growth <= 0 || static_cast<uint64_t>(growth) <= Allowed(), "memory out of proportion to the input");
    }

private:
    uint64_t Allowed() const { return kFactor * in_ + kSlack; }

    int64_t start_;
    uint64_t in_ = 0;
};

} // namespace handler_input
