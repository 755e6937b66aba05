/*
 * Defines a box whose constructors hand its kType to Box; the shared field macro supplies its box
 * operations with this box's size error text.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/mpeg/mpeg4bitratebox.h>

namespace cmaf::box::mpeg {

MPEG4BitRateBox::MPEG4BitRateBox() : Box(kType) {}

MPEG4BitRateBox::MPEG4BitRateBox(uint32_t size) : Box(kType, size) {}

MPEG4BitRateBox::~MPEG4BitRateBox() = default;

CMAF_FIELD_BOX_OPERATIONS(MPEG4BitRateBox, Box, "Invalid size of MPEG4BitRateBox")

} // namespace cmaf::box::mpeg
