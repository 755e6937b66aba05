#pragma once

#include <cmaf/muxer/detail/handler/media/nalunits.h>

#include <cstdint>
#include <map>
#include <span>

// Parsers of the H.264 parameter sets, which a track takes into 'avcC' or
// carries in its samples only when they parse. Each takes a unit's payload
// with emulation prevention removed, NAL unit header included. A payload
// that ends early or holds a value no valid stream holds raises
// std::runtime_error naming the kind of parameter set.
namespace cmaf::muxer::h264 {

// What 'avcC' and the sample entry take from a sequence parameter set, and
// what slice headers depend on.
struct SequenceParameters {
    uint8_t profileIdc = 0;
    uint8_t constraintFlags = 0;
    uint8_t levelIdc = 0;
    uint8_t chromaFormatIdc = 1;
    uint8_t bitDepthLuma = 8;
    uint8_t bitDepthChroma = 8;
    // 2: pictures are output in decoding order.
    uint8_t picOrderCntType = 0;
    nal::PictureSize picture;
    uint8_t id = 0;
    bool separateColourPlanes = false;
    uint8_t log2MaxFrameNum = 4;
    uint8_t log2MaxPicOrderCntLsb = 4;
    bool deltaPicOrderAlwaysZero = false;
    bool frameMacroblocksOnly = true;
    // The most frames that follow a picture in decode order yet present
    // before it: 0 for pictures output in decoding order, else the VUI's
    // max_num_reorder_frames, else what the level lets the decoded picture
    // buffer hold at this picture size, at most 16.
    uint8_t reorderDepth = 16;
};

// What slice headers depend on of a picture parameter set.
struct PictureParameters {
    uint8_t id = 0;
    uint8_t sequenceId = 0;
    bool entropyCodingMode = false;
    bool bottomFieldPicOrderInFramePresent = false;
    // With slice groups the header's last field is sized by their map,
    // which is not followed: such slices' headers are not measured.
    bool sliceGroups = false;
    uint8_t refIdxL0DefaultMinus1 = 0;
    uint8_t refIdxL1DefaultMinus1 = 0;
    bool weightedPred = false;
    uint8_t weightedBipredIdc = 0;
    bool deblockingFilterControlPresent = false;
    bool redundantPicCntPresent = false;
};

SequenceParameters ParseSequenceParameterSet(std::span<const uint8_t> payload);

// Walks the picture parameter set up to its last fixed field.
PictureParameters ParsePictureParameterSet(std::span<const uint8_t> payload);

// The parameter sets a stream has given, by id; a later one replaces an
// earlier one of its id.
struct ParameterSets {
    std::map<uint8_t, SequenceParameters> sequences;
    std::map<uint8_t, PictureParameters> pictures;
};

// The bytes of a coded slice NAL unit (types 1 to 5, emulation prevention
// included) from its first byte to the end of its slice header: the slice
// data begins in the last of them or right after. 0 when the header cannot
// be measured: its parameter sets are unknown or use slice groups, or it
// does not parse.
uint32_t SliceHeaderSize(std::span<const uint8_t> unit, const ParameterSets& sets);

} // namespace cmaf::muxer::h264
