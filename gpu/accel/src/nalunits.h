#pragma once

// What the decode parser reads of the H.264 and HEVC NAL units it hands to
// FFmpeg: where each lies, whether it carries a picture or a parameter set,
// and how many pictures a sequence parameter set lets the decoder hold back
// to put them in display order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv::accel {

// A NAL unit from its start code to the next one; header is where its NAL
// unit header starts.
struct NalUnit {
    size_t begin = 0;
    size_t header = 0;
    size_t end = 0;
};

// Parameter sets are far smaller; one beyond this is read cut short and so
// found unreadable.
constexpr size_t kMaxParameterSetBytes = 64 * 1024;
// The most pictures a decoded picture buffer holds.
constexpr uint32_t kMostReorderDepth = 16;

std::vector<NalUnit> SplitNalUnits(std::span<const uint8_t> bytes);

enum class NalKind {
    Picture,
    // A picture a decoder may start at, where a new sequence parameter set
    // takes effect.
    RandomAccessPicture,
    SequenceParameterSet,
    // Video and picture parameter sets.
    OtherParameterSet,
    Other,
};

// nal starts at the NAL unit header.
NalKind KindOf(bool hevc, std::span<const uint8_t> nal);

// Its type and identifier, unique among the parameter sets of a stream;
// none when unreadable.
std::optional<uint32_t> ParameterSetKey(bool hevc, std::span<const uint8_t> nal);

// The pictures FFmpeg's decoder holds back for reordering under this
// sequence parameter set, at most kMostReorderDepth; none when unreadable.
std::optional<uint32_t> ReorderDepth(bool hevc, std::span<const uint8_t> nal);

}  // namespace qv::accel
