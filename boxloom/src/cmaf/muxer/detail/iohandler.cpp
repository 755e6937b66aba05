/*
 * Sets the access point type on the current chunk, but only when there is a current chunk and it
 * is a sync chunk.
 */
#include <cmaf/muxer/detail/iohandler.h>

namespace cmaf::muxer {

IOHandler::~IOHandler() = default;

void IOHandler::SetAccessPointType(uint8_t type)
{
    CMAFChunk* chunk = GetCurrentChunk();
    if (chunk != nullptr && chunk->IsSync()) {
        chunk->SetAccessPointType(type);
    }
}

} // namespace cmaf::muxer
