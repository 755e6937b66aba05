#pragma once

#include <qv/common/io/bytearraystream.h>

#include <cstdint>
#include <vector>

namespace cmaf::muxer {

class MediaHandler;

// A muxing track builds each chunk in its media handler's sample buffer.
// Short chunks, cut as often as every frame, are exchanged at a cut for a
// spare buffer, so that no sample byte moves, and both buffers keep their
// pages. A long chunk's storage serves the next chunk itself: the frame that
// begins that chunk is made in a small spare and moved to the storage's front
// once the chunk is written, one frame per multi-MiB chunk. The track then
// holds one chunk's storage, which the next chunk fills without taking pages
// afresh: storage taken anew for every long chunk costs a page fault for
// every page, more time than the chunk's bytes take to make.

// Chunks from this size on keep one storage.
inline constexpr uint64_t kOneStorageFrom = uint64_t{4} << 20;
// A spare of this room or more, left from shorter chunks, is let go once
// chunks keep one storage: it only ever holds a frame then.
inline constexpr uint64_t kFrameSpareBelow = kOneStorageFrom / 4;

// Room for a chunk a quarter larger than one of `size` bytes, so that a
// chunk like it fits without growing (a buffer that grows holds its old and
// its new storage at once).
constexpr uint64_t RoomAfter(uint64_t size)
{
    return size + size / 4;
}

// Readies the empty spare before a chunk of `chunkSize` bytes is cut: below
// kOneStorageFrom it takes room for the next chunk, the old storage let go
// first; from it on it only takes the next chunk's first frame.
inline void GiveSpareRoomFor(std::vector<uint8_t>& spare, uint64_t chunkSize)
{
    if (chunkSize < kOneStorageFrom) {
        qv::common::io::EmptyWithRoomFor(spare, RoomAfter(chunkSize));
    } else if (spare.capacity() >= kFrameSpareBelow) {
        std::vector<uint8_t>().swap(spare);
    }
}

// Hands the storage of the frame the handler made since the cut back to
// `written`, and the handler `written`'s storage with that frame at its
// front. A frame the storage has no room for stays where it was made.
void MoveFrameToFront(std::vector<uint8_t>& written, MediaHandler& handler);

// Empties storage whose chunk was written: below kOneStorageFrom it is the
// next spare; from it on it serves the handler again (MoveFrameToFront). The
// size is checked here, so that short chunks make no call.
inline void ReuseWritten(std::vector<uint8_t>& written, MediaHandler& handler)
{
    const bool keepOne = written.size() >= kOneStorageFrom;
    written.clear();
    if (keepOne) {
        MoveFrameToFront(written, handler);
    }
}

} // namespace cmaf::muxer
