/*
 * Constructs the movie header full box and moves it field by field; CMAF_FIELD_BOX_OPERATIONS
 * supplies its stream operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/movieheaderbox.h>

#include <utility>

namespace cmaf::box::isobmff {

MovieHeaderBox::MovieHeaderBox() : FullBox(kType, 1, 0) {}

MovieHeaderBox::MovieHeaderBox(uint32_t size) : FullBox(kType, size) {}

// The times, timescale, duration and next track id are taken and zeroed in the source; rate,
// volume and matrix are moved, leaving the source as their own moves do.
MovieHeaderBox::MovieHeaderBox(MovieHeaderBox&& other) noexcept
    : FullBox(std::move(other)),
      creationTime_(std::exchange(other.creationTime_, 0)),
      modificationTime_(std::exchange(other.modificationTime_, 0)),
      timescale_(std::exchange(other.timescale_, 0)),
      duration_(std::exchange(other.duration_, 0)),
      rate_(std::move(other.rate_)),
      volume_(std::move(other.volume_)),
      matrix_(std::move(other.matrix_)),
      nextTrackId_(std::exchange(other.nextTrackId_, 0))
{
}

// Assignment runs in the same order as the move constructor: the base part first, then each field,
// zeroing the same numbers in the source.
MovieHeaderBox& MovieHeaderBox::operator=(MovieHeaderBox&& other)
{
    FullBox::operator=(std::move(other));
    creationTime_ = std::exchange(other.creationTime_, 0);
    modificationTime_ = std::exchange(other.modificationTime_, 0);
    timescale_ = std::exchange(other.timescale_, 0);
    duration_ = std::exchange(other.duration_, 0);
    rate_ = std::move(other.rate_);
    volume_ = std::move(other.volume_);
    matrix_ = std::move(other.matrix_);
    nextTrackId_ = std::exchange(other.nextTrackId_, 0);
    return *this;
}

MovieHeaderBox::~MovieHeaderBox() = default;

CMAF_FIELD_BOX_OPERATIONS(MovieHeaderBox, FullBox, "Invalid size of MovieHeaderBox")

} // namespace cmaf::box::isobmff
