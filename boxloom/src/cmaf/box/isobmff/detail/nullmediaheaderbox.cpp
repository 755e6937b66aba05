/*
 * Constructs the null media header box on the MediaHeader base, by type alone or with a declared
 * size; CMAF_FIELD_BOX_OPERATIONS supplies its stream operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/nullmediaheaderbox.h>

namespace cmaf::box::isobmff {

NullMediaHeaderBox::NullMediaHeaderBox() : MediaHeader(kType) {}

NullMediaHeaderBox::NullMediaHeaderBox(uint32_t size) : MediaHeader(kType, size) {}

NullMediaHeaderBox::~NullMediaHeaderBox() = default;

CMAF_FIELD_BOX_OPERATIONS(NullMediaHeaderBox, MediaHeader, "Invalid size of NullMediaHeaderBox")

} // namespace cmaf::box::isobmff
