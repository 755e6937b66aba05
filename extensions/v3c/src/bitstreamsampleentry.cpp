/*
 * Builds the bitstream entry for a box type the caller chooses; the macro supplies the stream,
 * size and print operations that the header declares.
 */
#include "bitstreamsampleentry.h"

#include <cmaf/box/fieldvisitors.h>

namespace cmaf::box::v3c {

BitstreamSampleEntry::BitstreamSampleEntry(BoxType type) : VolumetricVisualSampleEntry(type) {}

BitstreamSampleEntry::BitstreamSampleEntry(BoxType type, uint32_t size) : VolumetricVisualSampleEntry(type, size) {}

BitstreamSampleEntry::~BitstreamSampleEntry() = default;

CMAF_FIELD_BOX_OPERATIONS(BitstreamSampleEntry, Box, "Invalid size of BitstreamSampleEntry")

} // namespace cmaf::box::v3c
