#pragma once

#include <cmaf/box/parametersetbound.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/crypto.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What the H.264 and HEVC handlers share: Annex B access units split into
// NAL units, length-prefixed samples built from them and turned back, and
// the payload of a NAL unit with its emulation prevention bytes removed.
namespace cmaf::muxer::nal {

// One NAL unit of an access unit: its type by the codec's rule, the position
// of its first byte (the NAL unit header) and its size without start code.
struct NALUnit {
    uint8_t type = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// The size of the pictures a sequence parameter set describes, after
// cropping.
struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The crop offsets of a sequence parameter set, in its crop units.
struct CropWindow {
    uint64_t left = 0;
    uint64_t right = 0;
    uint64_t top = 0;
    uint64_t bottom = 0;
};

// What a muxing handler learns from its stream's access units, noted before
// each one so that an access unit refused, by the handler or afterwards by
// the track, leaves none of it behind.
class StreamKnowledge {
public:
    // The codec data's picture size, which the first access unit fills in
    // where the host left it at 0, and the handler's reorder depth, which
    // follows each sequence parameter set.
    StreamKnowledge(uint32_t& width, uint32_t& height, uint8_t& reorderDepth)
        : width_(width), height_(height), reorderDepth_(reorderDepth)
    {
    }
    StreamKnowledge(const StreamKnowledge&) = delete;
    StreamKnowledge& operator=(const StreamKnowledge&) = delete;

    // Calls take() with what is known noted down; puts it back when take()
    // raises.
    template <class Take>
    uint32_t Learn(Take&& take)
    {
        before_ = {configured, parameterSetsInBand, streamPicture, {width_, height_}, reorderDepth_};
        try {
            return take();
        } catch (...) {
            Forget();
            throw;
        }
    }

    // Takes back what the last access unit taught.
    void Forget()
    {
        configured = before_.configured;
        parameterSetsInBand = before_.parameterSetsInBand;
        streamPicture = before_.streamPicture;
        width_ = before_.picture.width;
        height_ = before_.picture.height;
        reorderDepth_ = before_.reorderDepth;
    }

    bool configured = false;
    bool parameterSetsInBand = false;
    // The first sequence parameter set's, which the header states.
    PictureSize streamPicture;

private:
    struct Noted {
        bool configured = false;
        bool parameterSetsInBand = false;
        PictureSize streamPicture;
        PictureSize picture;
        uint8_t reorderDepth = 0;
    };

    uint32_t& width_;
    uint32_t& height_;
    uint8_t& reorderDepth_;
    Noted before_;
};

// A track's samples share the picture size its header states: a sequence
// parameter set of another size raises std::runtime_error asking for a new
// track.
void CheckSamePictureSize(const PictureSize& track, const PictureSize& next);

// The coded size less the window. The crop unit follows ChromaArrayType
// (0 to 3), and vertically is multiplied by `rowsPerUnit` (2 for field
// coding). A window that leaves no picture, or a size beyond 16 bits, raises
// std::runtime_error with `error`.
PictureSize CroppedPictureSize(uint64_t codedWidth, uint64_t codedHeight, uint64_t chromaArrayType,
                                           uint64_t rowsPerUnit, const CropWindow& window, const char* error);

// The message of a frame that holds no Annex B access unit; the detail
// added says whether it is empty or length-prefixed.
inline constexpr const char* kInvalidNalHeader = "Invalid nal header";
// The codecs whose access units these functions split.
enum class StreamCodec { h264, hevc };

// A codec's rule for the type of a unit from its first byte.
using TypeRule = uint8_t (*)(uint8_t header);

// A codec's rule for how many of a unit's first bytes stay clear: its NAL
// unit header and, where the handler can measure it, its slice header; at
// least the unit's size for a unit that is not protected. Of the bytes
// after them as many leading ones stay clear too as leave whole 16-byte
// blocks protected; a unit with less than a block there stays clear.
using ProtectionRule = std::function<uint32_t(std::span<const uint8_t> unit)>;
// The rule of a codec that measures its units by their headers alone.
using HeaderProtectionRule = uint32_t (*)(std::span<const uint8_t> unit);

// The position of the first 00 00 01 at or after `from`, or the size of
// `bytes` when none follows.
size_t FindStartCodePrefix(std::span<const uint8_t> bytes, size_t from);

// Splits an Annex B access unit. It must begin with 00 00 01 or 00 00 00 01;
// every later 00 00 01 ends the unit before it, and zero bytes in front of a
// start code belong to it, not to the unit. A missing first start code or a
// start code with no unit behind it raises std::runtime_error
// "Invalid nal header" followed by what the frame holds instead. Nothing outside the access unit is read.
std::vector<NALUnit> SplitAccessUnit(std::span<const uint8_t> accessUnit, TypeRule typeOf);

// Appends the unit behind its size as four big-endian bytes, and its
// protected range by the rule, counted from `start`; a sample that would pass 32 bits
// from there raises std::runtime_error with `error`.
void AppendUnit(std::vector<uint8_t>& sample, std::vector<Cryptable>& ranges, size_t start,
                std::span<const uint8_t> unit, const ProtectionRule& rule, const char* error);

// A codec's rule for a unit of some kind, from its first byte.
using UnitRule = bool (*)(uint8_t header);

// The bound the box readers hold a record's parameter sets to.
using box::kMostParameterSetBytes;

// Raises the box readers' error when the sets take more than
// kMostParameterSetBytes, so that a record they would refuse is never
// written or handed out either.
void CheckParameterSetBytes(std::span<const std::span<const uint8_t>> parameterSets,
                                        common::Types::BoxType box);

// A length-prefixed sample (prefixes of lengthSize bytes, 1 to 4) as the
// frame of Annex B it becomes: each NAL unit behind 00 00 00 01 and, on a
// key frame, the parameter sets, each behind a start code, first, or right
// after the sample's first unit when that is an access unit delimiter,
// which opens its access unit. The rule gives the protected ranges of the
// sample's units.
struct AnnexBFrame {
    std::span<const uint8_t> sample;
    uint32_t lengthSize = 4;
    // Empty but on a key frame.
    std::span<const std::span<const uint8_t>> parameterSets;
    UnitRule isDelimiter = nullptr;
    HeaderProtectionRule rule = nullptr;
    // Raised as std::runtime_error for an empty unit, a prefix or unit that
    // runs past the sample, or a frame past 32 bits.
    const char* error = nullptr;
};

// What a frame takes: its bytes, and room for a protected range for each
// unit of its sample.
struct FrameExtent {
    uint64_t bytes = 0;
    uint64_t ranges = 0;
};

// Counts the sample's units, checking that they lie within it, so that the
// frame gets its room at once (MediaHandler::StartFrame) and one that does
// not fit is refused before any of it is taken.
FrameExtent MeasureAnnexBFrame(const AnnexBFrame& annexB);

// Appends the frame, measured and given its room, to `frame`, and its
// protected ranges, counted from its first byte, to `ranges`.
void AppendAnnexBFrame(const AnnexBFrame& annexB, std::vector<uint8_t>& frame, std::vector<Cryptable>& ranges);

// The message of a first frame without the parameter sets the track's codec
// needs: `invalidStream`, that the first frame must carry them and, when the
// units have the other codec's headers and hold the parameter sets its
// first frame carries, that the frame is of that codec. The frame is refused
// anyway; the look at its units only says why.
std::string FirstFrameRefusal(const char* invalidStream, StreamCodec track, std::span<const uint8_t> accessUnit,
                              std::span<const NALUnit> units);

// The unit's bytes within its access unit.
inline std::span<const uint8_t> BytesOf(std::span<const uint8_t> accessUnit, const NALUnit& unit)
{
    return accessUnit.subspan(unit.offset, unit.size);
}

// The access unit's units, one at a time as a scan finds them, for
// onUnit(type, offset, size); the same units and errors as SplitAccessUnit.
void ForEachUnit(std::span<const uint8_t> accessUnit, TypeRule typeOf,
                             const std::function<void(const NALUnit&)>& onUnit);

// The header byte of the access unit's first unit the rule holds for; none
// when no unit does. Never raises: malformed bytes are read no further than
// the access unit, and ProcessFrame refuses them.
std::optional<uint8_t> FirstUnitHeaderWhere(std::span<const uint8_t> accessUnit, UnitRule rule);

// Appends the units of the access unit its sample carries, each behind its
// size as four big-endian bytes, to the end of `sample`, and replaces
// `ranges` by the protected ranges by the rule (counted from the first byte
// appended); returns the
// number of bytes appended. One pass: each unit is appended as the scan
// finds it, while its bytes are still in the cache. Parameter sets (by
// `isParameterSet` on their type) that `isConfigured(type, bytes)` finds in
// the configuration record are left out until one it does not find has come
// (a spliced stream); from then on, `parameterSetsInBand` set, every
// parameter set stays in the samples, so the pictures after it decode with
// it and a later one equal to the record's switches back. Each parameter
// set kept is first passed to `check(type, bytes)`, which raises for one
// that must not be carried. A split error (as SplitAccessUnit's), a refused
// unit or a sample past 32 bits (std::runtime_error with `error`) takes
// back what was appended and leaves no ranges.
template <class IsConfigured, class Check>
uint32_t AppendSampleUnits(std::vector<uint8_t>& sample, std::vector<Cryptable>& ranges,
                           std::span<const uint8_t> accessUnit, TypeRule typeOf, bool (*isParameterSet)(uint8_t type),
                           bool& parameterSetsInBand, IsConfigured isConfigured, Check check,
                           const ProtectionRule& rule, const char* error)
{
    const size_t start = sample.size();
    ranges.clear();
    try {
        ForEachUnit(accessUnit, typeOf, [&](const NALUnit& unit) {
            const std::span<const uint8_t> bytes = BytesOf(accessUnit, unit);
            if (isParameterSet(unit.type)) {
                if (!parameterSetsInBand && isConfigured(unit.type, bytes)) {
                    return;
                }
                check(unit.type, bytes);
                parameterSetsInBand = true;
            }
            AppendUnit(sample, ranges, start, bytes, rule, error);
        });
    } catch (...) {
        sample.resize(start);
        ranges.clear();
        throw;
    }
    return static_cast<uint32_t>(sample.size() - start);
}

// Appends one unit behind 00 00 00 01.
void AppendWithStartCode(std::vector<uint8_t>& frame, std::span<const uint8_t> unit);

// The unit's bytes with every 03 that follows 00 00 inside the unit dropped.
std::vector<uint8_t> RemoveEmulationPrevention(std::span<const uint8_t> unit);

// The number of the unit's first bytes that hold the first `payloadBytes`
// bytes of its payload (as RemoveEmulationPrevention makes it), at most the
// unit's size.
size_t UnitBytesOfPayload(std::span<const uint8_t> unit, size_t payloadBytes);

class PayloadReader;

// Raised by a slice header reader for a value no valid header holds or a
// parameter set it does not know: the header is not measured.
struct Unmeasurable {};

// The value, when it is at most `limit`; raises Unmeasurable otherwise.
uint64_t NoMoreThan(uint64_t value, uint64_t limit);

// Reads a slice header from the first bit of its unit's payload; returns
// the bits read up to its last field.
using SliceHeaderReader = std::function<uint64_t(PayloadReader& reader)>;

// The unit's first bytes (emulation prevention included) that hold the
// bits `read` takes: the slice data begins in the last of them or right
// after. 0 when the header cannot be measured (`read` raises Unmeasurable,
// or the unit ends inside the header).
uint32_t SliceHeaderBytes(std::span<const uint8_t> unit, const SliceHeaderReader& read);

} // namespace cmaf::muxer::nal
