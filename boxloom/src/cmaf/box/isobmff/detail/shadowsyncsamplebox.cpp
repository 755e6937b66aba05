/*
 * Defines the shadow sync sample box as a FullBox at version 0 with no flags. All its operations
 * come from the field macro.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/shadowsyncsamplebox.h>

namespace cmaf::box::isobmff {

ShadowSyncSampleBox::ShadowSyncSampleBox() : FullBox(kType, 0, 0) {}

ShadowSyncSampleBox::ShadowSyncSampleBox(uint32_t size) : FullBox(kType, size) {}

ShadowSyncSampleBox::~ShadowSyncSampleBox() = default;

CMAF_FIELD_BOX_OPERATIONS(ShadowSyncSampleBox, FullBox, "Invalid size of ShadowSyncSampleBox")

} // namespace cmaf::box::isobmff
