#pragma once

#include <cstdint>

namespace testing_support {

// The heap bytes that allocations made on this thread hold, as the heap
// counts them (each block's usable size and its size word). Test and fuzz
// binaries that link liveheap.cpp replace operator new and delete to keep
// the count; the library is measured as it is, not by its own bookkeeping.
class LiveHeap {
public:
    LiveHeap();

    // What the thread's allocations hold now beyond what they held when the
    // count began, and the most they held since; frees of older blocks may
    // make either negative.
    int64_t GetLive() const;
    int64_t GetPeak() const;

private:
    int64_t start_;
};

} // namespace testing_support
