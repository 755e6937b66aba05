/*
 * Describes a segment index box on FullBox: reference ID, timescale, earliest presentation time,
 * first offset and the list of references. Times are held in a variant whose alternative follows
 * IsWide(): 64 bits when wide and 32 bits otherwise. TimeOf and TimeFor convert between that
 * variant and plain 64-bit values. The field macro supplies read, size, write and print.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/segmentindexbox.h>

#include <utility>

namespace cmaf::box::isobmff {

SegmentIndexBox::SegmentIndexBox() : FullBox(kType, 0, 0) {}

SegmentIndexBox::SegmentIndexBox(uint32_t size) : FullBox(kType, size) {}

// A move leaves the source's reference ID and timescale at 0.
SegmentIndexBox::SegmentIndexBox(SegmentIndexBox&& other) noexcept
    : FullBox(std::move(other)),
      referenceId_(std::exchange(other.referenceId_, 0u)),
      timescale_(std::exchange(other.timescale_, 0u)),
      earliestPresentationTime_(other.earliestPresentationTime_),
      firstOffset_(other.firstOffset_),
      references_(std::move(other.references_))
{
}

SegmentIndexBox& SegmentIndexBox::operator=(SegmentIndexBox&& other)
{
    FullBox::operator=(std::move(other));
    referenceId_ = std::exchange(other.referenceId_, 0u);
    timescale_ = std::exchange(other.timescale_, 0u);
    // The earliest presentation time and first offset are copied, not reset, so the source keeps
    // them.
    earliestPresentationTime_ = other.earliestPresentationTime_;
    firstOffset_ = other.firstOffset_;
    references_ = std::move(other.references_);
    return *this;
}

SegmentIndexBox::~SegmentIndexBox() = default;

// Widens either alternative to 64 bits. std::get throws std::bad_variant_access if the variant
// holds the width IsWide() does not select.
uint64_t SegmentIndexBox::TimeOf(const Time& time) const
{
    return IsWide() ? std::get<uint64_t>(time) : std::get<uint32_t>(time);
}

// When not wide, the value is cut to its low 32 bits. For example, 0x100000005 becomes 5.
SegmentIndexBox::Time SegmentIndexBox::TimeFor(uint64_t value) const
{
    return IsWide() ? Time{value} : Time{static_cast<uint32_t>(value)};
}

// Throws for any count above kMaxReferences. Counts equal to the limit pass.
void SegmentIndexBox::CheckReferenceCount(uint64_t count)
{
    if (count > kMaxReferences) {
        QV_THROW(-1, "Too many references for SegmentIndexBox");
    }
}

CMAF_FIELD_BOX_OPERATIONS(SegmentIndexBox, FullBox, "Invalid size of SegmentIndexBox")

} // namespace cmaf::box::isobmff
