/*
 * Reads the payload of an AV1 sequence header OBU bit by bit, in syntax order, into the public
 * fields of OBUSequenceHeader, which ParseSequenceHeader then checks. Read walks fixed stages:
 * operating points or their reduced-header defaults, frame size, tool flags, three filter enables,
 * colour config and the film-grain flag. Where the syntax leaves a field out, the stages mostly
 * assign its inferred value instead. ParseSequenceHeader reads from a span, requires trailing bits
 * to the end, then applies range checks; failed checks and data that ends early both leave as
 * std::runtime_error.
 */
#include "obusequenceheader.h"

#include "obufield.h"
#include "obuheader.h"

#include <qv/common/exceptions/qvexception.h>

#include <stdexcept>

namespace cmaf::muxer {

namespace {

using obu::BitReader;
using obu::ReadBits;
using obu::ReadField;

// These are seq_profile values; profile 0 is tested as a literal in ReadSubsampling.
constexpr uint8_t kProfileHigh = 1;
constexpr uint8_t kProfileProfessional = 2;
// Operating points of a level above 3.3 (index 7) signal their tier.
constexpr uint8_t kHighestLevelWithoutTier = 7;
// BT.709 primaries, sRGB transfer and identity matrix: 4:4:4 RGB.
constexpr uint8_t kPrimariesBt709 = 1;
constexpr uint8_t kTransferSrgb = 13;
constexpr uint8_t kMatrixIdentity = 0;
constexpr uint8_t kUnspecified = 2;
// IsDefinedLevel passes 0 to 23 and 31, so levels 24 to 30 raise.
constexpr uint8_t kLastDefinedLevel = 23;
constexpr uint8_t kMaximumParametersLevel = 31;
// The longest frame ID allowed: deltaFrameIdLengthMinus2 + 2 bits plus
// additionalFrameIdLengthMinus1 + 1 bits.
constexpr uint32_t kMaxFrameIdBits = 16;
// This is the one num_ticks_per_picture_minus_1 value rejected, and Uvlc also yields it for 32 or
// more leading zeros.
constexpr uint32_t kNoTicksPerPicture = 0xFFFFFFFF;
constexpr const char* kInvalidSequenceHeader = "Invalid av1 sequence header";

void ReadTimingInfo(BitReader& reader, TimingInfo& timing)
{
    ReadField(reader, timing.numUnitsInDisplayTick);
    ReadField(reader, timing.timeScale);
    ReadField(reader, timing.equalPictureInterval);
    if (timing.equalPictureInterval) {
        timing.numTicksPerPictureMinus1.Read(reader);
    }
}

void ReadDecoderModelInfo(BitReader& reader, DecoderModelInfo& model)
{
    ReadField(reader, model.bufferDelayLengthMinus1);
    ReadField(reader, model.numUnitsInDecodingTick);
    ReadField(reader, model.bufferRemovalTimeLengthMinus1);
    ReadField(reader, model.framePresentationTimeLengthMinus1);
}

// Reads the choice flag; the forced value is 2 (select) when it is set,
// else one more bit.
uint8_t ReadForcedOrSelect(BitReader& reader, BBool& choose)
{
    ReadField(reader, choose);
    return choose ? OBUSequenceHeader::kSelect : static_cast<uint8_t>(ReadBits(reader, 1));
}

} // namespace

InputStream& OBUSequenceHeader::Read(InputStream& stream)
{
    // A reader-end QvException leaves this call unchanged; only ParseSequenceHeader turns it into
    // std::runtime_error.
    return obu::ReadFromStream(stream, *this);
}

void OBUSequenceHeader::Read(BitReader& reader)
{
    operatingPoints.resize(1);
    ReadField(reader, seqProfile);
    ReadField(reader, stillPicture);
    ReadField(reader, reducedStillPictureHeader);
    // A reduced header carries only seq_level_idx, for one point; the other operating-point fields
    // get their inferred values so the later checks see defined data.
    if (reducedStillPictureHeader) {
        timingInfoPresentFlag = false;
        decoderModelInfoPresentFlag = false;
        initialDisplayDelayPresentFlag = false;
        operatingPointsCntMinus1 = 0;
        OperatingPoint& point = operatingPoints[0];
        point.operatingPointIdc = 0;
        ReadField(reader, point.seqLevelIdx);
        point.seqTier = false;
        point.decoderModelPresentForThisOp = false;
        point.initialDisplayDelayPresentForThisOp = false;
    } else {
        ReadOperatingPoints(reader);
    }
    // These stages must keep this order, which is the bit order of the syntax; ReadFrameSize and
    // ReadToolFlags test reducedStillPictureHeader, and ReadColorConfig uses seqProfile.
    ReadFrameSize(reader);
    ReadToolFlags(reader);
    ReadField(reader, enableSuperres);
    ReadField(reader, enableCdef);
    ReadField(reader, enableRestoration);
    ReadColorConfig(reader);
    ReadField(reader, filmGrainParamsPresent);
}

void OBUSequenceHeader::ReadOperatingPoints(BitReader& reader)
{
    ReadField(reader, timingInfoPresentFlag);
    // Cleared before the timing branch because ReadOperatingPoint tests it for every point, even
    // when no timing info is read.
    decoderModelInfoPresentFlag = false;
    if (timingInfoPresentFlag) {
        ReadTimingInfo(reader, timingInfo);
        ReadField(reader, decoderModelInfoPresentFlag);
        if (decoderModelInfoPresentFlag) {
            ReadDecoderModelInfo(reader, decoderModelInfo);
        }
    }
    ReadField(reader, initialDisplayDelayPresentFlag);
    ReadField(reader, operatingPointsCntMinus1);
    // The 5-bit count plus one gives 1 to 32 points; for example, 3 gives four points, read in
    // turn.
    operatingPoints.resize(operatingPointsCntMinus1.value + 1u);
    for (OperatingPoint& point : operatingPoints) {
        ReadOperatingPoint(reader, point);
    }
}

void OBUSequenceHeader::ReadOperatingPoint(BitReader& reader, OperatingPoint& point)
{
    ReadField(reader, point.operatingPointIdc);
    ReadField(reader, point.seqLevelIdx);
    // Reset first: resize keeps existing points, so a point without a tier bit would otherwise
    // keep one from an earlier read.
    point.seqTier = false;
    if (point.seqLevelIdx > kHighestLevelWithoutTier) {
        ReadField(reader, point.seqTier);
    }
    point.decoderModelPresentForThisOp = false;
    if (decoderModelInfoPresentFlag) {
        ReadField(reader, point.decoderModelPresentForThisOp);
        if (point.decoderModelPresentForThisOp) {
            // Both delays take bufferDelayLengthMinus1 + 1 bits, from 1 to 32; a value of 31 gives
            // 32-bit delays, the most ReadBits returns.
            const uint32_t delayBits = decoderModelInfo.bufferDelayLengthMinus1.value + 1u;
            point.operatingParameters.decoderBufferDelay = ReadBits(reader, delayBits);
            point.operatingParameters.encoderBufferDelay = ReadBits(reader, delayBits);
            ReadField(reader, point.operatingParameters.lowDelayModeFlag);
        }
    }
    if (initialDisplayDelayPresentFlag) {
        ReadField(reader, point.initialDisplayDelayPresentForThisOp);
        if (point.initialDisplayDelayPresentForThisOp) {
            ReadField(reader, point.initialDisplayDelayMinus1);
        }
    }
}

void OBUSequenceHeader::ReadFrameSize(BitReader& reader)
{
    ReadField(reader, frameWidthBitsMinus1);
    ReadField(reader, frameHeightBitsMinus1);
    // The 4-bit lengths give 1 to 16 bits, so the value fits uint16_t; for example,
    // frameWidthBitsMinus1 = 10 reads 11 bits, at most 2047.
    maxFrameWidthMinus1 = static_cast<uint16_t>(ReadBits(reader, frameWidthBitsMinus1.value + 1u));
    maxFrameHeightMinus1 = static_cast<uint16_t>(ReadBits(reader, frameHeightBitsMinus1.value + 1u));
    frameIdNumbersPresentFlag = false;
    if (!reducedStillPictureHeader) {
        ReadField(reader, frameIdNumbersPresentFlag);
    }
    if (frameIdNumbersPresentFlag) {
        ReadField(reader, deltaFrameIdLengthMinus2);
        ReadField(reader, additionalFrameIdLengthMinus1);
    }
}

void OBUSequenceHeader::ReadToolFlags(BitReader& reader)
{
    ReadField(reader, use128x128Superblock);
    ReadField(reader, enableFilterIntra);
    ReadField(reader, enableIntraEdgeFilter);
    // A reduced header stops after the three intra flags; every other tool takes its inferred
    // value, with screen content and integer MV both set to kSelect.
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
    ReadField(reader, enableInterintraCompound);
    ReadField(reader, enableMaskedCompound);
    ReadField(reader, enableWarpedMotion);
    ReadField(reader, enableDualFilter);
    ReadField(reader, enableOrderHint);
    enableJntComp = false;
    enableRefFrameMvs = false;
    if (enableOrderHint) {
        ReadField(reader, enableJntComp);
        ReadField(reader, enableRefFrameMvs);
    }
    seqForceScreenContentTools = ReadForcedOrSelect(reader, seqChooseScreenContentTools);
    seqForceIntegerMv = kSelect;
    // Integer MV is read only when screen content tools may be on (1 or kSelect); a 0 leaves it at
    // kSelect with no bits read.
    if (seqForceScreenContentTools > 0) {
        seqForceIntegerMv = ReadForcedOrSelect(reader, seqChooseIntegerMv);
    }
    orderHintBits = 0;
    if (enableOrderHint) {
        // The 3 bits hold order_hint_bits_minus_1: 0 gives 1 bit and 7 gives 8.
        orderHintBits = static_cast<uint8_t>(ReadBits(reader, 3) + 1);
    }
}

void OBUSequenceHeader::ReadColorConfig(BitReader& reader)
{
    ColorConfig& color = colorConfig;
    ReadField(reader, color.highBitdepth);
    // Example: profile 2 with both bits set gives 12; profile 0 or 1 with highBitdepth gives 10. A
    // profile above 2 leaves bitDepth untouched, and CheckValues rejects that profile later.
    if (seqProfile == kProfileProfessional && color.highBitdepth) {
        ReadField(reader, color.twelveBit);
        color.bitDepth = color.twelveBit ? 12 : 10;
    } else if (seqProfile <= kProfileProfessional) {
        color.bitDepth = color.highBitdepth ? 10 : 8;
    }
    color.monoChrome = false;
    if (seqProfile != kProfileHigh) {
        ReadField(reader, color.monoChrome);
    }
    color.numPlanes = color.monoChrome ? 1 : 3;
    ReadField(reader, color.colorDescriptionPresentFlag);
    if (color.colorDescriptionPresentFlag) {
        ReadField(reader, color.colorPrimaries);
        ReadField(reader, color.transferCharacteristics);
        ReadField(reader, color.matrixCoefficients);
    } else {
        color.colorPrimaries = kUnspecified;
        color.transferCharacteristics = kUnspecified;
        color.matrixCoefficients = kUnspecified;
    }
    // Monochrome ends here: the range is read, the chroma fields are fixed, and
    // separate_uv_delta_q is not read.
    if (color.monoChrome) {
        ReadField(reader, color.colorRange);
        color.subsamplingX = 1;
        color.subsamplingY = 1;
        color.chromaSamplePosition = 0;
        color.separateUvDeltaQ = false;
        return;
    }
    // This description implies full range and 4:4:4 with no bits read; under profile 0,
    // CheckColorConfig then rejects it.
    if (color.colorPrimaries == kPrimariesBt709 && color.transferCharacteristics == kTransferSrgb &&
        color.matrixCoefficients == kMatrixIdentity) {
        color.colorRange = 1;
        color.subsamplingX = 0;
        color.subsamplingY = 0;
    } else {
        ReadField(reader, color.colorRange);
        ReadSubsampling(reader);
    }
    ReadField(reader, color.separateUvDeltaQ);
}

void OBUSequenceHeader::ReadSubsampling(BitReader& reader)
{
    ColorConfig& color = colorConfig;
    // Only profile 2 at 12 bits reads subsampling; profile 0 is 4:2:0, profile 1 is 4:4:4, and
    // profile 2 below 12 bits is 4:2:2.
    if (seqProfile == 0) {
        color.subsamplingX = 1;
        color.subsamplingY = 1;
    } else if (seqProfile == kProfileHigh) {
        color.subsamplingX = 0;
        color.subsamplingY = 0;
    } else if (color.bitDepth == 12) {
        ReadField(reader, color.subsamplingX);
        color.subsamplingY = 0;
        if (color.subsamplingX) {
            ReadField(reader, color.subsamplingY);
        }
    } else {
        color.subsamplingX = 1;
        color.subsamplingY = 0;
    }
    if (color.subsamplingX && color.subsamplingY) {
        ReadField(reader, color.chromaSamplePosition);
    }
}

namespace {

// Every failed check raises the same message, so callers cannot tell which rule failed.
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
    // Example: profile 0 with 0,0 subsampling raises, while profile 2 at 12 bits with 0,0 passes.
    const bool fullChroma = color.subsamplingX == 0 && color.subsamplingY == 0;
    Require(!fullChroma || sequence.seqProfile == kProfileHigh ||
            (sequence.seqProfile == kProfileProfessional && color.bitDepth == 12));
    // Example: profile 2 at 12 bits with 1,1 subsampling and matrix 0 raises.
    Require(color.matrixCoefficients != kMatrixIdentity || fullChroma);
}

void CheckValues(const OBUSequenceHeader& sequence)
{
    Require(sequence.seqProfile <= kProfileProfessional);
    Require(sequence.stillPicture || !sequence.reducedStillPictureHeader);
    CheckOperatingPoints(sequence);
    if (sequence.frameIdNumbersPresentFlag) {
        // Example: 12 and 2 give 17 bits and raise, while 12 and 1 give 16 and pass.
        Require(sequence.deltaFrameIdLengthMinus2.value + sequence.additionalFrameIdLengthMinus1.value + 3u <=
                kMaxFrameIdBits);
    }
    CheckColorConfig(sequence);
}

// trailing_bits(): a one bit, then zero bits to the end of the OBU.
void CheckTrailingBits(BitReader& reader)
{
    // A payload that ends right after film_grain_params_present fails inside Flag through the
    // reader's end rule, before Require sees a value.
    Require(reader.Flag());
    while (!reader.AtEnd()) {
        Require(!reader.Flag());
    }
}

} // namespace

OBUSequenceHeader ParseSequenceHeader(const OBUHeader& header, std::span<const uint8_t> payload)
{
    // Only the forbidden bit of the header is used, and it is checked before any payload is read.
    Require(header.GetForbiddenBit() == 0);
    OBUSequenceHeader sequence;
    // The try covers reading and the trailing bits, turning the reader's end-of-data QvException
    // into the same message the checks use.
    try {
        BitReader reader(payload, obu::kOBURules);
        sequence.Read(reader);
        CheckTrailingBits(reader);
    } catch (const qv::common::exceptions::QvException&) {
        throw std::runtime_error(kInvalidSequenceHeader);
    }
    // Range checks run on the complete header because some of them pair fields read far apart,
    // such as profile and subsampling.
    CheckValues(sequence);
    return sequence;
}

} // namespace cmaf::muxer
