/*
 * Reads HEVC video, sequence and picture parameter sets bit by bit and stores the fields an 'hvcC'
 * configuration record needs. Each public Parse function hands its payload to ParseOrRaise with
 * its own error text, and the matching Read function walks the syntax in order. Fields the record
 * needs are stored; the rest are consumed only so that later fields are read from the right bit.
 * Profile, tier and level come from both the VPS and the SPS, so the set parsed last overwrites
 * the stored values. The SPS also yields the cropped picture size and whether any pictures are
 * reordered.
 */
#include <cmaf/muxer/detail/handler/media/hevcparametersets.h>
#include <cmaf/muxer/detail/handler/media/payloadreader.h>

#include <algorithm>
#include <stdexcept>

namespace cmaf::muxer::hevc {

namespace {

using box::hevc::HEVCConfigurationBox;
using nal::ParseOrRaise;
using nal::PayloadReader;

// Bound of the per-sub-layer flag arrays: maxSubLayersMinus1 comes from a 3-bit field, so it is at
// most 7 and every index stays below 8.
constexpr unsigned kMaxSubLayers = 8;
// A sub-layer profile block has the same fields as the general one without its level: 2 + 1 + 5 +
// 32 + 48 = 88 bits.
constexpr unsigned kSubLayerProfileBits = 88;
// log2_max_pic_order_cnt_lsb_minus4 is at most 12.
constexpr uint64_t kMaxPocLsbBitsMinus4 = 12;
constexpr unsigned kScalingListSizes = 4;
constexpr unsigned kScalingListMatrices = 6;
constexpr uint64_t kMaxScalingCoefficients = 64;
constexpr uint64_t kExtendedSampleAspectRatio = 255;
constexpr uint8_t kParallelismMixed = 0;
constexpr uint8_t kParallelismSlices = 1;
constexpr uint8_t kParallelismTiles = 2;
constexpr uint8_t kParallelismWavefront = 3;
constexpr uint64_t kMaxChromaFormatIdc = 3;
constexpr const char* kInvalidVideo = "Invalid hevc video parameter set";
constexpr const char* kInvalidSequence = "Invalid hevc sequence parameter set";
constexpr const char* kInvalidPicture = "Invalid hevc picture parameter set";

struct ProfileTierLevel {
    uint8_t profileSpace = 0;
    uint8_t tierFlag = 0;
    uint8_t profileIdc = 0;
    uint32_t compatibilityFlags = 0;
    uint64_t constraintFlags = 0;
    uint8_t levelIdc = 0;
};

void SkipNALUnitHeader(PayloadReader& reader)
{
    // None of the two-byte NAL unit header's fields are used here.
    reader.Skip(16);
}

// Only the general profile, tier and level are kept; sub-layer data is consumed so that the
// caller's next read lands on the field that follows.
ProfileTierLevel ReadProfileTierLevel(PayloadReader& reader, unsigned maxSubLayersMinus1)
{
    ProfileTierLevel general;
    general.profileSpace = static_cast<uint8_t>(reader.Bits(2));
    general.tierFlag = static_cast<uint8_t>(reader.Bits(1));
    general.profileIdc = static_cast<uint8_t>(reader.Bits(5));
    general.compatibilityFlags = static_cast<uint32_t>(reader.Bits(32));
    general.constraintFlags = reader.Bits(48);
    general.levelIdc = static_cast<uint8_t>(reader.Bits(8));
    bool profilePresent[kMaxSubLayers] = {};
    bool levelPresent[kMaxSubLayers] = {};
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = reader.Flag();
        levelPresent[i] = reader.Flag();
    }
    // With at least one sub-layer, the flag pairs are padded to eight pairs with 2 reserved bits
    // each; for example maxSubLayersMinus1 = 2 gives 4 flag bits plus 6 × 2 padding bits, 16 in
    // all.
    if (maxSubLayersMinus1 > 0) {
        for (unsigned i = maxSubLayersMinus1; i < kMaxSubLayers; ++i) {
            reader.Skip(2);
        }
    }
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) {
            reader.Skip(kSubLayerProfileBits);
        }
        if (levelPresent[i]) {
            reader.Skip(8);
        }
    }
    return general;
}

// Overwrites whatever an earlier VPS or SPS stored.
void StoreProfileTierLevel(const ProfileTierLevel& general, HEVCConfigurationBox& config)
{
    config.SetGeneralProfileSpace(general.profileSpace);
    config.SetGeneralLevelIdc(general.levelIdc);
    config.SetGeneralTierFlag(general.tierFlag);
    config.SetGeneralProfileIdc(general.profileIdc);
    config.SetGeneralProfileCompatibilityFlags(general.compatibilityFlags);
    config.SetGeneralConstraintIndicatorFlags(general.constraintFlags);
}

// Only consumes the scaling lists; their values are never needed.
void SkipScalingListData(PayloadReader& reader)
{
    for (unsigned sizeId = 0; sizeId < kScalingListSizes; ++sizeId) {
        // The largest size has only two matrices (ids 0 and 3), hence the step of 3.
        const unsigned step = sizeId == 3 ? 3 : 1;
        for (unsigned matrixId = 0; matrixId < kScalingListMatrices; matrixId += step) {
            // A matrix that is not coded explicitly carries only its reference delta code.
            if (!reader.Flag()) {
                reader.UnsignedCode();
                continue;
            }
            // 16 coefficients for sizeId 0 and 64 for sizes 1 to 3; for sizeId 3 the shift alone
            // would give 1024, so the cap matters.
            const uint64_t coefficients = std::min(kMaxScalingCoefficients, uint64_t{1} << (4 + 2 * sizeId));
            if (sizeId > 1) {
                // The larger sizes carry a DC coefficient before the list.
                reader.SignedCode();
            }
            for (uint64_t i = 0; i < coefficients; ++i) {
                reader.SignedCode();
            }
        }
    }
}

// One st_ref_pic_set of an SPS; returns its NumDeltaPocs. Sets predicted
// from another refer to the one before them, whose count is given.
uint64_t SkipShortTermRefPicSet(PayloadReader& reader, uint64_t index, uint64_t previousDeltaPocs)
{
    // The first set has nothing to predict from, so its prediction flag is not coded and is taken
    // as false.
    const bool predicted = index != 0 && reader.Flag();
    if (predicted) {
        // Skips the sign bit and the magnitude code of the delta between the two sets.
        reader.Skip(1);
        reader.UnsignedCode();
        uint64_t count = 0;
        // One entry per delta of the reference set plus one: a reference with 3 deltas gives 4
        // entries.
        for (uint64_t j = 0; j <= previousDeltaPocs; ++j) {
            const bool usedByCurrentPicture = reader.Flag();
            // The use_delta flag is coded only when used_by_curr_pic is 0; otherwise it counts as
            // set and no bit is read.
            const bool useDelta = usedByCurrentPicture || reader.Flag();
            count += useDelta ? 1 : 0;
        }
        return count;
    }
    // An explicit set codes its negative and positive counts, then one code and one used flag per
    // picture; 2 negative and 1 positive return 3.
    const uint64_t negative = reader.UnsignedCode();
    const uint64_t positive = reader.UnsignedCode();
    for (uint64_t i = 0; i < negative; ++i) {
        reader.UnsignedCode();
        reader.Skip(1);
    }
    for (uint64_t i = 0; i < positive; ++i) {
        reader.UnsignedCode();
        reader.Skip(1);
    }
    return negative + positive;
}

void SkipShortTermRefPicSets(PayloadReader& reader)
{
    const uint64_t count = reader.UnsignedCode();
    uint64_t deltaPocs = 0;
    // Each set passes its count to the next, since a predicted set reads one entry more than that
    // count.
    for (uint64_t index = 0; index < count; ++index) {
        deltaPocs = SkipShortTermRefPicSet(reader, index, deltaPocs);
    }
}

void SkipLongTermRefPics(PayloadReader& reader, uint64_t pocLsbBitsMinus4)
{
    if (!reader.Flag()) {
        return;
    }
    // Checked before the value becomes a bit width, so each skip of the lsb field is at most 16
    // bits.
    if (pocLsbBitsMinus4 > kMaxPocLsbBitsMinus4) {
        throw std::runtime_error(kInvalidSequence);
    }
    const uint64_t count = reader.UnsignedCode();
    for (uint64_t i = 0; i < count; ++i) {
        reader.Skip(static_cast<unsigned>(pocLsbBitsMinus4 + 4));
        reader.Skip(1);
    }
}

void SkipSubLayerHrdParameters(PayloadReader& reader, uint64_t cpbCountMinus1, bool subPicParameters)
{
    // cpbCountMinus1 + 1 entries, each with two codes, two more when sub-picture parameters are
    // present, and a one-bit flag.
    for (uint64_t i = 0; i <= cpbCountMinus1; ++i) {
        reader.UnsignedCode();
        reader.UnsignedCode();
        if (subPicParameters) {
            reader.UnsignedCode();
            reader.UnsignedCode();
        }
        reader.Skip(1);
    }
}

void SkipHrdParameters(PayloadReader& reader, unsigned maxSubLayersMinus1)
{
    const bool nalParameters = reader.Flag();
    const bool vclParameters = reader.Flag();
    bool subPicParameters = false;
    // The common information is present only when NAL or VCL parameters follow.
    if (nalParameters || vclParameters) {
        subPicParameters = reader.Flag();
        if (subPicParameters) {
            reader.Skip(8 + 5 + 1 + 5);
        }
        reader.Skip(4 + 4);
        if (subPicParameters) {
            reader.Skip(4);
        }
        reader.Skip(5 + 5 + 5);
    }
    for (unsigned i = 0; i <= maxSubLayersMinus1; ++i) {
        const bool fixedRateGeneral = reader.Flag();
        // The within-sequence flag is coded only when the general flag is 0, and counts as set
        // otherwise.
        const bool fixedRateWithinSequence = fixedRateGeneral || reader.Flag();
        bool lowDelay = false;
        if (fixedRateWithinSequence) {
            reader.UnsignedCode();
        } else {
            lowDelay = reader.Flag();
        }
        // A low-delay sub-layer codes no CPB count, so it has a single entry.
        const uint64_t cpbCountMinus1 = lowDelay ? 0 : reader.UnsignedCode();
        if (nalParameters) {
            SkipSubLayerHrdParameters(reader, cpbCountMinus1, subPicParameters);
        }
        if (vclParameters) {
            SkipSubLayerHrdParameters(reader, cpbCountMinus1, subPicParameters);
        }
    }
}

// Walks vui_parameters up to min_spatial_segmentation_idc and stores it when
// the bit stream restriction is present.
void ReadVuiParameters(PayloadReader& reader, unsigned maxSubLayersMinus1, HEVCConfigurationBox& config)
{
    // An aspect ratio index of 255 is followed by an explicit 16-bit width and 16-bit height.
    if (reader.Flag() && reader.Bits(8) == kExtendedSampleAspectRatio) {
        reader.Skip(16 + 16);
    }
    if (reader.Flag()) {
        reader.Skip(1);
    }
    if (reader.Flag()) {
        reader.Skip(3 + 1);
        if (reader.Flag()) {
            reader.Skip(8 + 8 + 8);
        }
    }
    if (reader.Flag()) {
        reader.UnsignedCode();
        reader.UnsignedCode();
    }
    reader.Skip(1 + 1 + 1);
    if (reader.Flag()) {
        for (int i = 0; i < 4; ++i) {
            reader.UnsignedCode();
        }
    }
    if (reader.Flag()) {
        reader.Skip(32 + 32);
        if (reader.Flag()) {
            reader.UnsignedCode();
        }
        if (reader.Flag()) {
            SkipHrdParameters(reader, maxSubLayersMinus1);
        }
    }
    // Only this branch touches the record; the rest of the restriction fields are left unread.
    if (reader.Flag()) {
        reader.Skip(1 + 1 + 1);
        config.SetMinSpatialSegmentationIdc(static_cast<uint16_t>(reader.UnsignedCode()));
    }
}

// From sps_seq_parameter_set_id to the bit depths; returns the picture size
// the conformance window leaves.
nal::PictureSize ReadPictureFormat(PayloadReader& reader, HEVCConfigurationBox& config)
{
    // The SPS id is read and dropped.
    reader.UnsignedCode();
    const uint64_t chromaFormatIdc = reader.UnsignedCode();
    // Checked before it is stored as an 8-bit field and used as the chroma array type.
    if (chromaFormatIdc > kMaxChromaFormatIdc) {
        throw std::runtime_error(kInvalidSequence);
    }
    config.SetChromaFormatIdc(static_cast<uint8_t>(chromaFormatIdc));
    // The separate-colour-plane flag is coded only for chroma format 3.
    const bool separateColourPlanes = chromaFormatIdc == 3 && reader.Flag();
    const uint64_t codedWidth = reader.UnsignedCode();
    const uint64_t codedHeight = reader.UnsignedCode();
    nal::CropWindow window;
    if (reader.Flag()) {
        window = {reader.UnsignedCode(), reader.UnsignedCode(), reader.UnsignedCode(), reader.UnsignedCode()};
    }
    config.SetBitDepthLumaMinus8(static_cast<uint8_t>(reader.UnsignedCode()));
    config.SetBitDepthChromaMinus8(static_cast<uint8_t>(reader.UnsignedCode()));
    // Separate colour planes are cropped as monochrome, with chroma array type 0.
    const uint64_t chromaArrayType = separateColourPlanes ? 0 : chromaFormatIdc;
    return nal::CroppedPictureSize(codedWidth, codedHeight, chromaArrayType, 1, window, kInvalidSequence);
}

// From log2_max_pic_order_cnt_lsb_minus4 to strong_intra_smoothing_enabled_flag;
// returns sps_max_num_reorder_pics of the highest sub-layer.
uint64_t ReadCodingParameters(PayloadReader& reader, unsigned maxSubLayersMinus1)
{
    const uint64_t pocLsbBitsMinus4 = reader.UnsignedCode();
    // When sub-layer ordering information is absent, only the highest sub-layer's triple is coded,
    // so the loop runs once.
    const unsigned firstOrderingLayer = reader.Flag() ? 0 : maxSubLayersMinus1;
    uint64_t reorderedPictures = 0;
    // With maxSubLayersMinus1 = 2 and the flag set, three triples are read; the value kept is the
    // last one read, layer 2's.
    for (unsigned i = firstOrderingLayer; i <= maxSubLayersMinus1; ++i) {
        reader.UnsignedCode();
        reorderedPictures = reader.UnsignedCode();
        reader.UnsignedCode();
    }
    // Six codes of coding-block and transform sizes and depths, none of them needed here.
    for (int i = 0; i < 6; ++i) {
        reader.UnsignedCode();
    }
    // Scaling list data follows only when scaling lists are enabled and the SPS carries its own;
    // short-circuiting reads the second flag only when the first is set.
    if (reader.Flag() && reader.Flag()) {
        SkipScalingListData(reader);
    }
    reader.Skip(1 + 1);
    if (reader.Flag()) {
        reader.Skip(4 + 4);
        reader.UnsignedCode();
        reader.UnsignedCode();
        reader.Skip(1);
    }
    // Reference picture sets come after PCM, and both are parsed in full only so that the VUI flag
    // that follows is found.
    SkipShortTermRefPicSets(reader);
    SkipLongTermRefPics(reader, pocLsbBitsMinus4);
    reader.Skip(1 + 1);
    return reorderedPictures;
}

void ReadVideoParameterSet(PayloadReader& reader, HEVCConfigurationBox& config)
{
    SkipNALUnitHeader(reader);
    // Fixed-width fields before the sub-layer count.
    reader.Skip(4 + 2 + 6);
    const auto maxSubLayersMinus1 = static_cast<unsigned>(reader.Bits(3));
    const auto layers = static_cast<uint8_t>(maxSubLayersMinus1 + 1);
    // Keeps the larger of the stored count and this VPS's; the SPS later sets the count outright.
    config.SetNumTemporalLayers(std::max(config.GetNumTemporalLayers(), layers));
    reader.Skip(1 + 16);
    StoreProfileTierLevel(ReadProfileTierLevel(reader, maxSubLayersMinus1), config);
}

SequenceFacts ReadSequenceParameterSet(PayloadReader& reader, HEVCConfigurationBox& config)
{
    SkipNALUnitHeader(reader);
    // The 4-bit VPS id.
    reader.Skip(4);
    const auto maxSubLayersMinus1 = static_cast<unsigned>(reader.Bits(3));
    config.SetNumTemporalLayers(static_cast<uint8_t>(maxSubLayersMinus1 + 1));
    config.SetTemporalIdNested(static_cast<uint8_t>(reader.Bits(1)));
    StoreProfileTierLevel(ReadProfileTierLevel(reader, maxSubLayersMinus1), config);
    SequenceFacts facts{.picture = ReadPictureFormat(reader, config)};
    // A reorder count of 0 means pictures come out in decode order.
    facts.presentsInDecodeOrder = ReadCodingParameters(reader, maxSubLayersMinus1) == 0;
    if (reader.Flag()) {
        ReadVuiParameters(reader, maxSubLayersMinus1, config);
    }
    return facts;
}

void ReadPictureParameterSet(PayloadReader& reader, HEVCConfigurationBox& config)
{
    SkipNALUnitHeader(reader);
    reader.UnsignedCode();
    reader.UnsignedCode();
    reader.Skip(7);
    reader.UnsignedCode();
    reader.UnsignedCode();
    reader.SignedCode();
    reader.Skip(1 + 1);
    if (reader.Flag()) {
        reader.UnsignedCode();
    }
    reader.SignedCode();
    reader.SignedCode();
    reader.Skip(4);
    // Both tools give the mixed type 0, either one its own type, and neither slice-based
    // parallelism.
    const bool tiles = reader.Flag();
    const bool wavefront = reader.Flag();
    if (tiles && wavefront) {
        config.SetParallelismType(kParallelismMixed);
    } else if (wavefront) {
        config.SetParallelismType(kParallelismWavefront);
    } else if (tiles) {
        config.SetParallelismType(kParallelismTiles);
    } else {
        config.SetParallelismType(kParallelismSlices);
    }
}

} // namespace

void ParseVideoParameterSet(std::span<const uint8_t> payload, HEVCConfigurationBox& config)
{
    // Any failure inside the read raises with the video parameter set's message.
    ParseOrRaise(payload, kInvalidVideo, [&config](PayloadReader& reader) { ReadVideoParameterSet(reader, config); });
}

SequenceFacts ParseSequenceParameterSet(std::span<const uint8_t> payload, HEVCConfigurationBox& config)
{
    // Returns what ReadSequenceParameterSet yields; failures raise with the sequence parameter
    // set's message.
    return ParseOrRaise(payload, kInvalidSequence,
                        [&config](PayloadReader& reader) { return ReadSequenceParameterSet(reader, config); });
}

void ParsePictureParameterSet(std::span<const uint8_t> payload, HEVCConfigurationBox& config)
{
    // Only the parallelism type is taken from a PPS.
    ParseOrRaise(payload, kInvalidPicture,
                 [&config](PayloadReader& reader) { ReadPictureParameterSet(reader, config); });
}

} // namespace cmaf::muxer::hevc
