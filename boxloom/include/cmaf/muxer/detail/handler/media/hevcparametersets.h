#pragma once

#include <cmaf/box/hevc/hevcconfigurationbox.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>

#include <cstdint>
#include <map>
#include <span>
#include <vector>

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

// Of one st_ref_pic_set: NumDeltaPocs, and how many of its pictures the
// current picture uses.
struct ShortTermSet {
    uint64_t deltaPocs = 0;
    uint64_t usedByCurrentPicture = 0;
};

// What slice segment headers depend on of a sequence parameter set.
struct SequenceParameters {
    uint64_t id = 0;
    uint8_t chromaArrayType = 1;
    bool separateColourPlanes = false;
    uint64_t pictureSizeInCtbs = 1;
    uint8_t log2MaxPicOrderCntLsb = 4;
    std::vector<ShortTermSet> shortTermSets;
    bool longTermRefPicsPresent = false;
    std::vector<bool> longTermUsedByCurrentPicture;
    bool temporalMvp = false;
    bool sampleAdaptiveOffset = false;
    // False when a value is out of its range, an extension changes the
    // slice header, or the set ends before its extension flags: its slices
    // are not measured.
    bool measurable = true;
};

// What a sequence parameter set says of the pictures it governs.
struct SequenceFacts {
    // After cropping.
    nal::PictureSize picture;
    // sps_max_num_reorder_pics of the highest sub-layer; 0: pictures are
    // output in decoding order.
    uint64_t reorderDepth = 0;
    SequenceParameters slices;
};

// What slice segment headers depend on of a picture parameter set.
struct PictureParameters {
    uint64_t id = 0;
    uint64_t sequenceId = 0;
    bool dependentSliceSegments = false;
    bool outputFlagPresent = false;
    uint8_t extraSliceHeaderBits = 0;
    bool cabacInitPresent = false;
    uint64_t refIdxL0DefaultMinus1 = 0;
    uint64_t refIdxL1DefaultMinus1 = 0;
    bool sliceChromaQpOffsetsPresent = false;
    bool weightedPred = false;
    bool weightedBipred = false;
    bool tiles = false;
    bool entropyCodingSync = false;
    bool loopFilterAcrossSlices = false;
    bool deblockingOverrideEnabled = false;
    bool deblockingDisabled = false;
    bool listsModificationPresent = false;
    bool sliceHeaderExtensionPresent = false;
    bool chromaQpOffsetList = false;
    // As SequenceParameters::measurable.
    bool measurable = true;
};

// The parameter sets a stream has given, by id; a later one replaces an
// earlier one of its id.
struct ParameterSets {
    std::map<uint64_t, SequenceParameters> sequences;
    std::map<uint64_t, PictureParameters> pictures;
};

// numTemporalLayers, temporalIdNested, the general profile fields, chroma
// format, bit depths and, when the VUI restricts the bit stream,
// min_spatial_segmentation_idc. A conformance window that leaves no picture
// is invalid.
SequenceFacts ParseSequenceParameterSet(std::span<const uint8_t> payload, box::hevc::HEVCConfigurationBox& config);

// parallelismType, from the tiles and wavefront flags. The fields after
// them are read for slice headers only: where they cannot be read, the set
// is not measurable, and no error is raised.
PictureParameters ParsePictureParameterSet(std::span<const uint8_t> payload, box::hevc::HEVCConfigurationBox& config);

// The bytes of a coded slice segment NAL unit (emulation prevention
// included) from its first byte to the end of its header's byte_alignment():
// the slice data begins right after them. 0 when the header cannot be
// measured: its parameter sets are unknown or not measurable, it belongs to
// another layer or a reserved type, or it does not parse.
uint32_t SliceHeaderSize(std::span<const uint8_t> unit, const ParameterSets& sets);

} // namespace cmaf::muxer::hevc
