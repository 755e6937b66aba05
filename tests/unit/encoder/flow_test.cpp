#include "encodertestfixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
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

class EncoderDelay : public EncoderTest, public ::testing::WithParamInterface<DelayCase> {};

// Synchronous mode holds N - 1 pictures back, then gives one output per
// picture, the oldest first; the codec never holds back more, or a blocking
// lock would wait for a picture that cannot come.
TEST_P(EncoderDelay, OutputsLagTheRingSizeLessOne)
{
    Settings settings;
    settings.codec = GetParam().codec;
    settings.videoProfile = GetParam().videoProfile;
    ASSERT_TRUE(Initialize(settings));
    const uint32_t slots = GetParam().slots;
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

INSTANTIATE_TEST_SUITE_P(Profiles, EncoderDelay, ::testing::ValuesIn(kDelayCases),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
