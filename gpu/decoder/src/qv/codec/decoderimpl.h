#pragma once

#include <qv/accel/decode.h>
#include <qv/accel/devicecontext.h>
#include <qv/accel/report.h>
#include <qv/codec/decoder.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::codec {

// NV12 rows and columns come in pairs: an odd count's last pair is whole.
inline uint32_t RoundUpToEven(uint32_t count) { return count + (count & 1U); }

class Decoder : public IDecoder, public std::enable_shared_from_this<Decoder> {
public:
    Decoder();

    bool Initialize(int32_t deviceOrdinal, int32_t unused, int32_t codec, int32_t width, int32_t height,
        uint32_t bufferCount, bool lowLatency) override;
    bool Initialize(accel::Context context, int32_t unused, int32_t codec, int32_t width, int32_t height,
        uint32_t bufferCount, bool lowLatency) override;
    void Destroy() override;
    int32_t Decode(std::shared_ptr<cmaf::muxer::Frame> frame) override;
    uint64_t GetFrameCount() override;
    DecodedFrame* GetFrame() override;
    void ReleaseFrame() override;
    accel::Context GetContext() override;
    accel::Stream GetInputStream() override;
    accel::Stream GetOutputStream() override;
    virtual ~Decoder() = default;

    // The parser's callbacks, on the thread that calls Decode.
    int32_t HandleSequence(const accel::VideoFormat& format);
    int32_t HandleDecode(accel::PicParams& picture);
    int32_t HandleDisplay(const accel::ParserDispInfo& display);

private:
    bool CreateStreamsAndLock();
    bool CreateParser(uint32_t bufferCount);
    bool CreateRing(uint32_t bufferCount);
    bool ReplaceDecoder();
    accel::Status CheckDecodeStatus(int32_t pictureIndex);
    accel::Status CopyToRing(accel::DevicePtr mapped, uint32_t pitch);
    bool WaitForFreeBuffer(std::unique_lock<std::mutex>& lock);
    void ReleaseResources();
    // Keeps the first failure of a Decode call; a callback's failure is
    // reported where it happens.
    int32_t Fail(accel::Status status);

    accel::DecodeFunctions api_;
    accel::Context context_ = nullptr;
    // The context Initialize made on a device ordinal, released at Destroy.
    accel::DeviceContext ownContext_;
    accel::CtxLock ctxLock_ = nullptr;
    accel::Stream inputStream_ = nullptr;
    accel::Stream outputStream_ = nullptr;
    accel::VideoParser parser_ = nullptr;
    accel::VideoDecoder decoder_ = nullptr;
    bool lowLatency_ = false;
    accel::VideoCodec codecType_ = accel::VideoCodec::H264;
    accel::ChromaFormat chromaFormat_ = accel::ChromaFormat::Yuv420;
    accel::SurfaceFormat outputFormat_ = accel::SurfaceFormat::NV12;
    accel::VideoFormat format_;
    uint32_t bitDepthMinus8_ = 0;
    uint8_t decodeSurfaceCount_ = 0;
    uint32_t targetWidth_ = 0;
    uint32_t targetHeight_ = 0;
    uint32_t codedWidth_ = 0;
    uint32_t codedHeight_ = 0;
    std::vector<DecodedFrame> ring_;
    std::atomic<uint64_t> readIndex_ = 0;
    std::atomic<uint64_t> writeIndex_ = 0;
    std::mutex ringMutex_;
    std::condition_variable ringSignal_;
    // Set by Destroy: a display waiting for a free buffer gives up.
    std::atomic<bool> ended_ = false;
    // Held by Decode, so Destroy releases nothing a running Decode uses.
    std::mutex decodeMutex_;
    int32_t decodeFailure_ = 0;
};

}  // namespace qv::codec
