/*
 * Defines the track fragment box as a plain Box. Its operations come from the field macro.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/trackfragmentbox.h>

namespace cmaf::box::isobmff {

TrackFragmentBox::TrackFragmentBox() : Box(kType) {}

TrackFragmentBox::TrackFragmentBox(uint32_t size) : Box(kType, size) {}

TrackFragmentBox::~TrackFragmentBox() = default;

CMAF_FIELD_BOX_OPERATIONS(TrackFragmentBox, Box, "Unexpected size of TrackFragmentBox")

} // namespace cmaf::box::isobmff
