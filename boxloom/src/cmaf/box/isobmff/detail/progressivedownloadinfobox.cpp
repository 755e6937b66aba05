/*
 * Constructs the progressive download info full box, passing 0 and 0 to FullBox by default or a
 * declared size when one is given; CMAF_FIELD_BOX_OPERATIONS supplies its stream operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/progressivedownloadinfobox.h>

namespace cmaf::box::isobmff {

ProgressiveDownloadInfoBox::ProgressiveDownloadInfoBox() : FullBox(kType, 0, 0) {}

ProgressiveDownloadInfoBox::ProgressiveDownloadInfoBox(uint32_t size) : FullBox(kType, size) {}

ProgressiveDownloadInfoBox::~ProgressiveDownloadInfoBox() = default;

CMAF_FIELD_BOX_OPERATIONS(ProgressiveDownloadInfoBox, FullBox, "Unexpected size of ProgressiveDownloadInfoBox")

} // namespace cmaf::box::isobmff
