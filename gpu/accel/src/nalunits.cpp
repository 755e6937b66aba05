/*
 * Finds H.264 and HEVC NAL units in a byte stream by their three-byte start codes, sorts each by
 * its header type, and reads parameter set identifiers and reordering depths out of parameter
 * sets. BitReader strips emulation prevention bytes up front, and its reads past the end give
 * zeros while setting a failed flag. The parsers therefore read straight through and check that
 * flag once at the end, giving none when it is set. Each parse skips the syntax elements ahead of
 * the one it wants, in the order the standards lay them out.
 */
#include "nalunits.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace qv::accel {

namespace {

constexpr size_t kStartCodeBytes = 3;
// Identifiers run to 255 at most (H.264's picture parameter sets).
constexpr uint32_t kMaxParameterSetId = 255;

// Returns where the next 00 00 01 begins, searching from from, or bytes.size() when there is none.
// memchr jumps to each 0x01 at least two bytes past from, and a hit counts only when the two bytes
// before it are zero; a zero ahead of those, as in a four-byte start code, stays at the end of the
// previous unit.
size_t FindStartCode(std::span<const uint8_t> bytes, size_t from)
{
    for (size_t one = from + 2; one < bytes.size(); ++one) {
        const auto* found = static_cast<const uint8_t*>(std::memchr(bytes.data() + one, 0x01, bytes.size() - one));
        if (found == nullptr) {
            break;
        }
        one = static_cast<size_t>(found - bytes.data());
        if (bytes[one - 1] == 0x00 && bytes[one - 2] == 0x00) {
            return one - 2;
        }
    }
    return bytes.size();
}

// Reads the payload of a NAL unit without its emulation prevention bytes.
// A read past the end gives zeros and marks the reader failed.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> nal)
    {
        // Input beyond kMaxParameterSetBytes is dropped, so a huge unit runs out of bits and fails
        // instead of being copied whole.
        const std::span<const uint8_t> kept = nal.first(std::min(nal.size(), kMaxParameterSetBytes));
        size_t zeros = 0;
        for (const uint8_t byte : kept) {
            // A 0x03 after two zeros is an emulation prevention byte, so 00 00 03 01 becomes 00 00
            // 01; the zero count restarts after it, so 00 00 03 00 00 03 loses both 03 bytes.
            if (zeros >= 2 && byte == 0x03) {
                zeros = 0;
                continue;
            }
            payload_.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
    }

    uint32_t Bits(uint32_t count)
    {
        uint32_t value = 0;
        for (uint32_t bit = 0; bit < count; ++bit) {
            value = (value << 1) | Bit();
        }
        return value;
    }

    bool Flag() { return Bit() != 0; }

    void Skip(uint32_t count)
    {
        // Stops at the first failed bit, which lets a caller skip UINT32_MAX bits to force failure
        // without looping that long.
        for (uint32_t bit = 0; bit < count && !failed_; ++bit) {
            Bit();
        }
    }

    // An Exp-Golomb code; codes of more than 32 bits fail.
    uint32_t Ue()
    {
        // Counts zeros up to the first 1, then reads that many bits: 00111 gives 2 zeros, then 11,
        // so (4 - 1) + 3 = 6. At most 31 zeros are accepted, keeping the value at or below 2^32 -
        // 2.
        uint32_t zeros = 0;
        while (!failed_ && Bit() == 0) {
            if (++zeros > 31) {
                failed_ = true;
            }
        }
        if (failed_) {
            return 0;
        }
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
    }

    bool Failed() const { return failed_; }

private:
    uint32_t Bit()
    {
        if (position_ >= payload_.size() * 8) {
            failed_ = true;
            return 0;
        }
        // Bits are taken most significant first within each byte.
        const uint32_t bit = (payload_[position_ / 8] >> (7 - position_ % 8)) & 1U;
        ++position_;
        return bit;
    }

    std::vector<uint8_t> payload_;
    size_t position_ = 0;
    bool failed_ = false;
};

// The H.264 type is the low five bits of the header byte; the HEVC type is the six bits after the
// forbidden zero bit, so a first byte of 0x42 gives 33, a sequence parameter set.
uint32_t H264Type(std::span<const uint8_t> nal) { return nal[0] & 0x1FU; }
uint32_t HevcType(std::span<const uint8_t> nal) { return (nal[0] >> 1) & 0x3FU; }

constexpr uint32_t kH264Sps = 7;
constexpr uint32_t kH264Pps = 8;
constexpr uint32_t kHevcVps = 32;
constexpr uint32_t kHevcSps = 33;
constexpr uint32_t kHevcPps = 34;

// Profiles whose sequence parameter set carries the chroma format, bit
// depths and scaling matrices.
bool H264HighProfile(uint32_t profile)
{
    constexpr std::array<uint32_t, 13> kProfiles = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(kProfiles.begin(), kProfiles.end(), profile) != kProfiles.end();
}

void SkipScalingList(BitReader& bits, uint32_t size)
{
    // Each code maps to a signed delta, 1 to +1, 2 to -1, 3 to +2; scales wrap modulo 256, and a
    // next scale of 0 ends the reading because the rest of the list repeats the last scale.
    int32_t last = 8;
    int32_t next = 8;
    for (uint32_t k = 0; k < size && next != 0 && !bits.Failed(); ++k) {
        const uint32_t code = bits.Ue();
        const int32_t delta = (code & 1U) != 0 ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
        next = (last + delta + 256) % 256;
        last = next == 0 ? last : next;
    }
}

void SkipHrdParameters(BitReader& bits)
{
    // A cpb_cnt_minus1 above 31 is out of the standard's range; skipping every remaining bit fails
    // the reader so the whole set is found unreadable.
    const uint32_t cpbCount = bits.Ue() + 1;
    if (cpbCount > 32) {
        bits.Skip(UINT32_MAX);
        return;
    }
    // bit_rate_scale and cpb_size_scale of 4 bits each, then per CPB a bit rate, a size and a CBR
    // flag, then four 5-bit delay and length fields, 20 bits.
    bits.Skip(8);
    for (uint32_t cpb = 0; cpb < cpbCount; ++cpb) {
        bits.Ue();
        bits.Ue();
        bits.Skip(1);
    }
    bits.Skip(20);
}

// max_num_reorder_frames of the bitstream restriction, when present.
std::optional<uint32_t> H264VuiReorderDepth(BitReader& bits)
{
    constexpr uint32_t kExtendedSar = 255;
    // Skipped in order: aspect ratio with a 32-bit SAR when its idc is 255, overscan, video signal
    // type with optional colour description, chroma location, and timing info of 32 + 32 + 1 bits.
    if (bits.Flag() && bits.Bits(8) == kExtendedSar) {
        bits.Skip(32);
    }
    if (bits.Flag()) {
        bits.Skip(1);
    }
    if (bits.Flag()) {
        bits.Skip(4);
        if (bits.Flag()) {
            bits.Skip(24);
        }
    }
    if (bits.Flag()) {
        bits.Ue();
        bits.Ue();
    }
    if (bits.Flag()) {
        bits.Skip(65);
    }
    const bool nalHrd = bits.Flag();
    if (nalHrd) {
        SkipHrdParameters(bits);
    }
    const bool vclHrd = bits.Flag();
    if (vclHrd) {
        SkipHrdParameters(bits);
    }
    // low_delay_hrd_flag follows only when either HRD was present.
    if (nalHrd || vclHrd) {
        bits.Skip(1);
    }
    // pic_struct_present_flag; the next flag is bitstream_restriction_flag, which decides whether
    // a depth is stated.
    bits.Skip(1);
    if (!bits.Flag()) {
        return std::nullopt;
    }
    // The motion vector boundary flag and four Exp-Golomb limits come before
    // max_num_reorder_frames.
    bits.Skip(1);
    for (int skipped = 0; skipped < 4; ++skipped) {
        bits.Ue();
    }
    return bits.Ue();
}

// Without a stated depth FFmpeg's decoder holds back as many pictures as
// the level lets the decoded picture buffer hold at the stream's size;
// a level it does not know, or level 1b, as many as any buffer holds.
uint32_t H264LevelReorderDepth(uint32_t level, uint64_t frameMbs)
{
    constexpr std::array<std::pair<uint32_t, uint32_t>, 16> kMaxDpbMbs = {{{10, 396}, {11, 900}, {12, 2376},
        {13, 2376}, {20, 2376}, {21, 4752}, {22, 8100}, {30, 8100}, {31, 18000}, {32, 20480}, {40, 32768},
        {41, 32768}, {42, 34816}, {50, 110400}, {51, 184320}, {52, 184320}}};
    const auto found = std::find_if(
        kMaxDpbMbs.begin(), kMaxDpbMbs.end(), [level](const auto& entry) { return entry.first == level; });
    // frameMbs == 0 guards the division.
    if (found == kMaxDpbMbs.end() || frameMbs == 0) {
        return kMostReorderDepth;
    }
    // 1920x1088 progressive is 120 x 68 = 8160 macroblocks, and at level 40, 32768 / 8160 gives 4;
    // the result is capped at kMostReorderDepth.
    return static_cast<uint32_t>(std::min<uint64_t>(found->second / frameMbs, kMostReorderDepth));
}

std::optional<uint32_t> H264ReorderDepth(BitReader& bits)
{
    // Skips the header byte, keeps profile_idc, skips the constraint flags, keeps level_idc, then
    // skips seq_parameter_set_id.
    bits.Skip(8);
    const uint32_t profile = bits.Bits(8);
    bits.Skip(8);
    const uint32_t level = bits.Bits(8);
    bits.Ue();
    // High profiles insert chroma format, the separate colour plane flag, two bit depths, the
    // transform bypass flag and the scaling matrices; chroma format 3 has 12 lists instead of 8,
    // the first 6 of 16 entries and the rest of 64.
    if (H264HighProfile(profile)) {
        const uint32_t chromaFormat = bits.Ue();
        bits.Skip(chromaFormat == 3 ? 1 : 0);
        bits.Ue();
        bits.Ue();
        bits.Skip(1);
        if (bits.Flag()) {
            for (uint32_t list = 0; list < (chromaFormat != 3 ? 8U : 12U); ++list) {
                if (bits.Flag()) {
                    SkipScalingList(bits, list < 6 ? 16 : 64);
                }
            }
        }
    }
    // log2_max_frame_num, then picture order count fields whose layout depends on their type.
    bits.Ue();
    const uint32_t pocType = bits.Ue();
    if (pocType == 0) {
        bits.Ue();
    } else if (pocType == 1) {
        bits.Skip(1);
        bits.Ue();
        bits.Ue();
        const uint32_t cycle = bits.Ue();
        // The failed check stops a huge cycle count from looping on after the data has run out.
        for (uint32_t k = 0; k < cycle && !bits.Failed(); ++k) {
            bits.Ue();
        }
    }
    // max_num_ref_frames and gaps_in_frame_num_value_allowed_flag.
    bits.Ue();
    bits.Skip(1);
    const uint64_t widthInMbs = uint64_t{bits.Ue()} + 1;
    const uint64_t heightInMapUnits = uint64_t{bits.Ue()} + 1;
    // Without frame_mbs_only the height counts map units of two macroblock rows, hence the
    // doubling below, and mb_adaptive_frame_field_flag comes before direct_8x8_inference_flag.
    const bool frameMbsOnly = bits.Flag();
    bits.Skip(frameMbsOnly ? 1 : 2);
    // The four frame cropping offsets.
    if (bits.Flag()) {
        for (int offset = 0; offset < 4; ++offset) {
            bits.Ue();
        }
    }
    // A stated depth wins over the level; a failure anywhere, including inside the VUI, gives none
    // rather than the level fallback.
    const std::optional<uint32_t> stated = bits.Flag() ? H264VuiReorderDepth(bits) : std::nullopt;
    if (bits.Failed()) {
        return std::nullopt;
    }
    return stated ? *stated : H264LevelReorderDepth(level, widthInMbs * heightInMapUnits * (frameMbsOnly ? 1 : 2));
}

void SkipProfileTierLevel(BitReader& bits, uint32_t subLayersMinus1)
{
    // The general profile, tier and level take 2 + 1 + 5 + 32 + 48 + 8 = 96 bits.
    bits.Skip(96);
    std::array<bool, 8> profilePresent{};
    std::array<bool, 8> levelPresent{};
    for (uint32_t layer = 0; layer < subLayersMinus1; ++layer) {
        profilePresent[layer] = bits.Flag();
        levelPresent[layer] = bits.Flag();
    }
    // With sub-layers, 2 reserved bits fill each of the 8 - subLayersMinus1 unused slots;
    // subLayersMinus1 is 3 bits, so at most 7 and within the arrays.
    if (subLayersMinus1 > 0) {
        bits.Skip(2 * (8 - subLayersMinus1));
    }
    for (uint32_t layer = 0; layer < subLayersMinus1; ++layer) {
        bits.Skip(profilePresent[layer] ? 88 : 0);
        bits.Skip(levelPresent[layer] ? 8 : 0);
    }
}

// Reads up to the identifier, which it returns.
uint32_t HevcSpsId(BitReader& bits, uint32_t& subLayersMinus1)
{
    // The 16-bit header and the 4-bit video parameter set id, then max_sub_layers_minus1 and the
    // temporal id nesting flag.
    bits.Skip(16 + 4);
    subLayersMinus1 = bits.Bits(3);
    bits.Skip(1);
    SkipProfileTierLevel(bits, subLayersMinus1);
    return bits.Ue();
}

// FFmpeg's decoder takes the highest sub-layer's sps_max_num_reorder_pics.
std::optional<uint32_t> HevcReorderDepth(BitReader& bits)
{
    uint32_t subLayersMinus1 = 0;
    HevcSpsId(bits, subLayersMinus1);
    // chroma_format_idc 3 carries the separate colour plane flag.
    if (bits.Ue() == 3) {
        bits.Skip(1);
    }
    // Width, height, the conformance window offsets, two bit depths and log2_max_pic_order_cnt_lsb
    // come before the ordering info.
    bits.Ue();
    bits.Ue();
    if (bits.Flag()) {
        for (int offset = 0; offset < 4; ++offset) {
            bits.Ue();
        }
    }
    bits.Ue();
    bits.Ue();
    bits.Ue();
    uint32_t reorderDepth = 0;
    // Without sub_layer_ordering_info_present_flag only the highest sub-layer's triple is coded;
    // with it the loop reads every layer and keeps the last, the highest.
    for (uint32_t layer = bits.Flag() ? 0 : subLayersMinus1; layer <= subLayersMinus1; ++layer) {
        bits.Ue();
        reorderDepth = bits.Ue();
        bits.Ue();
    }
    if (bits.Failed()) {
        return std::nullopt;
    }
    return reorderDepth;
}

}  // namespace

// Units tile the stream from its first start code, each ending where the next starts or at the
// size; bytes before the first start code belong to no unit.
std::vector<NalUnit> SplitNalUnits(std::span<const uint8_t> bytes)
{
    std::vector<NalUnit> units;
    for (size_t begin = FindStartCode(bytes, 0); begin < bytes.size();) {
        const size_t next = FindStartCode(bytes, begin + kStartCodeBytes);
        units.push_back(NalUnit{begin, begin + kStartCodeBytes, next});
        begin = next;
    }
    return units;
}

NalKind KindOf(bool hevc, std::span<const uint8_t> nal)
{
    // A full header, two bytes for HEVC and one for H.264, is needed before a type is read.
    if (nal.size() < (hevc ? 2U : 1U)) {
        return NalKind::Other;
    }
    if (hevc) {
        constexpr uint32_t kFirstRandomAccess = 16;
        constexpr uint32_t kLastRandomAccess = 23;
        constexpr uint32_t kLastPicture = 31;
        const uint32_t type = HevcType(nal);
        // HEVC types 16 to 23 are random access pictures; the rest up to 31 are other coded
        // slices.
        if (type >= kFirstRandomAccess && type <= kLastRandomAccess) {
            return NalKind::RandomAccessPicture;
        }
        if (type <= kLastPicture) {
            return NalKind::Picture;
        }
        if (type == kHevcSps) {
            return NalKind::SequenceParameterSet;
        }
        return type == kHevcVps || type == kHevcPps ? NalKind::OtherParameterSet : NalKind::Other;
    }
    constexpr uint32_t kFirstPicture = 1;
    constexpr uint32_t kIdrPicture = 5;
    const uint32_t type = H264Type(nal);
    // Only IDR counts as a random access point in H.264; types 1 to 4 are non-IDR slices and
    // partitions.
    if (type == kIdrPicture) {
        return NalKind::RandomAccessPicture;
    }
    if (type >= kFirstPicture && type < kIdrPicture) {
        return NalKind::Picture;
    }
    if (type == kH264Sps) {
        return NalKind::SequenceParameterSet;
    }
    return type == kH264Pps ? NalKind::OtherParameterSet : NalKind::Other;
}

std::optional<uint32_t> ParameterSetKey(bool hevc, std::span<const uint8_t> nal)
{
    BitReader bits(nal);
    const uint32_t type = hevc ? HevcType(nal) : H264Type(nal);
    uint32_t id = 0;
    if (!hevc) {
        // An H.264 sequence parameter set has profile, constraint flags and level after its header
        // byte before the id; a picture parameter set starts with its id.
        bits.Skip(type == kH264Sps ? 32 : 8);
        id = bits.Ue();
    } else if (type == kHevcSps) {
        uint32_t subLayersMinus1 = 0;
        id = HevcSpsId(bits, subLayersMinus1);
    } else {
        // A video parameter set id is four bits right after the 16-bit header; a picture parameter
        // set id is an Exp-Golomb code there.
        bits.Skip(16);
        id = type == kHevcVps ? bits.Bits(4) : bits.Ue();
    }
    if (bits.Failed() || id > kMaxParameterSetId) {
        return std::nullopt;
    }
    // The type in the high bits keeps ids of different set types apart: an H.264 picture parameter
    // set with id 3 gives 8 << 16 | 3 = 524291.
    return type << 16 | id;
}

std::optional<uint32_t> ReorderDepth(bool hevc, std::span<const uint8_t> nal)
{
    BitReader bits(nal);
    const std::optional<uint32_t> depth = hevc ? HevcReorderDepth(bits) : H264ReorderDepth(bits);
    return depth ? std::optional<uint32_t>(std::min(*depth, kMostReorderDepth)) : std::nullopt;
}

}  // namespace qv::accel
