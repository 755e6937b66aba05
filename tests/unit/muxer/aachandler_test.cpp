/*
 * Tests the muxer's AAC handler in both directions: taking raw or ADTS-framed AAC frames into
 * samples with their byte ranges, and building samples back from a chunk's media data, with an
 * ADTS header for key samples. Frames come from RawFrame and AdtsHeader or from the codec fixture,
 * and the handler_test helpers Process, NewestSample, Ranges and Build drive the handler. Further
 * tests cover refused frames and the limit of the 13-bit ADTS length. They also cover frequencies
 * and timescales taken from the host's record or from the first ADTS header, and the sample entry
 * and configuration that SetupTrack writes.
 */
#include "../../support/codecfixture.h"
#include "handlertest.h"

#include <cmaf/box/mpeg/mpeg4audiosampleentry.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/handler/media/aachandler.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using cmaf::box::mpeg::AudioSpecificConfig;
using cmaf::box::mpeg::MPEG4AudioSampleEntry;
using cmaf::common::Fourcc;
using cmaf::muxer::AACHandler;
using cmaf::muxer::AudioCodecData;
using cmaf::muxer::CMAFHeader;
using cmaf::muxer::Codec;
using cmaf::muxer::SamplingFrequency;
using handler_test::Build;
using handler_test::Bytes;
using handler_test::NewestSample;
using handler_test::Process;
using handler_test::Range;
using testing_support::Concat;
using testing_support::HexBytes;

// Builds a muxing handler from a host record with the three stream parameters set and every other
// field at its default.
std::unique_ptr<AACHandler> MuxingHandler(uint32_t objectType, SamplingFrequency frequency, uint32_t channels)
{
    AudioCodecData data;
    data.audioObjectType = objectType;
    data.samplingFrequency = frequency;
    data.channelConfiguration = channels;
    return std::make_unique<AACHandler>(&data);
}

// Object type 2 at 48 kHz with two channels, the same parameters AdtsHeader writes.
std::unique_ptr<AACHandler> StereoHandler()
{
    return MuxingHandler(2, SamplingFrequency::Hz48000, 2);
}

// A raw frame whose first byte is not FF.
Bytes RawFrame(size_t size)
{
    return handler_test::Unit({0x21}, size);
}

// An ADTS header for the raw size: AAC LC, 48 kHz, stereo, with or without
// CRC (two bytes of it follow the seven).
Bytes AdtsHeader(size_t rawSize, bool crc)
{
    // The length field counts the header too: 364 raw bytes without CRC give 371.
    const size_t length = rawSize + (crc ? 9 : 7);
    // The length takes 13 bits spread over bytes 3 to 5: for 371, byte 3 is 0x80, byte 4 is 371 >>
    // 3 = 46 and byte 5 is (371 & 7) << 5 | 0x1F = 0x7F. The CRC and plain forms differ in the
    // lowest bit of byte 1.
    Bytes header = {0xFF, static_cast<uint8_t>(crc ? 0xF0 : 0xF1), 0x4C, static_cast<uint8_t>(0x80 | (length >> 11)),
                    static_cast<uint8_t>(length >> 3), static_cast<uint8_t>((length & 7) << 5 | 0x1F), 0xFC,
                    0x12, 0x34};
    // Nine bytes are built; the plain header keeps seven and drops the two CRC bytes.
    header.resize(crc ? 9 : 7);
    return header;
}

struct FrameCase {
    const char* name;
    Bytes header;
};

class AACFrameForms : public testing::TestWithParam<FrameCase> {};

// Whatever the header, only the raw bytes make the sample, and Process returns their count.
TEST_P(AACFrameForms, RawFrameBecomesTheSampleAndItsRange)
{
    const Bytes raw = RawFrame(364);
    auto handler = StereoHandler();
    EXPECT_EQ(Process(*handler, Concat({GetParam().header, raw})), 364u);
    const auto sample = NewestSample(*handler);
    EXPECT_EQ(sample.bytes, raw);
    EXPECT_EQ(sample.ranges, (std::vector<Range>{{0, 364}}));
}

INSTANTIATE_TEST_SUITE_P(Forms, AACFrameForms,
                         testing::Values(FrameCase{"raw", {}}, FrameCase{"adts", AdtsHeader(364, false)},
                                         FrameCase{"adtsWithCrc", AdtsHeader(364, true)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three frames go into one sample; each Ranges base lies 300 bytes further into it while the range
// stays relative to that base.
TEST(AACHandler, RangesOfAChunkCountFromTheNewestSample)
{
    auto handler = StereoHandler();
    for (uint32_t i = 0; i < 3; ++i) {
        Process(*handler, Concat({AdtsHeader(300, false), RawFrame(300)}));
        const auto [base, ranges] = handler_test::Ranges(*handler);
        EXPECT_EQ(base, handler->GetSample().first + 300 * i);
        EXPECT_EQ(ranges, (std::vector<Range>{{0, 300}}));
    }
    // Only raw data is kept: three frames of 300 give 900 bytes, with the headers dropped.
    EXPECT_EQ(handler->GetSample().second, 900u);
}

struct MalformedAdtsCase {
    const char* name;
    Bytes frame;
};

class AACMalformedAdts : public testing::TestWithParam<MalformedAdtsCase> {};

TEST_P(AACMalformedAdts, Raises)
{
    auto handler = StereoHandler();
    try {
        // A raise must leave nothing in the sample, which the check after the catch confirms.
        Process(*handler, GetParam().frame);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid adts header");
    }
    EXPECT_EQ(handler->GetSample().second, 0u);
}

// Rewrites the 13-bit length field in bytes 3 to 5, keeping the other bits of bytes 3 and 5.
Bytes WithLength(Bytes frame, size_t length)
{
    frame[3] = static_cast<uint8_t>((frame[3] & 0xFC) | (length >> 11));
    frame[4] = static_cast<uint8_t>(length >> 3);
    frame[5] = static_cast<uint8_t>((frame[5] & 0x1F) | (length & 7) << 5);
    return frame;
}

// The second byte of noSyncWord differs from AdtsHeader's in its top bit; the two length cases
// announce 28 and 26 bytes for a frame of 27, and lengthBelowHeader announces 3, less than the
// header itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, AACMalformedAdts,
    testing::Values(MalformedAdtsCase{"noSyncWord", Concat({HexBytes("ff 71 4c 80 2e 7f fc"), RawFrame(10)})},
                    MalformedAdtsCase{"twoBytes", HexBytes("ff f1")},
                    MalformedAdtsCase{"shortHeader", HexBytes("ff f1 4c 80 01")},
                    MalformedAdtsCase{"crcHeaderCut", HexBytes("ff f0 4c 80 01 1f fc 12")},
                    MalformedAdtsCase{"lengthPastFrame", WithLength(Concat({AdtsHeader(20, false), RawFrame(20)}), 28)},
                    MalformedAdtsCase{"lengthShortOfFrame",
                                      WithLength(Concat({AdtsHeader(20, false), RawFrame(20)}), 26)},
                    MalformedAdtsCase{"lengthBelowHeader", WithLength(AdtsHeader(0, false), 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AACHandler, FramesTooShortToBeAdtsAreRaw)
{
    auto handler = StereoHandler();
    // Unlike the two bytes ff f1 of the malformed cases, these are taken whole as raw frames;
    // Reset empties the sample between them.
    for (const Bytes& frame : {HexBytes("ff"), HexBytes("ff 0f 33")}) {
        handler->Reset();
        EXPECT_EQ(Process(*handler, frame), frame.size());
        EXPECT_EQ(NewestSample(*handler).bytes, frame);
    }
}

// A sample of no bytes makes a track readers refuse. The refused header's
// parameters are not taken either: the next frame is the first.
TEST(AACHandler, FramesWithoutRawDataAreRefused)
{
    auto handler = MuxingHandler(2, SamplingFrequency::Hz44100, 1);
    // An empty frame, then headers of seven and nine bytes with nothing behind them.
    for (const Bytes& frame : {Bytes{}, AdtsHeader(0, false), AdtsHeader(0, true)}) {
        EXPECT_QV_ERROR_STARTS(Process(*handler, frame), "Frame data is empty: the frame holds no AAC data");
        EXPECT_EQ(handler->GetSample().second, 0u);
    }
    // A raw frame carries no parameters, so the record's 44.1 kHz mono stays.
    EXPECT_EQ(Process(*handler, RawFrame(364)), 364u);
    EXPECT_EQ(handler->GetChannelConfiguration(), 1u);
    EXPECT_EQ(handler->GetSamplingFrequency(), SamplingFrequency::Hz44100);
}

TEST(AACHandler, KeySampleConvertsBackBehindAnAdtsHeader)
{
    auto handler = MuxingHandler(2, SamplingFrequency::Hz48000, 2);
    const Bytes raw = RawFrame(364);
    const Bytes input = Concat({raw, raw});
    // The input holds the raw frame twice, once for each Build.
    handler->SetInput(input.data(), static_cast<uint32_t>(input.size()));
    const auto key = Build(*handler, 364, true);
    // The rebuilt header equals AdtsHeader(364, false) except that the low five bits of byte 5 and
    // all of byte 6 are zero; the range of the raw data starts after those seven bytes.
    EXPECT_EQ(key.bytes, Concat({HexBytes("ff f1 4c 80 2e 60 00"), raw}));
    EXPECT_EQ(key.ranges, (std::vector<Range>{{7, 364}}));
    // A sample that is not key comes back as the raw bytes alone.
    const auto plain = Build(*handler, 364, false);
    EXPECT_EQ(plain.bytes, raw);
    EXPECT_EQ(plain.ranges, (std::vector<Range>{{0, 364}}));
}

TEST(AACHandler, SampleTooLongForAdtsOrPastTheInputRaises)
{
    auto handler = StereoHandler();
    const Bytes input(8185, 0x21);
    handler->SetInput(input.data(), static_cast<uint32_t>(input.size()));
    // 8184 raw bytes plus the 7-byte header give 8191, the largest 13-bit length; one byte more
    // cannot be announced.
    EXPECT_EQ(Build(*handler, 8184, true).bytes.size(), 8191u);
    handler->SetInput(input.data(), static_cast<uint32_t>(input.size()));
    EXPECT_THROW(Build(*handler, 8185, true), std::runtime_error);
    // Only 100 bytes of input, so a 101-byte sample runs past them.
    handler->SetInput(input.data(), 100);
    EXPECT_QV_ERROR(Build(*handler, 101, false), "Sample runs past the chunk's media data");
}

TEST(AACHandler, RawFrameLongerThanAdtsCanAnnounceIsRefused)
{
    auto handler = StereoHandler();
    // 8184 is the longest raw frame whose seven-byte header still announces at most 8191.
    EXPECT_EQ(Process(*handler, RawFrame(8184)), 8184u);
    try {
        Process(*handler, RawFrame(8185));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "AAC frame too long for ADTS");
    }
    // The refused frame adds nothing to the sample.
    EXPECT_EQ(handler->GetSample().second, 8184u);
}

// A host that sets the frequency alone, as the record's fields invite.
// The entry's 16.16 rate cannot hold 96 kHz: it says 0.
struct FrequencyCase {
    SamplingFrequency frequency;
    uint32_t hertz;
    // The rate the sample entry reports: 0 for 96 kHz, above the 65535 that the 16-bit integer
    // part holds.
    float entryRate;
};

class AACHostFrequencies : public testing::TestWithParam<FrequencyCase> {};

TEST_P(AACHostFrequencies, TimescalesCountTheSamplesOfTheFrequency)
{
    AudioCodecData data;
    // Only the frequency is set; both timescales follow from it.
    data.samplingFrequency = GetParam().frequency;
    AACHandler handler(&data);
    // A media timescale of 1 over the frequency counts one tick per audio sample.
    EXPECT_EQ(handler.GetMediaTimescale().denominator, GetParam().hertz);
    EXPECT_EQ(handler.GetMediaTimescale().numerator, 1u);
    EXPECT_EQ(handler.GetFrameTimescale().denominator, GetParam().hertz);
    CMAFHeader header;
    handler.SetupTrack(header);
    EXPECT_EQ(dynamic_cast<MPEG4AudioSampleEntry&>(*handler.GetSampleEntry()).GetSampleRate(), GetParam().entryRate);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, AACHostFrequencies,
                         testing::Values(FrequencyCase{SamplingFrequency::Hz44100, 44100, 44100.0f},
                                         FrequencyCase{SamplingFrequency::Hz48000, 48000, 48000.0f},
                                         FrequencyCase{SamplingFrequency::Hz22050, 22050, 22050.0f},
                                         FrequencyCase{SamplingFrequency::Hz96000, 96000, 0.0f}));

TEST(AACHandler, TimescalesTheHostChoseStay)
{
    AudioCodecData data;
    data.samplingFrequency = SamplingFrequency::Hz44100;
    // Host-chosen timescales, both unlike the frequency.
    data.frameTimescale = cmaf::muxer::Timescale(1, 1000000);
    data.mediaTimescale = cmaf::muxer::Timescale(1, 90000);
    AACHandler handler(&data);
    EXPECT_EQ(handler.GetFrameTimescale().denominator, 1000000u);
    EXPECT_EQ(handler.GetMediaTimescale().denominator, 90000u);
    Process(handler, Concat({AdtsHeader(10, false), RawFrame(10)}));
    // The ADTS header's 48 kHz replaces the record's frequency but not the timescales the host
    // chose.
    EXPECT_EQ(handler.GetSamplingFrequency(), SamplingFrequency::Hz48000);
    EXPECT_EQ(handler.GetMediaTimescale().denominator, 90000u);
}

// The track refusing the first ADTS frame after the handler took it gives
// its stream parameters back: the next first frame gives the track its own.
TEST(AACHandler, AFirstFrameTheTrackRefusedLeavesNoStreamParametersBehind)
{
    AudioCodecData data;
    data.samplingFrequency = SamplingFrequency::Hz44100;
    AACHandler handler(&data);
    // The header of the first frame sets 48 kHz.
    Process(handler, Concat({AdtsHeader(10, false), RawFrame(10)}));
    // Dropping from byte 0 removes the whole first sample, as a refusing track does, and the
    // frequency falls back to the record's.
    handler.DropSampleBytesFrom(0);
    EXPECT_EQ(handler.GetSamplingFrequency(), SamplingFrequency::Hz44100);
    Bytes at22050 = AdtsHeader(10, false);
    // Rewriting byte 2 gives a header the handler then reads as 22050 Hz, taken because this frame
    // is now the first.
    at22050[2] = 0x5C;
    Process(handler, Concat({at22050, RawFrame(10)}));
    EXPECT_EQ(handler.GetSamplingFrequency(), SamplingFrequency::Hz22050);
}

TEST(AACHandler, SetupTrackDescribesTheStreamInTheConfigAndTheEntry)
{
    auto handler = MuxingHandler(2, SamplingFrequency::Hz44100, 1);
    CMAFHeader header;
    handler->SetupTrack(header);
    const auto& brands = header.GetFileTypeBox().GetCompatibleBrands();
    // Three compatible brands, the third of which must be caac.
    ASSERT_EQ(brands.size(), 3u);
    EXPECT_EQ(static_cast<uint32_t>(brands[2]), Fourcc("caac"));
    const auto& media = header.GetMovieBox().GetTrackBox().GetMediaBox();
    EXPECT_EQ(static_cast<uint32_t>(media.GetHandlerBox().GetHandlerType()), Fourcc("soun"));
    const auto& entries = media.GetMediaInformationBox().GetSampleTableBox().GetSampleDescriptionBox().GetEntries();
    ASSERT_EQ(entries.size(), 1u);
    // The entry is written and read back so the checks see its serialised fields.
    const auto written = testing_support::ReadFromBytes<MPEG4AudioSampleEntry>(testing_support::WriteToBytes(
        dynamic_cast<const MPEG4AudioSampleEntry&>(*entries[0])));
    EXPECT_EQ(written.GetDataReferenceIndex(), 1);
    EXPECT_EQ(written.GetChannelCount(), 1);
    EXPECT_EQ(written.GetSampleRate(), 44100.0f);
    const AudioSpecificConfig& config =
        written.GetESDBox().GetESDescriptor().GetDecoderConfigDescriptor().GetDecSpecificInfo();
    EXPECT_EQ(static_cast<uint32_t>(config.GetAudioObjectType()), 2u);
    // Index 4 is the configuration's code for the record's 44.1 kHz.
    EXPECT_EQ(config.GetSamplingFrequencyIndex(), 4);
    EXPECT_EQ(static_cast<uint32_t>(config.GetChannelConfiguration()), 1u);
    EXPECT_EQ(handler->GetCodec().id, Codec::AAC.id);
}

TEST(AACHandler, HandlerFromAnEntryTakesTheStreamParameters)
{
    auto muxing = MuxingHandler(2, SamplingFrequency::Hz22050, 6);
    CMAFHeader header;
    muxing->SetupTrack(header);
    // The entry is round-tripped through bytes, as a demuxer would read it.
    auto entry = std::make_shared<MPEG4AudioSampleEntry>(testing_support::ReadFromBytes<MPEG4AudioSampleEntry>(
        testing_support::WriteToBytes(dynamic_cast<MPEG4AudioSampleEntry&>(*muxing->GetSampleEntry()))));
    AACHandler demuxing(*entry);
    EXPECT_EQ(demuxing.GetAudioObjectType(), 2u);
    EXPECT_EQ(demuxing.GetSamplingFrequency(), SamplingFrequency::Hz22050);
    EXPECT_EQ(demuxing.GetChannelConfiguration(), 6u);
    // The handler keeps the very entry it was given rather than building its own.
    EXPECT_EQ(demuxing.GetSampleEntry().get(), entry.get());
}

// The stream of tests/data/make_codec_fixtures.sh: 44.1 kHz stereo behind
// ADTS headers.

std::vector<Bytes> SplitAdts(const Bytes& stream)
{
    // Cuts the stream at each header's 13-bit length: a header whose field says 371 moves the
    // position by 371.
    std::vector<Bytes> frames;
    size_t position = 0;
    // Stops once fewer than seven bytes are left; any leftover bytes fail the final check.
    while (position + 7 <= stream.size()) {
        // Two bits of byte 3, all of byte 4 and the top three bits of byte 5, as AdtsHeader writes
        // them.
        const size_t length = (stream[position + 3] & 3u) << 11 | stream[position + 4] << 3 | stream[position + 5] >> 5;
        EXPECT_GE(length, 7u);
        EXPECT_LE(position + length, stream.size());
        const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(position);
        frames.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(length));
        position += length;
    }
    EXPECT_EQ(position, stream.size());
    return frames;
}

TEST(AACFixture, AdtsFramesBecomeTheMp4PacketsAndComeBackWithTheirHeaders)
{
    const std::vector<Bytes> frames = SplitAdts(codec_fixture::ReadFile("codec_aac.aac"));
    const auto packets = codec_fixture::ReadPackets("codec_aac");
    const auto mp4 = codec_fixture::ReadMp4Track("codec_aac");
    ASSERT_EQ(frames.size(), packets.size());
    ASSERT_EQ(mp4.samples.size(), packets.size());
    const auto info = codec_fixture::ReadStreamInfo("codec_aac");
    ASSERT_EQ(info.at("profile"), "LC");
    ASSERT_EQ(info.at("sample_rate"), "44100");
    // The channel count is the stream's, read from the fixture info; profile and rate were checked
    // to match the other two arguments.
    auto handler = MuxingHandler(2, SamplingFrequency::Hz44100, static_cast<uint32_t>(std::stoul(info.at("channels"))));
    for (size_t i = 0; i < frames.size(); ++i) {
        // Each frame is appended to the one running sample, so its bytes start where the sample
        // ended.
        const size_t start = handler->GetSample().second;
        EXPECT_EQ(Process(*handler, frames[i]), packets[i].size);
        const auto [data, size] = handler->GetSample();
        // The appended bytes must equal the MP4 track's sample, which carries no ADTS header.
        EXPECT_EQ(Bytes(data + start, data + size), mp4.samples[i]) << "frame " << i;
    }
    const auto [data, size] = handler->GetSample();
    const Bytes chunk(data, data + size);
    // The collected sample becomes the chunk that Build reads packet by packet.
    handler->SetInput(chunk.data(), static_cast<uint32_t>(chunk.size()));
    for (size_t i = 0; i < frames.size(); ++i) {
        Bytes expected = frames[i];
        // Rebuilt headers zero the low five bits of byte 5 and all of byte 6; the rest must equal
        // the source header.
        expected[5] &= 0xE0;
        expected[6] = 0x00;
        EXPECT_EQ(Build(*handler, packets[i].size, packets[i].key).bytes, expected) << "frame " << i;
    }
}

// The record left at its defaults (48 kHz, no channels): the first ADTS
// header tells the stream's own.
TEST(AACFixture, FirstAdtsHeaderGivesFrequencyChannelsAndTimescales)
{
    const std::vector<Bytes> frames = SplitAdts(codec_fixture::ReadFile("codec_aac.aac"));
    const auto info = codec_fixture::ReadStreamInfo("codec_aac");
    AudioCodecData data;
    // Default record: only the first frame's header can give frequency and channels.
    AACHandler handler(&data);
    Process(handler, frames.front());
    EXPECT_EQ(handler.GetSamplingFrequency(), SamplingFrequency::Hz44100);
    EXPECT_EQ(handler.GetChannelConfiguration(), std::stoul(info.at("channels")));
    // Both timescales follow the header's frequency when the host set none.
    EXPECT_EQ(handler.GetMediaTimescale().denominator, 44100u);
    EXPECT_EQ(handler.GetFrameTimescale().denominator, 44100u);
    CMAFHeader header;
    handler.SetupTrack(header);
    const auto written = testing_support::ReadFromBytes<MPEG4AudioSampleEntry>(
        testing_support::WriteToBytes(dynamic_cast<MPEG4AudioSampleEntry&>(*handler.GetSampleEntry())));
    EXPECT_EQ(written.GetSampleRate(), std::stof(info.at("sample_rate")));
    EXPECT_EQ(written.GetChannelCount(), std::stoul(info.at("channels")));
    // The configuration gives index 4 for the stream's 44.1 kHz.
    EXPECT_EQ(written.GetESDBox().GetESDescriptor().GetDecoderConfigDescriptor().GetDecSpecificInfo()
                  .GetSamplingFrequencyIndex(),
              4);
}

} // namespace
