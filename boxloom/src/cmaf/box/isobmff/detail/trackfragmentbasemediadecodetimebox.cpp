/*
 * Defines the track fragment base media decode time box on FullBox. A box built for writing starts
 * at version 1, while one built for reading takes its version from the stream.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/trackfragmentbasemediadecodetimebox.h>

namespace cmaf::box::isobmff {

// Version 1 here, where most boxes in this set start at version 0.
TrackFragmentBaseMediaDecodeTimeBox::TrackFragmentBaseMediaDecodeTimeBox() : FullBox(kType, 1, 0) {}

TrackFragmentBaseMediaDecodeTimeBox::TrackFragmentBaseMediaDecodeTimeBox(uint32_t size) : FullBox(kType, size) {}

TrackFragmentBaseMediaDecodeTimeBox::~TrackFragmentBaseMediaDecodeTimeBox() = default;

CMAF_FIELD_BOX_OPERATIONS(TrackFragmentBaseMediaDecodeTimeBox, FullBox, "Invalid size of TrackFragmentBaseMediaDecodeTimeBox")

} // namespace cmaf::box::isobmff
