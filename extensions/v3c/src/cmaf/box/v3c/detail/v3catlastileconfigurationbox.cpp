/*
 * Defines the 'v3tC' box's constructors and destructor on its FullBox base, and through the macro
 * its stream, size and print operations.
 */
#include <cmaf/box/fields.h>
#include <cmaf/box/v3c/v3catlastileconfigurationbox.h>

namespace cmaf::box::v3c {

V3CAtlasTileConfigurationBox::V3CAtlasTileConfigurationBox() : FullBox(kType, 0, 0) {}

V3CAtlasTileConfigurationBox::V3CAtlasTileConfigurationBox(uint32_t size) : FullBox(kType, size) {}

V3CAtlasTileConfigurationBox::~V3CAtlasTileConfigurationBox() = default;

CMAF_FIELD_BOX_OPERATIONS(V3CAtlasTileConfigurationBox, FullBox, "Invalid size of V3CAtlasTileConfigurationBox")

} // namespace cmaf::box::v3c
