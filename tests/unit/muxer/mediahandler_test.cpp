/*
 * Tests the media handler bases through the fake audio and video handlers: how units are gathered
 * into one chunk sample and cut back out of an input buffer, the sample flags each base reports,
 * the boxes SetupTrack puts into a CMAF header, and the codec data a handler copies when built.
 * Each test builds its own handler and header, so no state carries from one test to the next;
 * MediaOf is the one shared helper.
 */
#include "../../support/boxtest.h"
#include "../../support/fakemediahandler.h"

#include <cmaf/box/isobmff/soundmediaheaderbox.h>
#include <cmaf/box/isobmff/videomediaheaderbox.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/mediahandler.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace cmaf::muxer;
using cmaf::box::isobmff::HandlerType;
using cmaf::box::isobmff::MediaBox;
using cmaf::box::isobmff::SoundMediaHeaderBox;
using cmaf::box::isobmff::VideoMediaHeaderBox;
using testing_support::ByteVector;
using testing_support::FakeAudioHandler;
using testing_support::FakeVideoHandler;

// Walks the header from the movie box through its track box down to the media box, where
// SetupTrack places the handler and media header boxes these tests inspect.
const MediaBox& MediaOf(const CMAFHeader& header)
{
    return header.GetMovieBox().GetTrackBox().GetMediaBox();
}

TEST(MediaHandler, CollectsTheSamplesOfAChunkUntilReset)
{
    // Three units of 100, 200 and 300 bytes, each filled with its own index plus one, so the byte
    // values show where each unit lands in the gathered sample.
    FakeVideoHandler handler;
    const uint32_t sizes[] = {100, 200, 300};
    for (uint32_t index = 0; index < 3; ++index) {
        const ByteVector unit(sizes[index], static_cast<uint8_t>(index + 1));
        // ProcessFrame returns the number of bytes it took, here the whole unit each time.
        EXPECT_EQ(handler.ProcessFrame(unit.data(), sizes[index]), sizes[index]);
    }

    const auto [data, size] = handler.GetSample();
    EXPECT_EQ(size, 600u);
    // Byte 99 is the last of the first unit and byte 100 the first of the second: the units are
    // appended end to end in the order given, 100 + 200 + 300 = 600 bytes.
    EXPECT_EQ(data[99], 1);
    EXPECT_EQ(data[100], 2);

    // Reset empties the gathered sample, so the next chunk starts from zero bytes.
    handler.Reset();
    EXPECT_EQ(handler.GetSample().second, 0u);
}

TEST(MediaHandler, ProtectedRangesLieInsideTheNewestSample)
{
    FakeVideoHandler handler;
    const ByteVector first(50, 1);
    const ByteVector second(70, 2);
    handler.ProcessFrame(first.data(), 50);
    handler.ProcessFrame(second.data(), 70);

    // GetCryptables fills in the ranges and their count and returns the base address the range
    // offsets count from.
    const Cryptable* ranges = nullptr;
    uint32_t count = 0;
    const uint8_t* base = handler.GetCryptables(ranges, count);

    const auto [sample, size] = handler.GetSample();
    ASSERT_EQ(count, 1u);
    // The first unit took bytes 0 to 49 of the sample, so a range that starts at or past byte 50
    // lies in the second, newest unit; the next line checks it also ends within the sample's 120
    // bytes.
    EXPECT_GE(base + ranges[0].offset, sample + 50);
    EXPECT_LE(base + ranges[0].offset + ranges[0].size, sample + size);
}

TEST(MediaHandler, BuildsFramesFromTheInputInOrderAndNeverPastIt)
{
    FakeVideoHandler handler;
    const ByteVector chunk{1, 2, 3, 4, 5, 6};
    handler.SetInput(chunk.data(), static_cast<uint32_t>(chunk.size()));

    const uint8_t* frame = nullptr;
    uint32_t frameSize = 0;
    // The first call takes bytes 1 and 2, and the second goes on from byte 3, so frames are cut
    // from the input in order with no gap.
    handler.BuildFrame(frame, frameSize, 2, true);
    EXPECT_EQ(ByteVector(frame, frame + frameSize), (ByteVector{1, 2}));
    handler.BuildFrame(frame, frameSize, 4, false);
    EXPECT_EQ(ByteVector(frame, frame + frameSize), (ByteVector{3, 4, 5, 6}));
    // All six bytes are used up, so even one more byte is refused rather than read past the input.
    EXPECT_QV_ERROR(handler.BuildFrame(frame, frameSize, 1, false), "Sample runs past the chunk's media data");

    const ByteVector next{7, 8};
    handler.SetInput(next.data(), static_cast<uint32_t>(next.size()));
    // After SetInput the read position starts again at the first byte of the new input, not where
    // the old one stopped.
    handler.BuildFrame(frame, frameSize, 2, true);
    EXPECT_EQ(ByteVector(frame, frame + frameSize), next) << "a new input starts at its first byte";

    handler.Reset();
    // Reset drops the input too, so afterwards even a frame of zero bytes is refused.
    EXPECT_QV_ERROR(handler.BuildFrame(frame, frameSize, 0, true), "Sample runs past the chunk's media data");
}

struct FlagsCase {
    uint32_t defaultFlags;
    uint32_t syncFlags;
    uint32_t nonSyncFlags;
};

template <class Handler>
void ExpectFlags(const Handler& handler, const FlagsCase& expected)
{
    EXPECT_EQ(handler.GetDefaultSampleFlags().ToUInt32(), expected.defaultFlags);
    EXPECT_EQ(handler.GetSyncSampleFlags().ToUInt32(), expected.syncFlags);
    EXPECT_EQ(handler.GetNonSyncSampleFlags().ToUInt32(), expected.nonSyncFlags);
}

TEST(MediaHandler, SampleFlagsOfTheAudioAndVideoBases)
{
    // Sync and non-sync flags of the audio base are both zero, while the video base reports a sync
    // value that differs from its default and non-sync values, which equal each other.
    ExpectFlags(FakeAudioHandler(), {0x02800040, 0x00000000, 0x00000000});
    ExpectFlags(FakeVideoHandler(), {0x010100C0, 0x02400040, 0x010100C0});
}

TEST(MediaHandler, AudioSetupNamesTheHandlerAndAddsASoundHeader)
{
    FakeAudioHandler handler;
    CMAFHeader header;
    handler.SetupTrack(header);

    const MediaBox& media = MediaOf(header);
    EXPECT_EQ(media.GetHandlerBox().GetHandlerType(), HandlerType::soun);
    EXPECT_EQ(media.GetHandlerBox().GetName(), "OVRA CMAF AoundHandler");
    const auto sound = std::dynamic_pointer_cast<SoundMediaHeaderBox>(media.GetMediaInformationBox().GetMediaHeader());
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->GetBalance(), 0.0f);
}

TEST(MediaHandler, EveryVideoSetupGetsItsOwnVideoHeaderAndSharesTheEntry)
{
    FakeVideoHandler handler;
    CMAFHeader first;
    CMAFHeader second;
    // One handler sets up two headers, showing what is made anew for each call and what the calls
    // have in common.
    handler.SetupTrack(first);
    handler.SetupTrack(second);

    for (const CMAFHeader* header : {&first, &second}) {
        EXPECT_EQ(MediaOf(*header).GetHandlerBox().GetHandlerType(), HandlerType::vide);
        EXPECT_EQ(MediaOf(*header).GetHandlerBox().GetName(), "OVRA CMAF VideoHandler");
        const auto video =
            std::dynamic_pointer_cast<VideoMediaHeaderBox>(MediaOf(*header).GetMediaInformationBox().GetMediaHeader());
        ASSERT_NE(video, nullptr);
        // The video media header is expected to carry flags equal to 1 in both headers.
        EXPECT_EQ(video->GetFlags(), 1u);
    }
    // The two media header pointers differ, so each setup gets a box of its own rather than one
    // shared object.
    EXPECT_NE(MediaOf(first).GetMediaInformationBox().GetMediaHeader(),
              MediaOf(second).GetMediaInformationBox().GetMediaHeader());
    const auto entryOf = [](const CMAFHeader& header) {
        const auto& table = MediaOf(header).GetMediaInformationBox().GetSampleTableBox();
        return table.GetSampleDescriptionBox().GetEntries().at(0);
    };
    // Unlike the media headers, the first sample description entries of both headers compare
    // equal.
    EXPECT_EQ(entryOf(first), entryOf(second));
}

TEST(MediaHandler, KeepsACopyOfTheCodecData)
{
    VideoCodecData host;
    host.width = 1920;
    host.frameTimescale = Timescale(1001, 30000);
    host.frameDuration = 1;
    FakeVideoHandler handler(host);
    // Changing the host's record after the handler is built must not reach the handler: it works
    // from its own copy.
    host.width = 640;

    EXPECT_EQ(handler.GetPictureSize().first, 1920u);
    EXPECT_EQ(handler.GetFrameDuration(), 1u);
    EXPECT_EQ(handler.GetFrameTimescale().numerator, 1001u);
    // The handler reports a media timescale over 90000 though the host set none, alongside the
    // 1001/30000 frame timescale it was given.
    EXPECT_EQ(handler.GetMediaTimescale().denominator, 90000u);

    handler.SetFrameTimescale(Timescale(1, 600));
    EXPECT_EQ(handler.GetFrameTimescale().denominator, 600u);
    // Setting the frame timescale on the handler changes only its copy; the host's record keeps
    // 30000.
    EXPECT_EQ(host.frameTimescale.denominator, 30000u);
    EXPECT_EQ(static_cast<const CodecData*>(handler.GetCodecData())->dataType, CodecDataType::CDT_VIDEO_DATA);
}

TEST(MediaHandler, AudioCopiesItsWholeRecord)
{
    AudioCodecData host;
    host.channelConfiguration = 2;
    host.samplingFrequency = SamplingFrequency::Hz44100;
    FakeAudioHandler handler(host);

    EXPECT_EQ(handler.GetChannelConfiguration(), 2u);
    EXPECT_EQ(handler.GetSamplingFrequency(), SamplingFrequency::Hz44100);
    // The audio object type comes out as 2 though the host never set it.
    EXPECT_EQ(handler.GetAudioObjectType(), 2u);
    EXPECT_EQ(handler.GetCodecData()->dataType, CodecDataType::CDT_AUDIO_DATA);
}

} // namespace
