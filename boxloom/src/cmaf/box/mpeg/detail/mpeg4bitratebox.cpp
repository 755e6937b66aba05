#include <cmaf/box/fields.h>
#include <cmaf/box/mpeg/mpeg4bitratebox.h>

#include <utility>

namespace cmaf::box::mpeg {

MPEG4BitRateBox::MPEG4BitRateBox() : Box(kType) {}

MPEG4BitRateBox::MPEG4BitRateBox(uint32_t size) : Box(kType, size) {}

MPEG4BitRateBox::MPEG4BitRateBox(MPEG4BitRateBox&& other) noexcept
    : Box(std::move(other)),
      bufferSizeDB_(std::exchange(other.bufferSizeDB_, 0u)),
      maxBitrate_(std::exchange(other.maxBitrate_, 0u)),
      avgBitrate_(std::exchange(other.avgBitrate_, 0u))
{
}

MPEG4BitRateBox& MPEG4BitRateBox::operator=(MPEG4BitRateBox&& other)
{
    Box::operator=(std::move(other));
    bufferSizeDB_ = std::exchange(other.bufferSizeDB_, 0u);
    maxBitrate_ = std::exchange(other.maxBitrate_, 0u);
    avgBitrate_ = std::exchange(other.avgBitrate_, 0u);
    return *this;
}

MPEG4BitRateBox::~MPEG4BitRateBox() = default;

CMAF_FIELD_BOX_OPERATIONS(MPEG4BitRateBox, Box, "Invalid size of MPEG4BitRateBox")

} // namespace cmaf::box::mpeg
