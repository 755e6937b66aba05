/*
 * Implements the composition offset box. The default constructor sets version 0 and flags 0, and
 * the field macro generates the stream operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/compositionoffsetbox.h>

namespace cmaf::box::isobmff {

CompositionOffsetBox::CompositionOffsetBox() : FullBox(kType, 0, 0) {}

CompositionOffsetBox::CompositionOffsetBox(uint32_t size) : FullBox(kType, size) {}

CompositionOffsetBox::~CompositionOffsetBox() = default;

CMAF_FIELD_BOX_OPERATIONS(CompositionOffsetBox, FullBox, "Invalid size of CompositionOffsetBox")

} // namespace cmaf::box::isobmff
