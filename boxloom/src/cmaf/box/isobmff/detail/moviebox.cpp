/*
 * Constructs the movie box, appends protection system specific header boxes to its list, and takes
 * its stream operations from CMAF_FIELD_BOX_OPERATIONS.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/moviebox.h>

#include <iterator>

namespace cmaf::box::isobmff {

MovieBox::MovieBox() : Box(kType) {}

MovieBox::MovieBox(uint32_t size) : Box(kType, size) {}

MovieBox::~MovieBox() = default;

void MovieBox::AddProtectionSystemSpecificHeaderBoxes(const ProtectionSystemSpecificHeaderBoxes& boxes)
{
    // Copied first: the list given may be this box's own.
    ProtectionSystemSpecificHeaderBoxes copies(boxes);
    // Moving from the copies puts them after the boxes already held, in their given order.
    pssh_.insert(pssh_.end(), std::make_move_iterator(copies.begin()), std::make_move_iterator(copies.end()));
}

CMAF_FIELD_BOX_OPERATIONS(MovieBox, Box, "Unexpected box size of MovieBox")

} // namespace cmaf::box::isobmff
