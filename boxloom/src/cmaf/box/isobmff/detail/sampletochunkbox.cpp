/*
 * Constructs the sample to chunk full box by type, with or without a declared size;
 * CMAF_FIELD_BOX_OPERATIONS supplies its stream operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/sampletochunkbox.h>

namespace cmaf::box::isobmff {

SampleToChunkBox::SampleToChunkBox() : FullBox(kType, 0, 0) {}

SampleToChunkBox::SampleToChunkBox(uint32_t size) : FullBox(kType, size) {}

SampleToChunkBox::~SampleToChunkBox() = default;

CMAF_FIELD_BOX_OPERATIONS(SampleToChunkBox, FullBox, "Invalid size of SampleToChunkBox")

} // namespace cmaf::box::isobmff
