/*
 * Constructs the sample table container and reads its sample size and chunk offset children by
 * kind.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/sampletablebox.h>

namespace cmaf::box::isobmff {

namespace {

// Builds a child of the given type with the header's declared size and reads its body within the
// window.
template <class T>
T ReadChild(InputStream& window, const BoxHeader& header)
{
    T box(header.size);
    ReadBoxInWindow(box, window, header);
    return box;
}

} // namespace

SampleTableBox::SampleTableBox() : Box(kType) {}

SampleTableBox::SampleTableBox(uint32_t size) : Box(kType, size) {}

SampleTableBox::~SampleTableBox() = default;

void SampleTableBox::ReadOtherChild(InputStream& window, const BoxHeader& header)
{
    // Either kind of sample size box fills sampleSizes_ and either kind of offset box fills
    // chunkOffsets_, so a later one replaces an earlier; any other type is kept as an unknown box.
    switch (header.type) {
    case SampleSizeBox::kType:
        sampleSizes_ = ReadChild<SampleSizeBox>(window, header);
        break;
    case CompactSampleSizeBox::kType:
        sampleSizes_ = ReadChild<CompactSampleSizeBox>(window, header);
        break;
    case ChunkOffsetBox::kType:
        chunkOffsets_ = ReadChild<ChunkOffsetBox>(window, header);
        break;
    case ChunkLargeOffsetBox::kType:
        chunkOffsets_ = ReadChild<ChunkLargeOffsetBox>(window, header);
        break;
    default:
        AddUnknownBox(ReadUnknownBox(window, header));
        break;
    }
}

CMAF_FIELD_BOX_OPERATIONS(SampleTableBox, Box, "Invalid box size")

} // namespace cmaf::box::isobmff
