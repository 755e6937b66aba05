/*
 * Provides Demuxer::FromMPDString, which returns nullptr for any input.
 */
#include <cmaf/muxer/demuxer.h>

namespace cmaf::muxer {

std::shared_ptr<Demuxer> Demuxer::FromMPDString(std::string_view)
{
    return nullptr;
}

} // namespace cmaf::muxer
