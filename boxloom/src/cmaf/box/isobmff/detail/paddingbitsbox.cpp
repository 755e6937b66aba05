/*
 * Constructs the padding bits full box by type, with or without a declared size;
 * CMAF_FIELD_BOX_OPERATIONS supplies its stream operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/paddingbitsbox.h>

namespace cmaf::box::isobmff {

PaddingBitsBox::PaddingBitsBox() : FullBox(kType, 0, 0) {}

PaddingBitsBox::PaddingBitsBox(uint32_t size) : FullBox(kType, size) {}

PaddingBitsBox::~PaddingBitsBox() = default;

CMAF_FIELD_BOX_OPERATIONS(PaddingBitsBox, FullBox, "Invalid size of PaddingBitsBox")

} // namespace cmaf::box::isobmff
