/*
 * Builds the 'vvhd' media header with its fixed box type, with or without a declared size, and
 * gets its stream operations from the shared field-box macro.
 */
#include "volumetricvisualmediaheaderbox.h"

#include <cmaf/box/fieldvisitors.h>

namespace cmaf::box::v3c {

VolumetricVisualMediaHeaderBox::VolumetricVisualMediaHeaderBox() : MediaHeader(kType) {}

VolumetricVisualMediaHeaderBox::VolumetricVisualMediaHeaderBox(uint32_t size) : MediaHeader(kType, size) {}

VolumetricVisualMediaHeaderBox::~VolumetricVisualMediaHeaderBox() = default;

// MediaHeader is named as the base, and the text is the failure reported for a bad size.
CMAF_FIELD_BOX_OPERATIONS(VolumetricVisualMediaHeaderBox, MediaHeader, "Invalid size of VolumetricVisualMediaHeaderBox")

} // namespace cmaf::box::v3c
