#pragma once

#include <cmaf/box/hevc/hevcconfigurationbox.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>

#include <cstdint>
#include <span>

// Parsers of the HEVC parameter sets that fill the profile, tier, level and
// format fields of 'hvcC'. Each takes a unit's payload with emulation
// prevention removed, NAL unit header included. A payload that ends early
// or holds a value no valid stream holds raises std::runtime_error naming
// the kind of parameter set ("Invalid hevc video parameter set", "... sequence
// ...", "... picture ...").
namespace cmaf::muxer::hevc {

// numTemporalLayers (the larger of the held and the VPS's value) and the
// general profile fields.
void ParseVideoParameterSet(std::span<const uint8_t> payload, box::hevc::HEVCConfigurationBox& config);

// What a sequence parameter set says of the pictures it governs.
struct SequenceFacts {
    // After cropping.
    nal::PictureSize picture;
    // sps_max_num_reorder_pics of the highest sub-layer is 0: pictures are
    // output in decoding order.
    bool presentsInDecodeOrder = false;
};

// numTemporalLayers, temporalIdNested, the general profile fields, chroma
// format, bit depths and, when the VUI restricts the bit stream,
// min_spatial_segmentation_idc. A conformance window that leaves no picture
// is invalid.
SequenceFacts ParseSequenceParameterSet(std::span<const uint8_t> payload, box::hevc::HEVCConfigurationBox& config);

// parallelismType, from the tiles and wavefront flags.
void ParsePictureParameterSet(std::span<const uint8_t> payload, box::hevc::HEVCConfigurationBox& config);

} // namespace cmaf::muxer::hevc
