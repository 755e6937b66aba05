/*
 * Declares the encoder behind the IEncoder interface. It can be set up either on the caller's
 * context or on one it makes from a device ordinal. It also declares the calls that feed and drain
 * pictures, and the private steps and resources those calls share. Destroy releases all of it
 * together.
 */
#pragma once

#include "encodersettings.h"
#include "handover.h"
#include "slotring.h"

#include <qv/accel/devicecontext.h>
#include <qv/accel/encode.h>
#include <qv/codec/iencoder.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qv::codec {

// Drives one encode session: the settings say what it encodes, the ring of
// slots holds its pictures and outputs, the hand-over passes them between
// the submitting and the collecting thread.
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
    // Submits a picture and collects on the same thread.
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
    bool SetUpAsync();
    bool SubmitSlot(size_t slot, uint32_t frameIndex);
    bool Collect(int64_t target, FrameVector& frames);
    bool CollectSlot(size_t slot, FrameVector& frames);
    std::shared_ptr<cmaf::muxer::Frame> MakeFrame(const qv::accel::LockBitstreamParams& locked, size_t slot);
    void ReleaseAll();
    void ReleaseSession();
    std::string LastError();
    // Ring size.
    int64_t SlotCount() const;

    // The context every session call runs under: either the caller's or ownedContext_'s.
    qv::accel::Context context_ = nullptr;
    // Made by the device-ordinal set-up and destroyed with the encoder.
    qv::accel::DeviceContext ownedContext_;
    // The two streams are made only in asynchronous mode and are null otherwise.
    qv::accel::Stream inputStream_ = nullptr;
    qv::accel::Stream outputStream_ = nullptr;
    EncoderSettings settings_;
    // Function table filled by OpenSession; every session call goes through it.
    qv::accel::EncodeApi api_{};
    // Null until a session opens, and again after it is destroyed.
    qv::accel::EncodeSession session_ = nullptr;
    // All zero until QueryCaps fills it.
    EncoderCaps caps_;
    // The preset's configuration as adjusted. It is passed by pointer to initializeEncoder and
    // read by SlotCount.
    qv::accel::EncodeConfig config_;
    SlotRing slots_;
    HandOver handOver_;
};

}  // namespace qv::codec
