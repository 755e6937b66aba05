#include <cmaf/muxer/detail/iohandler.h>

namespace cmaf::muxer {

IOHandler::~IOHandler() = default;

} // namespace cmaf::muxer
