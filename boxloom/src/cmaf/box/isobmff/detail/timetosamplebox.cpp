/*
 * Defines the time-to-sample box as a FullBox at version 0 with no flags. The field macro supplies
 * all operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/timetosamplebox.h>

namespace cmaf::box::isobmff {

TimeToSampleBox::TimeToSampleBox() : FullBox(kType, 0, 0) {}

TimeToSampleBox::TimeToSampleBox(uint32_t size) : FullBox(kType, size) {}

TimeToSampleBox::~TimeToSampleBox() = default;

CMAF_FIELD_BOX_OPERATIONS(TimeToSampleBox, FullBox, "Invalid size of TimeToSampleBox")

} // namespace cmaf::box::isobmff
