/*
 * Builds the 'v3t1' entry, whose type is fixed rather than chosen by the caller; the macro
 * supplies the operations that the header declares.
 */
#include "atlastilesampleentry.h"

#include <cmaf/box/fieldvisitors.h>

namespace cmaf::box::v3c {

AtlasTileSampleEntry::AtlasTileSampleEntry() : VolumetricVisualSampleEntry(kType) {}

AtlasTileSampleEntry::AtlasTileSampleEntry(uint32_t size) : VolumetricVisualSampleEntry(kType, size) {}

AtlasTileSampleEntry::~AtlasTileSampleEntry() = default;

CMAF_FIELD_BOX_OPERATIONS(AtlasTileSampleEntry, Box, "Invalid size of AtlasTileSampleEntry")

} // namespace cmaf::box::v3c
