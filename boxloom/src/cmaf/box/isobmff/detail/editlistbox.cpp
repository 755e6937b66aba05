/*
 * Implements the edit list box. AddEntry appends one edit to the list, and the field macro
 * generates the stream operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/editlistbox.h>

namespace cmaf::box::isobmff {

EditListBox::EditListBox() : FullBox(kType, 0, 0) {}

EditListBox::EditListBox(uint32_t size) : FullBox(kType, size) {}

EditListBox::~EditListBox() = default;

EditListBox::Entry& EditListBox::AddEntry(uint64_t segmentDuration, int64_t mediaTime, int16_t mediaRateInteger,
                                          int16_t mediaRateFraction)
{
    // Returns the stored entry so the caller can adjust it in place.
    return entries_.emplace_back(Entry{segmentDuration, mediaTime, mediaRateInteger, mediaRateFraction});
}

CMAF_FIELD_BOX_OPERATIONS(EditListBox, FullBox, "Invalid size of EditListBox")

} // namespace cmaf::box::isobmff
