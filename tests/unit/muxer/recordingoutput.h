#pragma once

#include <cmaf/muxer/detail/iohandler.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct EndedChunk {
    cmaf::muxer::CMAFChunk chunk;
    // "EndChunk", "EndFragment" or "EndSegment".
    std::string end;
    // The media data as the track handed it over; valid only while the
    // chunk was written.
    const uint8_t* data = nullptr;
    uint64_t dataSize = 0;
    uint64_t duration = 0;
};

// What the recording outputs of a test saw; it outlives them, since a
// closing track destroys its outputs.
struct Recording {
    // "<name>:<call>" in the order the calls came, over all outputs.
    std::vector<std::string> log;
    std::map<std::string, std::vector<EndedChunk>> ended;
};

// An output that writes nothing: it logs every call the track makes and
// keeps each ended chunk with the way it ended. A call named in failOn raises.
class RecordingOutput final : public cmaf::muxer::IOHandler {
public:
    RecordingOutput(Recording& recording, std::string name) : recording_(recording), name_(std::move(name)) {}

    void Close() override { Record("Close"); }
    void OpenOutput() override { Record("OpenOutput"); }
    void FinalizeHeader() override
    {
        Record("FinalizeHeader");
        initialized_ = true;
    }
    void BeginChunk() override
    {
        Record("BeginChunk");
        if (!chunk_) {
            chunk_ = std::make_unique<cmaf::muxer::CMAFChunk>();
        }
    }
    void SetChunkData(const uint8_t* data, uint64_t size) override
    {
        Record("SetChunkData " + std::to_string(size));
        data_ = data;
        dataSize_ = size;
    }
    void SetChunkDuration(uint64_t duration) override
    {
        Record("SetChunkDuration " + std::to_string(duration));
        duration_ = duration;
    }
    void EndChunk() override { End("EndChunk"); }
    void EndFragment() override { End("EndFragment"); }
    void EndSegment() override { End("EndSegment"); }
    void ResendHeader() override { Record("ResendHeader"); }
    void OpenInput() override {}
    void ReadHeader() override {}
    void ReadChunk() override {}
    bool IsInitialized() const override { return initialized_; }
    cmaf::muxer::CMAFChunk* GetCurrentChunk() override { return chunk_.get(); }
    cmaf::muxer::CMAFFragment* GetCurrentFragment() override { return nullptr; }
    cmaf::muxer::CMAFSegment* GetCurrentSegment() override { return nullptr; }

    std::string failOn;

private:
    void Record(const std::string& call)
    {
        recording_.log.push_back(name_ + ":" + call);
        if (call == failOn) {
            throw std::runtime_error(name_ + " failed");
        }
    }

    void End(const std::string& call)
    {
        Record(call);
        recording_.ended[name_].push_back(
            {chunk_ ? std::move(*chunk_) : cmaf::muxer::CMAFChunk(), call, data_, dataSize_, duration_});
        chunk_.reset();
    }

    Recording& recording_;
    std::string name_;
    bool initialized_ = false;
    std::unique_ptr<cmaf::muxer::CMAFChunk> chunk_;
    const uint8_t* data_ = nullptr;
    uint64_t dataSize_ = 0;
    uint64_t duration_ = 0;
};

} // namespace testing_support
