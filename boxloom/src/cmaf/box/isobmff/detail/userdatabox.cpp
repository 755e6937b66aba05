#include <cmaf/box/fieldvisitors.h>

#include <cmaf/box/isobmff/userdatabox.h>
#include <cmaf/box/printlock.h>

namespace cmaf::box::isobmff {

UserDataBox::UserDataBox() : Box(kType) {}

UserDataBox::UserDataBox(uint32_t size) : Box(kType, size) {}

UserDataBox::~UserDataBox() = default;

CMAF_FIELD_BOX_READ_WRITE(UserDataBox, Box, "Unexpected box size for UserDataBox")

Logger& UserDataBox::Print(Logger& logger) const
{
    const PrintLock lock(logger);
    Box::Print(logger);
    for (const CopyrightBox& copyright : copyrightBoxes_) {
        logger << copyright;
    }
    if (trackSelectionBox_.HasValue()) {
        logger << trackSelectionBox_.Value();
    }
    for (const KindBox& kind : kindBoxes_) {
        logger << kind;
    }
    return logger;
}

void UserDataBox::AddCopyrightBoxes(std::span<const CopyrightBox> boxes)
{
    // Appends to the list without replacing it. An empty span leaves it unchanged.
    copyrightBoxes_.insert(copyrightBoxes_.end(), boxes.begin(), boxes.end());
}

void UserDataBox::AddKindBoxes(std::span<const KindBox> boxes)
{
    kindBoxes_.insert(kindBoxes_.end(), boxes.begin(), boxes.end());
}

} // namespace cmaf::box::isobmff
