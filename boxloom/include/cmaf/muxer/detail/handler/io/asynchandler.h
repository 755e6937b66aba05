#pragma once

#include <cmaf/muxer/detail/cmafunitreader.h>
#include <cmaf/muxer/detail/handler/io/trackchunks.h>
#include <cmaf/muxer/detail/iohandler.h>
#include <qv/common/io/circularstream.h>

#include <cstdint>
#include <exception>
#include <memory>

namespace cmaf::muxer {

// The input that demuxes a track the host pushes in as bytes, from another
// thread, through a bounded ring. Reads wait for bytes; Close wakes them and
// drops what is unread, while the end of input lets them drain the ring.
// Memory stays within the ring and the byte limit: the boxes of the header
// or of a chunk that declare more are refused before they are buffered.
class AsyncHandler final : public IOHandler {
public:
    // The ring exists from the start, so bytes pushed before the track is
    // opened wait in it instead of being lost. It is never replaced, so the
    // pushing and the reading thread share it without a lock of their own.
    explicit AsyncHandler(uint32_t capacity, CMAFUnitReader::Limit limit = CMAFUnitReader::kNoLimit);
    ~AsyncHandler() override;

    // Blocks while the ring is full; returns the size, or 0 when the stream
    // was closed before or during the push. Safe from any thread.
    uint64_t PushData(const uint8_t* data, uint64_t size);
    // No more bytes will come: reads take what is in the ring, then the
    // track ends; later pushes return 0. Safe from any thread.
    void EndOfInput();

    // Closes the stream: waiting reads and pushes return, bytes still in the
    // ring are dropped, later pushes return 0. Safe from any thread.
    void Close() override;
    void OpenOutput() override;
    void FinalizeHeader() override;
    void BeginChunk() override;
    void SetChunkData(const uint8_t* data, uint64_t size) override;
    void SetChunkDuration(uint64_t duration) override;
    void EndChunk() override;
    void EndFragment() override;
    void EndSegment() override;
    void ResendHeader() override;
    // Nothing: the stream exists already, and once closed the track has
    // ended for good.
    void OpenInput() override;
    // Reads 'ftyp' and 'moov', and 'sidx' when the stream has one: a stream
    // without it (as a callback output sends) ends its header at the first
    // chunk. A close cuts the read short without an error; bytes that are
    // not a header raise, then and on every later call.
    void ReadHeader() override;
    // Waits for the next chunk, passing over boxes that begin none ('sidx',
    // 'mfra'), as TrackChunks says: a close, or the end of input, before it
    // begins ends the track, unless an index references bytes still to
    // come; either inside it raises "Read error" (status 4).
    void ReadChunk() override;
    bool IsInitialized() const override;
    CMAFChunk* GetCurrentChunk() override;
    CMAFFragment* GetCurrentFragment() override;
    CMAFSegment* GetCurrentSegment() override;

private:
    const std::shared_ptr<qv::common::io::CircularByteInputStream> stream_;
    // The reading side over the stream; used by the reading thread only.
    const std::unique_ptr<BoxLookahead> input_;
    TrackChunks chunks_;
    const CMAFUnitReader::Limit limit_;
    std::unique_ptr<CMAFChunk> currentChunk_;
    std::exception_ptr headerFailure_;
};

} // namespace cmaf::muxer
