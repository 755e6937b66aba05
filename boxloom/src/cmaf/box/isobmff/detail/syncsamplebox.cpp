/*
 * Defines the sync sample box as a FullBox at version 0 with no flags. The field macro does the
 * rest.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/syncsamplebox.h>

namespace cmaf::box::isobmff {

SyncSampleBox::SyncSampleBox() : FullBox(kType, 0, 0) {}

SyncSampleBox::SyncSampleBox(uint32_t size) : FullBox(kType, size) {}

SyncSampleBox::~SyncSampleBox() = default;

CMAF_FIELD_BOX_OPERATIONS(SyncSampleBox, FullBox, "Invalid size of SyncSampleBox")

} // namespace cmaf::box::isobmff
