/*
 * Implements the free space box, which holds raw filler bytes. Both move operations leave the
 * source with no data, and the field macro generates the stream operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/freespacebox.h>

#include <utility>

namespace cmaf::box::isobmff {

FreeSpaceBox::FreeSpaceBox() : Box(kType) {}

FreeSpaceBox::FreeSpaceBox(uint32_t size) : Box(kType, size) {}

FreeSpaceBox::FreeSpaceBox(FreeSpaceBox&& other) noexcept : Box(std::move(other)), data_(std::move(other.data_))
{
    // The explicit clear makes sure the source holds no bytes, so its content size is zero.
    other.data_.clear();
}

FreeSpaceBox& FreeSpaceBox::operator=(FreeSpaceBox&& other)
{
    Box::operator=(std::move(other));
    data_ = std::move(other.data_);
    other.data_.clear();
    return *this;
}

FreeSpaceBox::~FreeSpaceBox() = default;

CMAF_FIELD_BOX_OPERATIONS(FreeSpaceBox, Box, "Invalid size of FreeSpaceBox")

} // namespace cmaf::box::isobmff
