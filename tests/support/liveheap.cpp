/*
 * Replaces every global operator new and delete in the binary with versions built on malloc,
 * aligned_alloc and free, keeping a thread-local count of live heap bytes and its high mark.
 * Counted adds each block's usable size plus one size word on success, and Uncounted subtracts the
 * same amount before freeing. A block freed on another thread therefore lowers that thread's
 * count. LiveHeap records the count when it is constructed, so its getters report differences from
 * that moment.
 */
#include "liveheap.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Plain values, so that they need no construction when a thread's first
// allocation comes.
thread_local int64_t live = 0;
thread_local int64_t peak = 0;

constexpr int64_t kSizeWord = sizeof(size_t);

void* Counted(void* block)
{
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    live += static_cast<int64_t>(malloc_usable_size(block)) + kSizeWord;
    peak = std::max(peak, live);
    return block;
}

void Uncounted(void* block) noexcept
{
    if (block != nullptr) {
        live -= static_cast<int64_t>(malloc_usable_size(block)) + kSizeWord;
        std::free(block);
    }
}

void* Allocate(std::size_t size)
{
    // A zero-byte request becomes one byte, so malloc returns a real block that Counted accepts
    // rather than a null it would turn into bad_alloc.
    return Counted(std::malloc(size == 0 ? 1 : size));
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 10 bytes at alignment 16 become (10 + 15) / 16 * 16 = 16.
    return Counted(std::aligned_alloc(align, (std::max<std::size_t>(size, 1) + align - 1) / align * align));
}

} // namespace

namespace testing_support {

LiveHeap::LiveHeap() : start_(live)
{
    // The peak restarts at the current count, so GetPeak measures only growth after this point.
    peak = live;
}

int64_t LiveHeap::GetLive() const
{
    return live - start_;
}

int64_t LiveHeap::GetPeak() const
{
    return peak - start_;
}

} // namespace testing_support

void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new[](std::size_t size)
{
    return Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        // The failure Counted throws becomes the null that the nothrow form returns.
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return AllocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return AllocateAligned(size, alignment);
}

void operator delete(void* block) noexcept
{
    Uncounted(block);
}

void operator delete[](void* block) noexcept
{
    Uncounted(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    Uncounted(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    Uncounted(block);
}

void operator delete(void* block, std::align_val_t) noexcept
{
    Uncounted(block);
}

void operator delete[](void* block, std::align_val_t) noexcept
{
    Uncounted(block);
}

void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    Uncounted(block);
}

void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    Uncounted(block);
}
