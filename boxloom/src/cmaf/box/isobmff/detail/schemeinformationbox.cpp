/*
 * Defines the scheme information box as a plain Box. Its reading, sizing, writing and printing are
 * generated by the field-box macro.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/schemeinformationbox.h>

namespace cmaf::box::isobmff {

// Built for writing, with only the type set.
SchemeInformationBox::SchemeInformationBox() : Box(kType) {}

// Built for reading, with the size already taken from the header.
SchemeInformationBox::SchemeInformationBox(uint32_t size) : Box(kType, size) {}

SchemeInformationBox::~SchemeInformationBox() = default;

CMAF_FIELD_BOX_OPERATIONS(SchemeInformationBox, Box, "Invalid size of SchemeInformationBox")

} // namespace cmaf::box::isobmff
