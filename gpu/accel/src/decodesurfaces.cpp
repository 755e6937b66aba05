/*
 * Backs the decoder calls with pitched NV12 surfaces and the context locks that guard them.
 * CtxLockCreate registers a context together with a mutex; CreateDecoder takes a share of that
 * lock record and allocates its surfaces inside the lock's context. DecodePicture scales the frame
 * the parser hands over into the surface at its picture index while holding the lock's mutex, and
 * records how decoding went. MapVideoFrame then gives that surface out until UnmapVideoFrame
 * returns its address. Decoders and locks are reached only by handle, through their registries.
 */
#include "decodebackend.h"
#include "handleregistry.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// The decoder scales each decoded picture to its target size into an NV12
// surface of device memory, which the map call hands out.
namespace qv::accel {

// Pairs the context that the surfaces are allocated in with the mutex that DecodePicture holds
// while it scales. The mutex makes the record neither copyable nor movable, so it lives only
// behind the registry's pointers.
struct CtxLockRecord {
    Context context = nullptr;
    std::mutex mutex;
};

namespace {

// ValidInfo rejects numDecodeSurfaces of 0 or of more than this.
constexpr uint32_t kMaxSurfaces = 64;

struct SwsDeleter {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// Its status stays Invalid until DecodePicture writes into it, and MapVideoFrame refuses a surface
// that is Invalid or already mapped.
struct Surface {
    DevicePtr address = 0;
    size_t pitch = 0;
    DecodeStatus status = DecodeStatus::Invalid;
    bool mapped = false;
};

// Rounds up to an even count so that the chroma plane starts on an even row: 1079 gives 1080, and
// 1080 stays 1080.
uint32_t EvenRows(uint32_t rows) { return rows + (rows & 1U); }

}  // namespace

// Its surfaces go with it, so a call that still holds the decoder when its
// handle is destroyed keeps them until it ends.
struct VideoDecoderRecord {
    VideoDecoderRecord() = default;
    VideoDecoderRecord(const VideoDecoderRecord&) = delete;
    VideoDecoderRecord& operator=(const VideoDecoderRecord&) = delete;
    // Address 0 marks a surface whose allocation failed or was never reached because
    // AllocateSurfaces stopped early, so it is skipped.
    ~VideoDecoderRecord()
    {
        for (const Surface& surface : surfaces) {
            if (surface.address != 0) {
                MemFree(surface.address);
            }
        }
    }

    // targetWidth and targetHeight size every surface and the scaler's output.
    DecoderCreateInfo info;
    // Shared, so that a lock destroyed before its decoder stays whole while
    // the decoder uses it.
    std::shared_ptr<CtxLockRecord> lock;
    std::vector<Surface> surfaces;
    // sws_getCachedContext keeps reusing this context and builds a new one only when the source
    // size or format changes.
    std::unique_ptr<SwsContext, SwsDeleter> scaler;
};

namespace {

HandleRegistry<VideoDecoderRecord> decoders;
HandleRegistry<CtxLockRecord> locks;

// True from 1 up to most, so a zero is rejected along with anything too large.
bool InRange(uint32_t value, uint32_t most) { return value > 0 && value <= most; }

bool ValidInfo(const DecoderCreateInfo& info)
{
    return (info.codec == VideoCodec::H264 || info.codec == VideoCodec::HEVC)
        && info.outputFormat == SurfaceFormat::NV12 && InRange(info.numDecodeSurfaces, kMaxSurfaces)
        && InRange(info.width, kMaxPictureDimension) && InRange(info.height, kMaxPictureDimension)
        && InRange(info.targetWidth, kMaxPictureDimension) && InRange(info.targetHeight, kMaxPictureDimension);
}

// Luma rows, padding to an even row, then half as many chroma rows.
Status AllocateSurfaces(VideoDecoderRecord& decoder)
{
    const DecoderCreateInfo& info = decoder.info;
    // The push and the pop bracket every allocation, whether it succeeds or fails; a failed push,
    // such as one for a context that is not live, leaves nothing to pop.
    if (const Status pushed = CtxPushCurrent(decoder.lock->context); pushed != Status::Success) {
        return pushed;
    }
    Status status = Status::Success;
    // Resizing first means that a failed allocation leaves the later surfaces at address 0, which
    // the destructor skips.
    decoder.surfaces.resize(info.numDecodeSurfaces);
    for (Surface& surface : decoder.surfaces) {
        // Each row is targetWidth bytes, because NV12 luma is one byte per pixel and each chroma
        // row interleaves U and V at the same width. A target height of 1079 asks for 1080 + 540 =
        // 1620 rows.
        status = MemAllocPitch(&surface.address, &surface.pitch, info.targetWidth,
            EvenRows(info.targetHeight) + (info.targetHeight + 1) / 2, 16);
        if (status != Status::Success) {
            break;
        }
    }
    CtxPopCurrent(nullptr);
    return status;
}

// Returns null for a negative index or one past the last surface, and every caller turns that into
// InvalidValue.
Surface* SurfaceAt(VideoDecoderRecord& decoder, int32_t pictureIndex)
{
    if (pictureIndex < 0 || static_cast<size_t>(pictureIndex) >= decoder.surfaces.size()) {
        return nullptr;
    }
    return &decoder.surfaces[static_cast<size_t>(pictureIndex)];
}

// Runs a call on the decoder that the handle names.
template <typename Body>
Status OnDecoder(VideoDecoder handle, Body&& body)
{
    // The shared pointer from Find keeps the record alive for the whole of body.
    const std::shared_ptr<VideoDecoderRecord> decoder = decoders.Find(handle);
    return decoder ? body(*decoder) : Status::InvalidHandle;
}

// Flags damage that the decoder concealed; such a picture is still scaled, but it is marked
// ErrorConcealed.
bool DecodedWithErrors(const AVFrame& picture)
{
    return picture.decode_error_flags != 0 || (picture.flags & AV_FRAME_FLAG_CORRUPT) != 0;
}

Status Scale(VideoDecoderRecord& decoder, const AVFrame& picture, Surface& surface)
{
    const DecoderCreateInfo& info = decoder.info;
    // release hands the old context to sws_getCachedContext, which frees it if it cannot reuse it,
    // so reset must not free it a second time.
    decoder.scaler.reset(sws_getCachedContext(decoder.scaler.release(), picture.width, picture.height,
        static_cast<AVPixelFormat>(picture.format), static_cast<int>(info.targetWidth),
        static_cast<int>(info.targetHeight), AV_PIX_FMT_NV12, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!decoder.scaler) {
        return Status::InvalidValue;
    }
    auto* luma = reinterpret_cast<uint8_t*>(surface.address);
    // The interleaved chroma plane starts after the luma rows rounded up to even, and both planes
    // use the surface's pitch, which matches the layout AllocateSurfaces sized.
    uint8_t* const planes[4] = {luma, luma + surface.pitch * EvenRows(info.targetHeight), nullptr, nullptr};
    const int strides[4] = {static_cast<int>(surface.pitch), static_cast<int>(surface.pitch), 0, 0};
    // sws_scale reports the output rows it wrote; any count other than the target height is
    // treated as a failure.
    const int rows = sws_scale(decoder.scaler.get(), picture.data, picture.linesize, 0, picture.height, planes, strides);
    return rows == static_cast<int>(info.targetHeight) ? Status::Success : Status::InvalidValue;
}

}  // namespace

namespace backend {

Status CreateDecoder(VideoDecoder* decoder, DecoderCreateInfo* info)
{
    if (decoder == nullptr || info == nullptr || !ValidInfo(*info)) {
        return Status::InvalidValue;
    }
    // The lock is looked up before anything is allocated. The decoder keeps its own share of it,
    // so destroying the lock's handle later does not free it while the decoder still uses it.
    std::shared_ptr<CtxLockRecord> lock = locks.Find(info->ctxLock);
    if (!lock) {
        return Status::InvalidHandle;
    }
    auto record = std::unique_ptr<VideoDecoderRecord>(new (std::nothrow) VideoDecoderRecord{});
    if (!record) {
        return Status::OutOfMemory;
    }
    record->info = *info;
    record->lock = std::move(lock);
    // On failure, dropping record frees the surfaces allocated so far, and no handle is issued.
    if (const Status allocated = AllocateSurfaces(*record); allocated != Status::Success) {
        return allocated;
    }
    *decoder = decoders.Add(std::move(record));
    return Status::Success;
}

Status DecodePicture(VideoDecoder handle, PicParams* picture)
{
    return OnDecoder(handle, [&](VideoDecoderRecord& decoder) {
        // The parser picks pictureIndex as its count of decoded pictures modulo its decode
        // surfaces.
        Surface* surface = picture != nullptr ? SurfaceAt(decoder, picture->pictureIndex) : nullptr;
        if (surface == nullptr || picture->picture == nullptr) {
            return Status::InvalidValue;
        }
        // The parser passes the AVFrame it has just decoded and unrefs it once its decode callback
        // returns, so the frame is read only within this call.
        const auto& decoded = *static_cast<const AVFrame*>(picture->picture);
        // Decoders that share one lock scale one at a time.
        const std::lock_guard lock(decoder.lock->mutex);
        const Status scaled = Scale(decoder, decoded, *surface);
        // A failed scale still sets a status other than Invalid, so the surface becomes mappable;
        // MapVideoFrame refuses only Invalid.
        surface->status = scaled != Status::Success ? DecodeStatus::Error
            : DecodedWithErrors(decoded)            ? DecodeStatus::ErrorConcealed
                                                    : DecodeStatus::Success;
        return scaled;
    });
}

Status GetDecodeStatus(VideoDecoder handle, int32_t pictureIndex, DecodeStatus* status)
{
    return OnDecoder(handle, [&](VideoDecoderRecord& decoder) {
        const Surface* surface = SurfaceAt(decoder, pictureIndex);
        if (surface == nullptr || status == nullptr) {
            return Status::InvalidValue;
        }
        *status = surface->status;
        return Status::Success;
    });
}

Status MapVideoFrame(VideoDecoder handle, int32_t pictureIndex, DevicePtr* address, uint32_t* pitch,
    ProcParams* params)
{
    return OnDecoder(handle, [&](VideoDecoderRecord& decoder) {
        Surface* surface = SurfaceAt(decoder, pictureIndex);
        // A surface that is already mapped is refused until it is unmapped, so one picture is
        // never handed out twice at once.
        if (surface == nullptr || address == nullptr || pitch == nullptr || params == nullptr
            || surface->status == DecodeStatus::Invalid || surface->mapped) {
            return Status::InvalidValue;
        }
        surface->mapped = true;
        *address = surface->address;
        *pitch = static_cast<uint32_t>(surface->pitch);
        return Status::Success;
    });
}

Status UnmapVideoFrame(VideoDecoder handle, DevicePtr address)
{
    return OnDecoder(handle, [&](VideoDecoderRecord& decoder) {
        // The search covers only mapped surfaces, so an address that is not mapped, or that
        // belongs to another decoder, gives InvalidValue.
        const auto surface = std::find_if(decoder.surfaces.begin(), decoder.surfaces.end(),
            [address](const Surface& candidate) { return candidate.mapped && candidate.address == address; });
        if (surface == decoder.surfaces.end()) {
            return Status::InvalidValue;
        }
        surface->mapped = false;
        return Status::Success;
    });
}

Status DestroyDecoder(VideoDecoder handle)
{
    return decoders.Remove(handle) ? Status::Success : Status::InvalidHandle;
}

Status CtxLockCreate(CtxLock* lock, Context context)
{
    // Only null is checked here; a context that is not live fails later, at the push in
    // AllocateSurfaces.
    if (lock == nullptr || context == nullptr) {
        return Status::InvalidValue;
    }
    auto record = std::unique_ptr<CtxLockRecord>(new (std::nothrow) CtxLockRecord{});
    if (!record) {
        return Status::OutOfMemory;
    }
    record->context = context;
    *lock = locks.Add(std::move(record));
    return Status::Success;
}

// Each decoder created with this lock holds its own share of the record, so it keeps its context
// and mutex after this call.
Status CtxLockDestroy(CtxLock lock)
{
    return locks.Remove(lock) ? Status::Success : Status::InvalidHandle;
}

}  // namespace backend
}  // namespace qv::accel
