/*
 * Implements the bit rate box for parsing; its stream operations come from the shared field macro.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/bitratebox.h>

namespace cmaf::box::isobmff {

BitRateBox::BitRateBox(uint32_t size) : Box(kType, size) {}

BitRateBox::~BitRateBox() = default;

CMAF_FIELD_BOX_OPERATIONS(BitRateBox, Box, "Invalid size of BitRateBox")

} // namespace cmaf::box::isobmff
