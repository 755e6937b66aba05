/*
 * Holds a track header on a FullBox: creation and modification times, track ID, duration, layer,
 * alternate group, volume, matrix, and fixed-point width and height. The field macro supplies
 * read, size, write and print. The move operations zero the times, ID, duration and dimensions in
 * the source. They copy the layer, group and volume, and move the matrix.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/trackheaderbox.h>

#include <utility>

namespace cmaf::box::isobmff {

// Sets version 0 and no flags. The volume keeps whatever value its member initializer gives.
TrackHeaderBox::TrackHeaderBox() : FullBox(kType, 0, 0) {}

// A header made for reading starts at full volume, the format's default.
TrackHeaderBox::TrackHeaderBox(uint32_t size) : FullBox(kType, size), volume_(1.0f) {}

// Layer, alternate group and volume are copied, so the source keeps them. Width and height are
// reset to fixed-point 0.
TrackHeaderBox::TrackHeaderBox(TrackHeaderBox&& other) noexcept
    : FullBox(std::move(other)),
      creationTime_(std::exchange(other.creationTime_, 0)),
      modificationTime_(std::exchange(other.modificationTime_, 0)),
      trackId_(std::exchange(other.trackId_, 0)),
      duration_(std::exchange(other.duration_, 0)),
      layer_(other.layer_),
      alternateGroup_(other.alternateGroup_),
      volume_(other.volume_),
      matrix_(std::move(other.matrix_)),
      width_(std::exchange(other.width_, common::Fixed16_16{int32_t{0}})),
      height_(std::exchange(other.height_, common::Fixed16_16{int32_t{0}}))
{
}

// Same field handling as the move constructor. The base part is moved first.
TrackHeaderBox& TrackHeaderBox::operator=(TrackHeaderBox&& other)
{
    FullBox::operator=(std::move(other));
    creationTime_ = std::exchange(other.creationTime_, 0);
    modificationTime_ = std::exchange(other.modificationTime_, 0);
    trackId_ = std::exchange(other.trackId_, 0);
    duration_ = std::exchange(other.duration_, 0);
    layer_ = other.layer_;
    alternateGroup_ = other.alternateGroup_;
    volume_ = other.volume_;
    matrix_ = std::move(other.matrix_);
    width_ = std::exchange(other.width_, common::Fixed16_16{int32_t{0}});
    height_ = std::exchange(other.height_, common::Fixed16_16{int32_t{0}});
    return *this;
}

TrackHeaderBox::~TrackHeaderBox() = default;

CMAF_FIELD_BOX_OPERATIONS(TrackHeaderBox, FullBox, "Invalid size of TrackHeaderBox")

} // namespace cmaf::box::isobmff
