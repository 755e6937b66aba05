#pragma once

#include <qv/accel/runtime.h>
#include <qv/codec/gpupressexport.h>

#include <cmaf/muxer/frame.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::codec {

// One input buffer of the encoder's ring in device memory. The host writes a
// picture into it and then submits it.
struct InputFrame {
    qv::accel::DevicePtr devicePtr = 0;
    uint32_t width = 0;
    uint32_t widthInBytes = 0;
    uint64_t pitch = 0;
    uint64_t chromaPitch = 0;
    uint32_t height = 0;
    uint32_t chromaHeight = 0;
    // From devicePtr; 0 where the plane does not exist.
    uint32_t chromaOffsets[2] = {0, 0};
    // The input format the buffer was made for.
    uint32_t bufferFormat = 0;
};

using FrameVector = std::vector<std::shared_ptr<cmaf::muxer::Frame>>;

// Encodes pictures held in device memory to H.264 or HEVC and hands the
// access units back as muxing frames.
//
// Input formats: 0 planar 4:2:0 (three planes), 1 semi-planar 4:2:0 (one
// interleaved chroma plane), 2 packed 4 bytes per pixel (a little-endian ARGB
// word). Codec: 0 H.264, any other value HEVC (2 also asks for an alpha
// layer). qualityLevel 0 to 5, fastest first. videoProfile: 0 high quality
// VBR, 1 high quality CBR, 2 low latency, 3 ultra-low latency, 4 lossless.
// Width and height must be even: Initialize refuses an odd size.
//
// A collected frame's bytes stay in its slot of the encoder's ring: they last
// until that slot is collected again, a ring's worth of outputs later, or
// until Destroy.
class GPUPRESS_API IEncoder {
public:
    static std::shared_ptr<IEncoder> Create();

    // A context that is not live (null or destroyed) is reported and refused;
    // the caller's context stack is left as it was.
    virtual bool Initialize(qv::accel::Context context, int32_t inputBufferMode, int32_t inputFormat, int32_t codec,
        uint32_t width, uint32_t height, uint32_t frameRate, int32_t qualityLevel, int32_t videoProfile,
        uint32_t gopLength, bool asyncMode) = 0;
    // Creates a context on the device; Destroy releases it.
    virtual bool Initialize(int32_t deviceOrdinal, int32_t inputBufferMode, int32_t inputFormat, int32_t codec,
        uint32_t width, uint32_t height, uint32_t frameRate, int32_t qualityLevel, int32_t videoProfile,
        uint32_t gopLength, bool asyncMode) = 0;
    // Releases everything the encoder made and ends every wait.
    virtual void Destroy() = 0;
    // The next free input slot; null once the encoder has ended or been
    // destroyed, or in synchronous mode when every slot is in flight.
    virtual InputFrame* GetNextInputFrame() = 0;
    // Submits the picture and collects the outputs that have become due.
    virtual bool Encode(uint32_t frameIndex, FrameVector& frames) = 0;
    virtual bool EncodeFrame(uint32_t frameIndex) = 0;
    // Asynchronous mode: waits for the next due output; after the end it
    // returns true with no frame.
    virtual bool GetPackets(FrameVector& frames) = 0;
    // Collect every output in flight, never while a GetPackets call
    // collects. An asynchronous producer ends once GetNextInputFrame has
    // found a free slot after its last picture: the consumer has then
    // collected all it will, and the end does not reach the slot of the
    // frame it may still hold.
    virtual bool Flush(FrameVector& frames) = 0;
    virtual bool EndEncode(FrameVector& frames) = 0;
    virtual bool IsEnded() = 0;
    virtual qv::accel::Stream GetInputStream() = 0;
    virtual qv::accel::Stream GetOutputStream() = 0;
    virtual qv::accel::Context GetContext() = 0;

protected:
    IEncoder();
    IEncoder(const IEncoder&);
    IEncoder(IEncoder&&) noexcept;
    IEncoder& operator=(const IEncoder&);
    IEncoder& operator=(IEncoder&&) noexcept;
    // Not virtual: shared handles destroy the implementation they were made
    // with.
    ~IEncoder();
};

}  // namespace qv::codec
