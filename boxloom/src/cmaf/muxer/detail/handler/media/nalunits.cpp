#include <cmaf/box/boundedstream.h>
#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>
#include <cmaf/muxer/detail/handler/media/payloadreader.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace cmaf::muxer::nal {

namespace {

constexpr std::array<uint8_t, 3> kStartCodePrefix = {0x00, 0x00, 0x01};
constexpr std::array<uint8_t, 4> kStartCode = {0x00, 0x00, 0x00, 0x01};
// The parameter sets are counted to their bound with the start code they go behind.
static_assert(kStartCode.size() == box::kParameterSetStartCodeBytes);
constexpr uint32_t kLengthPrefixSize = 4;
// Sample entries hold the picture size in 16 bits.
constexpr uint64_t kMaxPictureDimension = 0xFFFF;
constexpr uint32_t kAesBlockSize = 16;
// Slice headers are measured in the first bytes of the slice first.
constexpr size_t kSliceHeaderWindow = 256;

// The length of the start code the access unit begins with, 0 without one.
size_t LeadingStartCodeLength(std::span<const uint8_t> accessUnit)
{
    if (accessUnit.size() >= kStartCodePrefix.size() &&
        std::equal(kStartCodePrefix.begin(), kStartCodePrefix.end(), accessUnit.begin())) {
        return kStartCodePrefix.size();
    }
    if (accessUnit.size() >= kStartCode.size() &&
        std::equal(kStartCode.begin(), kStartCode.end(), accessUnit.begin())) {
        return kStartCode.size();
    }
    return 0;
}

// Each 01 that memchr finds ends a start code when two zeros precede it.
size_t FindByLookingForOnes(std::span<const uint8_t> bytes, size_t from)
{
    const uint8_t* const data = bytes.data();
    for (size_t one = from + 2; one < bytes.size(); ++one) {
        const auto* found = static_cast<const uint8_t*>(std::memchr(data + one, 0x01, bytes.size() - one));
        if (found == nullptr) {
            break;
        }
        one = static_cast<size_t>(found - data);
        if (data[one - 1] == 0x00 && data[one - 2] == 0x00) {
            return one - 2;
        }
    }
    return bytes.size();
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i EqualsAt(const uint8_t* at, uint8_t value)
{
    const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_cmpeq_epi8(lanes, _mm256_set1_epi8(static_cast<char>(value)));
}

// Compressed slices hold a 01 about every 256 bytes, so memchr stops often;
// comparing 32 positions at once for 00, 00 and 01 in a row does not.
__attribute__((target("avx2"))) size_t FindThirtyTwoAtATime(std::span<const uint8_t> bytes, size_t from)
{
    constexpr size_t kLanes = 32;
    const uint8_t* const data = bytes.data();
    size_t position = from;
    for (; position + kLanes + 2 <= bytes.size(); position += kLanes) {
        const __m256i prefixes = _mm256_and_si256(
            _mm256_and_si256(EqualsAt(data + position, 0x00), EqualsAt(data + position + 1, 0x00)),
            EqualsAt(data + position + 2, 0x01));
        const auto found = static_cast<uint32_t>(_mm256_movemask_epi8(prefixes));
        if (found != 0) {
            return position + static_cast<size_t>(std::countr_zero(found));
        }
    }
    return FindByLookingForOnes(bytes, position);
}
#endif

// Zero bytes before a start code are its leading zero_byte or the stream's
// trailing_zero_8bits: a unit never ends with one.
size_t TrimTrailingZeros(std::span<const uint8_t> accessUnit, size_t begin, size_t end)
{
    while (end > begin && accessUnit[end - 1] == 0x00) {
        --end;
    }
    return end;
}

// Where the unit whose header is at `begin` ends, and where the start code
// after it begins (the access unit's size when none follows).
struct UnitBounds {
    size_t end = 0;
    size_t next = 0;
};

UnitBounds BoundsOfUnitAt(std::span<const uint8_t> accessUnit, size_t begin)
{
    const size_t next = FindStartCodePrefix(accessUnit, begin);
    return {TrimTrailingZeros(accessUnit, begin, next), next};
}

void AppendBigEndian(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Length prefixes are four bytes nearly always, which one load reads.
uint32_t ReadBigEndian(std::span<const uint8_t> bytes)
{
    if (bytes.size() == sizeof(uint32_t)) {
        uint32_t word = 0;
        std::memcpy(&word, bytes.data(), sizeof(word));
        return std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
    }
    uint32_t value = 0;
    for (const uint8_t byte : bytes) {
        value = (value << 8) | byte;
    }
    return value;
}

// The slice data of a unit whose header begins at `unitStart`: the NAL
// unit and slice headers stay clear, as readers parse them before they
// decrypt, and so do the leading bytes that leave the protected ones whole
// AES blocks.
template <class Rule>
void AppendProtectedRange(std::vector<Cryptable>& ranges, uint64_t unitStart, std::span<const uint8_t> unit,
                          const Rule& rule)
{
    const uint32_t clear = rule(unit);
    if (clear >= unit.size()) {
        return;
    }
    const auto behindHeader = static_cast<uint32_t>(unit.size() - clear);
    const uint32_t protectedBytes = behindHeader - behindHeader % kAesBlockSize;
    if (protectedBytes != 0) {
        ranges.push_back({static_cast<uint32_t>(unitStart + unit.size() - protectedBytes), protectedBytes});
    }
}

// What a frame without a leading start code is instead. A demuxer such as
// libavformat hands out H.264 and HEVC with 4-byte length prefixes; one
// whose first prefix fits the frame is taken for that form.
std::string MissingStartCodeDetail(std::span<const uint8_t> frame)
{
    if (frame.size() > kLengthPrefixSize) {
        const uint32_t length = ReadBigEndian(frame.first(kLengthPrefixSize));
        if (length != 0 && length <= frame.size() - kLengthPrefixSize) {
            return ": the frame is not in Annex B form but begins with a 4-byte length prefix; give frames with "
                   "start codes (for instance through the h264_mp4toannexb or hevc_mp4toannexb bitstream filter)";
        }
    }
    return ": the frame does not begin with a start code 00 00 01 or 00 00 00 01";
}

// Codes cut short by the end of the data read as zeros: a header measured
// in the first bytes of a slice counts only when it ends before them.
std::optional<uint64_t> MeasureSliceHeader(std::span<const uint8_t> bytes, bool wholeUnit,
                                           const SliceHeaderReader& read)
{
    try {
        const std::vector<uint8_t> payload = RemoveEmulationPrevention(bytes);
        PayloadReader reader(payload);
        const uint64_t bits = read(reader);
        if (!wholeUnit && (bits + 7) / 8 >= payload.size()) {
            return std::nullopt;
        }
        return bits;
    } catch (const Unmeasurable&) {
        return std::nullopt;
    } catch (const qv::common::exceptions::QvException&) {
        return std::nullopt;
    }
}

} // namespace

size_t FindStartCodePrefix(std::span<const uint8_t> bytes, size_t from)
{
    if (from >= bytes.size()) {
        return bytes.size();
    }
#if defined(__x86_64__)
    // Initialised here too, in case a host's static constructor comes first.
    static const bool hasAvx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    if (hasAvx2) {
        return FindThirtyTwoAtATime(bytes, from);
    }
#endif
    return FindByLookingForOnes(bytes, from);
}

void ForEachUnit(std::span<const uint8_t> accessUnit, TypeRule typeOf, const std::function<void(const NALUnit&)>& onUnit)
{
    if (accessUnit.empty()) {
        QV_THROW(-1, std::string(kEmptyFrameData) + ": the frame holds no access unit; give Frame::SetData the access "
                                                    "unit's bytes, or leave the frame out");
    }
    const size_t leading = LeadingStartCodeLength(accessUnit);
    if (leading == 0) {
        throw std::runtime_error(std::string(kInvalidNalHeader) + MissingStartCodeDetail(accessUnit));
    }
    for (size_t begin = leading;;) {
        const UnitBounds unit = BoundsOfUnitAt(accessUnit, begin);
        if (unit.end == begin) {
            throw std::runtime_error(std::string(kInvalidNalHeader) + ": empty NAL unit after the start code at byte " +
                                     std::to_string(begin - kStartCodePrefix.size()));
        }
        onUnit({typeOf(accessUnit[begin]), static_cast<uint32_t>(begin), static_cast<uint32_t>(unit.end - begin)});
        if (unit.next == accessUnit.size()) {
            return;
        }
        begin = unit.next + kStartCodePrefix.size();
    }
}

// The unit found is not scanned for its end, so that finding the first slice
// costs the bytes in front of it, not the slice's.
std::optional<uint8_t> FirstUnitHeaderWhere(std::span<const uint8_t> accessUnit, UnitRule rule)
{
    const size_t leading = LeadingStartCodeLength(accessUnit);
    for (size_t begin = leading; leading != 0 && begin < accessUnit.size();) {
        if (rule(accessUnit[begin])) {
            return accessUnit[begin];
        }
        const UnitBounds unit = BoundsOfUnitAt(accessUnit, begin);
        if (unit.end == begin || unit.next == accessUnit.size()) {
            break;
        }
        begin = unit.next + kStartCodePrefix.size();
    }
    return std::nullopt;
}

namespace {

// H.264 units have a one-byte header: forbidden_zero_bit, nal_ref_idc (2
// bits, above 0 for parameter sets), nal_unit_type (5 bits).
bool HasH264Header(std::span<const uint8_t> unit)
{
    return (unit[0] & 0x80) == 0;
}

bool IsH264ParameterSet(std::span<const uint8_t> unit, uint8_t type)
{
    return (unit[0] & 0x1F) == type && (unit[0] & 0x60) != 0;
}

// HEVC units have a two-byte header: forbidden_zero_bit, nal_unit_type (6
// bits), nuh_layer_id (6 bits), nuh_temporal_id_plus1 (3 bits, above 0).
bool HasHevcHeader(std::span<const uint8_t> unit)
{
    return unit.size() >= 2 && (unit[0] & 0x80) == 0 && (unit[1] & 0x07) != 0;
}

bool IsHevcParameterSet(std::span<const uint8_t> unit, uint8_t type)
{
    const uint8_t layer = static_cast<uint8_t>(((unit[0] & 0x01) << 5) | (unit[1] >> 3));
    return ((unit[0] >> 1) & 0x3F) == type && layer == 0;
}

// How a codec's units look and what its first frame carries, to tell a
// frame of that codec given to the other codec's track.
struct CodecForm {
    const char* name;
    const char* record;
    const char* headers;
    bool (*hasHeader)(std::span<const uint8_t> unit);
    bool (*isParameterSet)(std::span<const uint8_t> unit, uint8_t type);
    std::span<const uint8_t> firstFrameSets;
};

constexpr std::array<uint8_t, 2> kH264FirstFrameSets = {7, 8};
constexpr std::array<uint8_t, 3> kHevcFirstFrameSets = {32, 33, 34};

constexpr CodecForm kH264Form{.name = "H.264",
                              .record = "Codec::H264",
                              .headers = "one-byte headers, with sequence and picture parameter sets",
                              .hasHeader = &HasH264Header,
                              .isParameterSet = &IsH264ParameterSet,
                              .firstFrameSets = kH264FirstFrameSets};
constexpr CodecForm kHevcForm{.name = "HEVC",
                              .record = "Codec::HEVC",
                              .headers = "two-byte headers, with video, sequence and picture parameter sets",
                              .hasHeader = &HasHevcHeader,
                              .isParameterSet = &IsHevcParameterSet,
                              .firstFrameSets = kHevcFirstFrameSets};

bool HasFirstFrameOf(const CodecForm& form, std::span<const uint8_t> accessUnit, std::span<const NALUnit> units)
{
    const auto bytes = [accessUnit](const NALUnit& unit) { return BytesOf(accessUnit, unit); };
    const bool headers = std::ranges::all_of(units, [&](const NALUnit& unit) { return form.hasHeader(bytes(unit)); });
    return headers && std::ranges::all_of(form.firstFrameSets, [&](uint8_t type) {
               return std::ranges::any_of(units,
                                          [&](const NALUnit& unit) { return form.isParameterSet(bytes(unit), type); });
           });
}

} // namespace

std::string FirstFrameRefusal(const char* invalidStream, StreamCodec track, std::span<const uint8_t> accessUnit,
                              std::span<const NALUnit> units)
{
    std::string message =
        std::string(invalidStream) + ": the first frame must be a key frame that carries the stream's parameter sets";
    const CodecForm& other = track == StreamCodec::h264 ? kHevcForm : kH264Form;
    if (HasFirstFrameOf(other, accessUnit, units)) {
        message += std::string("; its NAL units are those of ") + other.name + " (" + other.headers +
                   "): build the track with " + other.record;
    }
    return message;
}

std::vector<NALUnit> SplitAccessUnit(std::span<const uint8_t> accessUnit, TypeRule typeOf)
{
    std::vector<NALUnit> units;
    ForEachUnit(accessUnit, typeOf, [&units](const NALUnit& unit) { units.push_back(unit); });
    return units;
}

void AppendUnit(std::vector<uint8_t>& sample, std::vector<Cryptable>& ranges, size_t start,
                std::span<const uint8_t> unit, const ProtectionRule& rule, const char* error)
{
    const uint64_t position = sample.size() - start;
    if (position + kLengthPrefixSize + unit.size() > std::numeric_limits<uint32_t>::max()) {
        throw std::runtime_error(error);
    }
    AppendProtectedRange(ranges, position + kLengthPrefixSize, unit, rule);
    AppendBigEndian(sample, static_cast<uint32_t>(unit.size()));
    sample.insert(sample.end(), unit.begin(), unit.end());
}

void CheckParameterSetBytes(std::span<const std::span<const uint8_t>> parameterSets, common::Types::BoxType box)
{
    box::ParameterSetTally tally(box);
    for (const std::span<const uint8_t> unit : parameterSets) {
        tally.Add(unit.size());
    }
}

namespace {

// Calls take(unit) for each unit of a length-prefixed sample.
template <class Take>
void ForEachPrefixedUnit(std::span<const uint8_t> sample, uint32_t lengthSize, const char* error, Take&& take)
{
    size_t position = 0;
    while (position < sample.size()) {
        if (sample.size() - position < lengthSize) {
            throw std::runtime_error(error);
        }
        const uint32_t length = ReadBigEndian(sample.subspan(position, lengthSize));
        position += lengthSize;
        if (length == 0 || length > sample.size() - position) {
            throw std::runtime_error(error);
        }
        take(sample.subspan(position, length));
        position += length;
    }
}

// The bytes of the sample's first unit with its prefix when that unit is an
// access unit delimiter, else 0. A damaged first unit is left to the
// conversion, which reports it.
size_t LeadingDelimiterBytes(const AnnexBFrame& annexB)
{
    const std::span<const uint8_t> sample = annexB.sample;
    if (annexB.parameterSets.empty() || sample.size() <= annexB.lengthSize) {
        return 0;
    }
    const uint64_t length = ReadBigEndian(sample.first(annexB.lengthSize));
    const bool delimiter =
        length != 0 && length <= sample.size() - annexB.lengthSize && annexB.isDelimiter(sample[annexB.lengthSize]);
    return delimiter ? annexB.lengthSize + length : 0;
}

} // namespace

// The frame holds each unit behind a start code instead of its prefix, with
// the parameter sets in front.
FrameExtent MeasureAnnexBFrame(const AnnexBFrame& annexB)
{
    uint64_t units = 0;
    ForEachPrefixedUnit(annexB.sample, annexB.lengthSize, annexB.error,
                        [&units](std::span<const uint8_t>) { ++units; });
    FrameExtent extent{annexB.sample.size() + units * (kStartCode.size() - annexB.lengthSize), units};
    for (const std::span<const uint8_t> unit : annexB.parameterSets) {
        extent.bytes += unit.empty() ? 0 : kStartCode.size() + unit.size();
    }
    if (extent.bytes > std::numeric_limits<uint32_t>::max()) {
        throw std::runtime_error(annexB.error);
    }
    return extent;
}

void AppendAnnexBFrame(const AnnexBFrame& annexB, std::vector<uint8_t>& frame, std::vector<Cryptable>& ranges)
{
    const auto appendSampleUnit = [&](std::span<const uint8_t> unit) {
        AppendProtectedRange(ranges, frame.size() + kStartCode.size(), unit, annexB.rule);
        AppendWithStartCode(frame, unit);
    };
    const size_t lead = LeadingDelimiterBytes(annexB);
    if (lead != 0) {
        appendSampleUnit(annexB.sample.subspan(annexB.lengthSize, lead - annexB.lengthSize));
    }
    for (const std::span<const uint8_t> unit : annexB.parameterSets) {
        if (!unit.empty()) {
            AppendWithStartCode(frame, unit);
        }
    }
    ForEachPrefixedUnit(annexB.sample.subspan(lead), annexB.lengthSize, annexB.error, appendSampleUnit);
}

void AppendWithStartCode(std::vector<uint8_t>& frame, std::span<const uint8_t> unit)
{
    frame.insert(frame.end(), kStartCode.begin(), kStartCode.end());
    frame.insert(frame.end(), unit.begin(), unit.end());
}

PictureSize CroppedPictureSize(uint64_t codedWidth, uint64_t codedHeight, uint64_t chromaArrayType,
                               uint64_t rowsPerUnit, const CropWindow& window, const char* error)
{
    const uint64_t unitWidth = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
    const uint64_t unitHeight = (chromaArrayType == 1 ? 2 : 1) * rowsPerUnit;
    const auto cropped = [error](uint64_t coded, uint64_t unit, uint64_t first, uint64_t second) {
        // The offsets come from Exp-Golomb codes of up to 64 bits: compared
        // one at a time, their products cannot overflow.
        const uint64_t units = coded / unit;
        if (coded > kMaxPictureDimension || first >= units || second >= units - first) {
            throw std::runtime_error(error);
        }
        return static_cast<uint32_t>(coded - unit * (first + second));
    };
    return {cropped(codedWidth, unitWidth, window.left, window.right),
            cropped(codedHeight, unitHeight, window.top, window.bottom)};
}

std::vector<uint8_t> RemoveEmulationPrevention(std::span<const uint8_t> unit)
{
    std::vector<uint8_t> payload;
    payload.reserve(unit.size());
    size_t index = 0;
    while (index < unit.size()) {
        const bool escaped = index + 2 < unit.size() && unit[index] == 0x00 && unit[index + 1] == 0x00 &&
                             unit[index + 2] == 0x03;
        if (escaped) {
            payload.push_back(0x00);
            payload.push_back(0x00);
            index += 3;
        } else {
            payload.push_back(unit[index]);
            ++index;
        }
    }
    return payload;
}

void CheckSamePictureSize(const PictureSize& track, const PictureSize& next)
{
    if (next.width != track.width || next.height != track.height) {
        throw std::runtime_error("Picture size changes from " + std::to_string(track.width) + "x" +
                                 std::to_string(track.height) + " to " + std::to_string(next.width) + "x" +
                                 std::to_string(next.height) + ": start a new track for the new size");
    }
}

size_t UnitBytesOfPayload(std::span<const uint8_t> unit, size_t payloadBytes)
{
    size_t index = 0;
    for (size_t produced = 0; produced < payloadBytes && index < unit.size(); ++produced) {
        const bool escaped =
            index + 2 < unit.size() && unit[index] == 0x00 && unit[index + 1] == 0x00 && unit[index + 2] == 0x03;
        if (escaped && produced + 1 < payloadBytes) {
            ++produced;
            index += 3;
        } else {
            ++index;
        }
    }
    return index;
}

uint64_t NoMoreThan(uint64_t value, uint64_t limit)
{
    if (value > limit) {
        throw Unmeasurable{};
    }
    return value;
}

uint32_t SliceHeaderBytes(std::span<const uint8_t> unit, const SliceHeaderReader& read)
{
    // A window first: slice headers are short, and the slice may be long.
    const bool windowed = unit.size() > kSliceHeaderWindow;
    std::optional<uint64_t> bits =
        MeasureSliceHeader(unit.first(std::min(unit.size(), kSliceHeaderWindow)), !windowed, read);
    if (!bits && windowed) {
        bits = MeasureSliceHeader(unit, true, read);
    }
    return bits ? static_cast<uint32_t>(UnitBytesOfPayload(unit, (*bits + 7) / 8)) : 0;
}

} // namespace cmaf::muxer::nal
