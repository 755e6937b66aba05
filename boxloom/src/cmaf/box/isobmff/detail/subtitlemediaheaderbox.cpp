/*
 * Defines the subtitle media header on the MediaHeader base. Its operations come from the field
 * macro, with the given size error text.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/subtitlemediaheaderbox.h>

namespace cmaf::box::isobmff {

SubtitleMediaHeaderBox::SubtitleMediaHeaderBox() : MediaHeader(kType) {}

SubtitleMediaHeaderBox::SubtitleMediaHeaderBox(uint32_t size) : MediaHeader(kType, size) {}

SubtitleMediaHeaderBox::~SubtitleMediaHeaderBox() = default;

CMAF_FIELD_BOX_OPERATIONS(SubtitleMediaHeaderBox, MediaHeader, "Invalid size of SubtitleMediaHeaderBox")

} // namespace cmaf::box::isobmff
