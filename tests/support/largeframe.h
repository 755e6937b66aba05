// A track of one H.264 key frame of any size, in the clear or protected, as
// a callback output sends it: the fixture's first access unit, its IDR
// slice grown by filler bytes.

#pragma once

#include "externaltools.h"

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support::large_frame {

// The fixture's first access units, as many as sizes are given, each of
// those with a size above its own grown to it (the last unit, a slice, by
// filler bytes that hold no start code), muxed as a callback output sends
// them: the first a key frame, fifteen frames to a chunk.
inline std::vector<uint8_t> GrownFramesTrack(const std::vector<uint32_t>& frameBytes,
                                             const cmaf::muxer::CryptoInfo* protection = nullptr)
{
    using namespace cmaf::muxer;
    std::vector<std::vector<uint8_t>> accessUnits =
        external_tools::FixtureFrames("codec_h264.h264", external_tools::Kind::H264);
    const std::shared_ptr<Muxer> muxer = Muxer::Builder()->Build();
    const Timescale timescale(1, 15360);
    const auto track = external_tools::BuildTrack(*muxer, external_tools::Kind::H264, timescale, timescale, protection);
    muxer->AddTrack(track);
    std::vector<uint8_t> stream;
    track->AddCallback([&stream](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
        stream.insert(stream.end(), bytes, bytes + size);
    });
    for (size_t i = 0; i < frameBytes.size(); ++i) {
        std::vector<uint8_t>& accessUnit = accessUnits.at(i);
        accessUnit.resize(std::max<size_t>(accessUnit.size(), frameBytes[i]), 0x5A);
        const std::shared_ptr<Frame> frame = Frame::GetInstance();
        frame->SetData(accessUnit.data(), static_cast<uint32_t>(accessUnit.size()));
        frame->SetTimescale(timescale);
        frame->SetPts(static_cast<int64_t>(512 * i));
        frame->SetDuration(512);
        frame->SetKeyFrame(i == 0);
        track->AddFrame(frame);
    }
    muxer->Close();
    return stream;
}

// The fixture's first access unit grown to frameBytes, then as many of the
// fixture's next access units as asked, as they are, in the same chunk.
inline std::vector<uint8_t> OneFrameTrack(uint32_t frameBytes, const cmaf::muxer::CryptoInfo* protection = nullptr,
                                          size_t framesAfter = 0)
{
    std::vector<uint32_t> sizes(framesAfter + 1, 0);
    sizes.front() = frameBytes;
    return GrownFramesTrack(sizes, protection);
}

// The payload of the stream's last top-level box: the 'mdat' of its last
// chunk.
inline uint64_t LastBoxPayload(const std::vector<uint8_t>& stream)
{
    uint64_t payload = 0;
    for (size_t at = 0; at + 8 <= stream.size();) {
        const uint32_t size = uint32_t{stream[at]} << 24 | uint32_t{stream[at + 1]} << 16 |
                              uint32_t{stream[at + 2]} << 8 | stream[at + 3];
        if (size < 8) {
            break;
        }
        payload = size - 8;
        at += size;
    }
    return payload;
}

// A track of one H.264 key frame whose sample, as the track stores it, is
// sampleBytes long: the fixture's first access unit grown by what the
// sample of it as it is lacks, since the filler goes into the sample whole.
inline std::vector<uint8_t> OneSampleTrack(uint32_t sampleBytes)
{
    const size_t accessUnit =
        external_tools::FixtureFrames("codec_h264.h264", external_tools::Kind::H264).front().size();
    const uint64_t sample = LastBoxPayload(GrownFramesTrack({0}));
    return GrownFramesTrack({static_cast<uint32_t>(sampleBytes + accessUnit - sample)});
}

struct LargeFrameCase {
    const char* name;
    uint32_t frameMiB;
    uint64_t limitMiB;
    // Whether the chunk and its frame fit the limit together.
    bool fits;
};

// 20 MiB within a limit of 24 MiB, where the chunk alone, growing as its
// bytes arrive, would pass it; 24 MiB within 64 MiB, where the chunk and
// its frame fit beside each other; 40 MiB within 64 MiB, where the chunk
// fits and its frame beside it does not.
inline const LargeFrameCase kLargeFrames[] = {
    {"TwentyMiBWithin24MiB", 20, 24, false},
    {"TwentyFourMiBWithin64MiB", 24, 64, true},
    {"FortyMiBWithin64MiB", 40, 64, false},
};

inline void PrintTo(const LargeFrameCase& frame, std::ostream* out)
{
    *out << frame.name;
}

// Reads the track of OneFrameTrack to its end, with the key when given: the
// frame whole when it fits, its filler last, else a refusal of the chunk
// that names the limit.
inline void ExpectFrameOrRefusal(cmaf::muxer::DemuxingTrack& track, const LargeFrameCase& expected,
                                 const cmaf::muxer::AesBlock* key = nullptr)
{
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    uint64_t frames = 0;
    std::vector<uint8_t> tail;
    std::string error;
    try {
        track.Open();
        if (key != nullptr) {
            track.SetDecryptionKey(*key, {});
        }
        const std::shared_ptr<cmaf::muxer::Frame> frame = cmaf::muxer::Frame::GetInstance();
        while (track.ReadFrame(frame)) {
            ++frames;
            const cmaf::muxer::FrameBytes bytes = frame->GetData();
            EXPECT_GT(bytes.size, expected.frameMiB * kMiB);
            tail.assign(bytes.data + bytes.size - std::min<uint32_t>(bytes.size, 64), bytes.data + bytes.size);
        }
    } catch (const qv::common::exceptions::QvException& raised) {
        error = raised.message;
    }
    if (expected.fits) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(frames, 1u);
        EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](uint8_t byte) { return byte == 0x5A; }));
    } else {
        EXPECT_EQ(frames, 0u);
        EXPECT_TRUE(std::string_view(error).starts_with("Chunk")) << error;
        EXPECT_NE(error.find(" exceeds the memory limit: past the "), std::string::npos) << error;
    }
}

} // namespace testing_support::large_frame
