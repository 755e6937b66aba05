/*
 * Defines the track selection box as a FullBox at version 0 with no flags. Its operations all come
 * from the field macro.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/trackselectionbox.h>

namespace cmaf::box::isobmff {

TrackSelectionBox::TrackSelectionBox() : FullBox(kType, 0, 0) {}

TrackSelectionBox::TrackSelectionBox(uint32_t size) : FullBox(kType, size) {}

TrackSelectionBox::~TrackSelectionBox() = default;

CMAF_FIELD_BOX_OPERATIONS(TrackSelectionBox, FullBox, "Invalid size of TrackSelectionBox")

} // namespace cmaf::box::isobmff
