/*
 * Implements the hint media header box on top of MediaHeader. The field macro adds this box's own
 * fields after the full-box header.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/hintmediaheaderbox.h>

namespace cmaf::box::isobmff {

HintMediaHeaderBox::HintMediaHeaderBox() : MediaHeader(kType) {}

HintMediaHeaderBox::HintMediaHeaderBox(uint32_t size) : MediaHeader(kType, size) {}

HintMediaHeaderBox::~HintMediaHeaderBox() = default;

CMAF_FIELD_BOX_OPERATIONS(HintMediaHeaderBox, MediaHeader, "Invalid size of HintMediaHeaderBox")

} // namespace cmaf::box::isobmff
