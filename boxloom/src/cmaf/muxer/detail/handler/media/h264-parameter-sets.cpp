/*
 * Reads H.264 sequence and picture parameter set payloads field by field with a PayloadReader,
 * checking each value it reaches against a bound and throwing runtime_error with the set's message
 * on the first one outside it. ParseSequenceParameterSet keeps the profile, constraint flags,
 * level, chroma format, bit depths, pic_order_cnt_type and cropped picture size, and skips or only
 * checks the other fields. CheckPictureParameterSet keeps nothing. Both run through ParseOrRaise,
 * which turns a reader's QvException into that same message.
 */
#include <cmaf/muxer/detail/handler/media/h264parametersets.h>
#include <cmaf/muxer/detail/handler/media/payloadreader.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace cmaf::muxer::h264 {

namespace {

using nal::PayloadReader;

constexpr const char* kInvalidSequence = "Invalid h264 sequence parameter set";
constexpr const char* kInvalidPicture = "Invalid h264 picture parameter set";
constexpr uint8_t kSequenceParameterSetType = 7;
constexpr uint8_t kPictureParameterSetType = 8;
// These are profile_idc values whose SPS has no chroma format fields; the next list holds those
// whose SPS has them, and any other value is refused.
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
constexpr uint64_t kLargeListSize = 64;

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
    // Example: 0x67 has the forbidden bit clear and type 7, so it passes as a sequence parameter
    // set header.
    if ((header & 0x80) != 0 || (header & 0x1F) != type) {
        throw std::runtime_error(error);
    }
}

void SkipScalingList(PayloadReader& reader, uint64_t size)
{
    int64_t lastScale = 8;
    int64_t nextScale = 8;
    for (uint64_t j = 0; j < size && nextScale != 0; ++j) {
        // delta_scale is added modulo 256, and the +256 keeps the remainder from going negative:
        // lastScale 8 with a delta of -10 gives 254. A next scale of 0 ends the list early, since
        // the rest repeats the last scale and holds no more bits.
        nextScale = (lastScale + reader.SignedCode() + 256) % 256;
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
}

// chroma_format_idc to seq_scaling_matrix_present_flag and its lists.
void ReadPictureFormat(PayloadReader& reader, SequenceParameters& parameters, bool& separateColourPlanes)
{
    parameters.chromaFormatIdc =
        static_cast<uint8_t>(AtMost(reader.UnsignedCode(), kMaxChromaFormatIdc, kInvalidSequence));
    // separate_colour_plane_flag is present only for chroma_format_idc 3; the && keeps it from
    // being read otherwise.
    separateColourPlanes = parameters.chromaFormatIdc == 3 && reader.Flag();
    parameters.bitDepthLuma =
        static_cast<uint8_t>(8 + AtMost(reader.UnsignedCode(), kMaxBitDepthMinus8, kInvalidSequence));
    parameters.bitDepthChroma =
        static_cast<uint8_t>(8 + AtMost(reader.UnsignedCode(), kMaxBitDepthMinus8, kInvalidSequence));
    // Skips qpprime_y_zero_transform_bypass_flag.
    reader.Skip(1);
    if (!reader.Flag()) {
        return;
    }
    // Chroma format 3 has six 4x4 and six 8x8 lists, and the other formats have six 4x4 and two
    // 8x8; the first six are the 16-entry ones.
    const unsigned lists = parameters.chromaFormatIdc == 3 ? 12 : 8;
    for (unsigned i = 0; i < lists; ++i) {
        if (reader.Flag()) {
            SkipScalingList(reader, i < 6 ? kFlatListSize : kLargeListSize);
        }
    }
}

// log2_max_frame_num_minus4 to gaps_in_frame_num_value_allowed_flag.
// Returns pic_order_cnt_type.
uint8_t SkipReferenceParameters(PayloadReader& reader)
{
    // log2_max_frame_num_minus4 is checked but not kept.
    AtMost(reader.UnsignedCode(), kMaxLog2Minus4, kInvalidSequence);
    const uint64_t picOrderCntType = AtMost(reader.UnsignedCode(), kMaxPicOrderCntType, kInvalidSequence);
    if (picOrderCntType == 0) {
        AtMost(reader.UnsignedCode(), kMaxLog2Minus4, kInvalidSequence);
    } else if (picOrderCntType == 1) {
        // Reads delta_pic_order_always_zero_flag, then the offsets for non-reference pictures and
        // between fields, then one offset per reference frame in the cycle.
        reader.Skip(1);
        reader.SignedCode();
        reader.SignedCode();
        const uint64_t offsets = AtMost(reader.UnsignedCode(), kMaxCycleOffsets, kInvalidSequence);
        for (uint64_t i = 0; i < offsets; ++i) {
            reader.SignedCode();
        }
    }
    // max_num_ref_frames is read unchecked, then gaps_in_frame_num_value_allowed_flag is skipped.
    reader.UnsignedCode();
    reader.Skip(1);
    return static_cast<uint8_t>(picOrderCntType);
}

// pic_width_in_mbs_minus1 to the frame cropping offsets.
nal::PictureSize ReadPictureSize(PayloadReader& reader, uint8_t chromaArrayType)
{
    // The check comes before the +1, so a width of kMaxMacroblocks + 1 macroblocks is accepted.
    const uint64_t widthInMacroblocks = AtMost(reader.UnsignedCode(), kMaxMacroblocks, kInvalidSequence) + 1;
    const uint64_t heightInMapUnits = AtMost(reader.UnsignedCode(), kMaxMacroblocks, kInvalidSequence) + 1;
    const bool frameMacroblocksOnly = reader.Flag();
    // mb_adaptive_frame_field_flag exists only when fields may be coded; the next skip is
    // direct_8x8_inference_flag.
    if (!frameMacroblocksOnly) {
        reader.Skip(1);
    }
    reader.Skip(1);
    nal::CropWindow window;
    if (reader.Flag()) {
        // A braced list evaluates left to right, so the four offsets are taken in stream order.
        window = {reader.UnsignedCode(), reader.UnsignedCode(), reader.UnsignedCode(), reader.UnsignedCode()};
    }
    // Without frame_mbs_only, a map unit is two macroblock rows: 30 map units give 30 * 16 * 2 =
    // 960 rows.
    const uint64_t rowsPerUnit = frameMacroblocksOnly ? 1 : 2;
    return nal::CroppedPictureSize(widthInMacroblocks * 16, heightInMapUnits * 16 * rowsPerUnit, chromaArrayType,
                                   rowsPerUnit, window, kInvalidSequence);
}

SequenceParameters ReadSequenceParameterSet(PayloadReader& reader)
{
    SequenceParameters parameters;
    ReadHeader(reader, kSequenceParameterSetType, kInvalidSequence);
    parameters.profileIdc = static_cast<uint8_t>(reader.Bits(8));
    parameters.constraintFlags = static_cast<uint8_t>(reader.Bits(8));
    parameters.levelIdc = static_cast<uint8_t>(reader.Bits(8));
    AtMost(reader.UnsignedCode(), kMaxSequenceId, kInvalidSequence);
    bool separateColourPlanes = false;
    if (IsOneOf(parameters.profileIdc, kProfilesWithFormat)) {
        ReadPictureFormat(reader, parameters, separateColourPlanes);
    } else if (!IsOneOf(parameters.profileIdc, kProfilesWithoutFormat)) {
        throw std::runtime_error(kInvalidSequence);
    }
    parameters.picOrderCntType = SkipReferenceParameters(reader);
    // This is ChromaArrayType: 0 when the colour planes are coded apart, otherwise
    // chroma_format_idc.
    const uint8_t chromaArrayType = separateColourPlanes ? 0 : parameters.chromaFormatIdc;
    parameters.picture = ReadPictureSize(reader, chromaArrayType);
    // Skips vui_parameters_present_flag; the VUI itself is not read.
    reader.Skip(1);
    return parameters;
}

void ReadPictureParameterSet(PayloadReader& reader)
{
    ReadHeader(reader, kPictureParameterSetType, kInvalidPicture);
    AtMost(reader.UnsignedCode(), kMaxPictureId, kInvalidPicture);
    AtMost(reader.UnsignedCode(), kMaxSequenceId, kInvalidPicture);
    // Skips entropy_coding_mode_flag and bottom_field_pic_order_in_frame_present_flag.
    reader.Skip(1 + 1);
    // Slice group maps are sized by the sequence parameter set; the fields
    // after them are not checked.
    if (AtMost(reader.UnsignedCode(), kMaxSliceGroupsMinus1, kInvalidPicture) != 0) {
        return;
    }
    // These are num_ref_idx_l0 and l1 default active minus 1.
    AtMost(reader.UnsignedCode(), kMaxReferenceIndexMinus1, kInvalidPicture);
    AtMost(reader.UnsignedCode(), kMaxReferenceIndexMinus1, kInvalidPicture);
    reader.Skip(1);
    // weighted_bipred_idc takes two bits, so 3 is the only value refused; pic_init_qp_minus26 and
    // pic_init_qs_minus26 follow and are read unchecked.
    AtMost(reader.Bits(2), kMaxWeightedBipredIdc, kInvalidPicture);
    reader.SignedCode();
    reader.SignedCode();
    const int64_t chromaQpOffset = reader.SignedCode();
    if (chromaQpOffset < -kMaxChromaQpOffset || chromaQpOffset > kMaxChromaQpOffset) {
        throw std::runtime_error(kInvalidPicture);
    }
    // Skips deblocking_filter_control_present_flag, constrained_intra_pred_flag and
    // redundant_pic_cnt_present_flag; any later fields are not read.
    reader.Skip(1 + 1 + 1);
}

// A payload that ends early is as invalid as a wrong value, and is reported
// under the same message.
template <class Parse>
auto ParseOrRaise(std::span<const uint8_t> payload, const char* error, Parse parse)
{
    try {
        PayloadReader reader(payload);
        return parse(reader);
    } catch (const qv::common::exceptions::QvException&) {
        throw std::runtime_error(error);
    }
}

} // namespace

SequenceParameters ParseSequenceParameterSet(std::span<const uint8_t> payload)
{
    return ParseOrRaise(payload, kInvalidSequence, &ReadSequenceParameterSet);
}

void CheckPictureParameterSet(std::span<const uint8_t> payload)
{
    ParseOrRaise(payload, kInvalidPicture, &ReadPictureParameterSet);
}

} // namespace cmaf::muxer::h264
