#include "encodertestfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using encoder_test::EncoderTest;
using encoder_test::Output;
using encoder_test::Settings;

struct DelayCase {
    const char* label;
    int32_t codec;
    int32_t videoProfile;
    // P-frame interval + look-ahead depth + 1.
    uint32_t slots;
};

// Small pictures keep the whole table quick. Not tiny ones: at 64x64 under
// load, libx265's look-ahead, run on its worker threads, can hold back more.
constexpr uint32_t kDelaySide = 240;
constexpr int32_t kQualityLevels = 6;

class EncoderDelay : public EncoderTest, public ::testing::WithParamInterface<std::tuple<DelayCase, int32_t>> {};

// Synchronous mode holds N - 1 pictures back, then gives one output per
// picture, the oldest first, at every quality level; the codec never holds
// back more, or a blocking lock would wait for a picture that cannot come.
TEST_P(EncoderDelay, OutputsLagTheRingSizeLessOne)
{
    const auto& [delay, qualityLevel] = GetParam();
    Settings settings;
    settings.codec = delay.codec;
    settings.videoProfile = delay.videoProfile;
    settings.qualityLevel = qualityLevel;
    settings.width = kDelaySide;
    settings.height = kDelaySide;
    ASSERT_TRUE(Initialize(settings));
    const uint32_t slots = delay.slots;
    qv::codec::FrameVector frames;
    std::vector<Output> outputs;
    for (uint32_t index = 0; index < 2 * slots + 2; ++index) {
        ASSERT_TRUE(EncodeNext(index, frames)) << index;
        ASSERT_EQ(frames.size(), index + 1 < slots ? 0U : 1U) << index;
        encoder_test::Append(frames, outputs);
    }
    ASSERT_TRUE(encoder_->EndEncode(frames));
    EXPECT_EQ(frames.size(), slots - 1);
    encoder_test::Append(frames, outputs);
    ASSERT_FALSE(outputs.empty());
    EXPECT_EQ(outputs.front().pts, 0);
    std::set<int64_t> times;
    for (const Output& output : outputs) {
        times.insert(output.pts);
    }
    EXPECT_EQ(times.size(), 2 * slots + 2);
    EXPECT_EQ(*times.rbegin(), 2 * slots + 1);
}

const DelayCase kDelayCases[] = {
    {"H264HighQualityVbr", 0, 0, 33},
    {"H264HighQualityCbr", 0, 1, 5},
    {"H264LowLatency", 0, 2, 2},
    {"H264UltraLowLatency", 0, 3, 2},
    {"H264Lossless", 0, 4, 2},
    {"H264Undefined", 0, 7, 2},
    {"HevcHighQualityVbr", 1, 0, 33},
    {"HevcHighQualityCbr", 1, 1, 5},
    {"HevcLowLatency", 1, 2, 2},
    {"HevcUltraLowLatency", 1, 3, 2},
    {"HevcLossless", 1, 4, 2},
};

INSTANTIATE_TEST_SUITE_P(Profiles, EncoderDelay,
    ::testing::Combine(::testing::ValuesIn(kDelayCases), ::testing::Range(0, kQualityLevels)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + "Quality" + std::to_string(std::get<1>(info.param));
    });

// The NAL unit types of an Annex B access unit, in order.
std::vector<uint32_t> NalTypes(const std::vector<uint8_t>& bytes, bool hevc)
{
    std::vector<uint32_t> types;
    for (size_t at = 0; at + 3 < bytes.size(); ++at) {
        if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1) {
            const uint8_t header = bytes[at + 3];
            types.push_back(hevc ? (header >> 1) & 0x3F : header & 0x1F);
            at += 3;
        }
    }
    return types;
}

// slice_type of the first slice of an H.264 access unit, from its two leading
// Exp-Golomb codes.
uint32_t H264SliceType(const std::vector<uint8_t>& bytes)
{
    for (size_t at = 0; at + 4 < bytes.size(); ++at) {
        const uint32_t type = bytes[at + 3] & 0x1F;
        if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1 || (type != 1 && type != 5)) {
            continue;
        }
        size_t bit = (at + 4) * 8;
        const auto readBit = [&] { const uint32_t value = (bytes.at(bit / 8) >> (7 - bit % 8)) & 1U; ++bit; return value; };
        const auto readUe = [&] {
            uint32_t zeros = 0;
            while (readBit() == 0) {
                ++zeros;
            }
            uint32_t value = 1;
            for (uint32_t i = 0; i < zeros; ++i) {
                value = value << 1 | readBit();
            }
            return value - 1;
        };
        readUe();
        return readUe() % 5;
    }
    return 99;
}

struct KeyCase {
    const char* label;
    int32_t codec;
    uint32_t gopLength;
    std::set<int64_t> keys;
};

class EncoderKeyFrames : public EncoderTest, public ::testing::WithParamInterface<KeyCase> {};

// Low latency keeps the preset's endless GOP, so the only key frames after
// the first are the forced ones; each carries its parameter sets in band.
TEST_P(EncoderKeyFrames, ForcedAtMultiplesOfTheGopLengthWithHeaders)
{
    Settings settings;
    settings.codec = GetParam().codec;
    settings.videoProfile = 2;
    settings.gopLength = GetParam().gopLength;
    ASSERT_TRUE(Initialize(settings));
    const bool hevc = GetParam().codec != 0;
    const uint32_t parameterSet = hevc ? 33 : 7;
    std::set<int64_t> keys;
    for (const Output& output : EncodeAll(65)) {
        const std::vector<uint32_t> types = NalTypes(output.bytes, hevc);
        const bool headers = std::find(types.begin(), types.end(), parameterSet) != types.end();
        EXPECT_EQ(output.type == 1, headers) << output.pts;
        if (output.type == 1) {
            keys.insert(output.pts);
        }
    }
    EXPECT_EQ(keys, GetParam().keys);
}

const KeyCase kKeyCases[] = {
    {"H264Gop30", 0, 30, {0, 30, 60}},
    {"H264Gop0", 0, 0, {0}},
    {"HevcGop30", 1, 30, {0, 30, 60}},
    {"HevcGop0", 1, 0, {0}},
};

INSTANTIATE_TEST_SUITE_P(Gops, EncoderKeyFrames, ::testing::ValuesIn(kKeyCases),
    [](const auto& info) { return std::string(info.param.label); });

// Frame types follow the coded picture types (P 2, B 3, I and IDR 1), times
// are frame indices in ticks of one frame.
TEST_F(EncoderTest, FramesCarryTheirPictureTypeIndexAndFrameTiming)
{
    Settings settings;
    ASSERT_TRUE(Initialize(settings));
    std::set<int32_t> seen;
    std::set<int64_t> times;
    for (const Output& output : EncodeAll(40)) {
        static constexpr int32_t kFrameTypeOfSlice[] = {2, 3, 1};
        EXPECT_EQ(output.type, kFrameTypeOfSlice[H264SliceType(output.bytes)]) << output.pts;
        EXPECT_EQ(output.duration, 1U);
        EXPECT_EQ(output.timescaleNumerator, 1U);
        EXPECT_EQ(output.timescaleDenominator, encoder_test::kFrameRate);
        seen.insert(output.type);
        times.insert(output.pts);
    }
    EXPECT_EQ(seen, (std::set<int32_t>{1, 2, 3}));
    EXPECT_EQ(times.size(), 40U);
    EXPECT_EQ(*times.rbegin(), 39);
}

TEST_F(EncoderTest, FlushWithNothingInFlightGivesNoFrame)
{
    ASSERT_TRUE(Initialize(Settings{}));
    qv::codec::FrameVector frames{cmaf::muxer::Frame::GetInstance()};
    EXPECT_TRUE(encoder_->Flush(frames));
    EXPECT_TRUE(frames.empty());
}

class EncoderEnded : public EncoderTest, public ::testing::WithParamInterface<bool> {};

// Once ended, the encoder gives no input slot, with slots free or not.
TEST_P(EncoderEnded, GivesNoInputSlot)
{
    Settings settings;
    settings.asyncMode = GetParam();
    ASSERT_TRUE(Initialize(settings));
    qv::codec::FrameVector frames;
    ASSERT_NE(encoder_->GetNextInputFrame(), nullptr);
    ASSERT_TRUE(encoder_->EncodeFrame(0));
    ASSERT_TRUE(encoder_->EndEncode(frames));
    EXPECT_EQ(frames.size(), 1U);
    EXPECT_EQ(encoder_->GetNextInputFrame(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, EncoderEnded, ::testing::Bool(),
    [](const auto& info) { return info.param ? std::string("Async") : std::string("Sync"); });

TEST_F(EncoderTest, GetPacketsAfterTheEndSaysAsyncEnd)
{
    Settings settings;
    settings.asyncMode = true;
    ASSERT_TRUE(Initialize(settings));
    qv::codec::FrameVector frames;
    EXPECT_FALSE(encoder_->IsEnded());
    EXPECT_TRUE(encoder_->EndEncode(frames));
    EXPECT_TRUE(encoder_->IsEnded());
    frames.push_back(cmaf::muxer::Frame::GetInstance());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(encoder_->GetPackets(frames));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Async end\n");
    EXPECT_TRUE(frames.empty());
}

}  // namespace
