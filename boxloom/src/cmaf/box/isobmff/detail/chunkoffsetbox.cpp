/*
 * Implements the 32-bit chunk offset box. The default constructor makes a version 0, flags 0 box
 * for writing, and the field macro generates the stream operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/chunkoffsetbox.h>

namespace cmaf::box::isobmff {

ChunkOffsetBox::ChunkOffsetBox() : FullBox(kType, 0, 0) {}

ChunkOffsetBox::ChunkOffsetBox(uint32_t size) : FullBox(kType, size) {}

ChunkOffsetBox::~ChunkOffsetBox() = default;

CMAF_FIELD_BOX_OPERATIONS(ChunkOffsetBox, FullBox, "Invalid size of ChunkOffsetBox")

} // namespace cmaf::box::isobmff
