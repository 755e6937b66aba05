#include "obusequenceheader.h"

#include "obufield.h"
#include "obuheader.h"

#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <stdexcept>

namespace cmaf::muxer {

namespace {

using obu::ReadBits;
using obu::ReadField;

constexpr uint8_t kProfileHigh = 1;
constexpr uint8_t kProfileProfessional = 2;
// Operating points of a level above 3.3 (index 7) signal their tier.
constexpr uint8_t kHighestLevelWithoutTier = 7;
// BT.709 primaries, sRGB transfer and identity matrix: 4:4:4 RGB.
constexpr uint8_t kPrimariesBt709 = 1;
constexpr uint8_t kTransferSrgb = 13;
constexpr uint8_t kMatrixIdentity = 0;
constexpr uint8_t kUnspecified = 2;
constexpr uint8_t kLastDefinedLevel = 23;
constexpr uint8_t kMaximumParametersLevel = 31;
constexpr uint32_t kMaxFrameIdBits = 16;
constexpr uint32_t kNoTicksPerPicture = 0xFFFFFFFF;
constexpr const char* kInvalidSequenceHeader = "Invalid av1 sequence header";

void ReadTimingInfo(InputStream& stream, TimingInfo& timing)
{
    ReadField(stream, timing.numUnitsInDisplayTick);
    ReadField(stream, timing.timeScale);
    ReadField(stream, timing.equalPictureInterval);
    if (timing.equalPictureInterval) {
        timing.numTicksPerPictureMinus1.Read(stream);
    }
}

void ReadDecoderModelInfo(InputStream& stream, DecoderModelInfo& model)
{
    ReadField(stream, model.bufferDelayLengthMinus1);
    ReadField(stream, model.numUnitsInDecodingTick);
    ReadField(stream, model.bufferRemovalTimeLengthMinus1);
    ReadField(stream, model.framePresentationTimeLengthMinus1);
}

// Reads the choice flag; the forced value is 2 (select) when it is set,
// else one more bit.
uint8_t ReadForcedOrSelect(InputStream& stream, BBool& choose)
{
    ReadField(stream, choose);
    return choose ? OBUSequenceHeader::kSelect : static_cast<uint8_t>(ReadBits(stream, 1));
}

} // namespace

InputStream& OBUSequenceHeader::Read(InputStream& stream)
{
    operatingPoints.resize(1);
    ReadField(stream, seqProfile);
    ReadField(stream, stillPicture);
    ReadField(stream, reducedStillPictureHeader);
    if (reducedStillPictureHeader) {
        timingInfoPresentFlag = false;
        decoderModelInfoPresentFlag = false;
        initialDisplayDelayPresentFlag = false;
        operatingPointsCntMinus1 = 0;
        OperatingPoint& point = operatingPoints[0];
        point.operatingPointIdc = 0;
        ReadField(stream, point.seqLevelIdx);
        point.seqTier = false;
        point.decoderModelPresentForThisOp = false;
        point.initialDisplayDelayPresentForThisOp = false;
    } else {
        ReadOperatingPoints(stream);
    }
    ReadFrameSize(stream);
    ReadToolFlags(stream);
    ReadField(stream, enableSuperres);
    ReadField(stream, enableCdef);
    ReadField(stream, enableRestoration);
    ReadColorConfig(stream);
    ReadField(stream, filmGrainParamsPresent);
    return stream;
}

void OBUSequenceHeader::ReadOperatingPoints(InputStream& stream)
{
    ReadField(stream, timingInfoPresentFlag);
    decoderModelInfoPresentFlag = false;
    if (timingInfoPresentFlag) {
        ReadTimingInfo(stream, timingInfo);
        ReadField(stream, decoderModelInfoPresentFlag);
        if (decoderModelInfoPresentFlag) {
            ReadDecoderModelInfo(stream, decoderModelInfo);
        }
    }
    ReadField(stream, initialDisplayDelayPresentFlag);
    ReadField(stream, operatingPointsCntMinus1);
    operatingPoints.resize(operatingPointsCntMinus1.value + 1u);
    for (OperatingPoint& point : operatingPoints) {
        ReadOperatingPoint(stream, point);
    }
}

void OBUSequenceHeader::ReadOperatingPoint(InputStream& stream, OperatingPoint& point)
{
    ReadField(stream, point.operatingPointIdc);
    ReadField(stream, point.seqLevelIdx);
    point.seqTier = false;
    if (point.seqLevelIdx > kHighestLevelWithoutTier) {
        ReadField(stream, point.seqTier);
    }
    point.decoderModelPresentForThisOp = false;
    if (decoderModelInfoPresentFlag) {
        ReadField(stream, point.decoderModelPresentForThisOp);
        if (point.decoderModelPresentForThisOp) {
            const uint32_t delayBits = decoderModelInfo.bufferDelayLengthMinus1.value + 1u;
            point.operatingParameters.decoderBufferDelay = ReadBits(stream, delayBits);
            point.operatingParameters.encoderBufferDelay = ReadBits(stream, delayBits);
            ReadField(stream, point.operatingParameters.lowDelayModeFlag);
        }
    }
    if (initialDisplayDelayPresentFlag) {
        ReadField(stream, point.initialDisplayDelayPresentForThisOp);
        if (point.initialDisplayDelayPresentForThisOp) {
            ReadField(stream, point.initialDisplayDelayMinus1);
        }
    }
}

void OBUSequenceHeader::ReadFrameSize(InputStream& stream)
{
    ReadField(stream, frameWidthBitsMinus1);
    ReadField(stream, frameHeightBitsMinus1);
    maxFrameWidthMinus1 = static_cast<uint16_t>(ReadBits(stream, frameWidthBitsMinus1.value + 1u));
    maxFrameHeightMinus1 = static_cast<uint16_t>(ReadBits(stream, frameHeightBitsMinus1.value + 1u));
    frameIdNumbersPresentFlag = false;
    if (!reducedStillPictureHeader) {
        ReadField(stream, frameIdNumbersPresentFlag);
    }
    if (frameIdNumbersPresentFlag) {
        ReadField(stream, deltaFrameIdLengthMinus2);
        ReadField(stream, additionalFrameIdLengthMinus1);
    }
}

void OBUSequenceHeader::ReadToolFlags(InputStream& stream)
{
    ReadField(stream, use128x128Superblock);
    ReadField(stream, enableFilterIntra);
    ReadField(stream, enableIntraEdgeFilter);
    if (reducedStillPictureHeader) {
        enableInterintraCompound = false;
        enableMaskedCompound = false;
        enableWarpedMotion = false;
        enableDualFilter = false;
        enableOrderHint = false;
        enableJntComp = false;
        enableRefFrameMvs = false;
        seqForceScreenContentTools = kSelect;
        seqForceIntegerMv = kSelect;
        orderHintBits = 0;
        return;
    }
    ReadField(stream, enableInterintraCompound);
    ReadField(stream, enableMaskedCompound);
    ReadField(stream, enableWarpedMotion);
    ReadField(stream, enableDualFilter);
    ReadField(stream, enableOrderHint);
    enableJntComp = false;
    enableRefFrameMvs = false;
    if (enableOrderHint) {
        ReadField(stream, enableJntComp);
        ReadField(stream, enableRefFrameMvs);
    }
    seqForceScreenContentTools = ReadForcedOrSelect(stream, seqChooseScreenContentTools);
    seqForceIntegerMv = kSelect;
    if (seqForceScreenContentTools > 0) {
        seqForceIntegerMv = ReadForcedOrSelect(stream, seqChooseIntegerMv);
    }
    orderHintBits = 0;
    if (enableOrderHint) {
        orderHintBits = static_cast<uint8_t>(ReadBits(stream, 3) + 1);
    }
}

void OBUSequenceHeader::ReadColorConfig(InputStream& stream)
{
    ColorConfig& color = colorConfig;
    ReadField(stream, color.highBitdepth);
    if (seqProfile == kProfileProfessional && color.highBitdepth) {
        ReadField(stream, color.twelveBit);
        color.bitDepth = color.twelveBit ? 12 : 10;
    } else if (seqProfile <= kProfileProfessional) {
        color.bitDepth = color.highBitdepth ? 10 : 8;
    }
    color.monoChrome = false;
    if (seqProfile != kProfileHigh) {
        ReadField(stream, color.monoChrome);
    }
    color.numPlanes = color.monoChrome ? 1 : 3;
    ReadField(stream, color.colorDescriptionPresentFlag);
    if (color.colorDescriptionPresentFlag) {
        ReadField(stream, color.colorPrimaries);
        ReadField(stream, color.transferCharacteristics);
        ReadField(stream, color.matrixCoefficients);
    } else {
        color.colorPrimaries = kUnspecified;
        color.transferCharacteristics = kUnspecified;
        color.matrixCoefficients = kUnspecified;
    }
    if (color.monoChrome) {
        ReadField(stream, color.colorRange);
        color.subsamplingX = 1;
        color.subsamplingY = 1;
        color.chromaSamplePosition = 0;
        color.separateUvDeltaQ = false;
        return;
    }
    if (color.colorPrimaries == kPrimariesBt709 && color.transferCharacteristics == kTransferSrgb &&
        color.matrixCoefficients == kMatrixIdentity) {
        color.colorRange = 1;
        color.subsamplingX = 0;
        color.subsamplingY = 0;
    } else {
        ReadField(stream, color.colorRange);
        ReadSubsampling(stream);
    }
    ReadField(stream, color.separateUvDeltaQ);
}

void OBUSequenceHeader::ReadSubsampling(InputStream& stream)
{
    ColorConfig& color = colorConfig;
    if (seqProfile == 0) {
        color.subsamplingX = 1;
        color.subsamplingY = 1;
    } else if (seqProfile == kProfileHigh) {
        color.subsamplingX = 0;
        color.subsamplingY = 0;
    } else if (color.bitDepth == 12) {
        ReadField(stream, color.subsamplingX);
        color.subsamplingY = 0;
        if (color.subsamplingX) {
            ReadField(stream, color.subsamplingY);
        }
    } else {
        color.subsamplingX = 1;
        color.subsamplingY = 0;
    }
    if (color.subsamplingX && color.subsamplingY) {
        ReadField(stream, color.chromaSamplePosition);
    }
}

namespace {

void Require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kInvalidSequenceHeader);
    }
}

bool IsDefinedLevel(uint8_t level)
{
    return level <= kLastDefinedLevel || level == kMaximumParametersLevel;
}

void CheckOperatingPoints(const OBUSequenceHeader& sequence)
{
    for (const OperatingPoint& point : sequence.operatingPoints) {
        Require(IsDefinedLevel(point.seqLevelIdx));
    }
    if (sequence.timingInfoPresentFlag) {
        const TimingInfo& timing = sequence.timingInfo;
        Require(timing.numUnitsInDisplayTick > 0 && timing.timeScale > 0);
        Require(!timing.equalPictureInterval || timing.numTicksPerPictureMinus1.GetValue() != kNoTicksPerPicture);
    }
    if (sequence.decoderModelInfoPresentFlag) {
        Require(sequence.decoderModelInfo.numUnitsInDecodingTick > 0);
    }
}

// 4:4:4 belongs to the high profile and to the professional one at 12 bits;
// the identity matrix codes 4:4:4 only.
void CheckColorConfig(const OBUSequenceHeader& sequence)
{
    const ColorConfig& color = sequence.colorConfig;
    if (color.monoChrome) {
        return;
    }
    const bool fullChroma = color.subsamplingX == 0 && color.subsamplingY == 0;
    Require(!fullChroma || sequence.seqProfile == kProfileHigh ||
            (sequence.seqProfile == kProfileProfessional && color.bitDepth == 12));
    Require(color.matrixCoefficients != kMatrixIdentity || fullChroma);
}

void CheckValues(const OBUSequenceHeader& sequence)
{
    Require(sequence.seqProfile <= kProfileProfessional);
    Require(sequence.stillPicture || !sequence.reducedStillPictureHeader);
    CheckOperatingPoints(sequence);
    if (sequence.frameIdNumbersPresentFlag) {
        Require(sequence.deltaFrameIdLengthMinus2.value + sequence.additionalFrameIdLengthMinus1.value + 3u <=
                kMaxFrameIdBits);
    }
    CheckColorConfig(sequence);
}

// trailing_bits(): a one bit, then zero bits to the end of the OBU.
void CheckTrailingBits(InputStream& stream)
{
    Require(ReadBits(stream, 1) == 1);
    if (const uint64_t left = stream.GetBufferedBits(); left != 0) {
        Require(ReadBits(stream, static_cast<uint32_t>(left)) == 0);
    }
    while (!stream.IsEnd()) {
        Require(ReadBits(stream, 8) == 0);
    }
}

} // namespace

OBUSequenceHeader ParseSequenceHeader(const OBUHeader& header, std::span<const uint8_t> payload)
{
    Require(header.GetForbiddenBit() == 0);
    OBUSequenceHeader sequence;
    try {
        qv::common::io::ByteArrayInputStream stream(payload.data(), payload.size());
        sequence.Read(stream);
        CheckTrailingBits(stream);
    } catch (const qv::common::exceptions::QvException&) {
        throw std::runtime_error(kInvalidSequenceHeader);
    }
    CheckValues(sequence);
    return sequence;
}

} // namespace cmaf::muxer
