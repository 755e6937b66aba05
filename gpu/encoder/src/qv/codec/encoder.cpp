#include "encoder.h"

#include "encodereport.h"

#include <qv/accel/report.h>
#include <qv/accel/scopedcontext.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>

namespace qv::codec {
namespace {

using namespace qv::accel;
using std::chrono::milliseconds;

constexpr uint32_t kRequiredApiVersion = 12 * 16 + 0;
constexpr milliseconds kCompletionWait{20000};
// Waits for slots and outputs look at the ended and destroyed flags this
// often, so that no wake-up missed between the two mutexes holds them.
constexpr milliseconds kWaitSlice{50};

constexpr uint32_t kMaxBitRate = 100 * 1048576;
constexpr uint32_t kAverageBitRate = 50 * 1048576;
constexpr uint32_t kUltraLowLatencyBitRate = 15278640;
constexpr uint32_t kProfile0LookaheadDepth = 29;
constexpr uint32_t kProfile1LookaheadDepth = 1;
constexpr uint32_t kHighQualityFrameIntervalP = 3;

EncodePreset PresetOf(int32_t qualityLevel)
{
    if (qualityLevel < 0 || qualityLevel > 5) {
        ReportText("No quality level specified. Set quality level to 5");
        return EncodePreset::P5;
    }
    return static_cast<EncodePreset>(static_cast<uint32_t>(EncodePreset::P2) + static_cast<uint32_t>(qualityLevel));
}

EncodeTuning TuningOf(int32_t videoProfile)
{
    switch (videoProfile) {
    case 0:
    case 1:
        return EncodeTuning::HighQuality;
    case 2:
        return EncodeTuning::LowLatency;
    case 3:
        return EncodeTuning::UltraLowLatency;
    case 4:
        return EncodeTuning::Lossless;
    default:
        ReportText("No profile specified. Set tuning info to 'undefined'");
        return EncodeTuning::Undefined;
    }
}

BufferFormat BufferFormatOf(int32_t inputFormat)
{
    switch (inputFormat) {
    case 0:
        return BufferFormat::Iyuv;
    case 2:
        return BufferFormat::Argb;
    default:
        return BufferFormat::Nv12;
    }
}

int32_t FrameTypeOf(PictureType type)
{
    switch (type) {
    case PictureType::P:
        return 2;
    case PictureType::B:
        return 3;
    case PictureType::I:
    case PictureType::Idr:
        return 1;
    default:
        return 0;
    }
}

}  // namespace

std::shared_ptr<IEncoder> IEncoder::Create()
{
    return std::make_shared<Encoder>();
}

IEncoder::IEncoder() = default;
IEncoder::IEncoder(const IEncoder&) = default;
IEncoder::IEncoder(IEncoder&&) noexcept = default;
IEncoder& IEncoder::operator=(const IEncoder&) = default;
IEncoder& IEncoder::operator=(IEncoder&&) noexcept = default;
IEncoder::~IEncoder() = default;

bool Encoder::Initialize(int32_t deviceOrdinal, int32_t inputBufferMode, int32_t inputFormat, int32_t codec,
    uint32_t width, uint32_t height, uint32_t frameRate, int32_t qualityLevel, int32_t videoProfile,
    uint32_t gopLength, bool asyncMode)
{
    if (!ownedContext_.Create(deviceOrdinal)) {
        return false;
    }
    IEncoder& self = *this;
    return self.Initialize(ownedContext_.Get(), inputBufferMode, inputFormat, codec, width, height, frameRate,
        qualityLevel, videoProfile, gopLength, asyncMode);
}

bool Encoder::Initialize(Context context, int32_t inputBufferMode, int32_t inputFormat, int32_t codec,
    uint32_t width, uint32_t height, uint32_t frameRate, int32_t qualityLevel, int32_t videoProfile,
    uint32_t gopLength, bool asyncMode)
{
    context_ = context;
    inputBufferMode_ = inputBufferMode;
    inputFormat_ = inputFormat;
    codec_ = codec;
    width_ = width;
    height_ = height;
    frameRate_ = frameRate;
    qualityLevel_ = qualityLevel;
    videoProfile_ = videoProfile;
    gopLength_ = gopLength;
    ended_ = false;
    asyncMode_ = asyncMode;
    if ((videoProfile == 2 || videoProfile == 3) && asyncMode) {
        ReportText("Async mode not supported in LOW_LATENCY and ULTRA_LOW_LATENCY video profile");
        return false;
    }
    const bool packed = inputFormat == 2;
    rowBytes_ = packed ? 4 * width : width;
    lumaRows_ = height;
    chromaRows_ = packed ? 0 : (height + 1) / 2;
    chromaPlanes_ = packed ? 0 : (inputFormat == 0 ? 2 : 1);

    // Buffers made while the push failed would land on the caller's context.
    const cuda::CUScopedContext scoped(context_);
    if (!QV_ACCEL_SUCCEEDED(scoped.PushStatus()) || !OpenSession() || !ConfigureAndInitialize()) {
        return false;
    }
    if (inputBufferMode_ == 0 && !CreateBuffers()) {
        return false;
    }
    return !asyncMode || SetUpAsync();
}

bool Encoder::OpenSession()
{
    uint32_t version = 0;
    if (const EncodeStatus status = EncodeApiGetMaxSupportedVersion(&version); status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, "Cannot get max supported encode api version");
        return false;
    }
    if (version < kRequiredApiVersion) {
        ReportText("Current driver does not support this NvEncodeAPI version(" + std::to_string(kRequiredApiVersion)
            + " > " + std::to_string(version) + ")");
        return false;
    }
    api_ = EncodeApi{};
    api_.version = kEncodeApiTableVersion;
    if (const EncodeStatus status = EncodeApiCreateInstance(&api_); status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, "Cannot create NvEncodeAPI instance");
        return false;
    }
    const OpenSessionParams params{.deviceType = EncodeDeviceType::Accelerator, .device = context_,
        .apiVersion = kEncodeApiVersion};
    if (const EncodeStatus status = api_.openEncodeSession(&params, &session_); status != EncodeStatus::Success) {
        session_ = nullptr;
        GPUPRESS_REPORT_ENCODE_FAILURE(status, "Cannot open encode session");
        return false;
    }
    return true;
}

// A failed query ends the querying; what was not obtained stays 0.
void Encoder::QueryCaps(EncodeCodec codecId)
{
    struct Query {
        bool asked;
        EncodeCap cap;
        uint32_t EncoderCaps::*field;
        const char* message;
    };
    const Query queries[] = {
        {codec_ == 2, EncodeCap::AlphaLayer, &EncoderCaps::alphaLayer, "Cannot get alpha layer encoding support caps"},
        {true, EncodeCap::LookAhead, &EncoderCaps::lookAhead, "Cannot get look-ahead support caps"},
        {codec_ == 0, EncodeCap::BFrameReferenceMode, &EncoderCaps::bFrameReferenceMode,
            "Cannot get b-frame ref mode caps"},
        {true, EncodeCap::MaxLongTermReferences, &EncoderCaps::maxLongTermReferences,
            "Cannot get number of maximum LTR frames"},
        {true, EncodeCap::IntraRefresh, &EncoderCaps::intraRefresh, "Cannot get intra refresh support caps"},
    };
    caps_ = EncoderCaps{};
    for (const Query& query : queries) {
        if (!query.asked) {
            continue;
        }
        int32_t value = 0;
        if (const EncodeStatus status = api_.getEncodeCaps(session_, codecId, query.cap, &value);
            status != EncodeStatus::Success) {
            GPUPRESS_REPORT_ENCODE_FAILURE(status, query.message);
            return;
        }
        caps_.*query.field = static_cast<uint32_t>(value);
    }
}

bool Encoder::ConfigureAndInitialize()
{
    const EncodeCodec codecId = codec_ == 0 ? EncodeCodec::H264 : EncodeCodec::Hevc;
    const EncodePreset preset = PresetOf(qualityLevel_);
    QueryCaps(codecId);
    const EncodeTuning tuning = TuningOf(videoProfile_);
    PresetConfig presetConfig;
    if (const EncodeStatus status = api_.getEncodePresetConfig(session_, codecId, preset, tuning, &presetConfig);
        status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
        return false;
    }
    config_ = presetConfig.config;
    config_.codec.enableAlphaLayer = caps_.alphaLayer != 0;
    if (caps_.alphaLayer != 0) {
        config_.rateControl.alphaLayerBitrateRatio = 3;
    }
    AdjustConfig(config_);
    const InitializeParams params{.codec = codecId, .preset = preset, .tuning = tuning, .encodeWidth = width_,
        .encodeHeight = height_, .darWidth = width_, .darHeight = height_, .frameRateNumerator = frameRate_,
        .frameRateDenominator = 1, .enableAsync = asyncMode_, .enablePictureTypeDecision = true,
        .config = &config_, .maxEncodeWidth = width_, .maxEncodeHeight = height_};
    if (const EncodeStatus status = api_.initializeEncoder(session_, &params); status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
        return false;
    }
    return true;
}

void Encoder::AdjustConfig(EncodeConfig& config) const
{
    RateControlParams& rate = config.rateControl;
    const auto highQuality = [&](RateControl mode, uint32_t lookaheadDepth) {
        rate.mode = mode;
        rate.averageBitRate = kAverageBitRate;
        rate.enableLookahead = caps_.lookAhead != 0;
        rate.lookaheadDepth = lookaheadDepth;
        rate.enableAdaptiveQuantisation = true;
        config.gopLength = gopLength_;
        if (codec_ == 0 && caps_.bFrameReferenceMode != 0) {
            config.codec.bFrameReference = BFrameReference::Middle;
        }
        config.frameIntervalP = kHighQualityFrameIntervalP;
    };
    switch (videoProfile_) {
    case 0:
        highQuality(RateControl::Vbr, kProfile0LookaheadDepth);
        rate.maxBitRate = kMaxBitRate;
        rate.vbvBufferSize = 4 * kMaxBitRate;
        break;
    case 1:
        highQuality(RateControl::Cbr, kProfile1LookaheadDepth);
        rate.vbvBufferSize = kAverageBitRate;
        break;
    case 2:
        rate.multiPass = MultiPass::FullResolution;
        break;
    case 3:
        rate.mode = RateControl::Cbr;
        rate.averageBitRate = kUltraLowLatencyBitRate;
        // A frame rate of 0 is outside the contract; the encode API refuses
        // it, and this division must not trap before it can.
        rate.vbvBufferSize = kUltraLowLatencyBitRate / std::max(frameRate_, 1U);
        config.frameIntervalP = 1;
        config.gopLength = gopLength_ == 0 ? kInfiniteGop : gopLength_;
        rate.enableAdaptiveQuantisation = true;
        if (caps_.maxLongTermReferences > 0) {
            config.codec.enableLongTermReferences = true;
            config.codec.longTermReferenceFrames = caps_.maxLongTermReferences;
        }
        config.codec.enableNonReferencePFrames = true;
        rate.multiPass = MultiPass::FullResolution;
        break;
    case 4:
        rate.mode = RateControl::ConstantQp;
        break;
    default:
        break;
    }
}

bool Encoder::CreateBuffers()
{
    const auto slots = static_cast<size_t>(SlotCount());
    for (size_t slot = 0; slot < slots; ++slot) {
        if (!CreateSlot()) {
            return false;
        }
    }
    packetBuffers_.resize(slots);
    mappedInputs_.resize(slots);
    return true;
}

bool Encoder::CreateSlot()
{
    DevicePtr address = 0;
    size_t pitch = 0;
    if (const Status status = MemAllocPitch(&address, &pitch, rowBytes_, lumaRows_ + chromaRows_, 16);
        status != Status::Success) {
        QV_ACCEL_REPORT_FAILURE(status);
        return false;
    }
    InputFrame frame;
    frame.devicePtr = address;
    frame.pitch = pitch;
    frame.width = width_;
    frame.widthInBytes = rowBytes_;
    frame.height = lumaRows_;
    frame.chromaHeight = chromaRows_;
    frame.bufferFormat = static_cast<uint32_t>(inputFormat_);
    if (chromaPlanes_ >= 1) {
        frame.chromaPitch = pitch;
        frame.chromaOffsets[0] = static_cast<uint32_t>(lumaRows_ * pitch);
    }
    if (chromaPlanes_ == 2) {
        frame.chromaPitch = (pitch + 1) / 2;
        frame.chromaOffsets[1] = static_cast<uint32_t>(chromaRows_ * frame.chromaPitch + frame.chromaOffsets[0]);
    }
    inputFrames_.push_back(frame);

    RegisterResourceParams resource{.resourceType = ResourceType::DevicePointer, .width = width_,
        .height = height_, .pitch = pitch, .resource = address, .bufferFormat = BufferFormatOf(inputFormat_),
        .usage = BufferUsage::InputImage, .registeredResource = nullptr};
    if (const EncodeStatus status = api_.registerResource(session_, &resource); status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
        return false;
    }
    registeredResources_.push_back(resource.registeredResource);
    CreateBitstreamParams bitstream;
    if (const EncodeStatus status = api_.createBitstreamBuffer(session_, &bitstream);
        status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
        return false;
    }
    bitstreamBuffers_.push_back(bitstream.bitstreamBuffer);
    return true;
}

bool Encoder::SetUpAsync()
{
    for (size_t slot = 0; slot < inputFrames_.size(); ++slot) {
        completionEvents_.push_back(std::make_unique<AutoResetEvent>());
        const EventParams event{.completionEvent = completionEvents_.back().get()};
        if (api_.registerAsyncEvent(session_, &event) != EncodeStatus::Success) {
            return false;
        }
    }
    if (const Status status = StreamCreate(&inputStream_, kStreamNonBlocking); status != Status::Success) {
        QV_ACCEL_REPORT_FAILURE(status);
        return false;
    }
    if (const Status status = StreamCreate(&outputStream_, kStreamNonBlocking); status != Status::Success) {
        QV_ACCEL_REPORT_FAILURE(status);
        return false;
    }
    if (const EncodeStatus status = api_.setIoStreams(session_, inputStream_, outputStream_);
        status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, "set io stream error");
        return false;
    }
    return true;
}

void Encoder::Destroy()
{
    if (context_ != nullptr) {
        ReleaseAll();
    }
    ownedContext_.Destroy();
}

void Encoder::ReleaseAll()
{
    // Waiting threads see the flag under either lock and leave without
    // touching what goes away; the locks keep late callers out until it is
    // gone.
    const std::scoped_lock lock(submitMutex_, collectMutex_);
    destroyed_ = true;
    submitted_.notify_all();
    slotFreed_.notify_all();
    const cuda::CUScopedContext scoped(context_);
    for (auto& event : completionEvents_) {
        const EventParams params{.completionEvent = event.get()};
        api_.unregisterAsyncEvent(session_, &params);
    }
    completionEvents_.clear();
    for (Stream* stream : {&inputStream_, &outputStream_}) {
        if (*stream != nullptr) {
            if (const Status status = StreamDestroy(*stream); status != Status::Success) {
                QV_ACCEL_REPORT_FAILURE(status);
            }
            *stream = nullptr;
        }
    }
    ReleaseSession();
}

// Mappings, registrations, output buffers and input memory go before the
// session that holds them.
void Encoder::ReleaseSession()
{
    if (session_ != nullptr) {
        for (MappedResource& mapped : mappedInputs_) {
            if (mapped != nullptr) {
                if (const EncodeStatus status = api_.unmapInputResource(session_, mapped);
                    status != EncodeStatus::Success) {
                    GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
                }
                mapped = nullptr;
            }
        }
        for (RegisteredResource resource : registeredResources_) {
            if (const EncodeStatus status = api_.unregisterResource(session_, resource);
                status != EncodeStatus::Success) {
                GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
            }
        }
        for (OutputBuffer buffer : bitstreamBuffers_) {
            if (const EncodeStatus status = api_.destroyBitstreamBuffer(session_, buffer);
                status != EncodeStatus::Success) {
                GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
            }
        }
        if (const EncodeStatus status = api_.destroyEncoder(session_); status != EncodeStatus::Success) {
            GPUPRESS_REPORT_ENCODE_FAILURE(status, "Cannot destroy encoder");
        }
        session_ = nullptr;
    }
    registeredResources_.clear();
    bitstreamBuffers_.clear();
    for (const InputFrame& frame : inputFrames_) {
        if (const Status status = MemFree(frame.devicePtr); status != Status::Success) {
            QV_ACCEL_REPORT_FAILURE(status);
        }
    }
    inputFrames_.clear();
}

std::string Encoder::LastError()
{
    return api_.getLastErrorString(session_);
}

int64_t Encoder::InFlight() const
{
    return static_cast<int64_t>(submittedFrames_.load() - retrievedFrames_.load());
}

int64_t Encoder::SlotCount() const
{
    return int64_t{config_.frameIntervalP} + config_.rateControl.lookaheadDepth + 1;
}

InputFrame* Encoder::GetNextInputFrame()
{
    std::unique_lock lock(collectMutex_);
    if (destroyed_ || ended_) {
        return nullptr;
    }
    const auto slots = static_cast<int64_t>(inputFrames_.size());
    while (InFlight() >= slots) {
        // Synchronous mode has no other thread to free a slot.
        if (!asyncMode_ || ended_ || destroyed_ || slots == 0) {
            return nullptr;
        }
        slotFreed_.wait_for(lock, kWaitSlice);
    }
    if (destroyed_) {
        return nullptr;
    }
    return &inputFrames_[submittedFrames_.load() % inputFrames_.size()];
}

bool Encoder::Encode(uint32_t frameIndex, FrameVector& frames)
{
    if (!EncodeFrame(frameIndex)) {
        return false;
    }
    const std::lock_guard lock(collectMutex_);
    return Collect(static_cast<int64_t>(submittedFrames_.load()) - SlotCount() + 1, frames);
}

bool Encoder::EncodeFrame(uint32_t frameIndex)
{
    {
        const std::lock_guard lock(submitMutex_);
        if (destroyed_ || bitstreamBuffers_.empty()) {
            return false;
        }
        const size_t slot = submittedFrames_.load() % bitstreamBuffers_.size();
        const cuda::CUScopedContext scoped(context_);
        MapInputParams map{.registeredResource = registeredResources_[slot], .mappedResource = nullptr,
            .mappedBufferFormat = BufferFormat::Nv12};
        if (const EncodeStatus status = api_.mapInputResource(session_, &map); status != EncodeStatus::Success) {
            GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
            return false;
        }
        const InputFrame& input = inputFrames_[slot];
        const bool forceIdr = gopLength_ > 0 && frameIndex % gopLength_ == 0;
        const PictureParams picture{.inputWidth = input.width, .inputHeight = input.height,
            .inputPitch = input.pitch,
            .pictureFlags = forceIdr ? kPictureFlagForceIdr | kPictureFlagOutputHeaders : 0U,
            .frameIndex = frameIndex, .inputTimeStamp = frameIndex, .inputDuration = 1,
            .inputBuffer = map.mappedResource, .outputBitstream = bitstreamBuffers_[slot],
            .completionEvent = asyncMode_ ? completionEvents_[slot].get() : nullptr,
            .bufferFormat = map.mappedBufferFormat, .pictureStructure = 1};
        const EncodeStatus status = api_.encodePicture(session_, &picture);
        if (status != EncodeStatus::Success && status != EncodeStatus::NeedMoreInput) {
            GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
            // The slot is taken again by the next submission.
            api_.unmapInputResource(session_, map.mappedResource);
            return false;
        }
        mappedInputs_[slot] = map.mappedResource;
        submittedFrames_ += 1;
    }
    submitted_.notify_one();
    return true;
}

bool Encoder::GetPackets(FrameVector& frames)
{
    {
        std::unique_lock lock(submitMutex_);
        while (!ended_ && !destroyed_ && InFlight() < SlotCount()) {
            submitted_.wait_for(lock, kWaitSlice);
        }
    }
    if (ended_ || destroyed_) {
        std::cout << "Async end" << std::endl;
        frames.clear();
        return true;
    }
    bool collected = false;
    {
        const std::lock_guard lock(collectMutex_);
        collected = Collect(static_cast<int64_t>(submittedFrames_.load()) - SlotCount() + 1, frames);
    }
    slotFreed_.notify_one();
    return collected;
}

bool Encoder::Flush(FrameVector& frames)
{
    submitted_.notify_all();
    {
        const std::lock_guard lock(submitMutex_);
        if (session_ != nullptr && !destroyed_) {
            const PictureParams endOfStream{.pictureFlags = kPictureFlagEndOfStream};
            api_.encodePicture(session_, &endOfStream);
        }
    }
    bool collected = false;
    {
        const std::lock_guard lock(collectMutex_);
        collected = Collect(static_cast<int64_t>(submittedFrames_.load()), frames);
    }
    slotFreed_.notify_all();
    return collected;
}

bool Encoder::EndEncode(FrameVector& frames)
{
    ended_ = true;
    IEncoder& self = *this;
    return self.Flush(frames);
}

bool Encoder::IsEnded()
{
    return ended_;
}

Stream Encoder::GetInputStream()
{
    return asyncMode_ ? inputStream_ : nullptr;
}

Stream Encoder::GetOutputStream()
{
    return asyncMode_ ? outputStream_ : nullptr;
}

Context Encoder::GetContext()
{
    return context_;
}

// Runs under the collection mutex.
bool Encoder::Collect(int64_t target, FrameVector& frames)
{
    frames.clear();
    if (destroyed_ || bitstreamBuffers_.empty()) {
        return !destroyed_;
    }
    while (static_cast<int64_t>(retrievedFrames_.load()) < target) {
        if (!CollectSlot(retrievedFrames_.load() % bitstreamBuffers_.size(), frames)) {
            return false;
        }
        retrievedFrames_ += 1;
    }
    return true;
}

bool Encoder::CollectSlot(size_t slot, FrameVector& frames)
{
    if (asyncMode_) {
        // A timed-out wait goes on to the lock, which tells whether the
        // output is there.
        completionEvents_[slot]->WaitFor(kCompletionWait);
    }
    LockBitstreamParams locked{.outputBitstream = bitstreamBuffers_[slot]};
    if (const EncodeStatus status = api_.lockBitstream(session_, &locked); status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
        return false;
    }
    frames.push_back(MakeFrame(locked, slot));
    if (const EncodeStatus status = api_.unlockBitstream(session_, bitstreamBuffers_[slot]);
        status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
        return false;
    }
    if (mappedInputs_[slot] != nullptr) {
        if (const EncodeStatus status = api_.unmapInputResource(session_, mappedInputs_[slot]);
            status != EncodeStatus::Success) {
            GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
            return false;
        }
        mappedInputs_[slot] = nullptr;
    }
    return true;
}

std::shared_ptr<cmaf::muxer::Frame> Encoder::MakeFrame(const LockBitstreamParams& locked, size_t slot)
{
    auto frame = cmaf::muxer::Frame::GetInstance();
    frame->SetPts(static_cast<int64_t>(locked.outputTimeStamp));
    frame->SetDuration(static_cast<uint32_t>(locked.outputDuration));
    frame->SetTimescale(cmaf::muxer::Timescale(1, frameRate_));
    if (const int32_t type = FrameTypeOf(locked.pictureType); type != 0) {
        frame->SetType(type);
    }
    std::vector<uint8_t>& packet = packetBuffers_[slot];
    packet.assign(locked.bitstreamBufferPtr, locked.bitstreamBufferPtr + locked.bitstreamSizeInBytes);
    frame->SetData(packet.data(), locked.bitstreamSizeInBytes);
    return frame;
}

}  // namespace qv::codec
