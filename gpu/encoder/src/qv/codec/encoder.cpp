/*
 * Runs one hardware encode session from set-up to tear-down. Initialize checks the settings, opens
 * a session under the encoder's context, applies the preset, the queried capabilities and the
 * profile, and for buffer mode 0 builds a ring of SlotCount slots. Pictures go in through
 * GetNextInputFrame and EncodeFrame, are counted by the hand-over, and come back through Collect,
 * which locks each slot's bitstream in submission order. Encode submits and collects on one thread
 * and keeps at most SlotCount minus one pictures in flight, while GetPackets lets another thread
 * collect once the ring is full. Flush and EndEncode drain what was submitted, and Destroy
 * releases everything under both hand-over mutexes.
 */
#include "encoder.h"

#include "encodereport.h"

#include <qv/accel/report.h>
#include <qv/accel/scopedcontext.h>

#include <chrono>
#include <iostream>
#include <string>

namespace qv::codec {
namespace {

using namespace qv::accel;
using std::chrono::milliseconds;

// OpenSession requires the driver's highest supported encode API version to be at least this
// value; otherwise it reports both numbers and fails.
constexpr uint32_t kRequiredApiVersion = 12 * 16 + 0;
// Longest wait for a slot's completion event in asynchronous mode before the bitstream is locked
// anyway.
constexpr milliseconds kCompletionWait{20000};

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

// The encoder is shared-owned from the start, so its enable_shared_from_this base can be used.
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

// Creates a context on the given device and keeps it, then runs the context overload with it. A
// failed creation returns false before any setting is stored.
bool Encoder::Initialize(int32_t deviceOrdinal, int32_t inputBufferMode, int32_t inputFormat, int32_t codec,
    uint32_t width, uint32_t height, uint32_t frameRate, int32_t qualityLevel, int32_t videoProfile,
    uint32_t gopLength, bool asyncMode)
{
    if (!ownedContext_.Create(deviceOrdinal)) {
        return false;
    }
    // Called through the interface reference, so the call is dispatched virtually.
    IEncoder& self = *this;
    return self.Initialize(ownedContext_.Get(), inputBufferMode, inputFormat, codec, width, height, frameRate,
        qualityLevel, videoProfile, gopLength, asyncMode);
}

// The order of the steps matters. The settings are stored and checked before any API call. The
// session is configured before SlotCount is read, since SlotCount reads the configuration. The
// ring exists before the asynchronous events are registered on its slots. After a false return,
// Destroy releases whatever was made.
bool Encoder::Initialize(Context context, int32_t inputBufferMode, int32_t inputFormat, int32_t codec,
    uint32_t width, uint32_t height, uint32_t frameRate, int32_t qualityLevel, int32_t videoProfile,
    uint32_t gopLength, bool asyncMode)
{
    context_ = context;
    settings_ = EncoderSettings{.inputBufferMode = inputBufferMode, .inputFormat = inputFormat, .codec = codec,
        .width = width, .height = height, .frameRate = frameRate, .qualityLevel = qualityLevel,
        .videoProfile = videoProfile, .gopLength = gopLength, .asyncMode = asyncMode};
    // Resets the ended flag and sets the mode before validation, so ConfigureAndInitialize and
    // SetUpAsync read the right mode.
    handOver_.Start(asyncMode);
    if (!settings_.Validate()) {
        return false;
    }

    // Buffers made while the push failed would land on the caller's context.
    const cuda::CUScopedContext scoped(context_);
    // The push is checked first. The session is bound to context_, and the ring's allocations are
    // made while it is pushed.
    if (!QV_ACCEL_SUCCEEDED(scoped.PushStatus()) || !OpenSession() || !ConfigureAndInitialize()) {
        return false;
    }
    // Only buffer mode 0 gets input buffers of its own; other modes create no slots here.
    if (settings_.inputBufferMode == 0 && !slots_.Create(api_, session_, static_cast<size_t>(SlotCount()), settings_)) {
        return false;
    }
    // Synchronous mode is complete here; asynchronous mode also needs completion events and its
    // own streams.
    return !asyncMode || SetUpAsync();
}

// Checks the driver's supported version, fills the API function table, then opens a session on
// context_.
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
    // The table is zeroed and given its structure version before the create call fills it.
    api_ = EncodeApi{};
    api_.version = kEncodeApiTableVersion;
    if (const EncodeStatus status = EncodeApiCreateInstance(&api_); status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, "Cannot create NvEncodeAPI instance");
        return false;
    }
    const OpenSessionParams params{.deviceType = EncodeDeviceType::Accelerator, .device = context_,
        .apiVersion = kEncodeApiVersion};
    if (const EncodeStatus status = api_.openEncodeSession(&params, &session_); status != EncodeStatus::Success) {
        // Cleared so that ReleaseSession never destroys a session that did not open.
        session_ = nullptr;
        GPUPRESS_REPORT_ENCODE_FAILURE(status, "Cannot open encode session");
        return false;
    }
    return true;
}

// A failed query ends the querying; what was not obtained stays 0.
void Encoder::QueryCaps(EncodeCodec codecId)
{
    // Each query says whether it applies, which capability it asks for, which EncoderCaps field it
    // fills through a member pointer, and which message is reported on failure. The alpha-layer
    // query runs only for codec 2 and the B-frame reference query only for codec 0; a skipped
    // query leaves its field at 0.
    struct Query {
        bool asked;
        EncodeCap cap;
        uint32_t EncoderCaps::*field;
        const char* message;
    };
    const Query queries[] = {
        {settings_.codec == 2, EncodeCap::AlphaLayer, &EncoderCaps::alphaLayer,
            "Cannot get alpha layer encoding support caps"},
        {true, EncodeCap::LookAhead, &EncoderCaps::lookAhead, "Cannot get look-ahead support caps"},
        {settings_.codec == 0, EncodeCap::BFrameReferenceMode, &EncoderCaps::bFrameReferenceMode,
            "Cannot get b-frame ref mode caps"},
        {true, EncodeCap::MaxLongTermReferences, &EncoderCaps::maxLongTermReferences,
            "Cannot get number of maximum LTR frames"},
        {true, EncodeCap::IntraRefresh, &EncoderCaps::intraRefresh, "Cannot get intra refresh support caps"},
    };
    // Zeroed first so that a repeated set-up keeps nothing from an earlier session.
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

// Capabilities are queried before AdjustConfig, which reads them for look-ahead, B-frame
// references and long-term references.
bool Encoder::ConfigureAndInitialize()
{
    const EncodeCodec codecId = settings_.CodecId();
    const EncodePreset preset = settings_.Preset();
    QueryCaps(codecId);
    const EncodeTuning tuning = settings_.Tuning();
    PresetConfig presetConfig;
    if (const EncodeStatus status = api_.getEncodePresetConfig(session_, codecId, preset, tuning, &presetConfig);
        status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
        return false;
    }
    // config_ is the preset's configuration as changed below. The initialize parameters point to
    // it, and SlotCount reads it later.
    config_ = presetConfig.config;
    config_.codec.enableAlphaLayer = caps_.alphaLayer != 0;
    if (caps_.alphaLayer != 0) {
        config_.rateControl.alphaLayerBitrateRatio = 3;
    }
    settings_.AdjustConfig(config_, caps_);
    const uint32_t width = settings_.width;
    const uint32_t height = settings_.height;
    // The display aspect and the maximum size both equal the encode size, and the frame rate is
    // frameRate over 1. The encoder decides the picture types itself.
    const InitializeParams params{.codec = codecId, .preset = preset, .tuning = tuning, .encodeWidth = width,
        .encodeHeight = height, .darWidth = width, .darHeight = height, .frameRateNumerator = settings_.frameRate,
        .frameRateDenominator = 1, .enableAsync = handOver_.AsyncMode(), .enablePictureTypeDecision = true,
        .config = &config_, .maxEncodeWidth = width, .maxEncodeHeight = height};
    if (const EncodeStatus status = api_.initializeEncoder(session_, &params); status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
        return false;
    }
    return true;
}

// Registers a completion event for each slot, then creates two non-blocking streams and hands them
// to the session for input and output. If a step fails, what was already made is left for
// ReleaseAll to release.
bool Encoder::SetUpAsync()
{
    if (!slots_.RegisterCompletionEvents(api_, session_)) {
        return false;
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

// A null context_ means Initialize never stored one, so there is no session or ring to release.
// The owned context is destroyed either way.
void Encoder::Destroy()
{
    if (context_ != nullptr) {
        ReleaseAll();
    }
    ownedContext_.Destroy();
}

void Encoder::ReleaseAll()
{
    // Runs under both hand-over mutexes with the destroyed flag set and the encoder's context
    // pushed. Events are unregistered first, then the streams are destroyed, then the session is
    // released.
    handOver_.Destroy([this] {
        const cuda::CUScopedContext scoped(context_);
        slots_.UnregisterCompletionEvents(api_, session_);
        for (Stream* stream : {&inputStream_, &outputStream_}) {
            if (*stream != nullptr) {
                if (const Status status = StreamDestroy(*stream); status != Status::Success) {
                    QV_ACCEL_REPORT_FAILURE(status);
                }
                *stream = nullptr;
            }
        }
        ReleaseSession();
    });
}

// The ring's session resources go before the session that holds them, its
// input memory after.
void Encoder::ReleaseSession()
{
    slots_.ReleaseSessionResources(api_, session_);
    if (session_ != nullptr) {
        if (const EncodeStatus status = api_.destroyEncoder(session_); status != EncodeStatus::Success) {
            GPUPRESS_REPORT_ENCODE_FAILURE(status, "Cannot destroy encoder");
        }
        // Nulled so that a second release does not destroy the session again.
        session_ = nullptr;
    }
    slots_.FreeInputs();
}

// Takes the session's last error text from the API; used as the failure message of calls on an
// open session.
std::string Encoder::LastError()
{
    return api_.getLastErrorString(session_);
}

// Uses the P-frame interval plus the look-ahead depth plus one, widened before adding so the sum
// cannot wrap. Profile 0 gives 3 + 29 + 1 = 33 and profile 1 gives 3 + 1 + 1 = 5. The value means
// something only after ConfigureAndInitialize has filled config_.
int64_t Encoder::SlotCount() const
{
    return int64_t{config_.frameIntervalP} + config_.rateControl.lookaheadDepth + 1;
}

// Returns the input frame at the submitted count modulo the ring size; with a ring of 5, frame 6
// uses slot 1. In synchronous mode it returns null when every slot is in flight. Encode avoids
// this: after each Encode, at most 4 of 5 are in flight.
InputFrame* Encoder::GetNextInputFrame()
{
    return handOver_.WithFreeSlot([this] { return static_cast<int64_t>(slots_.Size()); },
        [this](uint64_t frame) { return &slots_.Input(frame % slots_.Size()); });
}

// Submits the picture, then collects every picture older than the newest SlotCount minus one. With
// SlotCount 5, the fifth submission sets the target to 1 and returns frame 0's packet, while the
// first four return an empty vector. A failed submission returns false and leaves frames
// untouched.
bool Encoder::Encode(uint32_t frameIndex, FrameVector& frames)
{
    if (!EncodeFrame(frameIndex)) {
        return false;
    }
    return handOver_.Collect(HandOver::Wake::none,
        [&] { return Collect(static_cast<int64_t>(handOver_.Submitted()) - SlotCount() + 1, frames); });
}

// Runs under the submission mutex on the slot of the next frame number. The count rises only if
// the ring has outputs and the picture was sent.
bool Encoder::EncodeFrame(uint32_t frameIndex)
{
    return handOver_.Submit([this, frameIndex](uint64_t frame) {
        return slots_.HasOutputs() && SubmitSlot(slots_.SlotOf(frame), frameIndex);
    });
}

// Maps the slot's registered input and sends it with the slot's bitstream and, in asynchronous
// mode, its completion event. The mapping is recorded so that collecting the slot unmaps it.
bool Encoder::SubmitSlot(size_t slot, uint32_t frameIndex)
{
    const cuda::CUScopedContext scoped(context_);
    MapInputParams map{.registeredResource = slots_.Registered(slot), .mappedResource = nullptr,
        .mappedBufferFormat = BufferFormat::Nv12};
    if (const EncodeStatus status = api_.mapInputResource(session_, &map); status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
        return false;
    }
    const InputFrame& input = slots_.Input(slot);
    const uint32_t gopLength = settings_.gopLength;
    // A gopLength of 30 forces an IDR picture with headers at frame indices 0, 30 and 60; a
    // gopLength of 0 forces none.
    const bool forceIdr = gopLength > 0 && frameIndex % gopLength == 0;
    // The frame index is also the input timestamp, with a duration of 1, so output timestamps
    // count frames.
    const PictureParams picture{.inputWidth = input.width, .inputHeight = input.height,
        .inputPitch = input.pitch,
        .pictureFlags = forceIdr ? kPictureFlagForceIdr | kPictureFlagOutputHeaders : 0U,
        .frameIndex = frameIndex, .inputTimeStamp = frameIndex, .inputDuration = 1,
        .inputBuffer = map.mappedResource, .outputBitstream = slots_.Output(slot),
        .completionEvent = slots_.CompletionEventOrNull(slot, handOver_.AsyncMode()),
        .bufferFormat = map.mappedBufferFormat, .pictureStructure = 1};
    const EncodeStatus status = api_.encodePicture(session_, &picture);
    // NeedMoreInput counts as success: the picture was taken but has no output yet, so its mapping
    // is kept.
    if (status != EncodeStatus::Success && status != EncodeStatus::NeedMoreInput) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
        // The slot is taken again by the next submission.
        api_.unmapInputResource(session_, map.mappedResource);
        return false;
    }
    slots_.Mapped(slot) = map.mappedResource;
    return true;
}

// Collecting side of asynchronous mode. Waits until a full ring is in flight, then collects down
// to SlotCount minus one and wakes one waiting submitter. With SlotCount 5, 12 submitted and 7
// retrieved, the target is 8, so one packet comes back.
bool Encoder::GetPackets(FrameVector& frames)
{
    handOver_.AwaitFullRing(SlotCount());
    // Once ended or destroyed, it returns an empty vector with success; the remaining pictures
    // come out of Flush.
    if (handOver_.Ended() || handOver_.Destroyed()) {
        std::cout << "Async end" << std::endl;
        frames.clear();
        return true;
    }
    return handOver_.Collect(HandOver::Wake::one,
        [&] { return Collect(static_cast<int64_t>(handOver_.Submitted()) - SlotCount() + 1, frames); });
}

// Wakes collectors waiting for a full ring and sends an end-of-stream picture under the submission
// mutex while a session is open. It then collects up to the submitted count, so every picture in
// flight comes back, and wakes all submitters.
bool Encoder::Flush(FrameVector& frames)
{
    handOver_.WakeCollectors();
    handOver_.WithSubmission([this] {
        if (session_ != nullptr && !handOver_.Destroyed()) {
            const PictureParams endOfStream{.pictureFlags = kPictureFlagEndOfStream};
            api_.encodePicture(session_, &endOfStream);
        }
    });
    return handOver_.Collect(
        HandOver::Wake::all, [&] { return Collect(static_cast<int64_t>(handOver_.Submitted()), frames); });
}

bool Encoder::EndEncode(FrameVector& frames)
{
    // Ending first makes waiting submitters and collectors leave, and makes GetNextInputFrame
    // return null, before the flush drains the rest.
    handOver_.End();
    IEncoder& self = *this;
    return self.Flush(frames);
}

bool Encoder::IsEnded()
{
    return handOver_.Ended();
}

Stream Encoder::GetInputStream()
{
    // Null in synchronous mode, where no streams are created.
    return handOver_.AsyncMode() ? inputStream_ : nullptr;
}

Stream Encoder::GetOutputStream()
{
    return handOver_.AsyncMode() ? outputStream_ : nullptr;
}

Context Encoder::GetContext()
{
    return context_;
}

// Runs under the collection mutex.
bool Encoder::Collect(int64_t target, FrameVector& frames)
{
    // Cleared first, so every early return hands back an empty vector. A destroyed encoder reports
    // failure, and a ring without outputs reports success.
    frames.clear();
    if (handOver_.Destroyed() || !slots_.HasOutputs()) {
        return !handOver_.Destroyed();
    }
    // Collects in submission order until the retrieved count reaches target; a target at or below
    // it collects nothing. A failed slot is not counted, so the next collection takes it again.
    while (static_cast<int64_t>(handOver_.Retrieved()) < target) {
        if (!CollectSlot(slots_.SlotOf(handOver_.Retrieved()), frames)) {
            return false;
        }
        handOver_.CountRetrieved();
    }
    return true;
}

// Waits for the slot's event in asynchronous mode, then locks its bitstream, copies it into a
// frame, unlocks it, and unmaps the input mapped at submission. On failure it returns false and
// keeps the frames already pushed.
bool Encoder::CollectSlot(size_t slot, FrameVector& frames)
{
    if (handOver_.AsyncMode()) {
        // A timed-out wait goes on to the lock, which tells whether the
        // output is there.
        slots_.CompletionEvent(slot).WaitFor(kCompletionWait);
    }
    LockBitstreamParams locked{.outputBitstream = slots_.Output(slot)};
    if (const EncodeStatus status = api_.lockBitstream(session_, &locked); status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
        return false;
    }
    frames.push_back(MakeFrame(locked, slot));
    if (const EncodeStatus status = api_.unlockBitstream(session_, slots_.Output(slot));
        status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
        return false;
    }
    // Null when nothing is mapped for the slot, so each mapping is unmapped only once.
    if (MappedResource& mapped = slots_.Mapped(slot); mapped != nullptr) {
        if (const EncodeStatus status = api_.unmapInputResource(session_, mapped); status != EncodeStatus::Success) {
            GPUPRESS_REPORT_ENCODE_FAILURE(status, LastError());
            return false;
        }
        mapped = nullptr;
    }
    return true;
}

// The bitstream is copied into the slot's packet vector before CollectSlot unlocks it. The frame
// gets that vector's data, which the slot's next collection overwrites. Its timestamp and duration
// are in frames, with a timescale built from 1 and frameRate.
std::shared_ptr<cmaf::muxer::Frame> Encoder::MakeFrame(const LockBitstreamParams& locked, size_t slot)
{
    auto frame = cmaf::muxer::Frame::GetInstance();
    frame->SetPts(static_cast<int64_t>(locked.outputTimeStamp));
    frame->SetDuration(static_cast<uint32_t>(locked.outputDuration));
    frame->SetTimescale(cmaf::muxer::Timescale(1, settings_.frameRate));
    if (const int32_t type = FrameTypeOf(locked.pictureType); type != 0) {
        frame->SetType(type);
    }
    std::vector<uint8_t>& packet = slots_.Packet(slot);
    packet.assign(locked.bitstreamBufferPtr, locked.bitstreamBufferPtr + locked.bitstreamSizeInBytes);
    frame->SetData(packet.data(), locked.bitstreamSizeInBytes);
    return frame;
}

}  // namespace qv::codec
