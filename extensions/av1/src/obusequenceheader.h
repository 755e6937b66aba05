#pragma once

#include "uvlc.h"

#include <cmaf/common/bitreader.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>
#include <qv/common/types/buint.h>

#include <cstdint>
#include <span>
#include <vector>

namespace cmaf::muxer {

class OBUHeader;

using qv::common::types::BBool;
using qv::common::types::BUint;

// The parts of an AV1 sequence header, named after the AV1 syntax elements;
// plain values, copied with their header.
struct TimingInfo {
    uint32_t numUnitsInDisplayTick = 0;
    uint32_t timeScale = 0;
    BBool equalPictureInterval;
    Uvlc numTicksPerPictureMinus1;
};

struct DecoderModelInfo {
    BUint<5> bufferDelayLengthMinus1;
    uint32_t numUnitsInDecodingTick = 0;
    BUint<5> bufferRemovalTimeLengthMinus1;
    BUint<5> framePresentationTimeLengthMinus1;
};

struct OperatingParametersInfo {
    uint32_t decoderBufferDelay = 0;
    uint32_t encoderBufferDelay = 0;
    BBool lowDelayModeFlag;
};

struct OperatingPoint {
    BUint<12> operatingPointIdc;
    BUint<5> seqLevelIdx;
    BBool seqTier;
    BBool decoderModelPresentForThisOp;
    OperatingParametersInfo operatingParameters;
    BBool initialDisplayDelayPresentForThisOp;
    BUint<4> initialDisplayDelayMinus1;
};

struct ColorConfig {
    uint8_t bitDepth = 0;
    uint8_t numPlanes = 0;
    BBool highBitdepth;
    BBool twelveBit;
    BBool monoChrome;
    BBool colorDescriptionPresentFlag;
    uint8_t colorPrimaries = 0;
    uint8_t transferCharacteristics = 0;
    uint8_t matrixCoefficients = 0;
    BUint<1> colorRange;
    BUint<1> subsamplingX;
    BUint<1> subsamplingY;
    BUint<2> chromaSamplePosition;
    BBool separateUvDeltaQ;
};

// The payload of a sequence header OBU (obu_type 1), read element by element
// up to film_grain_params_present; the trailing bits are not read. No value
// is checked against the ranges AV1 allows here: ParseSequenceHeader does. Every field is read within the
// data: its end inside a field raises.
class OBUSequenceHeader : public qv::common::io::Readable<OBUSequenceHeader> {
public:
    // 2 in seqForceScreenContentTools and seqForceIntegerMv: chosen per frame.
    static constexpr uint8_t kSelect = 2;

    OBUSequenceHeader() = default;
    OBUSequenceHeader(const OBUSequenceHeader&) = default;
    OBUSequenceHeader& operator=(const OBUSequenceHeader&) = default;
    virtual ~OBUSequenceHeader() = default;

    InputStream& Read(InputStream& stream) override;
    void Read(cmaf::common::BitReader& reader);

    BUint<3> seqProfile;
    BBool stillPicture;
    BBool reducedStillPictureHeader;
    BBool timingInfoPresentFlag;
    BBool decoderModelInfoPresentFlag;
    BBool initialDisplayDelayPresentFlag;
    BUint<5> operatingPointsCntMinus1;
    std::vector<OperatingPoint> operatingPoints;
    TimingInfo timingInfo;
    DecoderModelInfo decoderModelInfo;
    BUint<4> frameWidthBitsMinus1;
    BUint<4> frameHeightBitsMinus1;
    uint16_t maxFrameWidthMinus1 = 0;
    uint16_t maxFrameHeightMinus1 = 0;
    BBool frameIdNumbersPresentFlag;
    BUint<4> deltaFrameIdLengthMinus2;
    BUint<3> additionalFrameIdLengthMinus1;
    BBool use128x128Superblock;
    BBool enableFilterIntra;
    BBool enableIntraEdgeFilter;
    BBool enableInterintraCompound;
    BBool enableMaskedCompound;
    BBool enableWarpedMotion;
    BBool enableDualFilter;
    BBool enableOrderHint;
    BBool enableJntComp;
    BBool enableRefFrameMvs;
    BBool seqChooseScreenContentTools;
    uint8_t seqForceScreenContentTools = 0;
    BBool seqChooseIntegerMv;
    uint8_t seqForceIntegerMv = 0;
    uint8_t orderHintBits = 0;
    BBool enableSuperres;
    BBool enableCdef;
    BBool enableRestoration;
    ColorConfig colorConfig;
    BBool filmGrainParamsPresent;

private:
    void ReadOperatingPoints(cmaf::common::BitReader& reader);
    void ReadOperatingPoint(cmaf::common::BitReader& reader, OperatingPoint& point);
    void ReadFrameSize(cmaf::common::BitReader& reader);
    void ReadToolFlags(cmaf::common::BitReader& reader);
    void ReadColorConfig(cmaf::common::BitReader& reader);
    void ReadSubsampling(cmaf::common::BitReader& reader);
};

// The sequence header OBU of the header and payload given, read and checked:
// a set forbidden bit, a reserved seq_profile or seq_level_idx, a reduced
// still-picture header outside a still picture, a zero tick or time scale, a
// picture interval past its range, frame IDs longer than 16 bits, or
// anything but trailing bits after film_grain_params_present raise
// std::runtime_error "Invalid av1 sequence header", and so does a payload
// that ends inside a field.
OBUSequenceHeader ParseSequenceHeader(const OBUHeader& header, std::span<const uint8_t> payload);

} // namespace cmaf::muxer
