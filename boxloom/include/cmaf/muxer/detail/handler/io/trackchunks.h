#pragma once

#include <cmaf/box/isobmff/segmentindexbox.h>
#include <cmaf/muxer/detail/cmafchunk.h>

#include <cstdint>
#include <memory>

namespace cmaf::muxer {

class BoxLookahead;
class CMAFHeader;

// The header and the chunks of a track, read one at a time from the input
// as they stand, by the file and the pushed-stream input alike. The header,
// a chunk and an index ('sidx') begun must arrive whole, and so must the
// bytes an index references, whether or not its references match the
// chunks. Past them, and where no index stands, the input may end between
// chunks, and inside the other boxes that begin none ('mfra', stray bytes),
// without an error.
class TrackChunks {
public:
    explicit TrackChunks(BoxLookahead& input) : input_(input) {}

    // Reads the header (ReadHeaderBoxes) within the limit.
    void ReadHeader(CMAFHeader& header, CMAFUnitReader::Limit limit);
    // Reads the next chunk within the limit (CMAFChunk::ReadWithin); null
    // when the input ends before a chunk begins. The chunk is a new object,
    // so that nothing of one chunk (its event messages above all) piles up
    // in the next, holding the sample storage of the spent one (when there
    // is one) for its 'mdat' to reuse; the rest of the spent one is let go
    // first, so that two chunks are never held at once.
    std::unique_ptr<CMAFChunk> ReadNext(std::unique_ptr<CMAFChunk> spent, CMAFUnitReader::Limit limit);

private:
    // The index that ends at byte end of the input promises its bytes.
    void Promise(const box::isobmff::SegmentIndexBox& index, uint64_t end);
    void ReadIndex(CMAFUnitReader::Limit limit);

    BoxLookahead& input_;
    uint64_t promisedEnd_ = 0;
};

} // namespace cmaf::muxer
