#pragma once

#include <cmaf/export.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>

#include <cstdint>
#include <span>

// Parsers of the H.264 parameter sets, which a track takes into 'avcC' or
// carries in its samples only when they parse. Each takes a unit's payload
// with emulation prevention removed, NAL unit header included. A payload
// that ends early or holds a value no valid stream holds raises
// std::runtime_error naming the kind of parameter set.
namespace cmaf::muxer::h264 {

// What 'avcC' and the sample entry take from a sequence parameter set.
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
};

BOXLOOM_API SequenceParameters ParseSequenceParameterSet(std::span<const uint8_t> payload);

// Walks the picture parameter set up to its last fixed field.
BOXLOOM_API void CheckPictureParameterSet(std::span<const uint8_t> payload);

} // namespace cmaf::muxer::h264
