/*
 * Implements the degradation priority box, a table of 16-bit priorities with a sample count that
 * SetEntries keeps in step. The field macro generates the stream operations. CheckWholePriorities
 * serves reads that have no sample count, where the table length comes from the payload.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/degradationprioritybox.h>

#include <utility>

namespace cmaf::box::isobmff {

DegradationPriorityBox::DegradationPriorityBox() : FullBox(kType, 0, 0) {}

DegradationPriorityBox::DegradationPriorityBox(uint32_t size) : FullBox(kType, size) {}

DegradationPriorityBox::DegradationPriorityBox(DegradationPriorityBox&& other) noexcept
    : FullBox(std::move(other)),
      sampleCount_(std::exchange(other.sampleCount_, 0u)),
      entries_(std::move(other.entries_))
{
}

DegradationPriorityBox& DegradationPriorityBox::operator=(DegradationPriorityBox&& other)
{
    FullBox::operator=(std::move(other));
    sampleCount_ = std::exchange(other.sampleCount_, 0u);
    entries_ = std::move(other.entries_);
    return *this;
}

DegradationPriorityBox::~DegradationPriorityBox() = default;

void DegradationPriorityBox::SetEntries(const std::vector<uint16_t>& entries)
{
    entries_ = entries;
    // The count follows the table; for example, 5 priorities give a sample count of 5.
    sampleCount_ = static_cast<uint32_t>(entries_.size());
}

// Without a sample count the payload is the table, so it must hold whole
// priorities.
void DegradationPriorityBox::CheckWholePriorities(const BoundedInputStream& payload)
{
    // Each priority takes two bytes, so an odd remainder such as 7 bytes cannot hold whole
    // entries. An unbounded payload has no length to check.
    if (!payload.IsUnbounded() && payload.GetRemaining() % 2 != 0) {
        QV_THROW(-1, "Unexpected box size");
    }
}

CMAF_FIELD_BOX_OPERATIONS(DegradationPriorityBox, FullBox, "Invalid size of DegradationPriorityBox")

} // namespace cmaf::box::isobmff
