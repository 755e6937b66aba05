#pragma once

#include <qv/accel/devicecontext.h>
#include <qv/accel/encode.h>
#include <qv/accel/event.h>
#include <qv/codec/iencoder.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::codec {

// The capabilities the set-up asks the encode API for.
struct EncoderCaps {
    uint32_t alphaLayer = 0;
    uint32_t lookAhead = 0;
    uint32_t bFrameReferenceMode = 0;
    uint32_t maxLongTermReferences = 0;
    uint32_t intraRefresh = 0;
};

class Encoder : public IEncoder, public std::enable_shared_from_this<Encoder> {
public:
    Encoder() = default;
    virtual ~Encoder() = default;

    bool Initialize(qv::accel::Context context, int32_t inputBufferMode, int32_t inputFormat, int32_t codec,
        uint32_t width, uint32_t height, uint32_t frameRate, int32_t qualityLevel, int32_t videoProfile,
        uint32_t gopLength, bool asyncMode) override;
    bool Initialize(int32_t deviceOrdinal, int32_t inputBufferMode, int32_t inputFormat, int32_t codec,
        uint32_t width, uint32_t height, uint32_t frameRate, int32_t qualityLevel, int32_t videoProfile,
        uint32_t gopLength, bool asyncMode) override;
    void Destroy() override;
    InputFrame* GetNextInputFrame() override;
    bool Encode(uint32_t frameIndex, FrameVector& frames) override;
    bool EncodeFrame(uint32_t frameIndex) override;
    bool GetPackets(FrameVector& frames) override;
    bool Flush(FrameVector& frames) override;
    bool EndEncode(FrameVector& frames) override;
    bool IsEnded() override;
    qv::accel::Stream GetInputStream() override;
    qv::accel::Stream GetOutputStream() override;
    qv::accel::Context GetContext() override;

private:
    bool OpenSession();
    void QueryCaps(qv::accel::EncodeCodec codecId);
    bool ConfigureAndInitialize();
    void AdjustConfig(qv::accel::EncodeConfig& config) const;
    bool CreateBuffers();
    bool CreateSlot();
    bool SetUpAsync();
    bool Collect(int64_t target, FrameVector& frames);
    bool CollectSlot(size_t slot, FrameVector& frames);
    std::shared_ptr<cmaf::muxer::Frame> MakeFrame(const qv::accel::LockBitstreamParams& locked, size_t slot);
    void ReleaseAll();
    void ReleaseSession();
    std::string LastError();
    // Submitted minus retrieved, the pictures in flight.
    int64_t InFlight() const;
    // Ring size.
    int64_t SlotCount() const;

    qv::accel::Context context_ = nullptr;
    // Made by the device-ordinal set-up and destroyed with the encoder.
    qv::accel::DeviceContext ownedContext_;
    qv::accel::Stream inputStream_ = nullptr;
    qv::accel::Stream outputStream_ = nullptr;
    int32_t inputBufferMode_ = 0;
    int32_t inputFormat_ = 0;
    int32_t codec_ = 0;
    int32_t qualityLevel_ = 3;
    int32_t videoProfile_ = 2;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t rowBytes_ = 0;
    uint32_t lumaRows_ = 0;
    uint32_t chromaRows_ = 0;
    uint32_t chromaPlanes_ = 0;
    uint32_t frameRate_ = 0;
    qv::accel::EncodeApi api_{};
    qv::accel::EncodeSession session_ = nullptr;
    EncoderCaps caps_;
    qv::accel::EncodeConfig config_;
    std::atomic<bool> asyncMode_ = false;
    std::atomic<bool> ended_ = false;
    std::atomic<bool> destroyed_ = false;
    std::vector<InputFrame> inputFrames_;
    std::vector<qv::accel::RegisteredResource> registeredResources_;
    std::vector<qv::accel::OutputBuffer> bitstreamBuffers_;
    std::vector<std::vector<uint8_t>> packetBuffers_;
    std::vector<std::unique_ptr<qv::accel::AutoResetEvent>> completionEvents_;
    // The mapping of each slot's input until its output is collected.
    std::vector<qv::accel::MappedResource> mappedInputs_;
    // A: hand-over from submission to collection; B: free input slots and
    // collection.
    std::mutex submitMutex_;
    std::condition_variable submitted_;
    std::mutex collectMutex_;
    std::condition_variable slotFreed_;
    std::atomic<uint64_t> submittedFrames_ = 0;
    std::atomic<uint64_t> retrievedFrames_ = 0;
    uint32_t gopLength_ = 0;
};

}  // namespace qv::codec
