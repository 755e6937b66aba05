#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/detail/frameimpl.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>
#include <cmaf/muxer/uuid.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace {

using namespace cmaf::muxer;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Objects without a virtual destructor must not be deletable through their
// interface.
static_assert(!std::is_destructible_v<Frame>);
static_assert(!std::is_destructible_v<MuxerBuilder>);
static_assert(!std::is_destructible_v<Muxer>);
static_assert(!std::is_destructible_v<MuxingTrackBuilder>);
static_assert(!std::is_destructible_v<MuxingTrack>);
static_assert(!std::is_destructible_v<DemuxerBuilder>);
static_assert(!std::is_destructible_v<Demuxer>);
static_assert(!std::is_destructible_v<DemuxingTrackBuilder>);
static_assert(!std::is_destructible_v<DemuxingTrack>);
static_assert(!std::is_destructible_v<Crypto>);

// Identifiers are built at compile time.
static_assert(UUID("63362c4b-c2fa-4337-a191-b9c10f73553b").bytes[0] == 0x63);
static_assert(UUID("63362c4b-c2fa-4337-a191-b9c10f73553b").bytes[15] == 0x3B);

struct RescaleCase {
    uint32_t fromNumerator, fromDenominator, toNumerator, toDenominator;
    int64_t value, expected;
};

TEST(TimescaleTest, RescaleConvertsBetweenTimescales)
{
    const RescaleCase cases[] = {
        {1, 30, 1, 90000, 1, 3000},
        {1, 90000, 1, 48000, 3000, 1600},
        {1, 30000, 1, 90000, 3003, 9009},
        {1001, 30000, 1, 90000, 1, 3003},
        {1, 90000, 1, 1000, -1, 0},          // truncates toward zero
        {1, 90000, 1, 48000, -3000, -1600},  // stays negative
        {1, 90000, 1, 90000, int64_t{1} << 62, int64_t{1} << 62},  // value × d passes 64 bits
        {1, 65536, 65536, 1, int64_t{1} << 40, 256},  // fd × n passes 32 bits
        {1, 1, 1, 90000, kMax, kMax},        // saturates
        {1, 1, 1, 90000, kMin, kMin},
    };
    for (const RescaleCase& c : cases) {
        const Timescale from(c.fromNumerator, c.fromDenominator);
        const Timescale to(c.toNumerator, c.toDenominator);
        EXPECT_EQ(to.Rescale(from, c.value), c.expected)
            << c.value << " of {" << c.fromNumerator << ", " << c.fromDenominator << "} to {" << c.toNumerator
            << ", " << c.toDenominator << "}";
    }
}

TEST(TimescaleTest, RescaleRefusesAZeroDivisor)
{
    EXPECT_THROW(Timescale(0, 90000).Rescale(Timescale(1, 30), 1), std::invalid_argument);
    EXPECT_THROW(Timescale(1, 90000).Rescale(Timescale(1, 0), 1), std::invalid_argument);
    EXPECT_EQ(Timescale(1, 0).Rescale(Timescale(1, 30), 5), 0);
}

struct ToTicksCase {
    uint32_t numerator, denominator;
    double seconds;
    int64_t expected;
};

TEST(TimescaleTest, ToTicksTruncatesTowardZeroAndSaturates)
{
    const ToTicksCase cases[] = {
        {1, 90000, 0.5, 45000},
        {1, 48000, 2.0, 96000},
        {1, 90000, 10.0, 900000},
        {1001, 30000, 0.5, 14},
        {1, 3, -0.5, -1},
        {1, 90000, 0.0, 0},
        {1, 90000, 1e300, kMax},
        {1, 90000, -1e300, kMin},
        {1, 90000, std::numeric_limits<double>::quiet_NaN(), 0},
        {0, 90000, 1.0, kMax},
    };
    for (const ToTicksCase& c : cases) {
        EXPECT_EQ(Timescale(c.numerator, c.denominator).ToTicks(c.seconds), c.expected)
            << c.seconds << " s in {" << c.numerator << ", " << c.denominator << "}";
    }
}

TEST(TimescaleTest, CopiesBothFields)
{
    Timescale timescale(1, 30);
    timescale = Timescale(1001, 60000);
    EXPECT_EQ(timescale.numerator, 1001u);
    EXPECT_EQ(timescale.denominator, 60000u);
}

constexpr std::array<uint32_t, 13> kFrequencyTable = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350,
};

TEST(SamplingFrequencyTest, IndexGivesTheTableFrequency)
{
    for (std::size_t index = 0; index < kFrequencyTable.size(); ++index) {
        const auto frequency = static_cast<SamplingFrequency>(index);
        EXPECT_EQ(SamplingFrequencyToValue(frequency), kFrequencyTable[index]) << "index " << index;
        const Timescale timescale(frequency);
        EXPECT_EQ(timescale.numerator, 1u);
        EXPECT_EQ(timescale.denominator, kFrequencyTable[index]);
    }
    EXPECT_EQ(SamplingFrequencyToValue(static_cast<SamplingFrequency>(13)), 1u);
    EXPECT_EQ(SamplingFrequencyToValue(static_cast<SamplingFrequency>(255)), 1u);
}

TEST(SamplingFrequencyTest, ValueGivesTheNearestIndex)
{
    const std::pair<uint32_t, int> cases[] = {
        {44100, 4}, {48000, 3}, {92016, 1}, {92017, 0}, {9390, 11}, {9391, 10},
        {7350, 11}, {0, 11}, {1000000, 0}, {std::numeric_limits<uint32_t>::max(), 0},
    };
    for (const auto& [hertz, index] : cases) {
        EXPECT_EQ(static_cast<int>(ValueToSamplingFrequency(hertz)), index) << hertz << " Hz";
    }
}

TEST(SamplingFrequencyTest, EachThresholdStartsItsIndex)
{
    constexpr std::array<uint32_t, 11> thresholds = {
        92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391,
    };
    for (std::size_t index = 0; index < thresholds.size(); ++index) {
        EXPECT_EQ(static_cast<std::size_t>(ValueToSamplingFrequency(thresholds[index])), index);
        EXPECT_EQ(static_cast<std::size_t>(ValueToSamplingFrequency(thresholds[index] - 1)), index + 1);
    }
}

TEST(SamplingFrequencyTest, TableFrequenciesMapBackExceptTheLast)
{
    for (std::size_t index = 0; index + 1 < kFrequencyTable.size(); ++index) {
        EXPECT_EQ(static_cast<std::size_t>(ValueToSamplingFrequency(kFrequencyTable[index])), index);
    }
    EXPECT_EQ(ValueToSamplingFrequency(7350), SamplingFrequency::Hz8000);
}

TEST(UUIDTest, DefaultIsAllZero)
{
    const UUID uuid;
    for (const uint8_t byte : uuid.bytes) {
        EXPECT_EQ(byte, 0);
    }
}

TEST(UUIDTest, TextInEitherCaseGivesTheSameBytes)
{
    const UUID lower("63362c4b-c2fa-4337-a191-b9c10f73553b");
    constexpr std::array<uint8_t, 16> expected = {
        0x63, 0x36, 0x2C, 0x4B, 0xC2, 0xFA, 0x43, 0x37, 0xA1, 0x91, 0xB9, 0xC1, 0x0F, 0x73, 0x55, 0x3B,
    };
    EXPECT_EQ(lower.bytes, expected);
    EXPECT_EQ(lower, Codec::H264.id);
    EXPECT_EQ(UUID("63362C4B-C2FA-4337-A191-B9C10F73553B"), Codec::H264.id);
    EXPECT_EQ(UUID("63362c4B-C2fa-4337-a191-B9c10F73553b"), Codec::H264.id);
    // Text known only at run time is parsed the same way.
    const std::string runtimeText = "63362c4b-c2fa-4337-a191-b9c10f73553b";
    EXPECT_EQ(UUID(runtimeText.c_str()), Codec::H264.id);
}

TEST(UUIDTest, MalformedTextIsRejected)
{
    const char* const texts[] = {
        "",
        "63362c4b",
        "63362c4b-c2fa-4337-a191-b9c10f73553",     // 35 characters
        "63362c4b-c2fa-4337-a191-b9c10f73553b0",   // 37 characters
        "63362c4g-c2fa-4337-a191-b9c10f73553b",    // not a hex digit
        "63362c4b-c2fa-4337-a191-b9c10f7355 b",
        "63362c4bc-2fa-4337-a191-b9c10f73553b",    // hyphen one place late
        "63362c4b-c2fa4-337-a191-b9c10f73553b",
        "63362c4b-c2fa-4337-a191b9c10f73553b--",
        "63362c4bc2fa4337a191b9c10f73553b",        // no hyphens
        "{63362c4b-c2fa-4337-a191-b9c10f73553b}",
    };
    for (const char* text : texts) {
        EXPECT_THROW(UUID{text}, std::invalid_argument) << '"' << text << '"';
    }
    EXPECT_THROW(UUID{static_cast<const char*>(nullptr)}, std::invalid_argument);
}

TEST(UUIDTest, ComparesBytewiseAsUnsigned)
{
    const UUID base("00000000-0000-0000-0000-000000000000");
    for (std::size_t index = 0; index < base.bytes.size(); ++index) {
        UUID changed = base;
        changed.bytes[index] = 0x80;
        EXPECT_TRUE(changed != base) << "byte " << index;
        EXPECT_FALSE(changed == base) << "byte " << index;
        EXPECT_TRUE(base < changed) << "byte " << index;
        EXPECT_FALSE(changed < base) << "byte " << index;
    }
    EXPECT_FALSE(base != UUID());
    EXPECT_FALSE(base < UUID());
    // Byte 0 decides before any later byte.
    EXPECT_TRUE(UUID("7fffffff-ffff-ffff-ffff-ffffffffffff") < UUID("80000000-0000-0000-0000-000000000000"));
}

struct CodecCase {
    const CodecInfo* codec;
    const char* id;
    const char* name;
    const char* description;
    const UUID* dataType;
};

TEST(CodecTest, RecordsHoldTheirConstants)
{
    const CodecCase cases[] = {
        {&Codec::UNKNOWN, "4ab30f75-4933-471f-9e52-02b00dd232c3", "Unknown", "Unknown codec",
         &CodecDataType::CDT_UNKNOWN},
        {&Codec::H264, "63362c4b-c2fa-4337-a191-b9c10f73553b", "h264", "Advanced Video Coding",
         &CodecDataType::CDT_VIDEO_DATA},
        {&Codec::HEVC, "d5212fa8-6f4a-4ef5-a091-2187c5bca6d2", "hevc", "High Efficiency Video Coding",
         &CodecDataType::CDT_VIDEO_DATA},
        {&Codec::AAC, "3f93a116-8850-4c32-bebe-af3aa3a1d2a7", "aac", "Advanced Audio Coding",
         &CodecDataType::CDT_AUDIO_DATA},
    };
    for (const CodecCase& c : cases) {
        EXPECT_EQ(c.codec->id, UUID(c.id)) << c.name;
        EXPECT_STREQ(c.codec->name, c.name);
        EXPECT_STREQ(c.codec->description, c.description);
        EXPECT_EQ(c.codec->dataType, *c.dataType) << c.name;
    }
    EXPECT_EQ(CodecDataType::CDT_UNKNOWN, UUID("638c7c02-f5e4-4f5c-8f1e-a4121e5add09"));
    EXPECT_EQ(CodecDataType::CDT_VIDEO_DATA, UUID("396deca7-2afd-4c4b-b7ed-a89cab6b0540"));
    EXPECT_EQ(CodecDataType::CDT_AUDIO_DATA, UUID("ff10d4fd-de79-434b-8d75-0c00cc557c3e"));
}

TEST(CodecDataTest, AudioDefaults)
{
    const AudioCodecData data;
    EXPECT_EQ(data.dataType, CodecDataType::CDT_AUDIO_DATA);
    EXPECT_EQ(data.frameTimescale.numerator, 1u);
    EXPECT_EQ(data.frameTimescale.denominator, 48000u);
    EXPECT_EQ(data.mediaTimescale.numerator, 1u);
    EXPECT_EQ(data.mediaTimescale.denominator, 48000u);
    EXPECT_EQ(data.frameDuration, 1024u);
    EXPECT_EQ(data.channelConfiguration, 0u);
    EXPECT_EQ(data.samplingFrequency, SamplingFrequency::Hz48000);
    EXPECT_EQ(data.audioObjectType, 2u);
}

TEST(CodecDataTest, VideoDefaults)
{
    const VideoCodecData data;
    EXPECT_EQ(data.dataType, CodecDataType::CDT_VIDEO_DATA);
    EXPECT_EQ(data.frameTimescale.numerator, 1u);
    EXPECT_EQ(data.frameTimescale.denominator, 30u);
    EXPECT_EQ(data.mediaTimescale.numerator, 1u);
    EXPECT_EQ(data.mediaTimescale.denominator, 90000u);
    EXPECT_EQ(data.frameDuration, 0u);
    EXPECT_EQ(data.width, 0u);
    EXPECT_EQ(data.height, 0u);
    EXPECT_EQ(data.horizontalResolution, 72);
    EXPECT_EQ(data.verticalResolution, 72);
}

TEST(CodecDataTest, RecordsBeginWithTheDataType)
{
    const AudioCodecData audio;
    const VideoCodecData video;
    EXPECT_EQ(static_cast<const void*>(&audio), static_cast<const void*>(&audio.dataType));
    EXPECT_EQ(static_cast<const void*>(&video), static_cast<const void*>(&video.dataType));
}

void ExpectNewFrame(const Frame& frame)
{
    EXPECT_EQ(frame.GetType(), 0);
    EXPECT_EQ(frame.GetTimescale().numerator, 1u);
    EXPECT_EQ(frame.GetTimescale().denominator, 90000u);
    EXPECT_EQ(frame.GetPts(), 0);
    EXPECT_EQ(frame.GetDuration(), 0u);
    EXPECT_FALSE(frame.IsKeyFrame());
    EXPECT_EQ(frame.GetData().data, nullptr);
    EXPECT_EQ(frame.GetData().size, 0u);
    EXPECT_EQ(frame.GetSecondaryData().data, nullptr);
    EXPECT_EQ(frame.GetSecondaryData().size, 0u);
    EXPECT_EQ(frame.GetUserData(), nullptr);
}

class FrameTest : public testing::Test {
protected:
    // Every field set away from its default.
    void Fill(Frame& frame)
    {
        frame.SetType(2);
        frame.SetTimescale(Timescale(1, 48000));
        frame.SetPts(-7);
        frame.SetDuration(1024);
        frame.SetKeyFrame(true);
        frame.SetData(bytes_.data(), 3);
        frame.SetSecondaryData(bytes_.data() + 1, 2);
        frame.SetUserData(&userData_);
    }

    void ExpectFilled(const Frame& frame)
    {
        EXPECT_EQ(frame.GetType(), 2);
        EXPECT_EQ(frame.GetTimescale().denominator, 48000u);
        EXPECT_EQ(frame.GetPts(), -7);
        EXPECT_EQ(frame.GetDuration(), 1024u);
        EXPECT_TRUE(frame.IsKeyFrame());
        EXPECT_EQ(frame.GetData().data, bytes_.data());
        EXPECT_EQ(frame.GetData().size, 3u);
        EXPECT_EQ(frame.GetSecondaryData().data, bytes_.data() + 1);
        EXPECT_EQ(frame.GetSecondaryData().size, 2u);
        EXPECT_EQ(frame.GetUserData(), &userData_);
    }

    std::array<uint8_t, 4> bytes_ = {1, 2, 3, 4};
    int userData_ = 0;
};

TEST_F(FrameTest, NewFrameHasTheDefaults)
{
    const auto frame = Frame::GetInstance();
    ASSERT_NE(frame, nullptr);
    ExpectNewFrame(*frame);
}

TEST_F(FrameTest, DataIsReferencedNotCopiedOrFreed)
{
    {
        const auto frame = Frame::GetInstance();
        Fill(*frame);
        ExpectFilled(*frame);
    }
    EXPECT_EQ(bytes_, (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

TEST_F(FrameTest, CopyCarriesEveryField)
{
    FrameImpl original;
    Fill(original);
    const FrameImpl copied(original);
    ExpectFilled(copied);
    FrameImpl assigned;
    assigned = original;
    ExpectFilled(assigned);
    ExpectFilled(original);
}

TEST_F(FrameTest, MoveCarriesEveryFieldAndResetsTheSource)
{
    FrameImpl original;
    Fill(original);
    const FrameImpl moved(std::move(original));
    ExpectFilled(moved);
    ExpectNewFrame(original);

    Fill(original);
    FrameImpl assigned;
    assigned = std::move(original);
    ExpectFilled(assigned);
    ExpectNewFrame(original);
}

TEST(DemuxerTest, FromMPDStringGivesNoDemuxer)
{
    EXPECT_EQ(Demuxer::FromMPDString("<MPD/>"), nullptr);
    EXPECT_EQ(Demuxer::FromMPDString(""), nullptr);
}

} // namespace
