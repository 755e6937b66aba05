#pragma once

// Driving a media handler the way the tracks do, and reading back what it
// made: the newest sample with its ranges, or a frame with its ranges.

#include "../../support/boxtest.h"
#include "../../support/codecfixture.h"

#include <cmaf/muxer/mediahandler.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace handler_test {

using Bytes = std::vector<uint8_t>;
// A protected range as (offset, size).
using Range = std::pair<uint32_t, uint32_t>;

// A unit of the given first bytes and size; its other bytes are never zero.
inline Bytes Unit(const Bytes& header, size_t size)
{
    Bytes unit(size, 0xAB);
    std::copy(header.begin(), header.end(), unit.begin());
    return unit;
}

inline Bytes LengthPrefixed(const Bytes& unit)
{
    const auto size = static_cast<uint32_t>(unit.size());
    Bytes prefixed = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                      static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    prefixed.insert(prefixed.end(), unit.begin(), unit.end());
    return prefixed;
}

// The range of a slice whose NAL unit header is at `unitStart` and whose
// first `clear` bytes stay clear: whole 16-byte blocks up to its end; none
// when less than a block is left.
inline std::vector<Range> SliceData(uint32_t unitStart, size_t size, size_t clear)
{
    const auto blocks = static_cast<uint32_t>((size - clear) / 16 * 16);
    if (blocks == 0) {
        return {};
    }
    return {{static_cast<uint32_t>(unitStart + size - blocks), blocks}};
}

inline std::vector<Range> JoinedRanges(std::initializer_list<std::vector<Range>> parts)
{
    std::vector<Range> joined;
    for (const std::vector<Range>& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

inline uint32_t Process(cmaf::muxer::MediaHandler& handler, const Bytes& accessUnit)
{
    return handler.ProcessFrame(accessUnit.data(), static_cast<uint32_t>(accessUnit.size()));
}

struct Output {
    Bytes bytes;
    std::vector<Range> ranges;
};

// The ranges the handler reports and the byte they count from.
inline std::pair<const uint8_t*, std::vector<Range>> Ranges(cmaf::muxer::MediaHandler& handler)
{
    const cmaf::muxer::Cryptable* first = nullptr;
    uint32_t count = 0;
    const uint8_t* base = handler.GetCryptables(first, count);
    std::vector<Range> ranges;
    for (uint32_t i = 0; i < count; ++i) {
        ranges.emplace_back(first[i].offset, first[i].size);
    }
    return {base, ranges};
}

// The newest sample, from the byte the ranges count from to the end of the
// collected samples, and its ranges.
inline Output NewestSample(cmaf::muxer::MediaHandler& handler)
{
    const auto [base, ranges] = Ranges(handler);
    const auto [data, size] = handler.GetSample();
    EXPECT_GE(base, data);
    return {{base, data + size}, ranges};
}

// The next frame of the input; its ranges must count from its first byte.
inline Output Build(cmaf::muxer::MediaHandler& handler, uint32_t sampleSize, bool key)
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    handler.BuildFrame(data, size, sampleSize, key);
    const auto [base, ranges] = Ranges(handler);
    EXPECT_EQ(base, data);
    return {{data, data + size}, ranges};
}

// A video stream of tests/data/make_codec_fixtures.sh in access units, with
// the packets and the MP4 ffmpeg made of it.
class AnnexBStreamTest : public testing::Test {
protected:
    void Load(const std::string& stem, const std::string& extension, bool (*isSlice)(uint8_t),
              bool (*leadsPicture)(uint8_t))
    {
        accessUnits =
            codec_fixture::SplitAccessUnits(codec_fixture::ReadFile(stem + extension), isSlice, leadsPicture);
        packets = codec_fixture::ReadPackets(stem);
        mp4 = codec_fixture::ReadMp4Track(stem);
        ASSERT_EQ(accessUnits.size(), packets.size());
        ASSERT_EQ(mp4.samples.size(), packets.size());
    }

    void ExpectSamplesEqualTheMp4Packets(cmaf::muxer::MediaHandler& handler) const
    {
        for (size_t i = 0; i < accessUnits.size(); ++i) {
            handler.Reset();
            EXPECT_EQ(Process(handler, accessUnits[i]), packets[i].size) << "access unit " << i;
            const auto [data, size] = handler.GetSample();
            EXPECT_EQ(Bytes(data, data + size), mp4.samples[i]) << "access unit " << i;
        }
    }

    // The samples of every access unit, back to back.
    Bytes MuxAll(cmaf::muxer::MediaHandler& handler) const
    {
        for (const Bytes& accessUnit : accessUnits) {
            Process(handler, accessUnit);
        }
        const auto [data, size] = handler.GetSample();
        return {data, data + size};
    }

    void ExpectFramesEqualTheAccessUnits(cmaf::muxer::MediaHandler& demuxing, const Bytes& chunk) const
    {
        demuxing.SetInput(chunk.data(), static_cast<uint32_t>(chunk.size()));
        for (size_t i = 0; i < accessUnits.size(); ++i) {
            const auto frame = Build(demuxing, packets[i].size, packets[i].key);
            EXPECT_EQ(frame.bytes, codec_fixture::WithLongStartCodes(accessUnits[i])) << "access unit " << i;
        }
    }

    // Muxes every access unit as a sample of a clear track and of a
    // protected one. The clear track's ranges must be those of slice headers
    // left unmeasured: each slice keeps its NAL unit header of `headerSize`
    // bytes clear and no more. Returns how many samples the protected
    // track's ranges differ in, as its measured slice headers stay clear.
    size_t ExpectOnlyTheProtectedTrackMeasuresSliceHeaders(cmaf::muxer::MediaHandler& clear,
                                                           cmaf::muxer::MediaHandler& protectedTrack,
                                                           uint32_t headerSize, bool (*isSlice)(uint8_t)) const
    {
        clear.SetProtected(false);
        protectedTrack.SetProtected(true);
        size_t measured = 0;
        for (size_t i = 0; i < accessUnits.size(); ++i) {
            clear.Reset();
            protectedTrack.Reset();
            Process(clear, accessUnits[i]);
            Process(protectedTrack, accessUnits[i]);
            const Output sample = NewestSample(clear);
            std::vector<Range> unmeasured;
            for (size_t position = 0; position + 4 < sample.bytes.size();) {
                const uint32_t size = uint32_t{sample.bytes[position]} << 24 |
                                      uint32_t{sample.bytes[position + 1]} << 16 |
                                      uint32_t{sample.bytes[position + 2]} << 8 | sample.bytes[position + 3];
                const auto unitStart = static_cast<uint32_t>(position + 4);
                if (isSlice(sample.bytes[unitStart])) {
                    const std::vector<Range> data = SliceData(unitStart, size, headerSize);
                    unmeasured.insert(unmeasured.end(), data.begin(), data.end());
                }
                position = unitStart + size;
            }
            EXPECT_EQ(sample.ranges, unmeasured) << "access unit " << i;
            measured += NewestSample(protectedTrack).ranges != unmeasured ? 1 : 0;
        }
        return measured;
    }

    std::vector<Bytes> accessUnits;
    std::vector<codec_fixture::Packet> packets;
    codec_fixture::Mp4Track mp4;
};

} // namespace handler_test
