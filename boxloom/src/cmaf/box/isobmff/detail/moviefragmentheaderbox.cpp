/*
 * Constructs the movie fragment header full box, passing 0 and 0 to FullBox by default or a
 * declared size when one is given; CMAF_FIELD_BOX_OPERATIONS does the rest.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/moviefragmentheaderbox.h>

namespace cmaf::box::isobmff {

MovieFragmentHeaderBox::MovieFragmentHeaderBox() : FullBox(kType, 0, 0) {}

MovieFragmentHeaderBox::MovieFragmentHeaderBox(uint32_t size) : FullBox(kType, size) {}

MovieFragmentHeaderBox::~MovieFragmentHeaderBox() = default;

CMAF_FIELD_BOX_OPERATIONS(MovieFragmentHeaderBox, FullBox, "Invalid size of MovieFragmentHeaderBox")

} // namespace cmaf::box::isobmff
