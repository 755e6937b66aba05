/*
 * Constructs and moves the producer reference time full box, which holds a reference track id, a
 * 64-bit NTP timestamp and a 64-bit media time; stream operations come from
 * CMAF_FIELD_BOX_OPERATIONS.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/producerreferencetimebox.h>

#include <utility>

namespace cmaf::box::isobmff {

ProducerReferenceTimeBox::ProducerReferenceTimeBox() : FullBox(kType, 1, 0) {}

ProducerReferenceTimeBox::ProducerReferenceTimeBox(uint32_t size) : FullBox(kType, size) {}

// A move leaves the source's three numbers at 0.
ProducerReferenceTimeBox::ProducerReferenceTimeBox(ProducerReferenceTimeBox&& other) noexcept
    : FullBox(std::move(other)),
      referenceTrackId_(std::exchange(other.referenceTrackId_, 0u)),
      ntpTimestamp_(std::exchange(other.ntpTimestamp_, uint64_t{0})),
      mediaTime_(std::exchange(other.mediaTime_, uint64_t{0}))
{
}

// Assignment moves the base part first, then takes each of the three numbers and zeroes it in the
// source, as the move constructor does.
ProducerReferenceTimeBox& ProducerReferenceTimeBox::operator=(ProducerReferenceTimeBox&& other)
{
    FullBox::operator=(std::move(other));
    referenceTrackId_ = std::exchange(other.referenceTrackId_, 0u);
    ntpTimestamp_ = std::exchange(other.ntpTimestamp_, uint64_t{0});
    mediaTime_ = std::exchange(other.mediaTime_, uint64_t{0});
    return *this;
}

ProducerReferenceTimeBox::~ProducerReferenceTimeBox() = default;

CMAF_FIELD_BOX_OPERATIONS(ProducerReferenceTimeBox, FullBox, "Invalid size of ProducerReferenceTimeBox")

} // namespace cmaf::box::isobmff
