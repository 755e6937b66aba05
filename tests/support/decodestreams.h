#pragma once

// The streams the decoder's tests feed: access units with their
// presentation times, in decode order.

#include "annexb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace decode_fixture {

using Bytes = std::vector<uint8_t>;

inline const std::filesystem::path kDataDirectory = BOXLOOM_TEST_DATA_DIR;

struct Unit {
    Bytes bytes;
    int64_t pts = 0;
    bool key = false;
};

inline Bytes ReadFile(const std::string& name)
{
    std::ifstream file(kDataDirectory / name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The presentation times of <stem>.packets.txt, in decode order.
inline std::vector<int64_t> ReadPts(const std::string& stem)
{
    std::vector<int64_t> pts;
    std::ifstream file(kDataDirectory / (stem + ".packets.txt"));
    for (std::string line; std::getline(file, line);) {
        pts.push_back(std::stoll(line.substr(line.find("pts=") + 4)));
    }
    return pts;
}

// Access units in decode order; a stream with a packet list is timed by it,
// any other numbered in order.
inline std::vector<Unit> ReadUnits(const std::string& name, bool hevc)
{
    const Bytes stream = ReadFile(name);
    const std::string stem = std::filesystem::path(name).stem().string();
    const std::vector<int64_t> pts = std::filesystem::exists(kDataDirectory / (stem + ".packets.txt"))
        ? ReadPts(stem)
        : std::vector<int64_t>{};
    std::vector<Unit> units;
    for (const annexb::AccessUnit& unit : annexb::SplitAccessUnits(stream, hevc)) {
        const size_t k = units.size();
        units.push_back({Bytes(stream.begin() + static_cast<std::ptrdiff_t>(unit.begin),
                             stream.begin() + static_cast<std::ptrdiff_t>(unit.end)),
            k < pts.size() ? pts[k] : static_cast<int64_t>(k), unit.key});
    }
    return units;
}

inline std::vector<Unit> H264Units() { return ReadUnits("codec_h264.h264", false); }
inline std::vector<Unit> HevcUnits() { return ReadUnits("codec_hevc.hevc", true); }
// No B-frames: each picture is displayed as it is decoded.
inline std::vector<Unit> InOrderUnits() { return ReadUnits("decode_h264_ipp.h264", false); }
// B-frames under a sequence parameter set that states no reorder depth.
inline std::vector<Unit> NoVuiUnits()
{
    return ReadUnits("decode_h264_novui.h264", false);
}
// A stream without B-frames followed by one with them, no end between.
inline std::vector<Unit> H264SpliceUnits()
{
    return ReadUnits("decode_h264_splice.h264", false);
}
inline std::vector<Unit> HevcSpliceUnits()
{
    return ReadUnits("decode_hevc_splice.hevc", true);
}

// A unit's NAL units before its first picture, its parameter sets, and the
// rest.
inline std::pair<Bytes, Bytes> SplitParameterSets(const Unit& unit, bool hevc)
{
    size_t picture = unit.bytes.size();
    for (const auto& [offset, end] : annexb::SplitNalUnits(unit.bytes)) {
        if (annexb::IsPicture(unit.bytes, offset, hevc)) {
            picture = offset - 3;
            break;
        }
    }
    const auto middle = unit.bytes.begin() + static_cast<std::ptrdiff_t>(picture);
    return {Bytes(unit.bytes.begin(), middle), Bytes(middle, unit.bytes.end())};
}

// Each unit's parameter sets as a unit of their own ahead of it.
inline std::vector<Unit> ParameterSetsAhead(const std::vector<Unit>& units, bool hevc)
{
    std::vector<Unit> moved;
    for (const Unit& unit : units) {
        auto [parameterSets, picture] = SplitParameterSets(unit, hevc);
        if (!parameterSets.empty()) {
            moved.push_back({std::move(parameterSets), unit.pts, false});
        }
        moved.push_back({std::move(picture), unit.pts, unit.key});
    }
    return moved;
}

// A stream that repeats its first parameter sets before every picture,
// cut into units that each end with the next picture's parameter sets.
inline std::vector<Unit> ParameterSetsBehind(const std::vector<Unit>& units, bool hevc)
{
    const Bytes parameterSets = SplitParameterSets(units.front(), hevc).first;
    std::vector<Unit> moved = {{parameterSets, units.front().pts, false}};
    for (const Unit& unit : units) {
        Bytes picture = SplitParameterSets(unit, hevc).second;
        picture.insert(picture.end(), parameterSets.begin(), parameterSets.end());
        moved.push_back({std::move(picture), unit.pts, unit.key});
    }
    return moved;
}

// The times of the units in display order.
inline std::vector<int64_t> DisplayOrder(const std::vector<Unit>& units)
{
    std::vector<int64_t> pts;
    for (const Unit& unit : units) {
        pts.push_back(unit.pts);
    }
    std::sort(pts.begin(), pts.end());
    return pts;
}

}  // namespace decode_fixture
