#include "decoderimpl.h"

#include <qv/accel/scopedcontext.h>

#include <chrono>
#include <string>

// What the decoder does when the parser reports a sequence, a picture to
// decode and a picture to display.
namespace qv::codec {

using accel::Status;

namespace {

constexpr auto kRingWait = std::chrono::milliseconds(16);
// A display gives up when no buffer is released for this long: with no
// other thread taking pictures, the ring would stay full for ever.
constexpr auto kRingFullTimeout = std::chrono::seconds(5);

accel::Copy2D DeviceRows(accel::DevicePtr source, size_t sourcePitch, accel::DevicePtr destination,
    size_t destinationPitch, size_t widthInBytes, size_t rows)
{
    accel::Copy2D copy;
    copy.sourceKind = accel::MemoryKind::Device;
    copy.sourceDevice = source;
    copy.sourcePitch = sourcePitch;
    copy.destinationKind = accel::MemoryKind::Device;
    copy.destinationDevice = destination;
    copy.destinationPitch = destinationPitch;
    copy.widthInBytes = widthInBytes;
    copy.height = rows;
    return copy;
}

}  // namespace

int32_t Decoder::HandleSequence(const accel::VideoFormat& format)
{
    decodeSurfaceCount_ = format.minNumDecodeSurfaces;
    codedWidth_ = format.codedWidth;
    codedHeight_ = format.codedHeight;
    format_ = format;
    if (!ReplaceDecoder()) {
        return Fail(Status::Unknown);
    }
    accel::DecoderCreateInfo info;
    info.width = codedWidth_;
    info.height = codedHeight_;
    info.numDecodeSurfaces = decodeSurfaceCount_;
    info.codec = codecType_;
    info.chromaFormat = chromaFormat_;
    info.creationFlags = accel::kCreatePreferCuvid;
    info.bitDepthMinus8 = bitDepthMinus8_;
    info.maxWidth = codedWidth_;
    info.maxHeight = codedHeight_;
    info.displayArea.left = static_cast<int16_t>(format.displayArea.left);
    info.displayArea.top = static_cast<int16_t>(format.displayArea.top);
    info.displayArea.right = static_cast<int16_t>(format.displayArea.right);
    info.displayArea.bottom = static_cast<int16_t>(format.displayArea.bottom);
    info.outputFormat = outputFormat_;
    info.deinterlaceMode = format.progressiveSequence ? accel::DeinterlaceMode::Weave : accel::DeinterlaceMode::Adaptive;
    info.targetWidth = targetWidth_;
    info.targetHeight = targetHeight_;
    info.numOutputSurfaces = static_cast<uint32_t>(ring_.size());
    info.ctxLock = ctxLock_;
    const Status created = api_.CreateDecoder(&decoder_, &info);
    if (created != Status::Success) {
        QV_ACCEL_REPORT_FAILURE(created);
        decoder_ = nullptr;
        return Fail(created);
    }
    return decodeSurfaceCount_;
}

// A new sequence gets a decoder of its own; the one it replaces goes. One
// that cannot go is kept, to go with the next sequence or at Destroy.
bool Decoder::ReplaceDecoder()
{
    if (decoder_ == nullptr) {
        return true;
    }
    const accel::cuda::CUScopedContext guard(context_);
    if (!QV_ACCEL_SUCCEEDED(api_.DestroyDecoder(decoder_))) {
        return false;
    }
    decoder_ = nullptr;
    return true;
}

int32_t Decoder::HandleDecode(accel::PicParams& picture)
{
    const Status decoded = api_.DecodePicture(decoder_, &picture);
    if (decoded != Status::Success) {
        QV_ACCEL_REPORT_FAILURE(decoded);
        return Fail(decoded);
    }
    return 1;
}

int32_t Decoder::HandleDisplay(const accel::ParserDispInfo& display)
{
    accel::ProcParams params;
    params.progressiveFrame = display.progressiveFrame;
    params.secondField = display.repeatFirstField + 1;
    params.topFieldFirst = display.topFieldFirst;
    params.unpairedField = display.repeatFirstField < 0 ? 1 : 0;
    params.outputStream = outputStream_;
    accel::DevicePtr mapped = 0;
    uint32_t pitch = 0;
    const Status mapping = api_.MapVideoFrame(decoder_, display.pictureIndex, &mapped, &pitch, &params);
    if (mapping != Status::Success) {
        QV_ACCEL_REPORT_FAILURE(mapping);
        return Fail(mapping);
    }
    std::unique_lock lock(ringMutex_);
    Status status = CheckDecodeStatus(display.pictureIndex);
    if (status == Status::Success) {
        status = WaitForFreeBuffer(lock) ? CopyToRing(mapped, pitch) : Status::InvalidHandle;
    }
    // The surface is unmapped on every way out, so that it can be used again.
    const Status unmapped = api_.UnmapVideoFrame(decoder_, mapped);
    if (status == Status::Success && QV_ACCEL_SUCCEEDED(unmapped)) {
        DecodedFrame& target = ring_[writeIndex_ % ring_.size()];
        target.timestamp = display.timestamp;
        target.index = static_cast<uint32_t>(readIndex_);
        writeIndex_ += 1;
        return 1;
    }
    return Fail(status != Status::Success ? status : unmapped);
}

// A picture decoded with errors is reported and still shown, and makes the
// Decode call that shows it fail.
Status Decoder::CheckDecodeStatus(int32_t pictureIndex)
{
    accel::DecodeStatus decodeStatus = accel::DecodeStatus::Invalid;
    const Status status = api_.GetDecodeStatus(decoder_, pictureIndex, &decodeStatus);
    if (!QV_ACCEL_SUCCEEDED(status)) {
        return status;
    }
    if (decodeStatus == accel::DecodeStatus::Error || decodeStatus == accel::DecodeStatus::ErrorConcealed) {
        accel::ReportText("Error while decoding. Picture index: " + std::to_string(pictureIndex));
        if (decodeFailure_ == 0) {
            decodeFailure_ = static_cast<int32_t>(decodeStatus);
        }
    }
    return Status::Success;
}

// Copies the mapped picture into the ring's next buffer on the output
// stream; failures are reported here.
Status Decoder::CopyToRing(accel::DevicePtr mapped, uint32_t pitch)
{
    const accel::cuda::CUScopedContext guard(context_);
    const DecodedFrame& target = ring_[writeIndex_ % ring_.size()];
    const Status luma = accel::Memcpy2DAsync(
        DeviceRows(mapped, pitch, target.devicePtr, target.pitch, target.widthInBytes, target.height), outputStream_);
    if (!QV_ACCEL_SUCCEEDED(luma)) {
        return luma;
    }
    // An odd width's last chroma pair is whole, one byte past the luma rows.
    const Status chroma = accel::Memcpy2DAsync(DeviceRows(mapped + uint64_t{pitch} * RoundUpToEven(targetHeight_),
                                                   pitch, target.devicePtr + target.chromaOffsets[0],
                                                   target.chromaPitch, RoundUpToEven(target.widthInBytes),
                                                   target.chromaHeight),
        outputStream_);
    if (!QV_ACCEL_SUCCEEDED(chroma)) {
        return chroma;
    }
    const Status synchronised = accel::StreamSynchronize(outputStream_);
    QV_ACCEL_SUCCEEDED(synchronised);
    return synchronised;
}

// Waits while the ring is full, 16 ms at a time, until a buffer is released,
// the decoder is destroyed or no buffer has been released for the timeout,
// which is reported.
bool Decoder::WaitForFreeBuffer(std::unique_lock<std::mutex>& lock)
{
    const auto deadline = std::chrono::steady_clock::now() + kRingFullTimeout;
    while (ring_.size() + readIndex_ == writeIndex_) {
        if (ended_ || ring_.empty()) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            accel::ReportText("The ring stayed full: no picture was released for "
                + std::to_string(kRingFullTimeout.count()) + " s, the picture is dropped");
            return false;
        }
        ringSignal_.wait_for(lock, kRingWait);
    }
    return true;
}

}  // namespace qv::codec
