/*
 * Builds 'av1C' boxes and refuses, with std::runtime_error, a first byte whose marker or version
 * is not 1; CMAF_FIELD_BOX_OPERATIONS expands the box's other operations, given the text for a
 * wrong box size.
 */
#include "av1codecconfigurationbox.h"

#include <cmaf/box/fieldvisitors.h>

#include <stdexcept>

namespace cmaf::box::av1 {

AV1CodecConfigurationBox::AV1CodecConfigurationBox() : Box(kType) {}

AV1CodecConfigurationBox::AV1CodecConfigurationBox(uint32_t size) : Box(kType, size) {}

AV1CodecConfigurationBox::~AV1CodecConfigurationBox() = default;

void AV1CodecConfigurationBox::CheckMarkerAndVersion(uint8_t marker, uint8_t version)
{
    if (marker != kMarker) {
        throw std::runtime_error("AV1CodecConfigurationBox marker must be 1");
    }
    if (version != kVersion) {
        throw std::runtime_error("AV1CodecConfigurationBox version must be 1");
    }
}

CMAF_FIELD_BOX_OPERATIONS(AV1CodecConfigurationBox, Box, "Unexpected box size of AV1CodecConfigurationBox")

} // namespace cmaf::box::av1
