#include <cmaf/box/fieldvisitors.h>

#include <cmaf/box/isobmff/stereovideogroupbox.h>
#include <cmaf/box/printlock.h>

namespace cmaf::box::isobmff {

StereoVideoGroupBox::StereoVideoGroupBox() : TrackGroupTypeBox(kType) {}

StereoVideoGroupBox::StereoVideoGroupBox(uint32_t size) : TrackGroupTypeBox(kType, size) {}

StereoVideoGroupBox::~StereoVideoGroupBox() = default;

// The track group ID is among this box's own fields, so the header part is
// that of FullBox.
CMAF_FIELD_BOX_READ_WRITE(StereoVideoGroupBox, FullBox, "Invalid size of StereoVideoGroupBox")

Logger& StereoVideoGroupBox::Print(Logger& logger) const
{
    const PrintLock lock(logger);
    TrackGroupTypeBox::Print(logger);
    return logger << "left view: " << leftViewFlag_ << qv::common::util::NewLine;
}

} // namespace cmaf::box::isobmff
