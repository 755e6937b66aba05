/*
 * Reads HEVC parameter sets to fill an 'hvcC' record and, alongside, keeps the SPS and PPS fields
 * that fix the layout of a slice segment header, so that SliceHeaderSize can measure how long that
 * header is. The Parse functions go through ParseOrRaise with their own error text. The later
 * parts of an SPS or PPS are read inside try blocks, so a set that ends early still fills the
 * record and is only marked not measurable. SequenceParameters and PictureParameters carry a
 * measurable flag that turns false for out-of-range ids, sizes or extensions; Known refuses such a
 * set, and any header the walk cannot follow raises nal::Unmeasurable. The slice header walk looks
 * up the PPS by the id it reads, then the SPS that PPS names, and returns the bit position after
 * byte_alignment().
 */
#include <cmaf/muxer/detail/handler/media/hevcparametersets.h>
#include <cmaf/muxer/detail/handler/media/payloadreader.h>

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>

namespace cmaf::muxer::hevc {

namespace {

using box::hevc::HEVCConfigurationBox;
using nal::NoMoreThan;
using nal::ParseOrRaise;
using nal::PayloadReader;

// maxSubLayersMinus1 is read from 3 bits, so every sub-layer index stays below 8.
constexpr unsigned kMaxSubLayers = 8;
// The fields of the general profile without its level: 2 + 1 + 5 + 32 + 48 = 88 bits.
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
// Bound on the number of short-term sets an SPS may list; larger counts raise.
constexpr uint64_t kMaxShortTermSets = 64;
// Bound on the long-term pictures an SPS may list, also applied to those a slice header codes
// itself.
constexpr uint64_t kMaxLongTermPictures = 32;
// Larger SPS ids keep the record but make the set unmeasurable.
constexpr uint64_t kMaxSequenceId = 15;
constexpr uint64_t kMaxPictureId = 63;
// Coding tree blocks of 16 to 64 samples, as log2 values 4 to 6.
constexpr uint64_t kMinCodingTreeLog2 = 4;
constexpr uint64_t kMaxCodingTreeLog2 = 6;
// Types 16 to 23 carry the extra no-output-of-prior-pictures bit in the slice header.
constexpr uint8_t kFirstIrapType = 16;
constexpr uint8_t kLastIrapType = 23;
// IDR slices (types 19 and 20) carry no picture order count, reference sets or temporal MVP flag.
constexpr uint8_t kIdrWithLeadingType = 19;
constexpr uint8_t kIdrType = 20;
// Slice types 0 to 9 are measured; 10 to 15 are not.
constexpr uint8_t kLastReservedTrailingType = 9;
// Types 22 and 23 are left out of the measured slices.
constexpr uint8_t kLastIrapSliceType = 21;
constexpr uint64_t kSliceB = 0;
constexpr uint64_t kSliceI = 2;
// Up to 15 active references per list, which also sizes the weight flag arrays.
constexpr uint64_t kMaxRefIdxMinus1 = 14;
// Entry point offsets are at most 32 bits wide.
constexpr uint64_t kMaxOffsetLengthMinus1 = 31;
// Bound on the slice header extension length, in bytes.
constexpr uint64_t kMaxHeaderExtensionBytes = 256;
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

// The header's fields are not used when parsing a parameter set.
void SkipNALUnitHeader(PayloadReader& reader)
{
    reader.Skip(16);
}

// Only the general part is kept; sub-layer data is consumed so that later reads stay aligned.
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
    // With sub-layers the flag pairs are padded to eight pairs of 2 bits: maxSubLayersMinus1 = 3
    // adds 5 × 2 bits after the 6 flag bits.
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

void StoreProfileTierLevel(const ProfileTierLevel& general, HEVCConfigurationBox& config)
{
    config.SetGeneralProfileSpace(general.profileSpace);
    config.SetGeneralLevelIdc(general.levelIdc);
    config.SetGeneralTierFlag(general.tierFlag);
    config.SetGeneralProfileIdc(general.profileIdc);
    config.SetGeneralProfileCompatibilityFlags(general.compatibilityFlags);
    config.SetGeneralConstraintIndicatorFlags(general.constraintFlags);
}

void SkipScalingListData(PayloadReader& reader)
{
    for (unsigned sizeId = 0; sizeId < kScalingListSizes; ++sizeId) {
        const unsigned step = sizeId == 3 ? 3 : 1;
        for (unsigned matrixId = 0; matrixId < kScalingListMatrices; matrixId += step) {
            // An implicit matrix codes only its reference delta.
            if (!reader.Flag()) {
                reader.UnsignedCode();
                continue;
            }
            // 16 coefficients for sizeId 0, otherwise capped at 64 (sizeId 3 would give 1024
            // without the cap).
            const uint64_t coefficients = std::min(kMaxScalingCoefficients, uint64_t{1} << (4 + 2 * sizeId));
            // Sizes 2 and 3 carry a DC coefficient first.
            if (sizeId > 1) {
                reader.SignedCode();
            }
            for (uint64_t i = 0; i < coefficients; ++i) {
                reader.SignedCode();
            }
        }
    }
}

// Of `count` delta POCs each followed by its used_by_curr_pic flag, those
// used.
uint64_t ReadUsedDeltas(PayloadReader& reader, uint64_t count)
{
    // Three entries with used flags 1, 0, 1 return 2.
    uint64_t used = 0;
    for (uint64_t i = 0; i < count; ++i) {
        reader.UnsignedCode();
        used += reader.Flag() ? 1 : 0;
    }
    return used;
}

// The st_ref_pic_set that follows `sets`. In an SPS a set predicted from
// another refers to the one before it; the one a slice header carries (its
// index is num_short_term_ref_pic_sets) names the one it refers to, and
// raises Unmeasurable when that one does not exist.
ShortTermSet ReadShortTermRefPicSet(PayloadReader& reader, const std::vector<ShortTermSet>& sets, bool inSliceHeader)
{
    // The new set's index is the number of sets read so far; in a slice header that is
    // num_short_term_ref_pic_sets.
    const uint64_t index = sets.size();
    if (index != 0 && reader.Flag()) {
        // In an SPS the delta index is not coded and counts as 0, so the reference is the previous
        // set; in a slice header it is bounded by index - 1, for example 4 sets and a delta of 2
        // refer to sets[1].
        const uint64_t deltaIndexMinus1 = inSliceHeader ? NoMoreThan(reader.UnsignedCode(), index - 1) : 0;
        const ShortTermSet& reference = sets[index - 1 - deltaIndexMinus1];
        // Skips the sign bit and the magnitude code of the delta between the sets.
        reader.Skip(1);
        reader.UnsignedCode();
        ShortTermSet set;
        // One entry per delta of the reference set plus one.
        for (uint64_t j = 0; j <= reference.deltaPocs; ++j) {
            const bool usedByCurrentPicture = reader.Flag();
            // use_delta is coded only when used_by_curr_pic is 0, and counts as set otherwise.
            const bool useDelta = usedByCurrentPicture || reader.Flag();
            set.deltaPocs += useDelta ? 1 : 0;
            // Only pictures the current one uses add to NumPicTotalCurr later.
            set.usedByCurrentPicture += usedByCurrentPicture ? 1 : 0;
        }
        return set;
    }
    const uint64_t negative = reader.UnsignedCode();
    const uint64_t positive = reader.UnsignedCode();
    const uint64_t used = ReadUsedDeltas(reader, negative);
    // Both counts and both used tallies are summed: 2 negative with 1 used and 1 positive with 1
    // used give {3, 2}.
    return {negative + positive, used + ReadUsedDeltas(reader, positive)};
}

void ReadShortTermRefPicSets(PayloadReader& reader, SequenceParameters& slices)
{
    const uint64_t count = reader.UnsignedCode();
    // Checked before the loop so a corrupt count cannot drive a long read.
    if (count > kMaxShortTermSets) {
        throw std::runtime_error(kInvalidSequence);
    }
    for (uint64_t index = 0; index < count; ++index) {
        // Each set is read with all earlier ones visible, since a predicted set reads its
        // reference's count.
        slices.shortTermSets.push_back(ReadShortTermRefPicSet(reader, slices.shortTermSets, false));
    }
}

void ReadLongTermRefPics(PayloadReader& reader, uint64_t pocLsbBitsMinus4, SequenceParameters& slices)
{
    // Kept because a slice header codes its long-term fields only when this flag is set.
    slices.longTermRefPicsPresent = reader.Flag();
    if (!slices.longTermRefPicsPresent) {
        return;
    }
    // Checked before the value becomes the width of each lsb field.
    if (pocLsbBitsMinus4 > kMaxPocLsbBitsMinus4) {
        throw std::runtime_error(kInvalidSequence);
    }
    const uint64_t count = reader.UnsignedCode();
    if (count > kMaxLongTermPictures) {
        throw std::runtime_error(kInvalidSequence);
    }
    for (uint64_t i = 0; i < count; ++i) {
        reader.Skip(static_cast<unsigned>(pocLsbBitsMinus4 + 4));
        // Each candidate's used flag is kept, since a slice that picks it by index counts it
        // towards NumPicTotalCurr.
        slices.longTermUsedByCurrentPicture.push_back(reader.Flag());
    }
}

void SkipSubLayerHrdParameters(PayloadReader& reader, uint64_t cpbCountMinus1, bool subPicParameters)
{
    // cpbCountMinus1 + 1 entries, each two codes, two more with sub-picture parameters, then a
    // one-bit flag.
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
        // The within-sequence flag is coded only when the general one is 0.
        const bool fixedRateWithinSequence = fixedRateGeneral || reader.Flag();
        bool lowDelay = false;
        if (fixedRateWithinSequence) {
            reader.UnsignedCode();
        } else {
            lowDelay = reader.Flag();
        }
        // A low-delay sub-layer codes no CPB count.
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
// the bit stream restriction is present; returns whether it is.
bool ReadVuiParameters(PayloadReader& reader, unsigned maxSubLayersMinus1, HEVCConfigurationBox& config)
{
    // Index 255 is followed by an explicit 16-bit width and 16-bit height.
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
    // false tells ReadSequenceTail that the remaining four restriction codes are absent.
    if (!reader.Flag()) {
        return false;
    }
    reader.Skip(1 + 1 + 1);
    config.SetMinSpatialSegmentationIdc(static_cast<uint16_t>(reader.UnsignedCode()));
    return true;
}

// The fields after those 'hvcC' takes, from the rest of the bit stream
// restriction to the extension flags, read for slice headers only: a set
// that ends before them still fills the record. Of the extensions, those of
// other layers and of screen content change the slice header.
void ReadSequenceTail(PayloadReader& reader, bool restricted, SequenceParameters& slices)
{
    try {
        // The four restriction codes after min_spatial_segmentation_idc, present only when the
        // restriction is.
        for (int i = 0; restricted && i < 4; ++i) {
            reader.UnsignedCode();
        }
        // After the extension-present flag: one range-extension flag, then three flags for the
        // other layers' and screen content extensions; any of them set makes the set unmeasurable.
        if (reader.Flag()) {
            reader.Skip(1);
            slices.measurable = slices.measurable && reader.Bits(3) == 0;
        }
    } catch (const qv::common::exceptions::QvException&) {
        slices.measurable = false;
    }
}

// PicSizeInCtbsY, or 0 for a coding tree size out of its range.
uint64_t PictureSizeInCtbs(const nal::PictureSize& coded, uint64_t minCodingBlockLog2Minus3, uint64_t treeLog2Diff)
{
    // Both codes are checked first so that the sum and the shift below cannot grow without bound.
    if (minCodingBlockLog2Minus3 > kMaxCodingTreeLog2 || treeLog2Diff > kMaxCodingTreeLog2) {
        return 0;
    }
    // For example a minimum code of 0 (8 samples) and a difference of 3 give 6, a 64-sample block.
    const uint64_t treeLog2 = minCodingBlockLog2Minus3 + 3 + treeLog2Diff;
    if (treeLog2 < kMinCodingTreeLog2 || treeLog2 > kMaxCodingTreeLog2) {
        return 0;
    }
    const uint64_t tree = uint64_t{1} << treeLog2;
    // Ceiling division on each axis: 1920 × 1080 with 64-sample blocks gives 30 × 17 = 510.
    return ((coded.width + tree - 1) / tree) * ((coded.height + tree - 1) / tree);
}

// From sps_seq_parameter_set_id to the bit depths; returns the picture size
// the conformance window leaves, and the coded size in `coded`.
nal::PictureSize ReadPictureFormat(PayloadReader& reader, HEVCConfigurationBox& config, SequenceParameters& slices,
                                   nal::PictureSize& coded)
{
    slices.id = reader.UnsignedCode();
    // An id above 15 still fills the record but no slice header is measured against it.
    slices.measurable = slices.id <= kMaxSequenceId;
    const uint64_t chromaFormatIdc = reader.UnsignedCode();
    if (chromaFormatIdc > kMaxChromaFormatIdc) {
        throw std::runtime_error(kInvalidSequence);
    }
    config.SetChromaFormatIdc(static_cast<uint8_t>(chromaFormatIdc));
    const bool separateColourPlanes = chromaFormatIdc == 3 && reader.Flag();
    // Kept because such slices carry a colour plane id.
    slices.separateColourPlanes = separateColourPlanes;
    const uint64_t codedWidth = reader.UnsignedCode();
    const uint64_t codedHeight = reader.UnsignedCode();
    nal::CropWindow window;
    if (reader.Flag()) {
        window = {reader.UnsignedCode(), reader.UnsignedCode(), reader.UnsignedCode(), reader.UnsignedCode()};
    }
    config.SetBitDepthLumaMinus8(static_cast<uint8_t>(reader.UnsignedCode()));
    config.SetBitDepthChromaMinus8(static_cast<uint8_t>(reader.UnsignedCode()));
    const uint64_t chromaArrayType = separateColourPlanes ? 0 : chromaFormatIdc;
    // 0 for monochrome or separate planes, which leaves out chroma SAO, chroma weights and chroma
    // QP offsets in slice headers.
    slices.chromaArrayType = static_cast<uint8_t>(chromaArrayType);
    const nal::PictureSize picture =
        nal::CroppedPictureSize(codedWidth, codedHeight, chromaArrayType, 1, window, kInvalidSequence);
    // The cropping has checked both against 16 bits.
    coded = {static_cast<uint32_t>(codedWidth), static_cast<uint32_t>(codedHeight)};
    return picture;
}

// From log2_max_pic_order_cnt_lsb_minus4 to strong_intra_smoothing_enabled_flag;
// returns sps_max_num_reorder_pics of the highest sub-layer.
uint64_t ReadCodingParameters(PayloadReader& reader, unsigned maxSubLayersMinus1, const nal::PictureSize& coded,
                              SequenceParameters& slices)
{
    const uint64_t pocLsbBitsMinus4 = reader.UnsignedCode();
    // Too wide an lsb field leaves the set unmeasurable instead of raising, unless long-term
    // pictures later need it as a bit width.
    if (pocLsbBitsMinus4 > kMaxPocLsbBitsMinus4) {
        slices.measurable = false;
    } else {
        slices.log2MaxPicOrderCntLsb = static_cast<uint8_t>(pocLsbBitsMinus4 + 4);
    }
    // Without ordering information only the highest sub-layer's triple is coded.
    const unsigned firstOrderingLayer = reader.Flag() ? 0 : maxSubLayersMinus1;
    uint64_t reorderedPictures = 0;
    for (unsigned i = firstOrderingLayer; i <= maxSubLayersMinus1; ++i) {
        reader.UnsignedCode();
        // The value kept is that of the last triple read, the highest sub-layer's.
        reorderedPictures = reader.UnsignedCode();
        reader.UnsignedCode();
    }
    const uint64_t minCodingBlockLog2Minus3 = reader.UnsignedCode();
    const uint64_t treeLog2Diff = reader.UnsignedCode();
    // 0 from PictureSizeInCtbs marks a coding tree size out of range and the set unmeasurable.
    slices.pictureSizeInCtbs = PictureSizeInCtbs(coded, minCodingBlockLog2Minus3, treeLog2Diff);
    slices.measurable = slices.measurable && slices.pictureSizeInCtbs != 0;
    // The transform sizes and depths, not needed for slice headers.
    for (int i = 0; i < 4; ++i) {
        reader.UnsignedCode();
    }
    // Scaling list data follows only when lists are enabled and the SPS carries its own.
    if (reader.Flag() && reader.Flag()) {
        SkipScalingListData(reader);
    }
    reader.Skip(1);
    // Kept because slice headers code SAO flags only when it is enabled.
    slices.sampleAdaptiveOffset = reader.Flag();
    if (reader.Flag()) {
        reader.Skip(4 + 4);
        reader.UnsignedCode();
        reader.UnsignedCode();
        reader.Skip(1);
    }
    ReadShortTermRefPicSets(reader, slices);
    ReadLongTermRefPics(reader, pocLsbBitsMinus4, slices);
    // Kept because non-IDR slices then code their own temporal MVP flag.
    slices.temporalMvp = reader.Flag();
    reader.Skip(1);
    return reorderedPictures;
}

void ReadVideoParameterSet(PayloadReader& reader, HEVCConfigurationBox& config)
{
    SkipNALUnitHeader(reader);
    reader.Skip(4 + 2 + 6);
    const auto maxSubLayersMinus1 = static_cast<unsigned>(reader.Bits(3));
    const auto layers = static_cast<uint8_t>(maxSubLayersMinus1 + 1);
    config.SetNumTemporalLayers(std::max(config.GetNumTemporalLayers(), layers));
    reader.Skip(1 + 16);
    StoreProfileTierLevel(ReadProfileTierLevel(reader, maxSubLayersMinus1), config);
}

SequenceFacts ReadSequenceParameterSet(PayloadReader& reader, HEVCConfigurationBox& config)
{
    SkipNALUnitHeader(reader);
    reader.Skip(4);
    const auto maxSubLayersMinus1 = static_cast<unsigned>(reader.Bits(3));
    config.SetNumTemporalLayers(static_cast<uint8_t>(maxSubLayersMinus1 + 1));
    config.SetTemporalIdNested(static_cast<uint8_t>(reader.Bits(1)));
    StoreProfileTierLevel(ReadProfileTierLevel(reader, maxSubLayersMinus1), config);
    SequenceFacts facts;
    nal::PictureSize coded;
    facts.picture = ReadPictureFormat(reader, config, facts.slices, coded);
    facts.reorderDepth = ReadCodingParameters(reader, maxSubLayersMinus1, coded, facts.slices);
    // Short-circuits so that without VUI nothing more is read before the tail.
    const bool restricted = reader.Flag() && ReadVuiParameters(reader, maxSubLayersMinus1, config);
    ReadSequenceTail(reader, restricted, facts.slices);
    return facts;
}

// The fields after the wavefront flag, read for slice headers only: a set
// that ends before them still fills the record.
void ReadPictureTail(PayloadReader& reader, bool transformSkip, PictureParameters& picture)
{
    try {
        // With tiles come the column and row counts, a uniform spacing flag, per-column and
        // per-row sizes when spacing is not uniform, then the loop-filter-across-tiles flag; 3
        // columns give 2 width codes.
        if (picture.tiles) {
            const uint64_t columnsMinus1 = reader.UnsignedCode();
            const uint64_t rowsMinus1 = reader.UnsignedCode();
            if (!reader.Flag()) {
                for (uint64_t i = 0; i < columnsMinus1; ++i) {
                    reader.UnsignedCode();
                }
                for (uint64_t i = 0; i < rowsMinus1; ++i) {
                    reader.UnsignedCode();
                }
            }
            reader.Skip(1);
        }
        picture.loopFilterAcrossSlices = reader.Flag();
        // Deblocking control: the override flag and the PPS-level disable flag, then offsets when
        // deblocking stays on.
        if (reader.Flag()) {
            picture.deblockingOverrideEnabled = reader.Flag();
            picture.deblockingDisabled = reader.Flag();
            if (!picture.deblockingDisabled) {
                reader.SignedCode();
                reader.SignedCode();
            }
        }
        // A PPS may carry its own scaling lists; they are only consumed.
        if (reader.Flag()) {
            SkipScalingListData(reader);
        }
        picture.listsModificationPresent = reader.Flag();
        // The parallel merge level code.
        reader.UnsignedCode();
        picture.sliceHeaderExtensionPresent = reader.Flag();
        // Without extensions the tail ends here with the set still measurable.
        if (!reader.Flag()) {
            return;
        }
        const bool range = reader.Flag();
        // Other layers' and screen content's extensions change the slice header.
        picture.measurable = picture.measurable && reader.Bits(3) == 0;
        reader.Skip(4);
        if (range) {
            // The transform-skip block size code is present only with transform skip enabled.
            if (transformSkip) {
                reader.UnsignedCode();
            }
            // The cross-component prediction flag; the chroma QP offset list flag that follows
            // decides a slice header bit.
            reader.Skip(1);
            picture.chromaQpOffsetList = reader.Flag();
        }
    } catch (const qv::common::exceptions::QvException&) {
        // A PPS cut short keeps its record fields but measures no slices.
        picture.measurable = false;
    }
}

void StoreParallelism(bool tiles, bool wavefront, HEVCConfigurationBox& config)
{
    // Both tools give the mixed type 0, either one alone its own type, and neither the slice type.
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

// Ids, flags and defaults a slice header depends on are kept in PictureParameters; the rest is
// consumed.
PictureParameters ReadPictureParameterSet(PayloadReader& reader, HEVCConfigurationBox& config)
{
    PictureParameters picture;
    SkipNALUnitHeader(reader);
    picture.id = reader.UnsignedCode();
    picture.sequenceId = reader.UnsignedCode();
    // Either id out of range keeps the record but no slice is measured against this set.
    picture.measurable = picture.id <= kMaxPictureId && picture.sequenceId <= kMaxSequenceId;
    picture.dependentSliceSegments = reader.Flag();
    picture.outputFlagPresent = reader.Flag();
    // The count of reserved bits each independent slice header carries.
    picture.extraSliceHeaderBits = static_cast<uint8_t>(reader.Bits(3));
    reader.Skip(1);
    picture.cabacInitPresent = reader.Flag();
    picture.refIdxL0DefaultMinus1 = reader.UnsignedCode();
    picture.refIdxL1DefaultMinus1 = reader.UnsignedCode();
    // Skips init_qp_minus26, then the constrained intra prediction flag.
    reader.SignedCode();
    reader.Skip(1);
    const bool transformSkip = reader.Flag();
    // The CU QP delta depth code follows only when CU QP deltas are enabled.
    if (reader.Flag()) {
        reader.UnsignedCode();
    }
    // The Cb and Cr QP offsets.
    reader.SignedCode();
    reader.SignedCode();
    picture.sliceChromaQpOffsetsPresent = reader.Flag();
    picture.weightedPred = reader.Flag();
    picture.weightedBipred = reader.Flag();
    // The transquant bypass flag.
    reader.Skip(1);
    picture.tiles = reader.Flag();
    picture.entropyCodingSync = reader.Flag();
    // Stored before the tail, so the record gets the parallelism type even when the tail fails.
    StoreParallelism(picture.tiles, picture.entropyCodingSync, config);
    ReadPictureTail(reader, transformSkip, picture);
    return picture;
}

// Ceil(Log2(value)), the bits of an index below `value`.
unsigned CeilLog2(uint64_t value)
{
    // For 5 this gives bit_width(4) = 3, for 4 bit_width(3) = 2, and for 0 or 1 no bits at all.
    return value <= 1 ? 0 : static_cast<unsigned>(std::bit_width(value - 1));
}

uint64_t FixedBits(PayloadReader& reader, unsigned count)
{
    // A zero-width field consumes no bits and yields 0, as with a single short-term set.
    return count == 0 ? 0 : reader.Bits(count);
}

// Looks a set up by id; a set that is missing or not measurable stops the measurement with
// Unmeasurable.
template <class T>
const T& Known(const std::map<uint64_t, T>& sets, uint64_t id)
{
    const auto found = sets.find(id);
    if (found == sets.end() || !found->second.measurable) {
        throw nal::Unmeasurable{};
    }
    return found->second;
}

// Slice segments of the types defined so far, which a layer-0 stream holds.
bool IsKnownSliceType(uint8_t type)
{
    // Types 0 to 9 and 16 to 21.
    return type <= kLastReservedTrailingType || (type >= kFirstIrapType && type <= kLastIrapSliceType);
}

// The short-term set a slice uses (its own or one of the SPS's); returns
// how many of its pictures the current one uses.
uint64_t ReadShortTermUse(PayloadReader& reader, const SequenceParameters& sequence)
{
    const std::vector<ShortTermSet>& sets = sequence.shortTermSets;
    // A slice that does not pick an SPS set carries its own, read as the set after the SPS's ones.
    if (!reader.Flag()) {
        return ReadShortTermRefPicSet(reader, sets, true).usedByCurrentPicture;
    }
    // Picking an SPS set when the SPS lists none cannot be followed.
    if (sets.empty()) {
        throw nal::Unmeasurable{};
    }
    // The index is CeilLog2(count) bits wide and bounded by the last set: 5 sets give 3 bits and
    // at most 4.
    const uint64_t index = NoMoreThan(FixedBits(reader, CeilLog2(sets.size())), sets.size() - 1);
    return sets[index].usedByCurrentPicture;
}

// The long-term pictures of a slice; returns how many the current one uses.
uint64_t ReadLongTermUse(PayloadReader& reader, const SequenceParameters& sequence)
{
    if (!sequence.longTermRefPicsPresent) {
        return 0;
    }
    const std::vector<bool>& candidates = sequence.longTermUsedByCurrentPicture;
    // The count of SPS candidates is coded only when the SPS lists any, and may not exceed their
    // number.
    const uint64_t fromSequence = candidates.empty() ? 0 : NoMoreThan(reader.UnsignedCode(), candidates.size());
    const uint64_t own = NoMoreThan(reader.UnsignedCode(), kMaxLongTermPictures);
    uint64_t used = 0;
    for (uint64_t i = 0; i < fromSequence + own; ++i) {
        if (i < fromSequence) {
            // Picks an SPS candidate by a CeilLog2(count)-bit index and counts it if the SPS marks
            // it used.
            const uint64_t index = FixedBits(reader, CeilLog2(candidates.size()));
            used += candidates[NoMoreThan(index, candidates.size() - 1)] ? 1 : 0;
        } else {
            // A slice's own long-term picture codes its lsb in the SPS's width, then its used
            // flag.
            reader.Skip(sequence.log2MaxPicOrderCntLsb);
            used += reader.Flag() ? 1 : 0;
        }
        // An MSB-present flag, followed by the MSB cycle code when set.
        if (reader.Flag()) {
            reader.UnsignedCode();
        }
    }
    return used;
}

// pred_weight_table() for one list: the luma flags, the chroma flags, then
// the weights and offsets they announce.
void SkipWeights(PayloadReader& reader, uint64_t refIdxMinus1, bool chroma)
{
    // refIdxMinus1 was bounded by 14 before the call, so both arrays of 15 hold every index.
    std::array<bool, kMaxRefIdxMinus1 + 1> luma{};
    std::array<bool, kMaxRefIdxMinus1 + 1> chromaWeights{};
    for (uint64_t i = 0; i <= refIdxMinus1; ++i) {
        luma[i] = reader.Flag();
    }
    // Chroma flags follow all luma flags and only when the chroma array type is not 0.
    for (uint64_t i = 0; chroma && i <= refIdxMinus1; ++i) {
        chromaWeights[i] = reader.Flag();
    }
    for (uint64_t i = 0; i <= refIdxMinus1; ++i) {
        // A luma weight means a weight delta and an offset, 2 codes; a chroma weight means a
        // weight and an offset for each of two components, 4 codes.
        const int codes = (luma[i] ? 2 : 0) + (chromaWeights[i] ? 4 : 0);
        for (int code = 0; code < codes; ++code) {
            reader.SignedCode();
        }
    }
}

// What the fields of a P or B slice depend on.
struct InterSlice {
    // Set for B slices, which code a second reference list.
    bool bipredicted = false;
    // NumPicTotalCurr.
    uint64_t picturesInUse = 0;
    // The slice's own temporal MVP flag, read only when the SPS enables it.
    bool temporalMvp = false;
};

// From num_ref_idx_active_override_flag to five_minus_max_num_merge_cand.
void ReadInterPrediction(PayloadReader& reader, const InterSlice& slice, const PictureParameters& picture,
                         const SequenceParameters& sequence)
{
    // The PPS defaults apply unless the slice overrides them; list 1's count is coded only for B
    // slices.
    uint64_t l0 = picture.refIdxL0DefaultMinus1;
    uint64_t l1 = picture.refIdxL1DefaultMinus1;
    if (reader.Flag()) {
        l0 = reader.UnsignedCode();
        l1 = slice.bipredicted ? reader.UnsignedCode() : l1;
    }
    // Raises for counts above 14, keeping the weight arrays and skip widths in range.
    NoMoreThan(l0, kMaxRefIdxMinus1);
    NoMoreThan(l1, kMaxRefIdxMinus1);
    // List modification entries exist only with more than one picture in use; each is CeilLog2 of
    // that count: 3 pictures give 2 bits, so l0 = 1 skips 4 bits.
    if (picture.listsModificationPresent && slice.picturesInUse > 1) {
        const unsigned entryBits = CeilLog2(slice.picturesInUse);
        if (reader.Flag()) {
            reader.Skip(entryBits * static_cast<unsigned>(l0 + 1));
        }
        if (slice.bipredicted && reader.Flag()) {
            reader.Skip(entryBits * static_cast<unsigned>(l1 + 1));
        }
    }
    // The mvd_l1_zero flag of B slices.
    if (slice.bipredicted) {
        reader.Skip(1);
    }
    if (picture.cabacInitPresent) {
        reader.Skip(1);
    }
    if (slice.temporalMvp) {
        // P slices collocate from list 0 without a flag; the collocated index is coded only when
        // the chosen list has more than one entry.
        const bool fromL0 = !slice.bipredicted || reader.Flag();
        if ((fromL0 ? l0 : l1) > 0) {
            reader.UnsignedCode();
        }
    }
    // The weight table's denominator comes first, with a chroma delta only when chroma is present.
    if (slice.bipredicted ? picture.weightedBipred : picture.weightedPred) {
        const bool chroma = sequence.chromaArrayType != 0;
        reader.UnsignedCode();
        if (chroma) {
            reader.SignedCode();
        }
        SkipWeights(reader, l0, chroma);
        if (slice.bipredicted) {
            SkipWeights(reader, l1, chroma);
        }
    }
    // five_minus_max_num_merge_cand.
    reader.UnsignedCode();
}

// The fields a dependent slice segment takes from the one before it.
void ReadIndependentFields(PayloadReader& reader, uint8_t type, const PictureParameters& picture,
                           const SequenceParameters& sequence)
{
    // The reserved bits the PPS announces.
    reader.Skip(picture.extraSliceHeaderBits);
    // slice_type above 2 cannot be followed.
    const uint64_t sliceType = NoMoreThan(reader.UnsignedCode(), kSliceI);
    if (picture.outputFlagPresent) {
        reader.Skip(1);
    }
    // The 2-bit colour plane id.
    if (sequence.separateColourPlanes) {
        reader.Skip(2);
    }
    InterSlice slice{.bipredicted = sliceType == kSliceB};
    // Non-IDR slices carry the POC lsb, the short- and long-term reference pictures and the
    // temporal MVP flag.
    if (type != kIdrWithLeadingType && type != kIdrType) {
        reader.Skip(sequence.log2MaxPicOrderCntLsb);
        slice.picturesInUse = ReadShortTermUse(reader, sequence);
        slice.picturesInUse += ReadLongTermUse(reader, sequence);
        slice.temporalMvp = sequence.temporalMvp && reader.Flag();
    }
    bool sampleAdaptiveOffset = false;
    if (sequence.sampleAdaptiveOffset) {
        sampleAdaptiveOffset = reader.Flag();
        if (sequence.chromaArrayType != 0) {
            // The chroma flag is read first so it is consumed even when the luma flag already set
            // SAO.
            sampleAdaptiveOffset = reader.Flag() || sampleAdaptiveOffset;
        }
    }
    if (sliceType != kSliceI) {
        ReadInterPrediction(reader, slice, picture, sequence);
    }
    // slice_qp_delta.
    reader.SignedCode();
    if (picture.sliceChromaQpOffsetsPresent) {
        reader.SignedCode();
        reader.SignedCode();
    }
    // The chroma QP offset flag, present when the PPS enables the list.
    if (picture.chromaQpOffsetList) {
        reader.Skip(1);
    }
    bool deblockingDisabled = picture.deblockingDisabled;
    // An override may switch deblocking on or off; offsets follow only when it stays on.
    if (picture.deblockingOverrideEnabled && reader.Flag()) {
        deblockingDisabled = reader.Flag();
        if (!deblockingDisabled) {
            reader.SignedCode();
            reader.SignedCode();
        }
    }
    // The loop-filter-across-slices flag is coded only when SAO or deblocking is active.
    if (picture.loopFilterAcrossSlices && (sampleAdaptiveOffset || !deblockingDisabled)) {
        reader.Skip(1);
    }
}

// slice_segment_header() through its byte_alignment(), in bits from the
// unit's first byte.
uint64_t ReadSliceSegmentHeader(PayloadReader& reader, const ParameterSets& sets)
{
    const uint64_t header = reader.Bits(16);
    // From the 16-bit NAL header: header 0x2601 gives type 19 (bits 9 to 14) and layer 0 (bits 3
    // to 8).
    const auto type = static_cast<uint8_t>((header >> 9) & 0x3F);
    const bool otherLayer = ((header >> 3) & 0x3F) != 0;
    // A set forbidden bit, a layer other than 0 or an unmeasured type stops the measurement.
    if ((header & 0x8000) != 0 || otherLayer || !IsKnownSliceType(type)) {
        throw nal::Unmeasurable{};
    }
    const bool firstInPicture = reader.Flag();
    // IRAP slices carry one more bit before the PPS id.
    if (type >= kFirstIrapType && type <= kLastIrapType) {
        reader.Skip(1);
    }
    const PictureParameters& picture = Known(sets.pictures, reader.UnsignedCode());
    // The SPS comes from the id the PPS names, not from the slice.
    const SequenceParameters& sequence = Known(sets.sequences, picture.sequenceId);
    bool dependent = false;
    if (!firstInPicture) {
        dependent = picture.dependentSliceSegments && reader.Flag();
        // The segment address is CeilLog2(PicSizeInCtbsY) bits: 510 blocks give 9 bits.
        reader.Skip(CeilLog2(sequence.pictureSizeInCtbs));
    }
    // A dependent segment takes those fields from the segment before it, so only its address
    // precedes the entry points.
    if (!dependent) {
        ReadIndependentFields(reader, type, picture, sequence);
    }
    if (picture.tiles || picture.entropyCodingSync) {
        // Entry points follow with tiles or wavefront; their width is coded only when there is at
        // least one.
        const uint64_t offsets = reader.UnsignedCode();
        if (offsets > 0) {
            const uint64_t offsetBitsMinus1 = NoMoreThan(reader.UnsignedCode(), kMaxOffsetLengthMinus1);
            const auto offsetBits = static_cast<unsigned>(offsetBitsMinus1 + 1);
            for (uint64_t i = 0; i < offsets; ++i) {
                reader.Skip(offsetBits);
            }
        }
    }
    if (picture.sliceHeaderExtensionPresent) {
        // The extension length code is bounded by 256, then that many bytes are skipped.
        const uint64_t extensionBytes = NoMoreThan(reader.UnsignedCode(), kMaxHeaderExtensionBytes);
        for (uint64_t i = 0; i < extensionBytes; ++i) {
            reader.Skip(8);
        }
    }
    // byte_alignment(): a one, then zeros to the end of the byte.
    if (!reader.Flag()) {
        throw nal::Unmeasurable{};
    }
    while (reader.BitsRead() % 8 != 0) {
        if (reader.Flag()) {
            throw nal::Unmeasurable{};
        }
    }
    // The count includes the 16 header bits, as it is measured from the unit's first byte.
    return reader.BitsRead();
}

} // namespace

void ParseVideoParameterSet(std::span<const uint8_t> payload, HEVCConfigurationBox& config)
{
    // Failures raise with the video parameter set's message.
    ParseOrRaise(payload, kInvalidVideo, [&config](PayloadReader& reader) { ReadVideoParameterSet(reader, config); });
}

SequenceFacts ParseSequenceParameterSet(std::span<const uint8_t> payload, HEVCConfigurationBox& config)
{
    // Failures raise with the sequence parameter set's message.
    return ParseOrRaise(payload, kInvalidSequence,
                        [&config](PayloadReader& reader) { return ReadSequenceParameterSet(reader, config); });
}

PictureParameters ParsePictureParameterSet(std::span<const uint8_t> payload, HEVCConfigurationBox& config)
{
    // Failures raise with the picture parameter set's message.
    return ParseOrRaise(payload, kInvalidPicture,
                        [&config](PayloadReader& reader) { return ReadPictureParameterSet(reader, config); });
}

uint32_t SliceHeaderSize(std::span<const uint8_t> unit, const ParameterSets& sets)
{
    // The walk runs on the unit with `sets`; nal::SliceHeaderBytes turns the bits it returns into
    // the size this function reports.
    return nal::SliceHeaderBytes(unit,
                                 [&sets](PayloadReader& reader) { return ReadSliceSegmentHeader(reader, sets); });
}

} // namespace cmaf::muxer::hevc
