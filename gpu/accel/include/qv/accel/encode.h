#pragma once

#include <qv/accel/event.h>
#include <qv/accel/export.h>
#include <qv/accel/runtime.h>

#include <cstdint>

// The accelerator's encode API: two entry points and a function table they
// fill. Its software backend encodes H.264 with libx264 and HEVC with libx265
// through libavcodec; input pictures are read from device (host) memory and
// converted with libswscale.
namespace qv::accel {

enum class EncodeStatus : int32_t {
    Success = 0,
    InvalidPointer = 1,
    OutOfMemory = 2,
    InvalidCall = 3,
    NotInitialized = 4,
    Unsupported = 5,
    // The output is not there yet and only pictures still to come bring it.
    OutputPending = 6,
    InvalidParameter = 8,
    // The output of this picture is not due yet; the picture was taken.
    NeedMoreInput = 17,
    Generic = 99,
};

// Version of the interface the entry points serve, major * 16 + minor.
inline constexpr uint32_t kEncodeApiVersion = 12 * 16 + 0;
// The version word a caller puts into the function table.
inline constexpr uint32_t kEncodeApiTableVersion = 0x7002000C;

struct EncodeSessionRecord;
struct RegisteredResourceRecord;
struct MappedResourceRecord;
struct OutputBufferRecord;
using EncodeSession = EncodeSessionRecord*;
using RegisteredResource = RegisteredResourceRecord*;
using MappedResource = MappedResourceRecord*;
using OutputBuffer = OutputBufferRecord*;

enum class EncodeCodec : uint32_t { H264 = 0, Hevc = 1 };
// Speed against quality, fastest first.
enum class EncodePreset : uint32_t { P1 = 1, P2, P3, P4, P5, P6, P7 };
enum class EncodeTuning : uint32_t { Undefined = 0, HighQuality = 1, LowLatency = 2, UltraLowLatency = 3, Lossless = 4 };
enum class RateControl : uint32_t { ConstantQp = 0, Vbr = 1, Cbr = 2 };
enum class MultiPass : uint32_t { Disabled = 0, QuarterResolution = 1, FullResolution = 2 };
enum class BFrameReference : uint32_t { Disabled = 0, Each = 1, Middle = 2 };
enum class EncodeCap : uint32_t {
    IntraRefresh = 25,
    LookAhead = 37,
    MaxLongTermReferences = 40,
    BFrameReferenceMode = 43,
    AlphaLayer = 48,
};
enum class BufferFormat : uint32_t { Nv12 = 1, Iyuv = 0x100, Argb = 0x01000000 };
enum class PictureType : uint32_t { P = 0, B = 1, I = 2, Idr = 3, NonReferenceP = 7, Unknown = 0xFF };

inline constexpr uint32_t kPictureFlagOutputHeaders = 2;
inline constexpr uint32_t kPictureFlagForceIdr = 4;
inline constexpr uint32_t kPictureFlagEndOfStream = 8;
inline constexpr uint32_t kInfiniteGop = 0xFFFFFFFF;

enum class EncodeDeviceType : uint32_t { Accelerator = 1 };

struct OpenSessionParams {
    EncodeDeviceType deviceType = EncodeDeviceType::Accelerator;
    Context device = nullptr;
    uint32_t apiVersion = kEncodeApiVersion;
};

struct RateControlParams {
    RateControl mode = RateControl::Vbr;
    uint32_t averageBitRate = 0;
    uint32_t maxBitRate = 0;
    uint32_t vbvBufferSize = 0;
    uint32_t constantQp = 0;
    bool enableLookahead = false;
    uint32_t lookaheadDepth = 0;
    bool enableAdaptiveQuantisation = false;
    MultiPass multiPass = MultiPass::Disabled;
    uint32_t alphaLayerBitrateRatio = 0;
};

// The settings of one codec's configuration that are used.
struct CodecConfig {
    BFrameReference bFrameReference = BFrameReference::Disabled;
    bool enableLongTermReferences = false;
    uint32_t longTermReferenceFrames = 0;
    bool enableIntraRefresh = false;
    bool enableNonReferencePFrames = false;
    bool enableAlphaLayer = false;
};

struct EncodeConfig {
    uint32_t gopLength = kInfiniteGop;
    // 1 means I and P pictures only; n adds n - 1 B pictures between them.
    uint32_t frameIntervalP = 1;
    RateControlParams rateControl;
    CodecConfig codec;
};

struct PresetConfig {
    EncodeConfig config;
};

struct InitializeParams {
    EncodeCodec codec = EncodeCodec::H264;
    EncodePreset preset = EncodePreset::P5;
    EncodeTuning tuning = EncodeTuning::Undefined;
    uint32_t encodeWidth = 0;
    uint32_t encodeHeight = 0;
    uint32_t darWidth = 0;
    uint32_t darHeight = 0;
    uint32_t frameRateNumerator = 0;
    uint32_t frameRateDenominator = 1;
    bool enableAsync = false;
    bool enablePictureTypeDecision = true;
    const EncodeConfig* config = nullptr;
    uint32_t maxEncodeWidth = 0;
    uint32_t maxEncodeHeight = 0;
};

enum class ResourceType : uint32_t { DevicePointer = 1 };
enum class BufferUsage : uint32_t { InputImage = 0 };

struct RegisterResourceParams {
    ResourceType resourceType = ResourceType::DevicePointer;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t pitch = 0;
    DevicePtr resource = 0;
    BufferFormat bufferFormat = BufferFormat::Nv12;
    BufferUsage usage = BufferUsage::InputImage;
    RegisteredResource registeredResource = nullptr;  // out
};

struct MapInputParams {
    RegisteredResource registeredResource = nullptr;
    MappedResource mappedResource = nullptr;  // out
    BufferFormat mappedBufferFormat = BufferFormat::Nv12;  // out
};

struct CreateBitstreamParams {
    OutputBuffer bitstreamBuffer = nullptr;  // out
};

struct PictureParams {
    uint32_t inputWidth = 0;
    uint32_t inputHeight = 0;
    uint64_t inputPitch = 0;
    uint32_t pictureFlags = 0;
    uint32_t frameIndex = 0;
    uint64_t inputTimeStamp = 0;
    uint64_t inputDuration = 0;
    MappedResource inputBuffer = nullptr;
    OutputBuffer outputBitstream = nullptr;
    AutoResetEvent* completionEvent = nullptr;
    BufferFormat bufferFormat = BufferFormat::Nv12;
    uint32_t pictureStructure = 1;  // a frame
};

struct LockBitstreamParams {
    OutputBuffer outputBitstream = nullptr;
    // Off: the lock waits for the picture's output instead of failing at once.
    bool doNotWait = false;
    // Out: valid until the buffer is unlocked.
    const uint8_t* bitstreamBufferPtr = nullptr;
    uint32_t bitstreamSizeInBytes = 0;
    uint64_t outputTimeStamp = 0;
    uint64_t outputDuration = 0;
    PictureType pictureType = PictureType::Unknown;
};

struct EventParams {
    AutoResetEvent* completionEvent = nullptr;
};

// The table a caller fills with EncodeApiCreateInstance after setting version.
struct EncodeApi {
    uint32_t version = 0;
    EncodeStatus (*openEncodeSession)(const OpenSessionParams* params, EncodeSession* session) = nullptr;
    EncodeStatus (*getEncodeCaps)(EncodeSession session, EncodeCodec codec, EncodeCap cap, int32_t* value) = nullptr;
    EncodeStatus (*getEncodePresetConfig)(EncodeSession session, EncodeCodec codec, EncodePreset preset,
        EncodeTuning tuning, PresetConfig* presetConfig) = nullptr;
    EncodeStatus (*initializeEncoder)(EncodeSession session, const InitializeParams* params) = nullptr;
    EncodeStatus (*registerResource)(EncodeSession session, RegisterResourceParams* params) = nullptr;
    EncodeStatus (*unregisterResource)(EncodeSession session, RegisteredResource resource) = nullptr;
    EncodeStatus (*mapInputResource)(EncodeSession session, MapInputParams* params) = nullptr;
    EncodeStatus (*unmapInputResource)(EncodeSession session, MappedResource resource) = nullptr;
    EncodeStatus (*createBitstreamBuffer)(EncodeSession session, CreateBitstreamParams* params) = nullptr;
    EncodeStatus (*destroyBitstreamBuffer)(EncodeSession session, OutputBuffer buffer) = nullptr;
    EncodeStatus (*encodePicture)(EncodeSession session, const PictureParams* params) = nullptr;
    EncodeStatus (*lockBitstream)(EncodeSession session, LockBitstreamParams* params) = nullptr;
    EncodeStatus (*unlockBitstream)(EncodeSession session, OutputBuffer buffer) = nullptr;
    EncodeStatus (*registerAsyncEvent)(EncodeSession session, const EventParams* params) = nullptr;
    EncodeStatus (*unregisterAsyncEvent)(EncodeSession session, const EventParams* params) = nullptr;
    EncodeStatus (*setIoStreams)(EncodeSession session, Stream input, Stream output) = nullptr;
    // The text of the session's last failure; empty when none. A copy for
    // the calling thread, valid until that thread calls this again.
    const char* (*getLastErrorString)(EncodeSession session) = nullptr;
    // Closes the session and releases what it still holds.
    EncodeStatus (*destroyEncoder)(EncodeSession session) = nullptr;
};

QV_ACCEL_API EncodeStatus EncodeApiGetMaxSupportedVersion(uint32_t* version);
// Fills the table; its version must be kEncodeApiTableVersion.
QV_ACCEL_API EncodeStatus EncodeApiCreateInstance(EncodeApi* api);

// For tests: what the backend claims as its highest version (restored with
// kEncodeApiVersion).
QV_ACCEL_API void SetMaxSupportedEncodeVersion(uint32_t version);

// Failure injection for tests, like the runtime's: every entry point and
// every call of the table.
enum class EncodeCall : uint8_t {
    GetMaxSupportedVersion,
    CreateInstance,
    OpenEncodeSession,
    GetEncodeCaps,
    GetEncodePresetConfig,
    InitializeEncoder,
    RegisterResource,
    UnregisterResource,
    MapInputResource,
    UnmapInputResource,
    CreateBitstreamBuffer,
    DestroyBitstreamBuffer,
    EncodePicture,
    LockBitstream,
    UnlockBitstream,
    RegisterAsyncEvent,
    UnregisterAsyncEvent,
    SetIoStreams,
    DestroyEncoder,
};

// The nth call of the function from now on (1 is the next) returns status
// without doing anything. One armed failure per function.
QV_ACCEL_API void InjectEncodeFailure(EncodeCall call, uint32_t nth, EncodeStatus status);
QV_ACCEL_API void ClearInjectedEncodeFailures();

}  // namespace qv::accel
