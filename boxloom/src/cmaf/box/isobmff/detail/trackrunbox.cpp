#include <cmaf/box/fields.h>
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

CMAF_FIELD_BOX_OPERATIONS(TrackRunBox, FullBox, "Invalid size of TrackRunBox")

} // namespace cmaf::box::isobmff
