/*
 * Implements the data information box, a plain container whose child handling and stream
 * operations come from the field macro.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/datainformationbox.h>

namespace cmaf::box::isobmff {

DataInformationBox::DataInformationBox() : Box(kType) {}

DataInformationBox::DataInformationBox(uint32_t size) : Box(kType, size) {}

DataInformationBox::~DataInformationBox() = default;

CMAF_FIELD_BOX_OPERATIONS(DataInformationBox, Box, "Unexpected box size for DataInformationBox")

} // namespace cmaf::box::isobmff
