/*
 * Implements the kind box as a full box whose stream operations come from the field macro.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/kindbox.h>

namespace cmaf::box::isobmff {

KindBox::KindBox() : FullBox(kType, 0, 0) {}

KindBox::KindBox(uint32_t size) : FullBox(kType, size) {}

KindBox::~KindBox() = default;

CMAF_FIELD_BOX_OPERATIONS(KindBox, FullBox, "Invalid size of KindBox")

} // namespace cmaf::box::isobmff
