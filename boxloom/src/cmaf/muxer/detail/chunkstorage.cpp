#include <cmaf/muxer/detail/chunkstorage.h>
#include <cmaf/muxer/mediahandler.h>
#include <qv/common/io/bytearraystream.h>

namespace cmaf::muxer {

void ReadySpare(std::vector<uint8_t>& spare, uint64_t chunkSize)
{
    if (chunkSize < kOneStorageFrom) {
        qv::common::io::EmptyWithRoomFor(spare, RoomAfter(chunkSize));
    } else if (spare.capacity() >= kFrameSpareBelow) {
        std::vector<uint8_t>().swap(spare);
    }
}

// The storage takes the frame and serves the handler again, and the frame's
// storage is the next spare. Without a frame it has room for (a track
// closing leaves none) the storage is let go, so that no spare is long
// storage: the handler's own storage serves the next chunk.
void MoveFrameToFront(std::vector<uint8_t>& written, MediaHandler& handler)
{
    const auto [frame, size] = handler.GetSample();
    if (size == 0 || size > written.capacity()) {
        std::vector<uint8_t>().swap(written);
        return;
    }
    written.assign(frame, frame + size);
    handler.ExchangeSampleBuffer(written);
    written.clear();
}

} // namespace cmaf::muxer
