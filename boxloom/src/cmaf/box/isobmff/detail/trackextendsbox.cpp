/*
 * Holds a track's ID and its default sample description index, duration, size and flags on a
 * FullBox. The field macro supplies read, size, write and print. The hand-written move operations
 * reset every one of these five values in the source to 0.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/trackextendsbox.h>

#include <utility>

namespace cmaf::box::isobmff {

TrackExtendsBox::TrackExtendsBox() : FullBox(kType, 0, 0) {}

TrackExtendsBox::TrackExtendsBox(uint32_t size) : FullBox(kType, size) {}

// Each default is exchanged with 0, so a moved-from box no longer names a track or carries
// defaults.
TrackExtendsBox::TrackExtendsBox(TrackExtendsBox&& other) noexcept
    : FullBox(std::move(other)),
      trackId_(std::exchange(other.trackId_, 0u)),
      defaultSampleDescriptionIndex_(std::exchange(other.defaultSampleDescriptionIndex_, 0u)),
      defaultSampleDuration_(std::exchange(other.defaultSampleDuration_, 0u)),
      defaultSampleSize_(std::exchange(other.defaultSampleSize_, 0u)),
      defaultSampleFlags_(std::exchange(other.defaultSampleFlags_, 0u))
{
}

// Mirrors the move constructor. The base part is moved first, then each field is taken and zeroed
// in the source.
TrackExtendsBox& TrackExtendsBox::operator=(TrackExtendsBox&& other)
{
    FullBox::operator=(std::move(other));
    trackId_ = std::exchange(other.trackId_, 0u);
    defaultSampleDescriptionIndex_ = std::exchange(other.defaultSampleDescriptionIndex_, 0u);
    defaultSampleDuration_ = std::exchange(other.defaultSampleDuration_, 0u);
    defaultSampleSize_ = std::exchange(other.defaultSampleSize_, 0u);
    defaultSampleFlags_ = std::exchange(other.defaultSampleFlags_, 0u);
    return *this;
}

TrackExtendsBox::~TrackExtendsBox() = default;

CMAF_FIELD_BOX_OPERATIONS(TrackExtendsBox, FullBox, "Invalid size of TrackExtendsBox")

} // namespace cmaf::box::isobmff
