/*
 * Defines the track box as a plain Box. All its operations come from the field macro.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/trackbox.h>

namespace cmaf::box::isobmff {

TrackBox::TrackBox() : Box(kType) {}

TrackBox::TrackBox(uint32_t size) : Box(kType, size) {}

TrackBox::~TrackBox() = default;

CMAF_FIELD_BOX_OPERATIONS(TrackBox, Box, "Unexpected box size")

} // namespace cmaf::box::isobmff
