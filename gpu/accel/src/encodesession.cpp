/*
 * Implements each encode session in software, with libavcodec driving libx264 for H.264 or libx265
 * for HEVC. Registered inputs are converted with libswscale to planar 4:2:0, or wrapped in place
 * when already in I420 layout, and packets fill bitstream buffers in the order the pictures were
 * submitted. A caller opens the codec with Initialize, then registers and maps inputs, creates
 * bitstream buffers, submits pictures with EncodePicture, and takes results with LockBitstream and
 * UnlockBitstream; an end-of-stream picture drains what the codec still holds. codecMutex_
 * serialises Initialize and EncodePicture on the codec, while stateMutex_ guards the resource,
 * mapping, output, event and pending tables and the last error. EncodePicture takes stateMutex_
 * only briefly, so other calls go on while the codec runs. Bitstream buffers move from Idle to
 * Pending, then Ready, then Locked, and back to Idle.
 */
#include "encodesession.h"

#include "codeccontext.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <string>

namespace qv::accel {
namespace {

// Preset P1 gives index 0, "superfast", and P7 gives "slower". A value of 0 wraps the unsigned
// index to its maximum and so falls back to "medium", as any value beyond P7 does.
const char* CodecPresetName(EncodePreset preset)
{
    static constexpr std::array kNames{"superfast", "veryfast", "faster", "fast", "medium", "slow", "slower"};
    const auto index = static_cast<size_t>(preset) - 1;
    return index < kNames.size() ? kNames[index] : "medium";
}

// Fixed answers from this back end: look-ahead and intra refresh are offered for both codecs,
// while alpha layers and long-term references are not.
int32_t CapValue(EncodeCodec codec, EncodeCap cap)
{
    switch (cap) {
    case EncodeCap::LookAhead:
    case EncodeCap::IntraRefresh:
        return 1;
    case EncodeCap::BFrameReferenceMode:
        return codec == EncodeCodec::H264 ? 1 : 0;
    case EncodeCap::AlphaLayer:
    case EncodeCap::MaxLongTermReferences:
        return 0;
    }
    // Reached only for cap values outside the listed enumerators.
    return 0;
}

// Options both libraries spell alike, as "name=value" pairs joined by ':'.
class CodecParams {
public:
    void Add(const std::string& name, const std::string& value)
    {
        // A separator goes only between pairs: Add("qp", 0) then Add("bframes", 2) gives
        // "qp=0:bframes=2".
        text_ += (text_.empty() ? "" : ":") + name + "=" + value;
    }
    void Add(const std::string& name, uint64_t value) { Add(name, std::to_string(value)); }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// Bits per second become kilobits, rounded down but never under 1: 2500000 gives "2500", and 999
// gives "1".
std::string Kilobits(uint32_t bits) { return std::to_string(std::max<uint32_t>(bits / 1000, 1)); }

void AddRateControl(CodecParams& params, const RateControlParams& rate, bool x265)
{
    switch (rate.mode) {
    case RateControl::ConstantQp:
        // With libx265, quantiser 0 is asked for through its lossless switch.
        if (x265 && rate.constantQp == 0) {
            params.Add("lossless", 1);
        } else {
            params.Add("qp", rate.constantQp);
        }
        return;
    case RateControl::Cbr:
        params.Add("bitrate", Kilobits(rate.averageBitRate));
        params.Add("vbv-maxrate", Kilobits(rate.averageBitRate));
        // Without a VBV size, one second's worth of the average rate is used as the buffer.
        params.Add("vbv-bufsize", Kilobits(rate.vbvBufferSize != 0 ? rate.vbvBufferSize : rate.averageBitRate));
        return;
    case RateControl::Vbr:
        // VBR with no target rate becomes constant quality: CRF 28 for libx265 and 23 for libx264.
        if (rate.averageBitRate == 0) {
            params.Add("crf", x265 ? 28 : 23);
            return;
        }
        params.Add("bitrate", Kilobits(rate.averageBitRate));
        // A peak rate, with its VBV buffer, is set only when the caller gives one.
        if (rate.maxBitRate != 0) {
            params.Add("vbv-maxrate", Kilobits(rate.maxBitRate));
            params.Add("vbv-bufsize", Kilobits(rate.vbvBufferSize != 0 ? rate.vbvBufferSize : rate.maxBitRate));
        }
        return;
    }
}

// What the codec may hold back: the caller's ring has P-frame interval +
// look-ahead depth + 1 slots and collects an output once the ring is full, so
// a codec that held back more would leave a blocking lock waiting for a
// picture that cannot come.
uint32_t DelayBudget(const EncodeConfig& config)
{
    // The look-ahead depth counts here even when look-ahead is disabled. For example, a P interval
    // of 3 and a depth of 8 give a budget of 11.
    return config.frameIntervalP + config.rateControl.lookaheadDepth;
}

// The B-frames and look-ahead pictures asked for, or granted after fitting.
struct Reordering {
    uint32_t bFrames = 0;
    uint32_t lookahead = 0;
};

// libx264 holds back max(B-frame decision, look-ahead) + frame threads - 1
// pictures. The B-frame decision holds back the B-frames, but with b-adapt 2
// (the slower presets') max(B-frames, 3) × 4 pictures: where that does not
// fit the budget, b-adapt 1 decides instead. Frame threads fill what the
// budget leaves; when that is under half the cores, threads share the slices
// of each picture instead, which holds back nothing more.
void AddX264Delay(CodecParams& params, const EncodeConfig& config, const Reordering& reordering)
{
    const uint32_t budget = DelayBudget(config);
    // With interval 3 and depth 8 (budget 11), 2 B-frames give 4 × max(2, 3) = 12 held pictures.
    // That is over the budget, so b-adapt 1 is chosen.
    const uint32_t trellisHeld = reordering.bFrames > 0 ? 4 * std::max(reordering.bFrames, 3U) : 0;
    const bool trellisFits = trellisHeld <= budget;
    if (!trellisFits) {
        params.Add("b-adapt", 1);
    }
    // In that example, held is max(2, 8) = 8.
    const uint32_t held = std::max(trellisFits ? trellisHeld : reordering.bFrames, reordering.lookahead);
    const uint32_t cores = CodecCores();
    // The example leaves min(11 − 8, cores) frame threads. When held already meets the budget, one
    // thread is left, and that thread leads to slice threading below.
    const uint32_t frameThreads = budget > held ? std::min(budget - held, cores) : 1;
    params.Add("sync-lookahead", 0);
    // With 4 cores, 3 frame threads pass (2 × 3 ≥ 4). With 16 cores they do not, and 16 slice
    // threads are used instead.
    if (frameThreads >= 2 && 2 * frameThreads >= cores) {
        params.Add("threads", frameThreads);
    } else {
        params.Add("sliced-threads", 1);
        params.Add("threads", cores);
    }
}

// libx265 on one frame thread holds back nothing without look-ahead and
// B-frames, else look-ahead + B-frames + 3 pictures, and wants a look-ahead
// longer than its B-frame runs. B-frames, then look-ahead, give way until
// that fits the budget.
Reordering FitX265(const EncodeConfig& config, const Reordering& asked)
{
    constexpr uint32_t kHeldBeyond = 3;
    const uint32_t budget = DelayBudget(config);
    // Asking for 2 B-frames and a depth of 8 with a budget of 11: 11 ≥ 5, and the depth becomes
    // min(max(8, 3), 11 − 2 − 3) = 6, which exceeds 2, so {2, 6} is granted. That holds back 6 + 2
    // + 3 = 11 pictures.
    if (asked.bFrames > 0 && budget >= asked.bFrames + kHeldBeyond) {
        const uint32_t lookahead = std::min(std::max(asked.lookahead, asked.bFrames + 1),
            budget - asked.bFrames - kHeldBeyond);
        if (lookahead > asked.bFrames) {
            return Reordering{asked.bFrames, lookahead};
        }
    }
    // With a budget of 4 and 3 B-frames asked for, 4 < 6, so the B-frames are dropped and the
    // depth is cut to min(depth, 1).
    if (asked.lookahead > 0 && budget > kHeldBeyond) {
        return Reordering{0, std::min(asked.lookahead, budget - kHeldBeyond)};
    }
    // Nothing fits, so no B-frames and no look-ahead are used, which holds back nothing.
    return Reordering{};
}

std::string CodecParamsText(const EncodeConfig& config, EncodeTuning tuning, bool x265)
{
    CodecParams params;
    const RateControlParams& rate = config.rateControl;
    // A P interval of 3 asks for 2 B-frames between references; an interval of 0 or 1 asks for
    // none.
    const Reordering asked{config.frameIntervalP > 0 ? config.frameIntervalP - 1 : 0,
        rate.enableLookahead ? rate.lookaheadDepth : 0};
    const Reordering reordering = x265 ? FitX265(config, asked) : asked;
    // A GOP length of 0 or kInfiniteGop means no periodic key frame. libx265 spells that "-1" and
    // libx264 spells it "infinite".
    const bool infinite = config.gopLength == kInfiniteGop || config.gopLength == 0;
    params.Add("keyint", infinite ? (x265 ? "-1" : "infinite") : std::to_string(config.gopLength));
    if (!infinite) {
        // Setting the minimum equal to keyint keeps key frames at the exact interval; with
        // scenecut off, the codec adds none of its own.
        params.Add("min-keyint", config.gopLength);
    }
    params.Add("scenecut", 0);
    params.Add("repeat-headers", 1);
    params.Add("bframes", reordering.bFrames);
    const bool pyramid = config.codec.bFrameReference != BFrameReference::Disabled;
    if (x265) {
        params.Add("b-pyramid", pyramid ? 1 : 0);
    } else {
        params.Add("b-pyramid", !pyramid ? "none"
                : config.codec.bFrameReference == BFrameReference::Middle ? "strict"
                                                                           : "normal");
    }
    params.Add("rc-lookahead", reordering.lookahead);
    params.Add("aq-mode", rate.enableAdaptiveQuantisation ? 1 : 0);
    if (config.codec.enableIntraRefresh) {
        params.Add("intra-refresh", 1);
    }
    // Lossless tuning replaces the caller's rate control with a default constant-quantiser
    // setting.
    AddRateControl(params, tuning == EncodeTuning::Lossless ? RateControlParams{.mode = RateControl::ConstantQp} : rate,
        x265);
    if (x265) {
        // One frame thread is what FitX265 assumed when it counted the pictures held back.
        params.Add("frame-threads", 1);
        params.Add("log-level", "none");
    } else {
        AddX264Delay(params, config, reordering);
        params.Add("log", "-1");
    }
    return params.Text();
}

PictureType PictureTypeOf(const AVPacket& packet)
{
    size_t size = 0;
    // The encoder's quality statistics carry the picture type as the fifth byte.
    const uint8_t* stats = av_packet_get_side_data(&packet, AV_PKT_DATA_QUALITY_STATS, &size);
    // Quality as four bytes, then the picture type.
    if (stats == nullptr || size < 5) {
        return PictureType::Unknown;
    }
    switch (stats[4]) {
    case AV_PICTURE_TYPE_I:
        return (packet.flags & AV_PKT_FLAG_KEY) != 0 ? PictureType::Idr : PictureType::I;
    case AV_PICTURE_TYPE_P:
        return PictureType::P;
    case AV_PICTURE_TYPE_B:
        return PictureType::B;
    default:
        return PictureType::Unknown;
    }
}

AVPixelFormat PixelFormatOf(BufferFormat format)
{
    switch (format) {
    case BufferFormat::Nv12:
        return AV_PIX_FMT_NV12;
    case BufferFormat::Argb:
        // A little-endian ARGB word lies in memory as B, G, R, A.
        return AV_PIX_FMT_BGRA;
    case BufferFormat::Iyuv:
        return AV_PIX_FMT_YUV420P;
    }
    return AV_PIX_FMT_NONE;
}

bool IsKnownFormat(BufferFormat format) { return PixelFormatOf(format) != AV_PIX_FMT_NONE; }

// Where each plane of a pitched picture lies, as the encoder's input buffers
// lay them out: chroma below the luma rows, I420 chroma at half the pitch.
void PointPlanes(AVFrame& frame, const RegisterResourceParams& input)
{
    // The device pointer value is used directly as an address in this process.
    auto* base = reinterpret_cast<uint8_t*>(input.resource);
    const auto pitch = static_cast<int>(input.pitch);
    frame.data[0] = base;
    frame.linesize[0] = pitch;
    // For example, a pitch of 1920 and a height of 1080 start the chroma at byte 2073600.
    const size_t chromaStart = static_cast<size_t>(input.pitch) * input.height;
    if (input.bufferFormat == BufferFormat::Nv12) {
        frame.data[1] = base + chromaStart;
        frame.linesize[1] = pitch;
    } else if (input.bufferFormat == BufferFormat::Iyuv) {
        // Odd sizes round up: a pitch of 1921 gives chroma rows of 961 bytes, and the V plane
        // follows the U plane by 961 × ((height + 1) / 2) bytes.
        const int chromaPitch = (pitch + 1) / 2;
        frame.data[1] = base + chromaStart;
        frame.data[2] = frame.data[1] + static_cast<size_t>(chromaPitch) * ((input.height + 1) / 2);
        frame.linesize[1] = chromaPitch;
        frame.linesize[2] = chromaPitch;
    }
}

}  // namespace

// Each of these frees accepts a member that was never allocated, so a record whose OpenCodec
// stopped partway is released the same way.
EncodeSessionRecord::~EncodeSessionRecord()
{
    avcodec_free_context(&codec_);
    av_frame_free(&converted_);
    av_frame_free(&wrapped_);
    av_packet_free(&packet_);
    sws_freeContext(scaler_);
}

EncodeStatus EncodeSessionRecord::Fail(EncodeStatus status, std::string text)
{
    // The lock lets LastError on another thread read only whole strings.
    const std::lock_guard lock(stateMutex_);
    lastError_ = std::move(text);
    return status;
}

std::string EncodeSessionRecord::LastError()
{
    const std::lock_guard lock(stateMutex_);
    return lastError_;
}

EncodeStatus EncodeSessionRecord::GetCaps(EncodeCodec codec, EncodeCap cap, int32_t* value)
{
    if (value == nullptr) {
        return Fail(EncodeStatus::InvalidPointer, "no place for the capability value");
    }
    *value = CapValue(codec, cap);
    return EncodeStatus::Success;
}

EncodeStatus EncodeSessionRecord::GetPresetConfig(EncodeCodec codec, EncodePreset preset, EncodeTuning tuning,
    PresetConfig* out)
{
    if (out == nullptr) {
        return Fail(EncodeStatus::InvalidPointer, "no place for the preset configuration");
    }
    if (codec != EncodeCodec::H264 && codec != EncodeCodec::Hevc) {
        return Fail(EncodeStatus::InvalidParameter, "unknown codec");
    }
    if (preset < EncodePreset::P1 || preset > EncodePreset::P7) {
        return Fail(EncodeStatus::InvalidParameter, "unknown preset");
    }
    // I and P pictures, no periodic key frame, constant quality; lossless
    // tuning codes every picture at quantiser 0.
    *out = PresetConfig{};
    if (tuning == EncodeTuning::Lossless) {
        out->config.rateControl.mode = RateControl::ConstantQp;
    }
    return EncodeStatus::Success;
}

EncodeStatus EncodeSessionRecord::Initialize(const InitializeParams& params)
{
    // codecMutex_ is held throughout, so EncodePicture cannot run against a codec that is only
    // half opened.
    const std::lock_guard codecLock(codecMutex_);
    if (initialised_) {
        return Fail(EncodeStatus::InvalidCall, "the encoder is already initialised");
    }
    if (params.config == nullptr || params.encodeWidth == 0 || params.encodeHeight == 0
        || params.frameRateNumerator == 0 || params.frameRateDenominator == 0) {
        return Fail(EncodeStatus::InvalidParameter, "picture size or frame rate not supported");
    }
    // libx264 and libx265 code 4:2:0 pictures in whole chroma pairs.
    if (params.encodeWidth % 2 != 0 || params.encodeHeight % 2 != 0) {
        return Fail(
            EncodeStatus::InvalidParameter, "odd picture sizes are not supported: width and height must be even");
    }
    if (params.config->codec.enableAlphaLayer || params.config->codec.enableLongTermReferences) {
        return Fail(EncodeStatus::Unsupported, "alpha layer and long-term references are not supported");
    }
    if (const EncodeStatus status = OpenCodec(params); status != EncodeStatus::Success) {
        return status;
    }
    // The size is kept only after the codec opens; RegisterResource checks inputs against it.
    width_ = params.encodeWidth;
    height_ = params.encodeHeight;
    // In async mode, every picture must name a registered completion event.
    asyncMode_ = params.enableAsync;
    initialised_ = true;
    return EncodeStatus::Success;
}

EncodeStatus EncodeSessionRecord::OpenCodec(const InitializeParams& params)
{
    const bool x265 = params.codec == EncodeCodec::Hevc;
    const AVCodec* encoder = avcodec_find_encoder_by_name(x265 ? "libx265" : "libx264");
    if (encoder == nullptr) {
        return Fail(EncodeStatus::Unsupported, x265 ? "libx265 is not available" : "libx264 is not available");
    }
    codec_ = avcodec_alloc_context3(encoder);
    converted_ = av_frame_alloc();
    wrapped_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (codec_ == nullptr || converted_ == nullptr || wrapped_ == nullptr || packet_ == nullptr) {
        return Fail(EncodeStatus::OutOfMemory, "cannot allocate the codec");
    }
    SilenceLog(*codec_);
    codec_->width = static_cast<int>(params.encodeWidth);
    codec_->height = static_cast<int>(params.encodeHeight);
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    // The time base is the inverse of the frame rate: 30000/1001 frames per second gives ticks of
    // 1001/30000 seconds.
    codec_->time_base = AVRational{static_cast<int>(params.frameRateDenominator),
        static_cast<int>(params.frameRateNumerator)};
    codec_->framerate = AVRational{static_cast<int>(params.frameRateNumerator),
        static_cast<int>(params.frameRateDenominator)};
    av_opt_set(codec_->priv_data, "preset", CodecPresetName(params.preset), 0);
    if (params.tuning == EncodeTuning::LowLatency || params.tuning == EncodeTuning::UltraLowLatency) {
        av_opt_set(codec_->priv_data, "tune", "zerolatency", 0);
    }
    av_opt_set_int(codec_->priv_data, "forced-idr", 1, 0);
    const std::string text = CodecParamsText(*params.config, params.tuning, x265);
    av_opt_set(codec_->priv_data, x265 ? "x265-params" : "x264-params", text.c_str(), 0);
    if (const int result = avcodec_open2(codec_, encoder, nullptr); result < 0) {
        // The error text includes the option string, so a refused setting can be found in it.
        return Fail(EncodeStatus::InvalidParameter, "the codec refused its settings: " + text);
    }
    // One I420 picture at encode size receives every converted input.
    converted_->format = AV_PIX_FMT_YUV420P;
    converted_->width = codec_->width;
    converted_->height = codec_->height;
    if (av_frame_get_buffer(converted_, 0) < 0) {
        return Fail(EncodeStatus::OutOfMemory, "cannot allocate a picture");
    }
    return EncodeStatus::Success;
}

EncodeStatus EncodeSessionRecord::RegisterResource(RegisterResourceParams* params)
{
    if (params == nullptr) {
        return Fail(EncodeStatus::InvalidPointer, "no resource parameters");
    }
    // ARGB rows need 4 bytes per pixel, so a width of 1920 needs a pitch of at least 7680. Luma
    // rows of the 4:2:0 formats need 1 byte per sample.
    const uint32_t rowBytes = params->bufferFormat == BufferFormat::Argb ? params->width * 4 : params->width;
    // Inputs must match the encode size exactly, because the converter does not scale.
    if (params->resourceType != ResourceType::DevicePointer || params->resource == 0
        || !IsKnownFormat(params->bufferFormat) || params->pitch < rowBytes || params->width != width_
        || params->height != height_) {
        return Fail(EncodeStatus::InvalidParameter, "the resource does not match the encoder's pictures");
    }
    auto record = std::make_unique<RegisteredResourceRecord>();
    // Later reads use this copy, so the caller's parameter block may go away after the call
    // returns.
    record->description = *params;
    const std::lock_guard lock(stateMutex_);
    // The handle given back is the record's own address, which is also its key in resources_.
    params->registeredResource = record.get();
    resources_.emplace(record.get(), std::move(record));
    return EncodeStatus::Success;
}

EncodeStatus EncodeSessionRecord::UnregisterResource(RegisteredResource resource)
{
    std::unique_lock lock(stateMutex_);
    const auto found = resources_.find(resource);
    // A mapped resource cannot be unregistered; this keeps the lookup in UnmapInput from failing.
    if (found == resources_.end() || found->second->mapped) {
        lock.unlock();
        return Fail(EncodeStatus::InvalidParameter, "the resource is not registered or still mapped");
    }
    resources_.erase(found);
    return EncodeStatus::Success;
}

EncodeStatus EncodeSessionRecord::MapInput(MapInputParams* params)
{
    std::unique_lock lock(stateMutex_);
    // Null params take the not-found path and become InvalidParameter.
    const auto found = params != nullptr ? resources_.find(params->registeredResource) : resources_.end();
    if (found == resources_.end() || found->second->mapped) {
        lock.unlock();
        return Fail(EncodeStatus::InvalidParameter, "the resource is not registered or already mapped");
    }
    auto record = std::make_unique<MappedResourceRecord>();
    record->registered = found->first;
    // A registered resource may have only one mapping at a time.
    found->second->mapped = true;
    params->mappedResource = record.get();
    params->mappedBufferFormat = found->second->description.bufferFormat;
    mapped_.emplace(record.get(), std::move(record));
    return EncodeStatus::Success;
}

EncodeStatus EncodeSessionRecord::UnmapInput(MappedResource resource)
{
    std::unique_lock lock(stateMutex_);
    const auto found = mapped_.find(resource);
    if (found == mapped_.end()) {
        lock.unlock();
        return Fail(EncodeStatus::InvalidParameter, "the resource is not mapped");
    }
    // The registered record must still exist, because UnregisterResource refuses mapped resources.
    resources_.at(found->second->registered)->mapped = false;
    mapped_.erase(found);
    return EncodeStatus::Success;
}

EncodeStatus EncodeSessionRecord::CreateBitstreamBuffer(CreateBitstreamParams* params)
{
    if (params == nullptr) {
        return Fail(EncodeStatus::InvalidPointer, "no bitstream parameters");
    }
    auto record = std::make_unique<OutputBufferRecord>();
    const std::lock_guard lock(stateMutex_);
    params->bitstreamBuffer = record.get();
    outputs_.emplace(record.get(), std::move(record));
    return EncodeStatus::Success;
}

EncodeStatus EncodeSessionRecord::DestroyBitstreamBuffer(OutputBuffer buffer)
{
    std::unique_lock lock(stateMutex_);
    const auto found = outputs_.find(buffer);
    if (found == outputs_.end()) {
        lock.unlock();
        return Fail(EncodeStatus::InvalidParameter, "unknown bitstream buffer");
    }
    // A buffer still waiting for its packet is destroyed too; the packet then
    // fills the next one.
    std::erase(pending_, buffer);
    outputs_.erase(found);
    return EncodeStatus::Success;
}

EncodeStatus EncodeSessionRecord::ReadPicture(const RegisterResourceParams& input, AVFrame** picture)
{
    if (input.bufferFormat == BufferFormat::Iyuv) {
        // The codec takes this layout as it is; sending copies it.
        av_frame_unref(wrapped_);
        wrapped_->format = AV_PIX_FMT_YUV420P;
        wrapped_->width = static_cast<int>(width_);
        wrapped_->height = static_cast<int>(height_);
        PointPlanes(*wrapped_, input);
        *picture = wrapped_;
        return EncodeStatus::Success;
    }
    // The converter is rebuilt only when the input format differs from the last one. After a
    // failed build, scaler_ stays null, so the next call tries again.
    if (scaler_ == nullptr || scalerFormat_ != input.bufferFormat) {
        sws_freeContext(scaler_);
        scaler_ = sws_getContext(static_cast<int>(width_), static_cast<int>(height_), PixelFormatOf(input.bufferFormat),
            static_cast<int>(width_), static_cast<int>(height_), AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
            nullptr);
        scalerFormat_ = input.bufferFormat;
        if (scaler_ == nullptr) {
            return Fail(EncodeStatus::Unsupported, "cannot convert the input format");
        }
    }
    // The codec may still hold a reference to the previous converted picture; in that case a fresh
    // buffer is made rather than overwriting it.
    if (av_frame_make_writable(converted_) < 0) {
        return Fail(EncodeStatus::OutOfMemory, "cannot allocate a picture");
    }
    // A bare frame holding only plane pointers and pitches into the caller's memory, as the source
    // for conversion.
    AVFrame source{};
    PointPlanes(source, input);
    sws_scale(scaler_, source.data, source.linesize, 0, static_cast<int>(height_), converted_->data,
        converted_->linesize);
    *picture = converted_;
    return EncodeStatus::Success;
}

void EncodeSessionRecord::StorePacket(const AVPacket& packet)
{
    const std::lock_guard lock(stateMutex_);
    // When no buffer is waiting, for example after one was destroyed, the packet is dropped.
    if (pending_.empty()) {
        return;
    }
    // Packets come out in coding order and fill the oldest waiting buffer first.
    OutputBufferRecord& output = *outputs_.at(pending_.front());
    pending_.pop_front();
    output.bytes.assign(packet.data, packet.data + packet.size);
    output.timeStamp = static_cast<uint64_t>(packet.pts);
    // The duration given with a picture is found again by its time stamp, then forgotten; a packet
    // with an unknown time stamp gets 0.
    const auto duration = durations_.find(packet.pts);
    output.duration = duration != durations_.end() ? duration->second : 0;
    if (duration != durations_.end()) {
        durations_.erase(duration);
    }
    output.pictureType = PictureTypeOf(packet);
    output.state = OutputBufferRecord::State::Ready;
    if (output.completionEvent != nullptr) {
        // Set only in async mode, since EncodePicture stores no event otherwise.
        output.completionEvent->Set();
    }
}

// Sends a picture, or the end of the stream for null, and stores every packet
// the codec has ready.
EncodeStatus EncodeSessionRecord::SendToCodec(AVFrame* picture)
{
    // Sending null puts the codec into draining, after which the loop below empties it.
    if (avcodec_send_frame(codec_, picture) < 0) {
        return Fail(EncodeStatus::Generic, "the codec refused the picture");
    }
    while (true) {
        const int result = avcodec_receive_packet(codec_, packet_);
        // EAGAIN means the codec wants more input; EOF means draining has finished. Neither is an
        // error.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return EncodeStatus::Success;
        }
        if (result < 0) {
            return Fail(EncodeStatus::Generic, "the codec failed to encode");
        }
        StorePacket(*packet_);
        // The packet is unreferenced so it can be reused on the next pass.
        av_packet_unref(packet_);
    }
}

EncodeStatus EncodeSessionRecord::EncodePicture(const PictureParams& params)
{
    const std::lock_guard codecLock(codecMutex_);
    // Once end of stream has been sent, every later picture is refused, since ended_ is never
    // cleared.
    if (!initialised_ || ended_) {
        return Fail(EncodeStatus::NotInitialized, "the encoder is not initialised or has ended");
    }
    if ((params.pictureFlags & kPictureFlagEndOfStream) != 0) {
        ended_ = true;
        return SendToCodec(nullptr);
    }
    OutputBufferRecord* output = nullptr;
    RegisterResourceParams input;
    {
        const std::lock_guard lock(stateMutex_);
        const auto mapped = mapped_.find(params.inputBuffer);
        const auto found = outputs_.find(params.outputBitstream);
        // In synchronous mode the event is ignored.
        const bool eventKnown = !asyncMode_ || events_.contains(params.completionEvent);
        if (mapped == mapped_.end() || found == outputs_.end()
            || found->second->state != OutputBufferRecord::State::Idle || !eventKnown) {
            // Fail would take stateMutex_ again, so under this lock the error is written directly.
            lastError_ = "the input is not mapped, the output buffer is in use or the event is not registered";
            return EncodeStatus::InvalidParameter;
        }
        // The description is copied so the input can be read after the lock is released.
        input = resources_.at(mapped->second->registered)->description;
        output = found->second.get();
    }
    AVFrame* picture = nullptr;
    if (const EncodeStatus status = ReadPicture(input, &picture); status != EncodeStatus::Success) {
        return status;
    }
    picture->pts = static_cast<int64_t>(params.inputTimeStamp);
    // A request for headers forces a key picture as well, since headers are repeated only at key
    // pictures.
    const bool forceKey = (params.pictureFlags & (kPictureFlagForceIdr | kPictureFlagOutputHeaders)) != 0;
    picture->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    {
        const std::lock_guard lock(stateMutex_);
        // The buffer is queued before sending, because StorePacket may fill it during the send.
        output->state = OutputBufferRecord::State::Pending;
        output->completionEvent = asyncMode_ ? params.completionEvent : nullptr;
        pending_.push_back(params.outputBitstream);
        // Pictures with equal time stamps overwrite each other's duration here.
        durations_[picture->pts] = params.inputDuration;
    }
    const EncodeStatus status = SendToCodec(picture);
    // wrapped_ is unreferenced so it no longer points at the caller's input.
    av_frame_unref(wrapped_);
    if (status != EncodeStatus::Success) {
        // On failure, the buffer leaves the queue and returns to Idle, so it can be submitted
        // again.
        const std::lock_guard lock(stateMutex_);
        std::erase(pending_, params.outputBitstream);
        output->state = OutputBufferRecord::State::Idle;
        return status;
    }
    const std::lock_guard lock(stateMutex_);
    // Ready only when the packets stored during the send reached this buffer. Otherwise the buffer
    // waits for later pictures, and NeedMoreInput says so.
    return output->state == OutputBufferRecord::State::Ready ? EncodeStatus::Success : EncodeStatus::NeedMoreInput;
}

EncodeStatus EncodeSessionRecord::LockBitstream(LockBitstreamParams* params)
{
    std::unique_lock lock(stateMutex_);
    const auto found = params != nullptr ? outputs_.find(params->outputBitstream) : outputs_.end();
    if (found == outputs_.end()) {
        lock.unlock();
        return Fail(EncodeStatus::InvalidParameter, "unknown bitstream buffer");
    }
    OutputBufferRecord& output = *found->second;
    // Pictures are encoded as they are submitted, so an output that is not
    // there yet waits for pictures to come: failing now is what a wait
    // would end in when none comes.
    if (output.state == OutputBufferRecord::State::Pending) {
        // The lock is already held, so the error is set directly rather than through Fail.
        lastError_ = "the output waits for pictures not submitted yet";
        return EncodeStatus::OutputPending;
    }
    if (output.state != OutputBufferRecord::State::Ready) {
        lastError_ = "no picture was submitted to this bitstream buffer";
        return EncodeStatus::InvalidCall;
    }
    // Only pending buffers are refilled, so the bytes stay in place while the buffer is locked.
    output.state = OutputBufferRecord::State::Locked;
    params->bitstreamBufferPtr = output.bytes.data();
    // Packet sizes are assumed to fit 32 bits.
    params->bitstreamSizeInBytes = static_cast<uint32_t>(output.bytes.size());
    params->outputTimeStamp = output.timeStamp;
    params->outputDuration = output.duration;
    params->pictureType = output.pictureType;
    return EncodeStatus::Success;
}

EncodeStatus EncodeSessionRecord::UnlockBitstream(OutputBuffer buffer)
{
    std::unique_lock lock(stateMutex_);
    const auto found = outputs_.find(buffer);
    if (found == outputs_.end() || found->second->state != OutputBufferRecord::State::Locked) {
        lock.unlock();
        return Fail(EncodeStatus::InvalidParameter, "the bitstream buffer is not locked");
    }
    // Back to Idle, so the buffer may take a new picture.
    found->second->state = OutputBufferRecord::State::Idle;
    return EncodeStatus::Success;
}

EncodeStatus EncodeSessionRecord::RegisterEvent(AutoResetEvent* event)
{
    if (event == nullptr) {
        return Fail(EncodeStatus::InvalidPointer, "no event");
    }
    const std::lock_guard lock(stateMutex_);
    // Registering the same event twice leaves one entry.
    events_.insert(event);
    return EncodeStatus::Success;
}

EncodeStatus EncodeSessionRecord::UnregisterEvent(AutoResetEvent* event)
{
    std::unique_lock lock(stateMutex_);
    if (events_.erase(event) == 0) {
        lock.unlock();
        return Fail(EncodeStatus::InvalidParameter, "the event is not registered");
    }
    // Outputs still pending stop pointing at the event, so StorePacket will not signal an event
    // that is no longer registered.
    for (auto& [handle, output] : outputs_) {
        if (output->completionEvent == event) {
            output->completionEvent = nullptr;
        }
    }
    return EncodeStatus::Success;
}

}  // namespace qv::accel
