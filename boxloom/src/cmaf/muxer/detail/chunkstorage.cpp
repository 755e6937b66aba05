#include <cmaf/muxer/detail/chunkstorage.h>
#include <cmaf/muxer/mediahandler.h>

namespace cmaf::muxer {

// A track closing leaves the handler no frame; the written storage then
// stays with the track, which lets it go.
void MoveFrameToFront(std::vector<uint8_t>& written, MediaHandler& handler)
{
    const auto [frame, size] = handler.GetSample();
    if (size == 0 || size > written.capacity()) {
        return;
    }
    written.assign(frame, frame + size);
    handler.ExchangeSampleBuffer(written);
    written.clear();
}

} // namespace cmaf::muxer
