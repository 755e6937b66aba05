#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/copyrightbox.h>

namespace cmaf::box::isobmff {

CopyrightBox::CopyrightBox() : FullBox(kType, 0, 0) {}

CopyrightBox::CopyrightBox(uint32_t size) : FullBox(kType, size) {}

CopyrightBox::~CopyrightBox() = default;

CMAF_FIELD_BOX_OPERATIONS(CopyrightBox, FullBox, "Invalid size of CopyrightBox")

} // namespace cmaf::box::isobmff
