#pragma once

#include <cstdint>
#include <vector>

namespace cmaf::muxer {

class MediaHandler;

// A muxing track builds each chunk in its media handler's sample buffer.
// Storage below kOneStorageFrom is exchanged at a cut for a spare buffer, so
// that no sample byte moves, and both keep their pages: short chunks are cut
// as often as every frame. Storage from it on, which long chunks fill,
// serves the next chunk itself: the frame that begins that chunk is made in
// a small spare and moved to the storage's front once the chunk is written,
// one frame per multi-MiB chunk. The track then holds one chunk's storage,
// which the next chunk fills without taking pages afresh: storage whose
// pages are taken anew for every long chunk costs a page fault for every
// page of it.

// Storage from this size on serves the next chunk itself.
inline constexpr uint64_t kOneStorageFrom = uint64_t{4} << 20;
// A spare of this room or more, left from shorter chunks, is let go before
// a long chunk is cut: it only ever holds a frame then.
inline constexpr uint64_t kFrameSpareBelow = kOneStorageFrom / 4;

// Room for a chunk a quarter larger than one of `size` bytes, so that a
// chunk like it fits without growing (a buffer that grows holds its old and
// its new storage at once).
constexpr uint64_t RoomAfter(uint64_t size)
{
    return size + size / 4;
}

// Readies the empty spare before a chunk of `chunkSize` bytes is cut: for a
// short chunk it takes room for the next, the old storage let go first; for
// a long one it only takes the next chunk's first frame. No spare has the
// room a chunk after a long one would get, so a spare that has the room is
// ready; that is checked here, so that short chunks, cut as often as every
// frame, make no call.
void ReadySpare(std::vector<uint8_t>& spare, uint64_t chunkSize);
inline void GiveSpareRoomFor(std::vector<uint8_t>& spare, uint64_t chunkSize)
{
    if (spare.capacity() < RoomAfter(chunkSize)) {
        ReadySpare(spare, chunkSize);
    }
}

// Empties storage whose chunk was written; from kOneStorageFrom on the frame
// the handler made since the cut moves to its front (MoveFrameToFront).
void MoveFrameToFront(std::vector<uint8_t>& written, MediaHandler& handler);
inline void ReuseWritten(std::vector<uint8_t>& written, MediaHandler& handler)
{
    written.clear();
    if (written.capacity() >= kOneStorageFrom) {
        MoveFrameToFront(written, handler);
    }
}

} // namespace cmaf::muxer
