/*
 * Defines the 'v3tC' box's constructors, its hand-written move operations and, through the macro,
 * its stream, size and print operations.
 */
#include "v3catlastileconfigurationbox.h"

#include <cmaf/box/fieldvisitors.h>

#include <utility>

namespace cmaf::box::v3c {

V3CAtlasTileConfigurationBox::V3CAtlasTileConfigurationBox() : FullBox(kType, 0, 0) {}

V3CAtlasTileConfigurationBox::V3CAtlasTileConfigurationBox(uint32_t size) : FullBox(kType, size) {}

// Each field is exchanged with its zero value, so the moved-from box reads as a cleared box.
V3CAtlasTileConfigurationBox::V3CAtlasTileConfigurationBox(V3CAtlasTileConfigurationBox&& other) noexcept
    : FullBox(std::move(other)),
      unitSizePrecisionBytesMinus1_(std::exchange(other.unitSizePrecisionBytesMinus1_, 0)),
      optionalByteFlag_(std::exchange(other.optionalByteFlag_, false)),
      optionalByte_(std::exchange(other.optionalByte_, 0)),
      tileIds_(std::exchange(other.tileIds_, {}))
{
}

V3CAtlasTileConfigurationBox& V3CAtlasTileConfigurationBox::operator=(V3CAtlasTileConfigurationBox&& other)
{
    // The FullBox part moves first; then each field is taken and reset, as in the move
    // constructor.
    FullBox::operator=(std::move(other));
    unitSizePrecisionBytesMinus1_ = std::exchange(other.unitSizePrecisionBytesMinus1_, 0);
    optionalByteFlag_ = std::exchange(other.optionalByteFlag_, false);
    optionalByte_ = std::exchange(other.optionalByte_, 0);
    tileIds_ = std::exchange(other.tileIds_, {});
    return *this;
}

V3CAtlasTileConfigurationBox::~V3CAtlasTileConfigurationBox() = default;

CMAF_FIELD_BOX_OPERATIONS(V3CAtlasTileConfigurationBox, FullBox, "Invalid size of V3CAtlasTileConfigurationBox")

} // namespace cmaf::box::v3c
