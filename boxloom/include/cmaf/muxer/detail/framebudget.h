#pragma once

#include <cmaf/muxer/crypto.h>

#include <cstdint>
#include <vector>

namespace cmaf::muxer {

class CMAFChunk;

// While a demuxing track builds a frame, the storage its handler takes for
// the frame is held within what the chunk the frame comes from leaves of
// its bounds, so that the two keep them together. The handler keeps that
// storage for the chunk's next frames, and the track lets it go before it
// reads the next chunk, so a frame that fits the storage held takes none.
class FrameBudget {
public:
    // The budget of the frames built on this thread until it goes: the
    // chunk, and the room its bounds leave beside it. A frame is never built
    // inside another, so budgets do not nest.
    FrameBudget(const CMAFChunk& chunk, uint64_t room) : chunk_(chunk), room_(room) { building_ = this; }
    ~FrameBudget() { building_ = nullptr; }
    FrameBudget(const FrameBudget&) = delete;
    FrameBudget& operator=(const FrameBudget&) = delete;

    // Gives the frame's bytes and ranges, emptied, room for byteCount bytes
    // and rangeCount ranges where the storage they hold has too little.
    // Outside a track's frame the storage is charged to the read budget open
    // on this thread, as box::EmptyWithRoomFor does.
    static void Grow(std::vector<uint8_t>& bytes, uint64_t byteCount, std::vector<Cryptable>& ranges,
                     uint64_t rangeCount);

private:
    void Take(std::vector<uint8_t>& bytes, uint64_t byteCount, std::vector<Cryptable>& ranges,
              uint64_t rangeCount) const;

    static constinit thread_local const FrameBudget* building_;

    const CMAFChunk& chunk_;
    uint64_t room_;
};

} // namespace cmaf::muxer
