#pragma once

#include <cmaf/muxer/detail/iohandler.h>
#include <cmaf/muxer/muxer.h>
#include <qv/common/io/bytearraystream.h>

#include <cstdint>
#include <memory>

namespace cmaf::muxer {

// The output that hands the header and then each chunk, as bytes, to a
// function of the host, on the thread that adds the frames. The bytes are
// valid only during the call.
class CallbackHandler final : public IOHandler {
public:
    CallbackHandler(MuxingTrackCallback callback, MuxingTrack* track);
    ~CallbackHandler() override;

    // Nothing to finish: samples added since the last cut are not delivered.
    void Close() override;
    void OpenOutput() override;
    void FinalizeHeader() override;
    void BeginChunk() override;
    void SetChunkData(const uint8_t* data, uint64_t size) override;
    void SetChunkDuration(uint64_t duration) override;
    // Delivers the header when it is due and the chunk when no header is
    // pending. An output added between cuts is left out of the chunk by the
    // muxing track, so it takes part from the next cut. The chunk is ended
    // even when the callback throws: the next chunk holds only its own
    // samples, and a header that could not be delivered waits for the next
    // fragment.
    void EndChunk() override;
    void EndFragment() override;
    void EndSegment() override;
    void ResendHeader() override;
    // An output only: the input operations raise.
    void OpenInput() override;
    void ReadHeader() override;
    void ReadChunk() override;
    bool IsInitialized() const override;
    CMAFChunk* GetCurrentChunk() override;
    CMAFFragment* GetCurrentFragment() override;
    CMAFSegment* GetCurrentSegment() override;

private:
    // The least room the buffer takes for a chunk: short chunks take it once,
    // and it holds no pages beyond those their bytes fill.
    static constexpr uint64_t kLeastChunkRoom = 0xA00000;

    void EndUnit(bool fragmentEnd);
    void DeliverHeader();
    void DeliverChunk(CMAFChunk& chunk);
    template <class Unit>
    void Deliver(const Unit& unit, uint64_t size);

    std::unique_ptr<CMAFChunk> currentChunk_;
    uint64_t chunkCount_ = 0;
    bool headerPending_ = true;
    bool initialized_ = false;
    bool fragmentStart_ = true;
    MuxingTrack* track_;
    MuxingTrackCallback callback_;
    std::shared_ptr<qv::common::io::ByteArrayOutputStream> buffer_;
    // What the buffer holds room for.
    uint64_t room_ = 0;
};

} // namespace cmaf::muxer
