/*
 * Builds the meta full box and prints it by hand; CMAF_FIELD_BOX_READ_WRITE supplies its other
 * stream operations.
 */
#include <cmaf/box/fieldvisitors.h>

#include <cmaf/box/isobmff/metabox.h>

namespace cmaf::box::isobmff {

MetaBox::MetaBox() : FullBox(kType, 0, 0) {}

MetaBox::MetaBox(uint32_t size) : FullBox(kType, size) {}

MetaBox::~MetaBox() = default;

CMAF_FIELD_BOX_READ_WRITE(MetaBox, FullBox, "Unexpected box size for MetaBox")

Logger& MetaBox::Print(Logger& logger) const
{
    FullBox::Print(logger);
    logger << handlerBox_;
    // The data information box is optional and prints only when one is held.
    if (dataInformationBox_.HasValue()) {
        logger << dataInformationBox_.Value();
    }
    return logger;
}

} // namespace cmaf::box::isobmff
