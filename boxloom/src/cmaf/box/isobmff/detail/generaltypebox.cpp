/*
 * Implements the general type box shared by box types that carry a major brand, a minor version
 * and compatible brands; the caller gives the type. Moves reset the source's brand to none and its
 * version to 0. The field macro generates the stream operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/generaltypebox.h>

namespace cmaf::box::isobmff {

GeneralTypeBox::GeneralTypeBox(BoxType type) : Box(type) {}

GeneralTypeBox::GeneralTypeBox(BoxType type, uint32_t size) : Box(type, size) {}

GeneralTypeBox::GeneralTypeBox(GeneralTypeBox&& other) noexcept
    : Box(std::move(other)),
      majorBrand_(std::exchange(other.majorBrand_, BrandType::none)),
      minorVersion_(std::exchange(other.minorVersion_, 0u)),
      compatibleBrands_(std::move(other.compatibleBrands_))
{
}

GeneralTypeBox& GeneralTypeBox::operator=(GeneralTypeBox&& other)
{
    // Box's assignment throws when the types differ, so two different brand boxes cannot be moved
    // into one another.
    Box::operator=(std::move(other));
    majorBrand_ = std::exchange(other.majorBrand_, BrandType::none);
    minorVersion_ = std::exchange(other.minorVersion_, 0u);
    compatibleBrands_ = std::move(other.compatibleBrands_);
    return *this;
}

GeneralTypeBox::~GeneralTypeBox() = default;

CMAF_FIELD_BOX_OPERATIONS(GeneralTypeBox, Box, "Invalid size of GeneralTypeBox")

} // namespace cmaf::box::isobmff
