#pragma once

#include <qv/accel/export.h>
#include <qv/accel/runtime.h>

#include <cstdint>

// The decode API the GPU decoder calls: a video parser that finds sequences,
// pictures to decode and pictures to display in a stream of access units and
// reports them through callbacks, a decoder that decodes those pictures into
// surfaces scaled to a target size, and a lock that shares a context with the
// decoder. Its software backend decodes with FFmpeg's own H.264 and HEVC
// decoders and scales with libswscale.
namespace qv::accel {

struct VideoParserRecord;
struct VideoDecoderRecord;
struct CtxLockRecord;
using VideoParser = VideoParserRecord*;
using VideoDecoder = VideoDecoderRecord*;
using CtxLock = CtxLockRecord*;

enum class VideoCodec : int32_t { H264 = 4, HEVC = 8 };
enum class ChromaFormat : int32_t { Monochrome = 0, Yuv420 = 1, Yuv422 = 2, Yuv444 = 3 };
enum class SurfaceFormat : int32_t { NV12 = 0 };
enum class DeinterlaceMode : int32_t { Weave = 0, Bob = 1, Adaptive = 2 };
enum class DecodeStatus : int32_t { Invalid = 0, InProgress = 1, Success = 2, Error = 8, ErrorConcealed = 9 };

// Source data packet flags.
inline constexpr uint32_t kPacketEndOfStream = 1;
inline constexpr uint32_t kPacketTimestamp = 2;
// Decoder creation flag: the parser's own decoding path.
inline constexpr uint32_t kCreatePreferCuvid = 4;
// Pictures and surfaces are at most this many pixels wide and high, so that
// a hostile stream header cannot make the backend allocate without bound.
inline constexpr uint32_t kMaxPictureDimension = 8192;

struct DisplayArea {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// What the parser knows of a sequence when it reports it.
struct VideoFormat {
    VideoCodec codec = VideoCodec::H264;
    bool progressiveSequence = true;
    uint8_t bitDepthLumaMinus8 = 0;
    uint8_t minNumDecodeSurfaces = 0;
    uint32_t codedWidth = 0;
    uint32_t codedHeight = 0;
    DisplayArea displayArea;
    ChromaFormat chromaFormat = ChromaFormat::Yuv420;
};

// One picture to decode: the surface it goes to and the backend's picture.
struct PicParams {
    int32_t pictureIndex = 0;
    const void* picture = nullptr;
};

// One picture to display, in display order.
struct ParserDispInfo {
    int32_t pictureIndex = 0;
    int32_t progressiveFrame = 1;
    int32_t topFieldFirst = 0;
    int32_t repeatFirstField = 0;
    int64_t timestamp = 0;
};

struct OperatingPointInfo {
    VideoCodec codec = VideoCodec::H264;
};

// Callbacks return 0 on failure, which ends the parse call with a failure.
// The sequence callback returns the number of decode surfaces to use.
using SequenceCallback = int32_t (*)(void* userData, VideoFormat* format);
using DecodeCallback = int32_t (*)(void* userData, PicParams* picture);
using DisplayCallback = int32_t (*)(void* userData, ParserDispInfo* display);
using OperatingPointCallback = int32_t (*)(void* userData, OperatingPointInfo* point);

struct ParserParams {
    VideoCodec codec = VideoCodec::H264;
    uint32_t maxNumDecodeSurfaces = 0;
    uint32_t clockRate = 0;
    // Pictures held back before display; 0 shows each as soon as it is decoded.
    uint32_t maxDisplayDelay = 0;
    void* userData = nullptr;
    SequenceCallback sequenceCallback = nullptr;
    DecodeCallback decodeCallback = nullptr;
    DisplayCallback displayCallback = nullptr;
    OperatingPointCallback operatingPointCallback = nullptr;
};

// One access unit, or with kPacketEndOfStream and no payload the end of the
// stream, which displays every picture held back.
struct SourceDataPacket {
    uint32_t flags = 0;
    uint32_t payloadSize = 0;
    const uint8_t* payload = nullptr;
    int64_t timestamp = 0;
};

struct DecoderCreateInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t numDecodeSurfaces = 0;
    VideoCodec codec = VideoCodec::H264;
    ChromaFormat chromaFormat = ChromaFormat::Yuv420;
    uint32_t creationFlags = 0;
    uint32_t bitDepthMinus8 = 0;
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    struct {
        int16_t left = 0;
        int16_t top = 0;
        int16_t right = 0;
        int16_t bottom = 0;
    } displayArea;
    SurfaceFormat outputFormat = SurfaceFormat::NV12;
    DeinterlaceMode deinterlaceMode = DeinterlaceMode::Weave;
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    uint32_t numOutputSurfaces = 0;
    CtxLock ctxLock = nullptr;
};

struct ProcParams {
    int32_t progressiveFrame = 0;
    int32_t secondField = 0;
    int32_t topFieldFirst = 0;
    int32_t unpairedField = 0;
    Stream outputStream = nullptr;
};

// The decode API's calls. A mapped surface holds an NV12 picture at the
// decoder's target size: luma rows, then from pitch × (target height rounded
// up to even) the interleaved chroma rows.
struct DecodeFunctions {
    Status (*CreateVideoParser)(VideoParser* parser, ParserParams* params) = nullptr;
    Status (*ParseVideoData)(VideoParser parser, SourceDataPacket* packet) = nullptr;
    Status (*DestroyVideoParser)(VideoParser parser) = nullptr;
    Status (*CreateDecoder)(VideoDecoder* decoder, DecoderCreateInfo* info) = nullptr;
    Status (*DecodePicture)(VideoDecoder decoder, PicParams* picture) = nullptr;
    Status (*GetDecodeStatus)(VideoDecoder decoder, int32_t pictureIndex, DecodeStatus* status) = nullptr;
    Status (*MapVideoFrame)(VideoDecoder decoder, int32_t pictureIndex, DevicePtr* address, uint32_t* pitch,
        ProcParams* params) = nullptr;
    Status (*UnmapVideoFrame)(VideoDecoder decoder, DevicePtr address) = nullptr;
    Status (*DestroyDecoder)(VideoDecoder decoder) = nullptr;
    Status (*CtxLockCreate)(CtxLock* lock, Context context) = nullptr;
    Status (*CtxLockDestroy)(CtxLock lock) = nullptr;
};

// Fills the table with the backend's calls.
QV_ACCEL_API Status CreateDecodeInstance(DecodeFunctions* functions);

// Failure injection for tests, as the runtime's: the decode calls by function.
enum class DecodeCall : uint8_t {
    CreateVideoParser,
    ParseVideoData,
    DestroyVideoParser,
    CreateDecoder,
    DecodePicture,
    GetDecodeStatus,
    MapVideoFrame,
    UnmapVideoFrame,
    DestroyDecoder,
    CtxLockCreate,
    CtxLockDestroy,
};

QV_ACCEL_API void InjectDecodeFailure(DecodeCall call, uint32_t nth, Status status);
QV_ACCEL_API void ClearInjectedDecodeFailures();

}  // namespace qv::accel
