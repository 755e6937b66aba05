#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/dataentryurlbox.h>

namespace cmaf::box::isobmff {

// Implements the data entry URL box. A new box carries flags 1, which in ISO BMFF marks the media
// data as being in the same file.
DataEntryUrlBox::DataEntryUrlBox() : FullBox(kType, 0, 1) {}

DataEntryUrlBox::DataEntryUrlBox(uint32_t size) : FullBox(kType, size) {}

DataEntryUrlBox::~DataEntryUrlBox() = default;

CMAF_FIELD_BOX_OPERATIONS(DataEntryUrlBox, FullBox, "Invalid size of DataEntryUrlBox")

} // namespace cmaf::box::isobmff
