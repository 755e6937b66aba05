/*
 * Constructs the movie extends container by type, with or without a declared size;
 * CMAF_FIELD_BOX_OPERATIONS supplies its stream operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/movieextendsbox.h>

namespace cmaf::box::isobmff {

MovieExtendsBox::MovieExtendsBox() : Box(kType) {}

MovieExtendsBox::MovieExtendsBox(uint32_t size) : Box(kType, size) {}

MovieExtendsBox::~MovieExtendsBox() = default;

CMAF_FIELD_BOX_OPERATIONS(MovieExtendsBox, Box, "Unexpected box size of MovieExtendsBox")

} // namespace cmaf::box::isobmff
