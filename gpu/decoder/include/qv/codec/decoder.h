#pragma once

#include <qv/accel/runtime.h>
#include <qv/codec/decoderexport.h>

#include <cmaf/muxer/frame.h>

#include <cstdint>
#include <memory>

namespace qv::codec {

// One buffer of the ring: an NV12 picture at the target size in device
// memory, its chroma rows at chromaOffsets[0] from devicePtr. A chroma row
// holds (width + 1) / 2 interleaved U and V pairs: widthInBytes rounded up to
// even, one byte more than a luma row when the width is odd.
struct DecodedFrame {
    qv::accel::DevicePtr devicePtr = 0;
    uint32_t width = 0;
    uint32_t widthInBytes = 0;
    uint64_t pitch = 0;
    uint64_t chromaPitch = 0;
    uint32_t height = 0;
    uint32_t chromaHeight = 0;
    uint32_t chromaOffsets[2] = {0, 0};
    uint32_t numChromaPlanes = 0;
    // Presentation time of the picture last copied into the buffer.
    int64_t timestamp = 0;
    // The ring's read index when the picture was copied in.
    uint32_t index = 0;
};

// Decodes H.264 or HEVC access units into a ring of pictures. One thread
// decodes; another may take pictures: while GetFrameCount is above 0,
// GetFrame gives the oldest, which stays valid until ReleaseFrame.
class GPUREEL_API IDecoder {
public:
    static std::shared_ptr<IDecoder> Create();

    // Codec 1 is HEVC, any other H.264. With low latency each picture is
    // displayed as soon as it is decoded.
    virtual bool Initialize(int32_t deviceOrdinal, int32_t unused, int32_t codec, int32_t width, int32_t height,
        uint32_t bufferCount, bool lowLatency) = 0;
    // A context that is not live (null or destroyed) is reported and refused;
    // the caller's context stack is left as it was.
    virtual bool Initialize(qv::accel::Context context, int32_t unused, int32_t codec, int32_t width,
        int32_t height, uint32_t bufferCount, bool lowLatency) = 0;
    virtual void Destroy() = 0;
    // An empty handle ends the stream and displays every picture held back.
    // A frame may hold parameter sets alone, for the pictures that follow.
    // 0 on success, else the failure's non-zero status. A picture to display
    // while the ring is full waits for another thread's ReleaseFrame, at most
    // 5 seconds: then the wait is reported, the picture is dropped and the
    // call fails. A single thread takes pictures between calls: for any
    // conforming stream, spliced ones included, a ring that holds the
    // stream's reorder depth plus the display delay (1, or 0 with low
    // latency) gets every picture, in display order, with no failed call,
    // on any number of CPUs. The reorder depth is what the sequence
    // parameter sets state; an H.264 one that states none allows the most
    // pictures its level's decoded picture buffer holds at its size.
    virtual int32_t Decode(std::shared_ptr<cmaf::muxer::Frame> frame) = 0;
    virtual uint64_t GetFrameCount() = 0;
    virtual DecodedFrame* GetFrame() = 0;
    virtual void ReleaseFrame() = 0;
    virtual qv::accel::Context GetContext() = 0;
    virtual qv::accel::Stream GetInputStream() = 0;
    virtual qv::accel::Stream GetOutputStream() = 0;

protected:
    IDecoder();
    IDecoder(const IDecoder&);
    IDecoder(IDecoder&&) noexcept;
    IDecoder& operator=(const IDecoder&);
    IDecoder& operator=(IDecoder&&) noexcept;
    ~IDecoder() = default;
};

}  // namespace qv::codec
