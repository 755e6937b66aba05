#pragma once

// Muxes the codec fixtures through the public interface, in the clear or
// protected by the cloakmod plug-in, into a track file, a segment directory
// and a callback, and reads back the boxes we wrote.

#include "../../support/boxtest.h"
#include "../../support/codecfixture.h"
#include "../../support/externaltools.h"
#include "cloakmodfixture.h"

#include <cmaf/box/isobmff/moviebox.h>
#include <cmaf/box/isobmff/moviefragmentbox.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace protected_mux {

namespace fs = std::filesystem;
using namespace crypto_testing;
using cmaf::box::isobmff::MovieBox;
using cmaf::box::isobmff::MovieFragmentBox;
using external_tools::Kind;

struct Source {
    const char* stem;
    const char* elementaryStream;
    Kind kind;
    uint32_t timescale;
};

inline const Source kSources[] = {
    {"codec_h264", "codec_h264.h264", Kind::H264, 15360},
    {"codec_hevc", "codec_hevc.hevc", Kind::HEVC, 15360},
    {"codec_aac", "codec_aac.aac", Kind::AAC, 44100},
};

inline void PrintTo(const Source& source, std::ostream* out)
{
    *out << source.stem;
}

// A case's name: the source's stem and the scheme.
inline std::string SourceAndSchemeName(const Source& source, uint32_t scheme)
{
    return std::string(source.stem) + (scheme == kCenc ? "_cenc" : "_cbcs");
}

inline const AesBlock kKey = Block("00112233445566778899aabbccddeeff");
inline const AesBlock kIV = Block("0102030405060708fffffffffffffffe");
inline const std::string kKeyIdText = "A0B1C2D3-E4F5-0617-2839-4A5B6C7D8E9F";
inline const std::string kWidevine = "edef8ba9-79d6-4ace-a3c8-27dcd51d21ed";
inline const std::string kPlayReady = "9a04f079-9840-4286-ab92-e65be0885f95";

// Two protection systems: the first lists the key in upper case and a
// second key, the other lists none.
inline CryptoInfo Protection(uint32_t scheme, const AesBlock& iv = kIV)
{
    CryptoInfo info = Settings(scheme, kKey, iv);
    info.pssh.push_back({kWidevine, {kKeyIdText, "ffeeddcc-bbaa-9988-7766-554433221100"}, {1, 2, 3}});
    info.pssh.push_back({kPlayReady, {}, {4, 5}});
    return info;
}

inline std::string KeyHex()
{
    std::string hex;
    for (const uint8_t byte : kKey) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// What one mux left: the track file, the segment directory's files in play
// order and the callback's messages (the header, then one per chunk).
struct Muxed {
    fs::path trackFile;
    std::vector<fs::path> segmentFiles;
    std::vector<Bytes> callbackMessages;
};

// The fixture's access units timed by its packet list, twice over, in
// chunks of 0.5 s and fragments and segments of 1 s; the last frame lasts
// `lastDuration` ticks when that is given.
inline Muxed Mux(const Source& source, const CryptoInfo* protection, const fs::path& directory,
                 uint32_t lastDuration = 0)
{
    using namespace cmaf::muxer;
    const auto muxer = Muxer::Builder()
                           ->SetTrackFileDirectory(directory / "tracks")
                           .SetSegmentDirectory(directory / "segments")
                           .SetFragmentDuration(1.0)
                           .SetSegmentDuration(1.0)
                           .Build();
    const Timescale timescale(1, source.timescale);
    const auto track = external_tools::BuildTrack(*muxer, source.kind, timescale, timescale, protection);
    muxer->AddTrack(track);
    Muxed muxed;
    track->AddCallback([&muxed](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
        muxed.callbackMessages.emplace_back(bytes, bytes + size);
    });
    const std::vector<Bytes> units = external_tools::FixtureFrames(source.elementaryStream, source.kind);
    const auto packets = codec_fixture::ReadRecords(std::string(source.stem) + ".packets.txt");
    EXPECT_EQ(units.size(), packets.size());
    int64_t span = 0;
    for (const auto& packet : packets) {
        span += std::stoll(packet.at("duration"));
    }
    for (int cycle = 0; cycle < 2; ++cycle) {
        for (size_t i = 0; i < units.size() && i < packets.size(); ++i) {
            const auto frame = Frame::GetInstance();
            frame->SetData(units[i].data(), static_cast<uint32_t>(units[i].size()));
            frame->SetTimescale(timescale);
            frame->SetPts(std::stoll(packets[i].at("pts")) + cycle * span);
            const bool last = cycle == 1 && i + 1 == units.size();
            frame->SetDuration(last && lastDuration != 0
                                   ? lastDuration
                                   : static_cast<uint32_t>(std::stoul(packets[i].at("duration"))));
            frame->SetKeyFrame(packets[i].at("flags").starts_with('K'));
            track->AddFrame(frame);
        }
    }
    muxer->Close();
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory / "tracks")) {
        muxed.trackFile = entry.path();
    }
    muxed.segmentFiles = external_tools::SegmentFilesInOrder(directory / "segments");
    return muxed;
}

inline uint32_t BigEndian32(const Bytes& bytes, size_t offset)
{
    return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 | uint32_t{bytes[offset + 2]} << 8 |
           bytes[offset + 3];
}

struct Fragment {
    MovieFragmentBox moof;
    size_t moofOffset = 0;
};

// The top-level 'moov' and 'moof' boxes of bytes we wrote, with each
// fragment's place.
struct WrittenBoxes {
    explicit WrittenBoxes(Bytes written) : bytes(std::move(written))
    {
        for (size_t offset = 0; offset + 8 <= bytes.size();) {
            const uint32_t size = BigEndian32(bytes, offset);
            const uint32_t type = BigEndian32(bytes, offset + 4);
            if (size < 8 || offset + size > bytes.size()) {
                ADD_FAILURE() << "box of size " << size << " at " << offset;
                return;
            }
            const Bytes box(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                            bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
            if (type == cmaf::common::Fourcc("moov")) {
                moov = testing_support::ReadFromBytes<MovieBox>(box);
            } else if (type == cmaf::common::Fourcc("moof")) {
                fragments.push_back({testing_support::ReadFromBytes<MovieFragmentBox>(box), offset});
            }
            offset += size;
        }
    }

    Bytes bytes;
    MovieBox moov;
    std::vector<Fragment> fragments;
};

inline Bytes Joined(const std::vector<Bytes>& parts)
{
    Bytes joined;
    for (const Bytes& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

} // namespace protected_mux
