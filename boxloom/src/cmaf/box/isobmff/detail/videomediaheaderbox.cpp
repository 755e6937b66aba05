#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/videomediaheaderbox.h>

namespace cmaf::box::isobmff {

// Defines the video media header on MediaHeader. A header built for writing starts at version 0
// with flags 1.
VideoMediaHeaderBox::VideoMediaHeaderBox() : MediaHeader(kType, 0, 1) {}

// When built for reading, version and flags come from the stream.
VideoMediaHeaderBox::VideoMediaHeaderBox(uint32_t size) : MediaHeader(kType, size) {}

VideoMediaHeaderBox::~VideoMediaHeaderBox() = default;

CMAF_FIELD_BOX_OPERATIONS(VideoMediaHeaderBox, MediaHeader, "Invalid size of VideoMediaHeaderBox")

} // namespace cmaf::box::isobmff
