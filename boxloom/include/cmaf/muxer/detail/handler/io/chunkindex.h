#pragma once

#include <cmaf/box/isobmff/segmentindexbox.h>
#include <cmaf/muxer/detail/cmafchunk.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace cmaf::muxer {

// Lists a track file's chunks for its 'sidx', one reference per chunk while
// the 16-bit reference count allows. When it would pass the limit, adjacent
// references are merged in pairs and every later reference spans twice as
// many chunks, so the index stays valid however long the track runs. A
// reference that would pass 31 bits of size or 32 bits of duration raises.
// The first chunk gives the index its earliest presentation time. Each
// reference is held in the 12 bytes it is written in, so a long track
// costs 12 bytes a reference until MoveInto hands them to the 'sidx'.
class ChunkIndex {
public:
    explicit ChunkIndex(uint64_t maxReferences = box::isobmff::SegmentIndexBox::kMaxReferences);

    // The chunk's 'moof' gives its times, and the chunk the type of access
    // point it starts with; size and duration are those of the whole chunk.
    void Add(const CMAFChunk& chunk, uint64_t size, uint64_t duration);
    // A reference lasts until the next one begins: the time of a chunk that
    // was dropped goes to the one before it, as far as 32 bits hold. With
    // no reference yet, the first chunk added starts the index instead.
    void ExtendLast(uint64_t duration);
    // The SAP type of the last chunk added that began with one, when its
    // reference still begins with it (a merge may have put it inside
    // another); type 3 also gives it the access point's SAP delta time.
    void SetLastAccessPointType(uint8_t type);
    // Gives the index its version, earliest presentation time and
    // references, and leaves this one empty. With no chunk added the index
    // stays as it was.
    void MoveInto(box::isobmff::SegmentIndexBox& index);

private:
    using Reference = box::isobmff::SegmentIndexBox::Reference;

    // A chunk's lowest presentation time and its first sample's.
    struct PresentationTimes {
        uint64_t earliest = 0;
        uint64_t first = 0;
    };

    static PresentationTimes PresentationTimesOf(const CMAFChunk& chunk);
    static uint32_t AccessPointDelta(const PresentationTimes& times);
    static Reference MakeReference(uint64_t size, uint64_t duration, uint8_t accessPointType,
                                   uint32_t accessPointDelta);
    static void Merge(Reference& into, const Reference& next);
    void MergePairs();

    uint64_t maxReferences_;
    uint64_t chunksPerReference_ = 1;
    uint64_t chunksInLast_ = 0;
    uint64_t earliestPresentationTime_ = 0;
    // The reference the last chunk that began with an access point begins,
    // and that access point's time after the chunk's earliest presentation.
    std::optional<size_t> lastAccessPoint_;
    uint32_t lastAccessPointDelta_ = 0;
    std::vector<Reference> references_;
};

} // namespace cmaf::muxer
