/*
 * Defines the track fragment header box as a FullBox at version 0 with no flags. All its
 * operations come from the field macro.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/trackfragmentheaderbox.h>

namespace cmaf::box::isobmff {

TrackFragmentHeaderBox::TrackFragmentHeaderBox() : FullBox(kType, 0, 0) {}

TrackFragmentHeaderBox::TrackFragmentHeaderBox(uint32_t size) : FullBox(kType, size) {}

TrackFragmentHeaderBox::~TrackFragmentHeaderBox() = default;

CMAF_FIELD_BOX_OPERATIONS(TrackFragmentHeaderBox, FullBox, "Invalid size of TrackFragmentHeaderBox")

} // namespace cmaf::box::isobmff
