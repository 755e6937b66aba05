/*
 * Implements the DASH event message box. Reading, sizing, writing and printing go through the
 * field-visitor macro, and both moves hand the strings and message data to the target.
 */
#include <cmaf/box/dash/dasheventmessagebox.h>
#include <cmaf/box/fieldvisitors.h>

#include <utility>

namespace cmaf::box::dash {

using isobmff::FullBox;

// A new box starts at version 1 with flags 0.
DASHEventMessageBox::DASHEventMessageBox() : FullBox(kType, 1, 0) {}

// The sized constructor leaves version and flags to be read.
DASHEventMessageBox::DASHEventMessageBox(uint32_t size) : FullBox(kType, size) {}

// A move takes the strings and the message and leaves the source's numbers at 0.
DASHEventMessageBox::DASHEventMessageBox(DASHEventMessageBox&& other) noexcept
    : FullBox(std::move(other)),
      timescale_(std::exchange(other.timescale_, 0u)),
      presentationTimeDelta_(std::exchange(other.presentationTimeDelta_, 0u)),
      presentationTime_(std::exchange(other.presentationTime_, uint64_t{0})),
      eventDuration_(std::exchange(other.eventDuration_, 0u)),
      id_(std::exchange(other.id_, 0u)),
      schemeIdUri_(std::move(other.schemeIdUri_)),
      value_(std::move(other.value_)),
      messageData_(std::move(other.messageData_))
{
}

// Like the move constructor, this sets every numeric field of the source to 0 and moves its
// strings and message data.
DASHEventMessageBox& DASHEventMessageBox::operator=(DASHEventMessageBox&& other)
{
    FullBox::operator=(std::move(other));
    timescale_ = std::exchange(other.timescale_, 0u);
    presentationTimeDelta_ = std::exchange(other.presentationTimeDelta_, 0u);
    presentationTime_ = std::exchange(other.presentationTime_, uint64_t{0});
    eventDuration_ = std::exchange(other.eventDuration_, 0u);
    id_ = std::exchange(other.id_, 0u);
    schemeIdUri_ = std::move(other.schemeIdUri_);
    value_ = std::move(other.value_);
    messageData_ = std::move(other.messageData_);
    return *this;
}

DASHEventMessageBox::~DASHEventMessageBox() = default;

CMAF_FIELD_BOX_OPERATIONS(DASHEventMessageBox, FullBox, "Invalid size of DASHEventMessageBox")

} // namespace cmaf::box::dash
