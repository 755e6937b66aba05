#pragma once

#include <cstdint>
#include <vector>

namespace cmaf::muxer {

// A muxing track builds each chunk in a buffer of its own and keeps the
// storage of the chunk before as its spare: at a cut the two change places,
// so that no sample byte moves. These keep the two from holding twice the
// memory one buffer did.

// Storage from this size on gives its pages back once its bytes are written.
// Below it the pages stay for the next chunk, which then takes no page
// faults: chunks that small come many a second, and the spare holds little.
inline constexpr uint64_t kChunkPagesKeptBelow = uint64_t{4} << 20;

// Lets go of the storage and takes new storage of `room` bytes, holding no
// pages from kChunkPagesKeptBelow on.
void TakeSpareRoom(std::vector<uint8_t>& spare, uint64_t room);
// Gives the pages of storage from kChunkPagesKeptBelow on back to the
// system; the storage keeps its room.
void GiveBackPages(std::vector<uint8_t>& bytes);

// Gives the empty spare room for a chunk a quarter larger than one of
// `chunkSize` bytes, so that a chunk like the last one fills it without
// growing (a buffer that grows holds its old and its new storage at once).
// The room takes pages only as the chunk fills it.
inline void GiveSpareRoomFor(std::vector<uint8_t>& spare, uint64_t chunkSize)
{
    const uint64_t room = chunkSize + chunkSize / 4;
    if (spare.capacity() < room) {
        TakeSpareRoom(spare, room);
    }
}

// Empties storage whose bytes were written out; from kChunkPagesKeptBelow on
// it keeps its room but holds no pages while the next chunk is built beside
// it. The size is checked here too, so that short chunks, cut as often as
// every frame, make no call.
inline void EmptyWritten(std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (bytes.capacity() >= kChunkPagesKeptBelow) {
        GiveBackPages(bytes);
    }
}

} // namespace cmaf::muxer
