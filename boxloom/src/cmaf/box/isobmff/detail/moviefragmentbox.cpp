/*
 * Constructs the movie fragment container by type, with or without a declared size;
 * CMAF_FIELD_BOX_OPERATIONS supplies its stream operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/moviefragmentbox.h>

namespace cmaf::box::isobmff {

MovieFragmentBox::MovieFragmentBox() : Box(kType) {}

MovieFragmentBox::MovieFragmentBox(uint32_t size) : Box(kType, size) {}

MovieFragmentBox::~MovieFragmentBox() = default;

CMAF_FIELD_BOX_OPERATIONS(MovieFragmentBox, Box, "Unexpected size of MovieFragmentBox")

} // namespace cmaf::box::isobmff
