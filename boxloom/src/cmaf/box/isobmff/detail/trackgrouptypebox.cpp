/*
 * Provides a FullBox base whose four-character type is given by the caller, so a single class
 * serves each track group type. The field macro supplies its operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/trackgrouptypebox.h>

namespace cmaf::box::isobmff {

TrackGroupTypeBox::TrackGroupTypeBox(BoxType type) : FullBox(type, 0, 0) {}

TrackGroupTypeBox::TrackGroupTypeBox(BoxType type, uint32_t size) : FullBox(type, size) {}

TrackGroupTypeBox::~TrackGroupTypeBox() = default;

CMAF_FIELD_BOX_OPERATIONS(TrackGroupTypeBox, FullBox, "Invalid size of TrackGroupTypeBox")

} // namespace cmaf::box::isobmff
