#pragma once

// Host-side splitting of elementary streams into the frames a muxing track
// takes: H.264 and HEVC Annex B streams into access units, AAC ADTS streams
// into ADTS frames. Shared by the demo, the suites and the benchmarks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace annexb {

using Bytes = std::vector<uint8_t>;

// The offset of the first 00 00 01 at or after `from`, or the stream's size.
// A plain scan: the benchmarks split their streams before they time
// anything, so only the library's own scan needs to be fast.
inline size_t FindStartCodePrefix(std::span<const uint8_t> stream, size_t from)
{
    for (size_t at = from; at + 2 < stream.size(); ++at) {
        if (stream[at] == 0x00 && stream[at + 1] == 0x00 && stream[at + 2] == 0x01) {
            return at;
        }
    }
    return stream.size();
}

// Offsets of the NAL units of an Annex B stream (after their start codes).
inline std::vector<std::pair<size_t, size_t>> SplitNalUnits(std::span<const uint8_t> stream)
{
    std::vector<size_t> starts;
    for (size_t prefix = FindStartCodePrefix(stream, 0); prefix < stream.size();
         prefix = FindStartCodePrefix(stream, prefix + 3)) {
        starts.push_back(prefix + 3);
    }
    std::vector<std::pair<size_t, size_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (end > starts[k] && stream[end - 1] == 0) {
            --end;
        }
        units.emplace_back(starts[k], end);
    }
    return units;
}

// A new access unit begins with an access unit delimiter, a parameter set or
// SEI after the picture, or a slice that starts a new picture.
inline bool StartsAccessUnit(std::span<const uint8_t> stream, size_t offset, size_t end, bool hevc, bool pictureSeen)
{
    if (hevc) {
        const int type = (stream[offset] >> 1) & 0x3F;
        const bool vcl = type < 32;
        const bool firstSlice = offset + 2 < end && (stream[offset + 2] & 0x80) != 0;
        return vcl ? firstSlice && pictureSeen : (type >= 32 && type <= 40) && pictureSeen;
    }
    const int type = stream[offset] & 0x1F;
    const bool vcl = type >= 1 && type <= 5;
    const bool firstSlice = offset + 1 < end && (stream[offset + 1] & 0x80) != 0;
    return vcl ? firstSlice && pictureSeen : (type == 6 || type == 7 || type == 8 || type == 9) && pictureSeen;
}

inline bool IsPicture(std::span<const uint8_t> stream, size_t offset, bool hevc)
{
    return hevc ? ((stream[offset] >> 1) & 0x3F) < 32 : ((stream[offset] & 0x1F) >= 1 && (stream[offset] & 0x1F) <= 5);
}

inline bool IsKeyPicture(std::span<const uint8_t> stream, size_t offset, bool hevc)
{
    if (hevc) {
        const int type = (stream[offset] >> 1) & 0x3F;
        return type >= 16 && type <= 21;
    }
    return (stream[offset] & 0x1F) == 5;
}

struct AccessUnit {
    size_t begin;
    size_t end;
    bool key;
};

inline std::vector<AccessUnit> SplitAccessUnits(std::span<const uint8_t> stream, bool hevc)
{
    std::vector<AccessUnit> units;
    bool pictureSeen = false;
    for (const auto& [offset, end] : SplitNalUnits(stream)) {
        if (offset >= end) {
            continue;
        }
        if (units.empty() || StartsAccessUnit(stream, offset, end, hevc, pictureSeen)) {
            units.push_back({offset - 3, end, false});
            pictureSeen = false;
        }
        units.back().end = end;
        pictureSeen = pictureSeen || IsPicture(stream, offset, hevc);
        units.back().key = units.back().key || IsKeyPicture(stream, offset, hevc);
    }
    return units;
}

struct AdtsFrame {
    size_t begin;
    size_t size;
};

// ADTS frames by their 13-bit frame length; stops at anything that is not one.
inline std::vector<AdtsFrame> SplitAdtsFrames(std::span<const uint8_t> stream, uint32_t& sampleRateIndex, uint32_t& channels)
{
    std::vector<AdtsFrame> frames;
    size_t offset = 0;
    while (offset + 7 <= stream.size() && stream[offset] == 0xFF && (stream[offset + 1] & 0xF0) == 0xF0) {
        const size_t length = (size_t{stream[offset + 3] & 0x03u} << 11) | (size_t{stream[offset + 4]} << 3) |
                              (stream[offset + 5] >> 5);
        if (length < 7 || offset + length > stream.size()) {
            break;
        }
        sampleRateIndex = (stream[offset + 2] >> 2) & 0x0F;
        channels = ((stream[offset + 2] & 0x01u) << 2) | (stream[offset + 3] >> 6);
        frames.push_back({offset, length});
        offset += length;
    }
    return frames;
}

} // namespace annexb
