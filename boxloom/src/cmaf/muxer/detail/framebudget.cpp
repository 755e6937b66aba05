#include <cmaf/box/payload.h>
#include <cmaf/box/readbudget.h>
#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/detail/framebudget.h>

#include <algorithm>

namespace cmaf::muxer {

namespace {

// The entries a list grows to for count of them: at least twice what it
// held, so that the frames of a chunk take storage a few times at most.
template <class List>
uint64_t GrownCapacity(const List& list, uint64_t count)
{
    return count <= list.capacity() ? list.capacity() : std::max<uint64_t>(count, 2 * list.capacity());
}

template <class List>
uint64_t HeapBytesOf(uint64_t capacity)
{
    return box::ReadBudget::HeapBytes(capacity * sizeof(typename List::value_type));
}

// Storage too small is let go before the new is taken, having nothing to
// move.
template <class List>
void LetGoUnlessRoomFor(List& list, uint64_t count)
{
    if (count > list.capacity()) {
        List().swap(list);
    }
}

template <class List>
void Regrow(List& list, uint64_t capacity)
{
    LetGoUnlessRoomFor(list, capacity);
    list.reserve(capacity);
}

} // namespace

constinit thread_local const FrameBudget* FrameBudget::building_ = nullptr;

void FrameBudget::Grow(std::vector<uint8_t>& bytes, uint64_t byteCount, std::vector<Cryptable>& ranges,
                       uint64_t rangeCount)
{
    if (const FrameBudget* frame = building_) {
        frame->Take(bytes, byteCount, ranges, rangeCount);
    } else {
        box::EmptyWithRoomFor(bytes, byteCount);
        box::EmptyWithRoomFor(ranges, rangeCount);
    }
}

// Storage grown to twice what it held is taken where it fits the room. A
// frame near or past the room takes exactly what it needs, charged with the
// chunk in a budget resumed from the one the chunk was read within, which
// refuses it, naming the bound it would pass, before any of it is taken.
void FrameBudget::Take(std::vector<uint8_t>& bytes, uint64_t byteCount, std::vector<Cryptable>& ranges,
                       uint64_t rangeCount) const
{
    const uint64_t byteCapacity = GrownCapacity(bytes, byteCount);
    const uint64_t rangeCapacity = GrownCapacity(ranges, rangeCount);
    const uint64_t held =
        HeapBytesOf<std::vector<uint8_t>>(byteCapacity) + HeapBytesOf<std::vector<Cryptable>>(rangeCapacity);
    if (held <= room_) {
        Regrow(bytes, byteCapacity);
        Regrow(ranges, rangeCapacity);
        return;
    }
    // The storage kept is charged as it stands.
    LetGoUnlessRoomFor(bytes, byteCount);
    LetGoUnlessRoomFor(ranges, rangeCount);
    box::ReadBudget budget("Chunk with its frame");
    chunk_.ResumeBudget(budget);
    box::EmptyWithRoomFor(bytes, byteCount);
    box::EmptyWithRoomFor(ranges, rangeCount);
}

} // namespace cmaf::muxer
