// A track file cut short anywhere demuxes to the frames of the chunks before
// the cut and then a clear error: never a crash, a hang or a made-up frame.

#include "../../support/codecfixture.h"
#include "../../support/iohandlertest.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace cmaf::muxer;
using codec_fixture::Bytes;
using testing_support::TempDirectory;
namespace fs = std::filesystem;

constexpr size_t kCutStep = 97;

struct FrameRecord {
    Bytes bytes;
    int64_t pts = 0;
    uint32_t duration = 0;
    bool key = false;

    bool operator==(const FrameRecord&) const = default;
};

struct Outcome {
    std::vector<FrameRecord> frames;
    bool raised = false;
};

bool IsH264Slice(uint8_t header)
{
    const int type = header & 0x1F;
    return type >= 1 && type <= 5;
}

bool LeadsH264Picture(uint8_t header)
{
    const int type = header & 0x1F;
    return type >= 6 && type <= 9;
}

bool IsHEVCSlice(uint8_t header)
{
    return (header >> 1) < 32;
}

bool LeadsHEVCPicture(uint8_t header)
{
    const int type = (header >> 1) & 0x3F;
    return type >= 32 && type <= 39;
}

std::vector<Bytes> SplitAdtsFrames(const Bytes& stream)
{
    std::vector<Bytes> frames;
    size_t position = 0;
    while (position + 7 <= stream.size()) {
        const size_t length = (stream[position + 3] & 3u) << 11 | stream[position + 4] << 3 | stream[position + 5] >> 5;
        if (length < 7 || position + length > stream.size()) {
            break;
        }
        const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(position);
        frames.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(length));
        position += length;
    }
    return frames;
}

struct Stream {
    CodecInfo codec;
    std::vector<Bytes> frames;
    uint32_t frameDuration;
};

Stream H264Stream()
{
    return {Codec::H264,
            codec_fixture::SplitAccessUnits(codec_fixture::ReadFile("codec_h264.h264"), &IsH264Slice,
                                            &LeadsH264Picture),
            1};
}

Stream HEVCStream()
{
    return {Codec::HEVC,
            codec_fixture::SplitAccessUnits(codec_fixture::ReadFile("codec_hevc.hevc"), &IsHEVCSlice,
                                            &LeadsHEVCPicture),
            1};
}

Stream AACStream()
{
    return {Codec::AAC, SplitAdtsFrames(codec_fixture::ReadFile("codec_aac.aac")), 1024};
}

// The stream muxed with the default durations, every first frame a key frame.
void MuxToTrackFile(const Stream& stream, const fs::path& path)
{
    VideoCodecData video;
    video.width = 128;
    video.height = 96;
    AudioCodecData audio;
    audio.samplingFrequency = SamplingFrequency::Hz44100;
    audio.frameTimescale = {1, 44100};
    audio.mediaTimescale = {1, 44100};
    audio.channelConfiguration = 2;
    const bool isAudio = stream.codec.dataType == CodecDataType::CDT_AUDIO_DATA;
    const std::shared_ptr<Muxer> muxer = Muxer::Builder()->Build();
    const std::shared_ptr<MuxingTrack> track =
        muxer->NewTrackBuilder()
            ->SetCodec(stream.codec)
            .SetCodecData(isAudio ? static_cast<const void*>(&audio) : &video)
            .SetTrackFilePath(path)
            .Build();
    muxer->AddTrack(track);
    int64_t pts = 0;
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        const std::shared_ptr<Frame> frame = Frame::GetInstance();
        frame->SetData(stream.frames[i].data(), static_cast<uint32_t>(stream.frames[i].size()));
        frame->SetPts(pts);
        frame->SetDuration(stream.frameDuration);
        frame->SetKeyFrame(isAudio || i == 0);
        track->AddFrame(frame);
        pts += stream.frameDuration;
    }
    track->Close();
}

// Every frame until the end of the track or the first error.
Outcome Demux(const fs::path& path)
{
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const std::shared_ptr<DemuxingTrack> track = demuxer->NewTrackBuilder()->SetTrackFilePath(path).Build();
    demuxer->AddTrack(track);
    Outcome outcome;
    const std::shared_ptr<Frame> frame = Frame::GetInstance();
    try {
        while (track->ReadFrame(frame)) {
            const FrameBytes data = frame->GetData();
            outcome.frames.push_back(
                {{data.data, data.data + data.size}, frame->GetPts(), frame->GetDuration(), frame->IsKeyFrame()});
        }
    } catch (const qv::common::exceptions::QvException&) {
        outcome.raised = true;
    } catch (const std::runtime_error&) {
        outcome.raised = true;
    }
    return outcome;
}

struct TruncationCase {
    const char* name;
    Stream (*stream)();
};

class TrackFilePrefix : public testing::TestWithParam<TruncationCase> {};

TEST_P(TrackFilePrefix, GivesTheLeadingFramesThenAClearError)
{
    const Stream stream = GetParam().stream();
    TempDirectory temp;
    MuxToTrackFile(stream, temp / "whole");
    const Bytes file = testing_support::ReadFileBytes(temp / "whole");
    const Outcome whole = Demux(temp / "whole");
    ASSERT_FALSE(whole.raised);
    ASSERT_EQ(whole.frames.size(), stream.frames.size());

    const fs::path cutPath = temp / "cut";
    size_t framesBefore = 0;
    for (size_t cut = 0; cut < file.size(); cut += kCutStep) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of " + std::to_string(file.size()));
        testing_support::WriteFileBytes(cutPath, file.data(), cut);
        const Outcome prefix = Demux(cutPath);
        EXPECT_TRUE(prefix.raised);
        ASSERT_LE(prefix.frames.size(), whole.frames.size());
        EXPECT_TRUE(std::equal(prefix.frames.begin(), prefix.frames.end(), whole.frames.begin()));
        // A longer prefix never gives fewer frames.
        EXPECT_GE(prefix.frames.size(), framesBefore);
        framesBefore = prefix.frames.size();
    }
    // The last cuts lie behind the first chunks.
    EXPECT_GT(framesBefore, 0u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TrackFilePrefix,
                         testing::Values(TruncationCase{"H264", &H264Stream}, TruncationCase{"HEVC", &HEVCStream},
                                         TruncationCase{"AAC", &AACStream}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
