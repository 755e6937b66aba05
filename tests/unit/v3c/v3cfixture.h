#pragma once

// V3C sample streams for the plug-in's suites: units put together by hand,
// the generated streams of tests/data/make_v3c_fixtures.py, and the plug-in
// loaded by path into the process-wide registry once for the executable.

#include "../../support/boxtest.h"

#include "v3chandler.h"

#include <cmaf/muxer/extensions.h>
#include <cmaf/muxer/v3ccodec.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace v3c_fixture {

using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::HexBytes;

inline const std::filesystem::path kDataDirectory = BOXLOOM_TEST_DATA_DIR;

inline void LoadVolumod()
{
    static const bool loaded = [] {
        const char* names[] = {VOLUMOD_PATH};
        cmaf::muxer::LoadCMAFExtensions(names, 1);
        return true;
    }();
    (void)loaded;
}

inline ByteVector BigEndian(uint64_t value, uint64_t width)
{
    ByteVector bytes;
    for (uint64_t shift = 8 * width; shift != 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> (shift - 8)));
    }
    return bytes;
}

inline ByteVector ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// [unit size][header][payload] with a size field of `precision` bytes.
inline ByteVector Unit(uint64_t precision, const ByteVector& header, const ByteVector& payload)
{
    return Concat({BigEndian(header.size() + payload.size(), precision), header, payload});
}

// An atlas-data payload: the NAL-unit-size precision byte, then each NAL
// unit after its size.
inline ByteVector AtlasPayload(uint64_t width, std::initializer_list<ByteVector> nalUnits)
{
    ByteVector payload{static_cast<uint8_t>((width - 1) << 5)};
    for (const ByteVector& unit : nalUnits) {
        payload = Concat({payload, BigEndian(unit.size(), width), unit});
    }
    return payload;
}

// An atlas NAL unit of the type with the body after its two header bytes.
inline ByteVector NALUnit(uint8_t type, const ByteVector& body)
{
    return Concat({ByteVector{static_cast<uint8_t>(type << 1), 0x01}, body});
}

inline const ByteVector kParameterSetHeader = HexBytes("00000000");
inline const ByteVector kAtlasDataHeader = HexBytes("08000000");
// vuh_atlas_id 1.
inline const ByteVector kSecondAtlasDataHeader = HexBytes("08020000");
inline const ByteVector kGeometryHeader = HexBytes("18000000");
// A parameter set of one 64x64 atlas with the HEVC Main10 codec group.
inline const ByteVector kParameterSet = HexBytes("01 00 00 00 00 FF FF 1E 00 00 00 00 02 08 10 41 E0");

// Muxes one frame through the handler; returns the sample's size.
inline uint32_t MuxFrame(cmaf::muxer::MediaHandler& handler, const ByteVector& stream)
{
    const cmaf::muxer::V3CFrameDescriptor descriptor{1, stream.data(), static_cast<uint32_t>(stream.size()), 0};
    return handler.ProcessFrame(reinterpret_cast<const uint8_t*>(&descriptor), sizeof(descriptor));
}

struct BuiltFrame {
    ByteVector bytes;
    uint32_t unitCount = 0;
    uint32_t frameSize = 0;
};

// Demuxes one sample through the handler.
inline BuiltFrame BuildFrame(cmaf::muxer::MediaHandler& handler, const ByteVector& sample, bool key)
{
    handler.SetInput(sample.data(), static_cast<uint32_t>(sample.size()));
    const uint8_t* frame = nullptr;
    BuiltFrame built;
    handler.BuildFrame(frame, built.frameSize, static_cast<uint32_t>(sample.size()), key);
    const auto* descriptor = reinterpret_cast<const cmaf::muxer::V3CFrameDescriptor*>(frame);
    built.bytes.assign(descriptor->data, descriptor->data + descriptor->size);
    built.unitCount = descriptor->unitCount;
    return built;
}

// One frame of a generated stream as a host hands it over.
struct StreamFrame {
    ByteVector bytes;
    bool key = false;
};

// The frames of tests/data/<name>.v3c as its .frames file lists them.
inline std::vector<StreamFrame> ReadStream(const std::string& name)
{
    const ByteVector stream = ReadFileBytes(kDataDirectory / (name + ".v3c"));
    std::ifstream list(kDataDirectory / (name + ".frames"));
    std::vector<StreamFrame> frames;
    for (uint64_t offset = 0, size = 0, key = 0; list >> offset >> size >> key;) {
        frames.push_back({ByteVector(stream.begin() + static_cast<std::ptrdiff_t>(offset),
                                     stream.begin() + static_cast<std::ptrdiff_t>(offset + size)),
                          key != 0});
    }
    return frames;
}

} // namespace v3c_fixture
