/*
 * Builds the atlas sample entry for a box type the caller chooses; the macro supplies the stream,
 * size and print operations that the header declares.
 */
#include "atlassampleentry.h"

#include <cmaf/box/fieldvisitors.h>

namespace cmaf::box::v3c {

AtlasSampleEntry::AtlasSampleEntry(BoxType type) : VolumetricVisualSampleEntry(type) {}

AtlasSampleEntry::AtlasSampleEntry(BoxType type, uint32_t size) : VolumetricVisualSampleEntry(type, size) {}

AtlasSampleEntry::~AtlasSampleEntry() = default;

CMAF_FIELD_BOX_OPERATIONS(AtlasSampleEntry, Box, "Invalid size of AtlasSampleEntry")

} // namespace cmaf::box::v3c
