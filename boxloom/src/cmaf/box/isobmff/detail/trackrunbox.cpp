/*
 * Describes a track run on FullBox. Setting the data offset also picks the version: SetDataOffset
 * selects 1 and SetDataOffsetV0 selects 0. A run with no per-sample records keeps its sample count
 * in fieldlessCount_. The field macro supplies the box operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/trackrunbox.h>

namespace cmaf::box::isobmff {

TrackRunBox::TrackRunBox() : FullBox(kType, 1, 0) {}

TrackRunBox::TrackRunBox(uint32_t size) : FullBox(kType, size) {}

TrackRunBox::~TrackRunBox() = default;

void TrackRunBox::SetDataOffset(int32_t offset)
{
    dataOffset_ = offset;
    SetVersion(1);
}

void TrackRunBox::SetDataOffsetV0(int32_t offset)
{
    dataOffset_ = offset;
    SetVersion(0);
}

uint32_t TrackRunBox::GetSampleCount() const
{
    // When samples_ is empty, fieldlessCount_ gives the count. Otherwise the number of stored
    // samples is used, cast to 32 bits.
    return samples_.empty() ? fieldlessCount_ : static_cast<uint32_t>(samples_.size());
}

bool TrackRunBox::HasRecordFields() const
{
    // These are the four flags that give a sample a record of its own. Only the data-offset and
    // first-sample flags are left out.
    constexpr Flags kRecordFields = Flags::sampleDurationPresent | Flags::sampleSizePresent |
                                    Flags::sampleFlagsPresent | Flags::sampleCompositionTimeOffsetsPresent;
    // True if any one of the four is set. For example, only sampleSizePresent is enough.
    return (ToFlags(GetFlags()) & kRecordFields) != Flags::none;
}

CMAF_FIELD_BOX_OPERATIONS(TrackRunBox, FullBox, "Invalid size of TrackRunBox")

} // namespace cmaf::box::isobmff
