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
