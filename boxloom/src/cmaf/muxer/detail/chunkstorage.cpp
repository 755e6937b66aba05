#include <cmaf/muxer/detail/chunkstorage.h>
#include <qv/common/io/bytearraystream.h>

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace cmaf::muxer {

// New room may be heap memory that was freed before and whose pages the
// process still holds (the allocator takes a block below its mapping
// threshold, which rises as large blocks are freed, from the heap): those
// pages go too.
void TakeSpareRoom(std::vector<uint8_t>& spare, uint64_t room)
{
    qv::common::io::EmptyWithRoomFor(spare, room);
    GiveBackPages(spare);
}

// Only whole pages inside the storage go: the allocator's own bytes around
// it stay as they are. A refusal of the system leaves the pages held, which
// costs memory only.
void GiveBackPages(std::vector<uint8_t>& bytes)
{
    if (bytes.capacity() < kChunkPagesKeptBelow) {
        return;
    }
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(bytes.data());
    const uintptr_t first = (begin + page - 1) & ~(page - 1);
    const uintptr_t end = (begin + bytes.capacity()) & ~(page - 1);
    if (end > first) {
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
    }
}

} // namespace cmaf::muxer
