/*
 * Parses H.264 sequence and picture parameter sets into SequenceParameters and PictureParameters,
 * and measures the length of a slice header. The reading helpers share one PayloadReader and each
 * consumes one stretch of the bitstream in syntax order, so they must run in the order the fields
 * are laid out; fields that are not kept are still read to move the reader past them. Out-of-range
 * values raise std::runtime_error with the set's message. A slice header that cannot be measured
 * raises Unmeasurable. Slice measurement finds the picture set by id, then that set's sequence
 * set, and uses their stored flags to know which optional fields follow.
 */
#include <cmaf/muxer/detail/handler/media/h264parametersets.h>
#include <cmaf/muxer/detail/handler/media/payloadreader.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>
#include <stdexcept>

namespace cmaf::muxer::h264 {

namespace {

using nal::NoMoreThan;
using nal::ParseOrRaise;
using nal::PayloadReader;
using nal::Unmeasurable;

constexpr const char* kInvalidSequence = "Invalid h264 sequence parameter set";
constexpr const char* kInvalidPicture = "Invalid h264 picture parameter set";
constexpr uint8_t kSequenceParameterSetType = 7;
constexpr uint8_t kPictureParameterSetType = 8;
// profile_idc values whose sets go straight from seq_parameter_set_id to log2_max_frame_num;
// profiles in the next list first carry chroma format, bit depths and scaling lists, and any other
// profile is rejected.
constexpr std::array<uint8_t, 3> kProfilesWithoutFormat = {66, 77, 88};
constexpr std::array<uint8_t, 13> kProfilesWithFormat = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
constexpr uint64_t kMaxSequenceId = 31;
constexpr uint64_t kMaxPictureId = 255;
constexpr uint64_t kMaxChromaFormatIdc = 3;
constexpr uint64_t kMaxBitDepthMinus8 = 6;
constexpr uint64_t kMaxLog2Minus4 = 12;
constexpr uint64_t kMaxPicOrderCntType = 2;
constexpr uint64_t kMaxCycleOffsets = 255;
// Sample entries hold the picture size in 16 bits: 4096 macroblocks.
constexpr uint64_t kMaxMacroblocks = 0xFFFF / 16;
constexpr uint64_t kMaxSliceGroupsMinus1 = 7;
constexpr uint64_t kMaxReferenceIndexMinus1 = 31;
constexpr uint64_t kMaxWeightedBipredIdc = 2;
constexpr int64_t kMaxChromaQpOffset = 12;
constexpr uint64_t kFlatListSize = 16;
// nal_unit_type of an IDR slice; slice_type values 5 to 9 repeat 0 to 4, which is why
// ReadSliceHeader reduces them modulo 5.
constexpr uint8_t kIdrSliceType = 5;
constexpr uint64_t kMaxSliceType = 9;
constexpr uint64_t kSliceP = 0;
constexpr uint64_t kSliceB = 1;
constexpr uint64_t kSliceSP = 3;
constexpr uint64_t kSliceSI = 4;
constexpr uint64_t kEndOfModifications = 3;
constexpr uint64_t kMaxModification = 5;
constexpr uint64_t kEndOfMarking = 0;
constexpr uint64_t kMaxMarking = 6;
constexpr uint64_t kMarkLongTermFrame = 3;
constexpr uint64_t kMarkAllUnused = 5;
constexpr uint64_t kLargeListSize = 64;
// pic_order_cnt_type 2 ties output order to decoding order, so such a stream reorders no frames.
constexpr uint8_t kPicturesInDecodeOrder = 2;
constexpr uint64_t kMostReorderedFrames = 16;

// The value, when it is at most `limit`.
uint64_t AtMost(uint64_t value, uint64_t limit, const char* error)
{
    if (value > limit) {
        throw std::runtime_error(error);
    }
    return value;
}

template <size_t Size>
bool IsOneOf(uint8_t value, const std::array<uint8_t, Size>& values)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// forbidden_zero_bit and nal_unit_type; nal_ref_idc may be anything.
void ReadHeader(PayloadReader& reader, uint8_t type, const char* error)
{
    const uint64_t header = reader.Bits(8);
    // Example: header 0x67 has bit 0x80 clear and 0x67 & 0x1F = 7, so it passes as a sequence set;
    // 0x68 gives 8, a picture set.
    if ((header & 0x80) != 0 || (header & 0x1F) != type) {
        throw std::runtime_error(error);
    }
}

void SkipScalingList(PayloadReader& reader, uint64_t size)
{
    int64_t lastScale = 8;
    int64_t nextScale = 8;
    // A zero nextScale means the rest of the list repeats the last scale and carries no more
    // deltas, so the loop stops. Example: lastScale 8 and delta -8 give (8 - 8 + 256) % 256 = 0,
    // which ends the list; a delta of 3 would give 11.
    for (uint64_t j = 0; j < size && nextScale != 0; ++j) {
        nextScale = (lastScale + reader.SignedCode() + 256) % 256;
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
}

// chroma_format_idc to seq_scaling_matrix_present_flag and its lists.
void ReadPictureFormat(PayloadReader& reader, SequenceParameters& parameters)
{
    parameters.chromaFormatIdc =
        static_cast<uint8_t>(AtMost(reader.UnsignedCode(), kMaxChromaFormatIdc, kInvalidSequence));
    // && short-circuits, so separate_colour_plane_flag is read only when chroma_format_idc is 3,
    // as in the syntax.
    parameters.separateColourPlanes = parameters.chromaFormatIdc == 3 && reader.Flag();
    parameters.bitDepthLuma =
        static_cast<uint8_t>(8 + AtMost(reader.UnsignedCode(), kMaxBitDepthMinus8, kInvalidSequence));
    parameters.bitDepthChroma =
        static_cast<uint8_t>(8 + AtMost(reader.UnsignedCode(), kMaxBitDepthMinus8, kInvalidSequence));
    // qpprime_y_zero_transform_bypass_flag, not kept.
    reader.Skip(1);
    if (!reader.Flag()) {
        return;
    }
    // The first six lists have 16 entries and the rest 64; chroma_format_idc 3 adds four more
    // 64-entry lists, giving 12 instead of 8.
    const unsigned lists = parameters.chromaFormatIdc == 3 ? 12 : 8;
    for (unsigned i = 0; i < lists; ++i) {
        if (reader.Flag()) {
            SkipScalingList(reader, i < 6 ? kFlatListSize : kLargeListSize);
        }
    }
}

uint8_t ReadLog2(PayloadReader& reader)
{
    // Both log2 fields are coded minus 4, so stored values run from 4 to 16.
    return static_cast<uint8_t>(4 + AtMost(reader.UnsignedCode(), kMaxLog2Minus4, kInvalidSequence));
}

// log2_max_frame_num_minus4 to gaps_in_frame_num_value_allowed_flag.
void ReadReferenceParameters(PayloadReader& reader, SequenceParameters& parameters)
{
    parameters.log2MaxFrameNum = ReadLog2(reader);
    parameters.picOrderCntType =
        static_cast<uint8_t>(AtMost(reader.UnsignedCode(), kMaxPicOrderCntType, kInvalidSequence));
    // Only type 0 has an lsb length and only type 1 has the offset cycle; type 2 has neither.
    if (parameters.picOrderCntType == 0) {
        parameters.log2MaxPicOrderCntLsb = ReadLog2(reader);
    } else if (parameters.picOrderCntType == 1) {
        parameters.deltaPicOrderAlwaysZero = reader.Flag();
        // offset_for_non_ref_pic and offset_for_top_to_bottom_field, skipped.
        reader.SignedCode();
        reader.SignedCode();
        const uint64_t offsets = AtMost(reader.UnsignedCode(), kMaxCycleOffsets, kInvalidSequence);
        for (uint64_t i = 0; i < offsets; ++i) {
            reader.SignedCode();
        }
    }
    // max_num_ref_frames, then gaps_in_frame_num_value_allowed_flag.
    reader.UnsignedCode();
    reader.Skip(1);
}

// pic_width_in_mbs_minus1 to the frame cropping offsets.
nal::PictureSize ReadPictureSize(PayloadReader& reader, uint8_t chromaArrayType, bool& frameMacroblocksOnly,
                                 uint64_t& frameMacroblocks)
{
    const uint64_t widthInMacroblocks = AtMost(reader.UnsignedCode(), kMaxMacroblocks, kInvalidSequence) + 1;
    const uint64_t heightInMapUnits = AtMost(reader.UnsignedCode(), kMaxMacroblocks, kInvalidSequence) + 1;
    frameMacroblocksOnly = reader.Flag();
    // mb_adaptive_frame_field_flag is coded only when pictures may be fields; the next skipped bit
    // is direct_8x8_inference_flag.
    if (!frameMacroblocksOnly) {
        reader.Skip(1);
    }
    reader.Skip(1);
    nal::CropWindow window;
    if (reader.Flag()) {
        // The offsets are left, right, top, bottom; a braced list is evaluated left to right, so
        // the four reads keep that order.
        window = {reader.UnsignedCode(), reader.UnsignedCode(), reader.UnsignedCode(), reader.UnsignedCode()};
    }
    const uint64_t rowsPerUnit = frameMacroblocksOnly ? 1 : 2;
    // Example: 120 macroblocks wide, 34 map units and a stream that allows fields give rowsPerUnit
    // 2, 8160 macroblocks and a 1920 by 1088 picture before cropping.
    frameMacroblocks = widthInMacroblocks * heightInMapUnits * rowsPerUnit;
    return nal::CroppedPictureSize(widthInMacroblocks * 16, heightInMapUnits * 16 * rowsPerUnit, chromaArrayType,
                                   rowsPerUnit, window, kInvalidSequence);
}

void SkipHrdParameters(PayloadReader& reader)
{
    constexpr uint64_t kMaxCpbCountMinus1 = 31;
    // cpb_cnt_minus1 up to 31, so 1 to 32 schedules.
    const uint64_t schedules = AtMost(reader.UnsignedCode(), kMaxCpbCountMinus1, kInvalidSequence) + 1;
    // bit_rate_scale and cpb_size_scale, four bits each.
    reader.Skip(8);
    for (uint64_t i = 0; i < schedules; ++i) {
        reader.UnsignedCode();
        reader.UnsignedCode();
        reader.Skip(1);
    }
    // Four 5-bit fields: the initial and plain CPB removal delay lengths, the DPB output delay
    // length and time_offset_length.
    reader.Skip(20);
}

// vui_parameters() up to max_num_reorder_frames; none without a bitstream
// restriction.
std::optional<uint64_t> ReadStatedReorderDepth(PayloadReader& reader)
{
    constexpr uint64_t kExtendedSampleAspectRatio = 255;
    // aspect_ratio_info_present_flag, then aspect_ratio_idc only when it is set; the extended
    // value adds a 16-bit width and height.
    if (reader.Flag() && reader.Bits(8) == kExtendedSampleAspectRatio) {
        reader.Skip(32);
    }
    if (reader.Flag()) {
        reader.Skip(1);
    }
    // video_format and video_full_range_flag take 4 bits; a colour description adds three 8-bit
    // fields.
    if (reader.Flag()) {
        reader.Skip(4);
        if (reader.Flag()) {
            reader.Skip(24);
        }
    }
    if (reader.Flag()) {
        reader.UnsignedCode();
        reader.UnsignedCode();
    }
    if (reader.Flag()) {
        // Timing info: num_units_in_tick and time_scale, 32 bits each, plus fixed_frame_rate_flag.
        reader.Skip(65);
    }
    const bool nalHrd = reader.Flag();
    if (nalHrd) {
        SkipHrdParameters(reader);
    }
    const bool vclHrd = reader.Flag();
    if (vclHrd) {
        SkipHrdParameters(reader);
    }
    if (nalHrd || vclHrd) {
        // low_delay_hrd_flag exists only when either HRD is present; the next bit is
        // pic_struct_present_flag.
        reader.Skip(1);
    }
    reader.Skip(1);
    if (!reader.Flag()) {
        return std::nullopt;
    }
    // motion_vectors_over_pic_boundaries_flag, then two denominators and two log2 motion vector
    // lengths before max_num_reorder_frames, whose size is not checked here.
    reader.Skip(1);
    for (int skipped = 0; skipped < 4; ++skipped) {
        reader.UnsignedCode();
    }
    return reader.UnsignedCode();
}

// MaxDpbMbs of the level over the picture's macroblocks; an unknown level
// (or 1b) as many as any buffer holds.
uint64_t LevelReorderDepth(uint8_t levelIdc, uint64_t frameMacroblocks)
{
    constexpr std::array<std::pair<uint8_t, uint64_t>, 16> kMaxDpbMacroblocks = {{{10, 396}, {11, 900},
        {12, 2376}, {13, 2376}, {20, 2376}, {21, 4752}, {22, 8100}, {30, 8100}, {31, 18000}, {32, 20480},
        {40, 32768}, {41, 32768}, {42, 34816}, {50, 110400}, {51, 184320}, {52, 184320}}};
    const auto* found = std::find_if(kMaxDpbMacroblocks.begin(), kMaxDpbMacroblocks.end(),
                                     [levelIdc](const auto& entry) { return entry.first == levelIdc; });
    // Example: level 40 with 8160 macroblocks gives 32768 / 8160 = 4 frames. The zero check keeps
    // the division from dividing by zero.
    if (found == kMaxDpbMacroblocks.end() || frameMacroblocks == 0) {
        return kMostReorderedFrames;
    }
    return found->second / frameMacroblocks;
}

// A VUI that does not parse states nothing; the set itself stays valid.
uint8_t ReadReorderDepth(PayloadReader& reader, const SequenceParameters& parameters, uint64_t frameMacroblocks)
{
    const bool vuiPresent = reader.Flag();
    std::optional<uint64_t> stated;
    // The VUI comes last in the set, so a failure here loses only the stated depth and falls back
    // to the level estimate below.
    try {
        stated = vuiPresent ? ReadStatedReorderDepth(reader) : std::nullopt;
    } catch (const qv::common::exceptions::QvException&) {
        stated.reset();
    } catch (const std::runtime_error&) {
        stated.reset();
    }
    if (parameters.picOrderCntType == kPicturesInDecodeOrder) {
        return 0;
    }
    const uint64_t depth = stated ? *stated : LevelReorderDepth(parameters.levelIdc, frameMacroblocks);
    // The stated value is unchecked, so both sources are clamped: a stated 40 becomes 16.
    return static_cast<uint8_t>(std::min<uint64_t>(depth, kMostReorderedFrames));
}

uint8_t ChromaArrayType(const SequenceParameters& parameters)
{
    // With separate colour planes each plane is coded like a monochrome picture, so
    // ChromaArrayType is 0.
    return parameters.separateColourPlanes ? 0 : parameters.chromaFormatIdc;
}

template <class T>
const T& Known(const std::map<uint8_t, T>& sets, uint64_t id)
{
    const auto found = sets.find(static_cast<uint8_t>(NoMoreThan(id, kMaxPictureId)));
    if (found == sets.end()) {
        // A missing set means the header cannot be read at all, so this raises Unmeasurable rather
        // than a parse error.
        throw Unmeasurable{};
    }
    return found->second;
}

// ref_pic_list_modification() for one list.
void SkipListModification(PayloadReader& reader)
{
    if (!reader.Flag()) {
        return;
    }
    // modification_of_pic_nums_idc values run until 3; every other value carries one number.
    for (uint64_t operation = reader.UnsignedCode(); operation != kEndOfModifications;
         operation = reader.UnsignedCode()) {
        NoMoreThan(operation, kMaxModification);
        reader.UnsignedCode();
    }
}

// The weights and offsets of pred_weight_table() for one list.
void SkipWeights(PayloadReader& reader, uint8_t refIdxMinus1, bool chroma)
{
    // The count is coded minus 1, so <= is used: refIdxMinus1 0 means one entry.
    for (unsigned i = 0; i <= refIdxMinus1; ++i) {
        if (reader.Flag()) {
            reader.SignedCode();
            reader.SignedCode();
        }
        if (chroma && reader.Flag()) {
            // Weight and offset for each of the two chroma components.
            for (unsigned j = 0; j < 4; ++j) {
                reader.SignedCode();
            }
        }
    }
}

// dec_ref_pic_marking().
void SkipReferenceMarking(PayloadReader& reader, bool idr)
{
    if (idr) {
        // no_output_of_prior_pics_flag and long_term_reference_flag.
        reader.Skip(2);
        return;
    }
    if (!reader.Flag()) {
        return;
    }
    for (uint64_t operation = reader.UnsignedCode(); operation != kEndOfMarking; operation = reader.UnsignedCode()) {
        // Operation 5 carries no number, 3 carries two, the others one.
        if (NoMoreThan(operation, kMaxMarking) == kMarkAllUnused) {
            continue;
        }
        reader.UnsignedCode();
        if (operation == kMarkLongTermFrame) {
            reader.UnsignedCode();
        }
    }
}

// slice_header() up to its last field, in bits from the unit's first byte.
uint64_t ReadSliceHeader(PayloadReader& reader, const ParameterSets& sets)
{
    const uint64_t header = reader.Bits(8);
    const bool idr = (header & 0x1F) == kIdrSliceType;
    // Any nonzero nal_ref_idc makes the slice a reference, which is what brings
    // dec_ref_pic_marking() into the header.
    const bool reference = (header & 0x60) != 0;
    // first_mb_in_slice.
    reader.UnsignedCode();
    const uint64_t sliceType = NoMoreThan(reader.UnsignedCode(), kMaxSliceType) % 5;
    const PictureParameters& picture = Known(sets.pictures, reader.UnsignedCode());
    const SequenceParameters& sequence = Known(sets.sequences, picture.sequenceId);
    // Parsing of a set with slice groups stops early, so its later fields are unset and the header
    // cannot be followed.
    if (picture.sliceGroups) {
        throw Unmeasurable{};
    }
    const bool predicted = sliceType == kSliceP || sliceType == kSliceSP;
    const bool bipredicted = sliceType == kSliceB;
    if (sequence.separateColourPlanes) {
        reader.Skip(2);
    }
    reader.Skip(sequence.log2MaxFrameNum);
    const bool field = !sequence.frameMacroblocksOnly && reader.Flag();
    if (field) {
        reader.Skip(1);
    }
    if (idr) {
        reader.UnsignedCode();
    }
    // delta_pic_order_cnt_bottom is coded only for frame pictures.
    const bool bottomFieldDelta = picture.bottomFieldPicOrderInFramePresent && !field;
    if (sequence.picOrderCntType == 0) {
        reader.Skip(sequence.log2MaxPicOrderCntLsb);
        if (bottomFieldDelta) {
            reader.SignedCode();
        }
    }
    if (sequence.picOrderCntType == 1 && !sequence.deltaPicOrderAlwaysZero) {
        reader.SignedCode();
        if (bottomFieldDelta) {
            reader.SignedCode();
        }
    }
    if (picture.redundantPicCntPresent) {
        reader.UnsignedCode();
    }
    if (bipredicted) {
        reader.Skip(1);
    }
    // The picture set's defaults apply unless num_ref_idx_active_override_flag replaces them.
    uint8_t refIdxL0Minus1 = picture.refIdxL0DefaultMinus1;
    uint8_t refIdxL1Minus1 = picture.refIdxL1DefaultMinus1;
    if ((predicted || bipredicted) && reader.Flag()) {
        refIdxL0Minus1 = static_cast<uint8_t>(NoMoreThan(reader.UnsignedCode(), kMaxReferenceIndexMinus1));
        if (bipredicted) {
            refIdxL1Minus1 = static_cast<uint8_t>(NoMoreThan(reader.UnsignedCode(), kMaxReferenceIndexMinus1));
        }
    }
    if (predicted || bipredicted) {
        SkipListModification(reader);
    }
    if (bipredicted) {
        SkipListModification(reader);
    }
    if ((picture.weightedPred && predicted) || (picture.weightedBipredIdc == 1 && bipredicted)) {
        const bool chroma = ChromaArrayType(sequence) != 0;
        // luma_log2_weight_denom, then chroma_log2_weight_denom only when chroma is coded.
        reader.UnsignedCode();
        if (chroma) {
            reader.UnsignedCode();
        }
        SkipWeights(reader, refIdxL0Minus1, chroma);
        if (bipredicted) {
            SkipWeights(reader, refIdxL1Minus1, chroma);
        }
    }
    if (reference) {
        SkipReferenceMarking(reader, idr);
    }
    if (picture.entropyCodingMode && (predicted || bipredicted)) {
        // cabac_init_idc, coded for CABAC in non-intra slices.
        reader.UnsignedCode();
    }
    // slice_qp_delta; SP slices add sp_for_switch_flag, and SP and SI slices both add
    // slice_qs_delta.
    reader.SignedCode();
    if (sliceType == kSliceSP || sliceType == kSliceSI) {
        if (sliceType == kSliceSP) {
            reader.Skip(1);
        }
        reader.SignedCode();
    }
    // disable_deblocking_filter_idc 1 carries no alpha and beta offsets.
    if (picture.deblockingFilterControlPresent && reader.UnsignedCode() != 1) {
        reader.SignedCode();
        reader.SignedCode();
    }
    return reader.BitsRead();
}

SequenceParameters ReadSequenceParameterSet(PayloadReader& reader)
{
    SequenceParameters parameters;
    ReadHeader(reader, kSequenceParameterSetType, kInvalidSequence);
    parameters.profileIdc = static_cast<uint8_t>(reader.Bits(8));
    parameters.constraintFlags = static_cast<uint8_t>(reader.Bits(8));
    parameters.levelIdc = static_cast<uint8_t>(reader.Bits(8));
    parameters.id = static_cast<uint8_t>(AtMost(reader.UnsignedCode(), kMaxSequenceId, kInvalidSequence));
    // The profile decides whether format fields come next; a profile in neither list is rejected
    // before any more is read.
    if (IsOneOf(parameters.profileIdc, kProfilesWithFormat)) {
        ReadPictureFormat(reader, parameters);
    } else if (!IsOneOf(parameters.profileIdc, kProfilesWithoutFormat)) {
        throw std::runtime_error(kInvalidSequence);
    }
    ReadReferenceParameters(reader, parameters);
    // frameMacroblocks is produced by ReadPictureSize and needed by ReadReorderDepth for the level
    // estimate.
    uint64_t frameMacroblocks = 0;
    parameters.picture =
        ReadPictureSize(reader, ChromaArrayType(parameters), parameters.frameMacroblocksOnly, frameMacroblocks);
    parameters.reorderDepth = ReadReorderDepth(reader, parameters, frameMacroblocks);
    return parameters;
}

uint8_t ReadReferenceIndex(PayloadReader& reader, const char* error)
{
    return static_cast<uint8_t>(AtMost(reader.UnsignedCode(), kMaxReferenceIndexMinus1, error));
}

PictureParameters ReadPictureParameterSet(PayloadReader& reader)
{
    PictureParameters parameters;
    ReadHeader(reader, kPictureParameterSetType, kInvalidPicture);
    parameters.id = static_cast<uint8_t>(AtMost(reader.UnsignedCode(), kMaxPictureId, kInvalidPicture));
    parameters.sequenceId = static_cast<uint8_t>(AtMost(reader.UnsignedCode(), kMaxSequenceId, kInvalidPicture));
    parameters.entropyCodingMode = reader.Flag();
    parameters.bottomFieldPicOrderInFramePresent = reader.Flag();
    // Slice group maps are sized by the sequence parameter set; the fields
    // after them are not checked.
    if (AtMost(reader.UnsignedCode(), kMaxSliceGroupsMinus1, kInvalidPicture) != 0) {
        parameters.sliceGroups = true;
        return parameters;
    }
    // num_ref_idx_l0 and l1 default active counts, kept as minus-1 values.
    parameters.refIdxL0DefaultMinus1 = ReadReferenceIndex(reader, kInvalidPicture);
    parameters.refIdxL1DefaultMinus1 = ReadReferenceIndex(reader, kInvalidPicture);
    parameters.weightedPred = reader.Flag();
    parameters.weightedBipredIdc = static_cast<uint8_t>(AtMost(reader.Bits(2), kMaxWeightedBipredIdc, kInvalidPicture));
    // pic_init_qp_minus26 and pic_init_qs_minus26, skipped; the third code is
    // chroma_qp_index_offset, limited to -12 to 12.
    reader.SignedCode();
    reader.SignedCode();
    const int64_t chromaQpOffset = reader.SignedCode();
    if (chromaQpOffset < -kMaxChromaQpOffset || chromaQpOffset > kMaxChromaQpOffset) {
        throw std::runtime_error(kInvalidPicture);
    }
    parameters.deblockingFilterControlPresent = reader.Flag();
    // constrained_intra_pred_flag; reading then stops at redundant_pic_cnt_present_flag and leaves
    // any later fields unread.
    reader.Skip(1);
    parameters.redundantPicCntPresent = reader.Flag();
    return parameters;
}

} // namespace

SequenceParameters ParseSequenceParameterSet(std::span<const uint8_t> payload)
{
    return ParseOrRaise(payload, kInvalidSequence, &ReadSequenceParameterSet);
}

PictureParameters ParsePictureParameterSet(std::span<const uint8_t> payload)
{
    return ParseOrRaise(payload, kInvalidPicture, &ReadPictureParameterSet);
}

uint32_t SliceHeaderSize(std::span<const uint8_t> unit, const ParameterSets& sets)
{
    return nal::SliceHeaderBytes(unit, [&sets](PayloadReader& reader) { return ReadSliceHeader(reader, sets); });
}

} // namespace cmaf::muxer::h264
