/*
 * Implements the handler box, whose handler type and name are written by the field macro.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/handlerbox.h>

namespace cmaf::box::isobmff {

HandlerBox::HandlerBox() : FullBox(kType, 0, 0) {}

HandlerBox::HandlerBox(uint32_t size) : FullBox(kType, size) {}

HandlerBox::~HandlerBox() = default;

void HandlerBox::SetHandlerType(HandlerType handlerType)
{
    handlerType_ = handlerType;
    // Changing the handler type also drops the name, so a name set for an earlier type does not
    // remain.
    name_ = std::string_view();
}

CMAF_FIELD_BOX_OPERATIONS(HandlerBox, FullBox, "Invalid size of HandlerBox")

} // namespace cmaf::box::isobmff
