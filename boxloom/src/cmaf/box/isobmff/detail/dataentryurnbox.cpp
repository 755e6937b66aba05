#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/dataentryurnbox.h>

namespace cmaf::box::isobmff {

// Implements the data entry URN box. A new box carries flags 1, which in ISO BMFF marks the media
// data as being in the same file.
DataEntryUrnBox::DataEntryUrnBox() : FullBox(kType, 0, 1) {}

DataEntryUrnBox::DataEntryUrnBox(uint32_t size) : FullBox(kType, size) {}

DataEntryUrnBox::~DataEntryUrnBox() = default;

CMAF_FIELD_BOX_OPERATIONS(DataEntryUrnBox, FullBox, "Invalid size of DataEntryUrnBox")

} // namespace cmaf::box::isobmff
