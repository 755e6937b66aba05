#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/trackgroupbox.h>

namespace cmaf::box::isobmff {

TrackGroupBox::TrackGroupBox() : Box(kType) {}

TrackGroupBox::TrackGroupBox(uint32_t size) : Box(kType, size) {}

TrackGroupBox::~TrackGroupBox() = default;

// No fields: reading skips the whole payload.
CMAF_FIELD_BOX_OPERATIONS(TrackGroupBox, Box, "Invalid size of TrackGroupBox")

} // namespace cmaf::box::isobmff
