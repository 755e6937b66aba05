#pragma once

#include <cmaf/box/isobmff/segmentindexbox.h>
#include <cmaf/muxer/detail/cmafchunk.h>

#include <cstdint>

namespace cmaf::muxer {

// Lists a track file's chunks in its 'sidx', one reference per chunk while
// the 16-bit reference count allows. When it would pass the limit, adjacent
// references are merged in pairs and every later reference spans twice as
// many chunks, so the index stays valid however long the track runs. A
// reference that would pass 31 bits of size or 32 bits of duration raises.
// The first chunk gives the index its earliest presentation time.
class ChunkIndex {
public:
    explicit ChunkIndex(uint64_t maxReferences = box::isobmff::SegmentIndexBox::kMaxReferences);

    // The chunk's 'moof' gives its times and whether it starts with a sync
    // sample; size and duration are those of the whole chunk.
    void Add(box::isobmff::SegmentIndexBox& index, const CMAFChunk& chunk, uint64_t size, uint32_t duration);

private:
    using Reference = box::isobmff::SegmentIndexBox::Reference;

    static void SetEarliestPresentationTime(box::isobmff::SegmentIndexBox& index, const CMAFChunk& chunk);
    static Reference MakeReference(uint64_t size, uint32_t duration, bool sync);
    static void Merge(Reference& into, const Reference& next);
    void MergePairs(std::vector<Reference>& references);

    uint64_t maxReferences_;
    uint64_t chunksPerReference_ = 1;
    uint64_t chunksInLast_ = 0;
};

} // namespace cmaf::muxer
