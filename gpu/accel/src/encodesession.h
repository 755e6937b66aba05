#pragma once

#include <qv/accel/encode.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace qv::accel {

struct RegisteredResourceRecord {
    RegisterResourceParams description;
    bool mapped = false;
};

struct MappedResourceRecord {
    RegisteredResource registered = nullptr;
};

struct OutputBufferRecord {
    enum class State : uint8_t { Idle, Pending, Ready, Locked };
    State state = State::Idle;
    std::vector<uint8_t> bytes;
    uint64_t timeStamp = 0;
    uint64_t duration = 0;
    PictureType pictureType = PictureType::Unknown;
    AutoResetEvent* completionEvent = nullptr;
};

// One encode session of the software backend. Pictures are encoded on the
// submitting thread; each packet the codec gives back fills the oldest output
// buffer still waiting, so outputs come in coding order.
struct EncodeSessionRecord {
public:
    EncodeSessionRecord() = default;
    ~EncodeSessionRecord();

    EncodeSessionRecord(const EncodeSessionRecord&) = delete;
    EncodeSessionRecord& operator=(const EncodeSessionRecord&) = delete;

    EncodeStatus GetCaps(EncodeCodec codec, EncodeCap cap, int32_t* value);
    EncodeStatus GetPresetConfig(EncodeCodec codec, EncodePreset preset, EncodeTuning tuning, PresetConfig* out);
    EncodeStatus Initialize(const InitializeParams& params);
    EncodeStatus RegisterResource(RegisterResourceParams* params);
    EncodeStatus UnregisterResource(RegisteredResource resource);
    EncodeStatus MapInput(MapInputParams* params);
    EncodeStatus UnmapInput(MappedResource resource);
    EncodeStatus CreateBitstreamBuffer(CreateBitstreamParams* params);
    EncodeStatus DestroyBitstreamBuffer(OutputBuffer buffer);
    EncodeStatus EncodePicture(const PictureParams& params);
    EncodeStatus LockBitstream(LockBitstreamParams* params);
    EncodeStatus UnlockBitstream(OutputBuffer buffer);
    EncodeStatus RegisterEvent(AutoResetEvent* event);
    EncodeStatus UnregisterEvent(AutoResetEvent* event);
    // A copy: another thread's failure may rewrite the text at any time.
    std::string LastError();

    // Records text as the last error and returns status.
    EncodeStatus Fail(EncodeStatus status, std::string text);

private:
    EncodeStatus OpenCodec(const InitializeParams& params);
    EncodeStatus ReadPicture(const RegisterResourceParams& input, AVFrame** picture);
    EncodeStatus SendToCodec(AVFrame* picture);
    void StorePacket(const AVPacket& packet);

    // Held for a whole submission; the state mutex guards the records only,
    // so that a consumer locks outputs while the codec works.
    std::mutex codecMutex_;
    std::mutex stateMutex_;
    std::string lastError_;
    bool initialised_ = false;
    bool ended_ = false;
    bool asyncMode_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    AVCodecContext* codec_ = nullptr;
    AVFrame* converted_ = nullptr;
    AVFrame* wrapped_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    BufferFormat scalerFormat_ = BufferFormat::Iyuv;
    std::map<RegisteredResource, std::unique_ptr<RegisteredResourceRecord>> resources_;
    std::map<MappedResource, std::unique_ptr<MappedResourceRecord>> mapped_;
    std::map<OutputBuffer, std::unique_ptr<OutputBufferRecord>> outputs_;
    std::set<AutoResetEvent*> events_;
    // Output buffers of submitted pictures whose packets have not come yet.
    std::deque<OutputBuffer> pending_;
    // Duration of each picture in flight, by time stamp.
    std::map<int64_t, uint64_t> durations_;
};

}  // namespace qv::accel
