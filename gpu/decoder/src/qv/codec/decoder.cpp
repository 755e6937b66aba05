/*
 * Sets up and tears down the decoder, and feeds each access unit to the parser. The parser calls
 * back into HandleSequence, HandleDecode and HandleDisplay through the Decoder pointer given as
 * its user data. Decoded pictures land in a ring of pitched device buffers addressed by two
 * counters that only grow: displays advance the write index, and ReleaseFrame advances the read
 * index. Initialize must run before Decode. Destroy stops any display waiting on a full ring, then
 * waits for a running Decode before it releases anything.
 */
#include "decoderimpl.h"

#include <qv/accel/report.h>
#include <qv/accel/scopedcontext.h>

namespace qv::codec {

using accel::Status;

namespace {

// Ticks per second the parser is told packet timestamps use.
constexpr uint32_t kClockRate = 1000;
constexpr uint32_t kPitchElementSize = 16;
constexpr int32_t kHevcCodec = 1;

// The parser hands back the user data set in CreateParser, which is this Decoder.
int32_t SequenceCallback(void* decoder, accel::VideoFormat* format)
{
    return static_cast<Decoder*>(decoder)->HandleSequence(*format);
}

int32_t DecodeCallback(void* decoder, accel::PicParams* picture)
{
    return static_cast<Decoder*>(decoder)->HandleDecode(*picture);
}

int32_t DisplayCallback(void* decoder, accel::ParserDispInfo* display)
{
    return static_cast<Decoder*>(decoder)->HandleDisplay(*display);
}

int32_t OperatingPointCallback(void*, accel::OperatingPointInfo*)
{
    return -1;
}

}  // namespace

IDecoder::IDecoder() = default;
IDecoder::IDecoder(const IDecoder&) = default;
IDecoder::IDecoder(IDecoder&&) noexcept = default;
IDecoder& IDecoder::operator=(const IDecoder&) = default;
IDecoder& IDecoder::operator=(IDecoder&&) noexcept = default;

std::shared_ptr<IDecoder> IDecoder::Create()
{
    return std::make_shared<Decoder>();
}

Decoder::Decoder()
{
    accel::CreateDecodeInstance(&api_);
}

// The context made here is kept in ownContext_ so that ReleaseResources can destroy it.
bool Decoder::Initialize(int32_t deviceOrdinal, int32_t unused, int32_t codec, int32_t width, int32_t height,
    uint32_t bufferCount, bool lowLatency)
{
    if (!ownContext_.Create(deviceOrdinal)) {
        return false;
    }
    return Initialize(ownContext_.Get(), unused, codec, width, height, bufferCount, lowLatency);
}

bool Decoder::Initialize(accel::Context context, int32_t, int32_t codec, int32_t width, int32_t height,
    uint32_t bufferCount, bool lowLatency)
{
    context_ = context;
    lowLatency_ = lowLatency;
    targetWidth_ = static_cast<uint32_t>(width);
    targetHeight_ = static_cast<uint32_t>(height);
    codecType_ = codec == kHevcCodec ? accel::VideoCodec::HEVC : accel::VideoCodec::H264;
    // Both counters restart at zero, so a newly initialized ring reads as empty.
    readIndex_ = 0;
    writeIndex_ = 0;
    // Streams and buffers made while the push failed would land on the
    // caller's context.
    const accel::cuda::CUScopedContext guard(context_);
    if (!QV_ACCEL_SUCCEEDED(guard.PushStatus()) || !CreateStreamsAndLock() || !CreateParser(bufferCount)) {
        return false;
    }
    chromaFormat_ = accel::ChromaFormat::Yuv420;
    outputFormat_ = accel::SurfaceFormat::NV12;
    bitDepthMinus8_ = 0;
    // The ring gets the same bufferCount the parser was given as its surface count.
    return CreateRing(bufferCount);
}

bool Decoder::CreateStreamsAndLock()
{
    return QV_ACCEL_SUCCEEDED(accel::StreamCreate(&inputStream_, accel::kStreamNonBlocking))
        && QV_ACCEL_SUCCEEDED(accel::StreamCreate(&outputStream_, accel::kStreamNonBlocking))
        && QV_ACCEL_SUCCEEDED(api_.CtxLockCreate(&ctxLock_, context_));
}

bool Decoder::CreateParser(uint32_t bufferCount)
{
    accel::ParserParams params;
    params.codec = codecType_;
    params.maxNumDecodeSurfaces = bufferCount;
    params.clockRate = kClockRate;
    params.maxDisplayDelay = lowLatency_ ? 0 : 1;
    params.userData = this;
    params.sequenceCallback = &SequenceCallback;
    params.decodeCallback = &DecodeCallback;
    params.displayCallback = &DisplayCallback;
    params.operatingPointCallback = &OperatingPointCallback;
    return QV_ACCEL_SUCCEEDED(api_.CreateVideoParser(&parser_, &params));
}

bool Decoder::CreateRing(uint32_t bufferCount)
{
    // For a height of 1081 this gives 541 chroma rows, so 1622 rows are allocated. A width of 1919
    // allocates 1920 bytes per row.
    const uint32_t chromaHeight = (targetHeight_ + 1) / 2;
    for (uint32_t buffer = 0; buffer < bufferCount; ++buffer) {
        DecodedFrame frame;
        size_t pitch = 0;
        if (!QV_ACCEL_SUCCEEDED(accel::MemAllocPitch(&frame.devicePtr, &pitch, RoundUpToEven(targetWidth_),
                targetHeight_ + chromaHeight, kPitchElementSize))) {
            accel::ReportText("Buffer generation failure");
            return false;
        }
        frame.width = targetWidth_;
        frame.widthInBytes = targetWidth_;
        frame.pitch = pitch;
        frame.chromaPitch = pitch;
        frame.height = targetHeight_;
        frame.chromaHeight = chromaHeight;
        // Chroma rows start right after the luma rows: with a pitch of 2048 and a height of 1080,
        // that is 2211840 bytes in.
        frame.chromaOffsets[0] = static_cast<uint32_t>(targetHeight_ * pitch);
        frame.numChromaPlanes = 1;
        ring_.push_back(frame);
    }
    return true;
}

void Decoder::Destroy()
{
    // ended_ is set first, and ringMutex_ is taken and dropped before the notify. A display in
    // WaitForFreeBuffer has then either not yet checked ended_ or is already waiting, so the
    // wake-up is not lost.
    ended_ = true;
    {
        const std::lock_guard ring(ringMutex_);
    }
    ringSignal_.notify_all();
    // Blocks until any running Decode returns, so its callbacks never see released handles.
    const std::lock_guard decoding(decodeMutex_);
    ReleaseResources();
}

// A handle whose release failed is kept, so that another Destroy can try
// again.
void Decoder::ReleaseResources()
{
    if (parser_ != nullptr && QV_ACCEL_SUCCEEDED(api_.DestroyVideoParser(parser_))) {
        parser_ = nullptr;
    }
    // Handles made on the context are released with it current. The parser is released before
    // them, outside the guard.
    if (context_ != nullptr) {
        const accel::cuda::CUScopedContext guard(context_);
        if (decoder_ != nullptr && QV_ACCEL_SUCCEEDED(api_.DestroyDecoder(decoder_))) {
            decoder_ = nullptr;
        }
        if (ctxLock_ != nullptr && QV_ACCEL_SUCCEEDED(api_.CtxLockDestroy(ctxLock_))) {
            ctxLock_ = nullptr;
        }
        for (accel::Stream* stream : {&inputStream_, &outputStream_}) {
            if (*stream != nullptr && QV_ACCEL_SUCCEEDED(accel::StreamDestroy(*stream))) {
                *stream = nullptr;
            }
        }
        // Only buffers whose free succeeded leave the ring.
        std::erase_if(
            ring_, [](const DecodedFrame& frame) { return QV_ACCEL_SUCCEEDED(accel::MemFree(frame.devicePtr)); });
    }
    // context_ is cleared only when it was the encoder's own context. A caller's context stays
    // set.
    if (ownContext_.Get() != nullptr && ownContext_.Destroy()) {
        context_ = nullptr;
    }
}

int32_t Decoder::Decode(std::shared_ptr<cmaf::muxer::Frame> frame)
{
    const std::lock_guard decoding(decodeMutex_);
    accel::SourceDataPacket packet;
    if (frame) {
        const cmaf::muxer::FrameBytes data = frame->GetData();
        packet.payload = data.data;
        packet.payloadSize = data.size;
        packet.timestamp = frame->GetPts();
        packet.flags = accel::kPacketTimestamp;
    } else {
        // With no payload, the end-of-stream flag makes the parser display every picture it still
        // holds.
        packet.flags = accel::kPacketEndOfStream | accel::kPacketTimestamp;
    }
    // Cleared on every call, so the result reflects only this call's callbacks.
    decodeFailure_ = 0;
    const Status parsed = api_.ParseVideoData(parser_, &packet);
    // A failing callback has already reported itself and set decodeFailure_. Only a parse failure
    // with no recorded cause is reported here.
    if (parsed != Status::Success && decodeFailure_ == 0) {
        QV_ACCEL_REPORT_FAILURE(parsed);
        Fail(parsed);
    }
    frame.reset();
    return decodeFailure_;
}

int32_t Decoder::Fail(Status status)
{
    if (decodeFailure_ == 0) {
        decodeFailure_ = static_cast<int32_t>(status);
    }
    // The callbacks pass this 0 back to the parser.
    return 0;
}

uint64_t Decoder::GetFrameCount()
{
    // The difference counts pictures waiting: write 7 and read 5 gives 2.
    return writeIndex_ - readIndex_;
}

DecodedFrame* Decoder::GetFrame()
{
    // The counter wraps onto the ring: with 4 buffers, read index 6 selects buffer 2.
    return ring_.empty() ? nullptr : &ring_[readIndex_ % ring_.size()];
}

void Decoder::ReleaseFrame()
{
    // Frees the oldest buffer and wakes a display waiting in WaitForFreeBuffer.
    readIndex_ += 1;
    ringSignal_.notify_one();
}

accel::Context Decoder::GetContext()
{
    return context_;
}

accel::Stream Decoder::GetInputStream()
{
    return inputStream_;
}

accel::Stream Decoder::GetOutputStream()
{
    return outputStream_;
}

}  // namespace qv::codec
