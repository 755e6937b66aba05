#pragma once

#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/detail/cmaffragment.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/cmafsegment.h>

#include <cstdint>

namespace cmaf::muxer {

// One end of a track that touches the outside: an output receiving a muxed
// track's header and chunks, or an input delivering a demuxed track's. The
// owning track deletes it through this interface.
class IOHandler {
public:
    IOHandler() = default;
    IOHandler(const IOHandler&) = delete;
    IOHandler& operator=(const IOHandler&) = delete;
    virtual ~IOHandler();

    // Finishes the output or closes the input.
    virtual void Close() = 0;
    // Called before every frame; an output already open stays as it is.
    virtual void OpenOutput() = 0;
    // Adds the output's own parts to the header just built.
    virtual void FinalizeHeader() = 0;
    // Makes sure a current chunk exists; called before every frame.
    virtual void BeginChunk() = 0;
    // The current chunk's 'mdat' views the bytes, which stay with the caller
    // until the chunk is written.
    virtual void SetChunkData(const uint8_t* data, uint64_t size) = 0;
    // In media-timescale ticks, for the chunk about to end.
    virtual void SetChunkDuration(uint64_t duration) = 0;
    virtual void EndChunk() = 0;
    virtual void EndFragment() = 0;
    virtual void EndSegment() = 0;
    // The latest access point that began a chunk has this type, which the
    // samples after it settled: the chunk in progress takes it when that
    // point began it; an output that indexes the chunks it ended amends its
    // index.
    virtual void SetAccessPointType(uint8_t type);
    // Delivers the header again before the next fragment.
    virtual void ResendHeader() = 0;
    virtual void OpenInput() = 0;
    virtual void ReadHeader() = 0;
    // Makes the next chunk current, or leaves none at the end.
    virtual void ReadChunk() = 0;
    virtual bool IsInitialized() const = 0;
    virtual CMAFChunk* GetCurrentChunk() = 0;
    virtual CMAFFragment* GetCurrentFragment() = 0;
    virtual CMAFSegment* GetCurrentSegment() = 0;

    const CMAFHeader& GetHeader() const { return header_; }
    CMAFHeader& GetHeader() { return header_; }

protected:
    CMAFHeader header_;
};

} // namespace cmaf::muxer
