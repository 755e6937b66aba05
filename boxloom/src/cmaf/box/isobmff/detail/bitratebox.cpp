#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/bitratebox.h>

#include <utility>

namespace cmaf::box::isobmff {

BitRateBox::BitRateBox(uint32_t size) : Box(kType, size) {}

BitRateBox::BitRateBox(BitRateBox&& other) noexcept
    : Box(std::move(other)),
      bufferSizeDB_(std::exchange(other.bufferSizeDB_, 0u)),
      maxBitrate_(std::exchange(other.maxBitrate_, 0u)),
      avgBitrate_(std::exchange(other.avgBitrate_, 0u))
{
}

BitRateBox& BitRateBox::operator=(BitRateBox&& other)
{
    Box::operator=(std::move(other));
    bufferSizeDB_ = std::exchange(other.bufferSizeDB_, 0u);
    maxBitrate_ = std::exchange(other.maxBitrate_, 0u);
    avgBitrate_ = std::exchange(other.avgBitrate_, 0u);
    return *this;
}

BitRateBox::~BitRateBox() = default;

CMAF_FIELD_BOX_OPERATIONS(BitRateBox, Box, "Invalid size of BitRateBox")

} // namespace cmaf::box::isobmff
