/*
 * Constructs and moves the original format box, which holds a data format code; the sample
 * description reads this code to learn a protected entry's format.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/originalformatbox.h>

#include <utility>

namespace cmaf::box::isobmff {

OriginalFormatBox::OriginalFormatBox() : Box(kType) {}

OriginalFormatBox::OriginalFormatBox(uint32_t size) : Box(kType, size) {}

// A move takes the data format and leaves 0 in the source.
OriginalFormatBox::OriginalFormatBox(OriginalFormatBox&& other) noexcept
    : Box(std::move(other)), dataFormat_(std::exchange(other.dataFormat_, 0u))
{
}

OriginalFormatBox& OriginalFormatBox::operator=(OriginalFormatBox&& other)
{
    Box::operator=(std::move(other));
    dataFormat_ = std::exchange(other.dataFormat_, 0u);
    return *this;
}

OriginalFormatBox::~OriginalFormatBox() = default;

CMAF_FIELD_BOX_OPERATIONS(OriginalFormatBox, Box, "Invalid size of OriginalFormatBox")

} // namespace cmaf::box::isobmff
