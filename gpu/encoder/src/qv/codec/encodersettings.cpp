/*
 * Turns the host's integer settings into encode API choices: codec, preset, tuning, input buffer
 * format, plane layout, and the rate control of each video profile. The encoder first checks them
 * with Validate and uses codec, preset and tuning to set up the session. AdjustConfig then changes
 * the preset's configuration, guided by the queried capabilities.
 */
#include "encodersettings.h"

#include <qv/accel/report.h>

#include <algorithm>

namespace qv::codec {
namespace {

using namespace qv::accel;

constexpr uint32_t kMaxBitRate = 100 * 1048576;
constexpr uint32_t kAverageBitRate = 50 * 1048576;
constexpr uint32_t kUltraLowLatencyBitRate = 15278640;
constexpr uint32_t kProfile0LookaheadDepth = 29;
constexpr uint32_t kProfile1LookaheadDepth = 1;
constexpr uint32_t kHighQualityFrameIntervalP = 3;

}  // namespace

bool EncoderSettings::Validate() const
{
    // Profiles 2 and 3 are refused in asynchronous mode; every other combination passes.
    if ((videoProfile == 2 || videoProfile == 3) && asyncMode) {
        ReportText("Async mode not supported in LOW_LATENCY and ULTRA_LOW_LATENCY video profile");
        return false;
    }
    return true;
}

// At 1920x1080, format 2 is packed, with 7680-byte rows and no chroma. Format 0 has 1920-byte
// rows, 1080 luma rows and 540 chroma rows in two planes. Any other format has the same rows in
// one plane. An odd height rounds chroma up: 1081 gives 541.
PlaneLayout EncoderSettings::Layout() const
{
    const bool packed = inputFormat == 2;
    return {.rowBytes = packed ? 4 * width : width, .lumaRows = height, .chromaRows = packed ? 0 : (height + 1) / 2,
        .chromaPlanes = packed ? 0U : (inputFormat == 0 ? 2U : 1U)};
}

EncodeCodec EncoderSettings::CodecId() const
{
    return codec == 0 ? EncodeCodec::H264 : EncodeCodec::Hevc;
}

EncodePreset EncoderSettings::Preset() const
{
    if (qualityLevel < 0 || qualityLevel > 5) {
        ReportText("No quality level specified. Set quality level to 5");
        return EncodePreset::P5;
    }
    // Level 0 gives P2, and each higher level the next preset value.
    return static_cast<EncodePreset>(static_cast<uint32_t>(EncodePreset::P2) + static_cast<uint32_t>(qualityLevel));
}

EncodeTuning EncoderSettings::Tuning() const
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

BufferFormat EncoderSettings::InputBufferFormat() const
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

void EncoderSettings::AdjustConfig(EncodeConfig& config, const EncoderCaps& caps) const
{
    RateControlParams& rate = config.rateControl;
    const auto highQuality = [&](RateControl mode, uint32_t lookaheadDepth) {
        rate.mode = mode;
        rate.averageBitRate = kAverageBitRate;
        rate.enableLookahead = caps.lookAhead != 0;
        rate.lookaheadDepth = lookaheadDepth;
        rate.enableAdaptiveQuantisation = true;
        config.gopLength = gopLength;
        if (codec == 0 && caps.bFrameReferenceMode != 0) {
            config.codec.bFrameReference = BFrameReference::Middle;
        }
        config.frameIntervalP = kHighQualityFrameIntervalP;
    };
    // Profiles 0 and 1 share the high-quality settings and differ in rate mode, look-ahead depth
    // and buffer sizes. Profile 2 only adds full-resolution multi-pass, profile 4 switches to
    // constant QP, and any other profile keeps the preset.
    switch (videoProfile) {
    case 0:
        highQuality(RateControl::Vbr, kProfile0LookaheadDepth);
        rate.maxBitRate = kMaxBitRate;
        // Four times the maximum rate is 419430400, which still fits in 32 bits.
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
        // The buffer below holds one frame's worth of the average rate: at 30 frames per second,
        // 15278640 / 30 = 509288.
        rate.averageBitRate = kUltraLowLatencyBitRate;
        // A frame rate of 0 is outside the contract; the encode API refuses
        // it, and this division must not trap before it can.
        rate.vbvBufferSize = kUltraLowLatencyBitRate / std::max(frameRate, 1U);
        config.frameIntervalP = 1;
        // A gopLength of 0 forces no IDR in SubmitSlot and gives an infinite GOP here.
        config.gopLength = gopLength == 0 ? kInfiniteGop : gopLength;
        rate.enableAdaptiveQuantisation = true;
        // Long-term references are used only when the session reports some, and then at the
        // reported maximum.
        if (caps.maxLongTermReferences > 0) {
            config.codec.enableLongTermReferences = true;
            config.codec.longTermReferenceFrames = caps.maxLongTermReferences;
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

}  // namespace qv::codec
