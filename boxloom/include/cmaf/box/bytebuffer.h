#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace cmaf::box {

// An allocator whose elements start uninitialised: bytes about to be read
// into need no zero-fill first.
template <class T>
class UninitialisedAllocator : public std::allocator<T> {
public:
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };

    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {
    }

    template <class U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(at)) U;
    }

    template <class U, class... Args>
    void construct(U* at, Args&&... arguments)
    {
        std::construct_at(at, std::forward<Args>(arguments)...);
    }
};

// Bytes that a resize leaves as they were.
using ByteBuffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

} // namespace cmaf::box
