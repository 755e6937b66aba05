/*
 * Constructs and moves the sample auxiliary information offsets full box, which holds an aux info
 * type, its parameter and a list of offsets; stream operations come from
 * CMAF_FIELD_BOX_OPERATIONS.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/sampleauxiliaryinformationoffsetsbox.h>

#include <utility>

namespace cmaf::box::isobmff {

SampleAuxiliaryInformationOffsetsBox::SampleAuxiliaryInformationOffsetsBox() : FullBox(kType, 0, 0) {}

SampleAuxiliaryInformationOffsetsBox::SampleAuxiliaryInformationOffsetsBox(uint32_t size) : FullBox(kType, size) {}

// The two type numbers are taken and zeroed in the source; the offset list is moved, leaving the
// source's list as its type's move does.
SampleAuxiliaryInformationOffsetsBox::SampleAuxiliaryInformationOffsetsBox(
    SampleAuxiliaryInformationOffsetsBox&& other) noexcept
    : FullBox(std::move(other)),
      auxInfoType_(std::exchange(other.auxInfoType_, 0u)),
      auxInfoTypeParameter_(std::exchange(other.auxInfoTypeParameter_, 0u)),
      offsets_(std::move(other.offsets_))
{
}

// Assignment follows the move constructor: the base part first, then the same fields in the same
// order.
SampleAuxiliaryInformationOffsetsBox& SampleAuxiliaryInformationOffsetsBox::operator=(
    SampleAuxiliaryInformationOffsetsBox&& other)
{
    FullBox::operator=(std::move(other));
    auxInfoType_ = std::exchange(other.auxInfoType_, 0u);
    auxInfoTypeParameter_ = std::exchange(other.auxInfoTypeParameter_, 0u);
    offsets_ = std::move(other.offsets_);
    return *this;
}

SampleAuxiliaryInformationOffsetsBox::~SampleAuxiliaryInformationOffsetsBox() = default;

CMAF_FIELD_BOX_OPERATIONS(SampleAuxiliaryInformationOffsetsBox, FullBox,
                          "Invalid size of SampleAuxiliaryInformationOffsetsBox")

} // namespace cmaf::box::isobmff
