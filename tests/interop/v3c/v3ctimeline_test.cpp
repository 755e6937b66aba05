// The timeline of a codec that states no reordering depth: V3C frames in
// groups of I P B B, presented I B B P, muxed into every output
// (tests/support/timelinecheck.h). ffprobe, mp4box.js and our demuxer read
// V3C packet times; GStreamer's qtdemux knows no V3C stream and plays none.

#include "../../support/externaltools.h"
#include "../../support/timelinecheck.h"
#include "../../unit/v3c/v3cfixture.h"

#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>
#include <cmaf/muxer/v3ccodec.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

namespace v3c_timeline_test {
namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using namespace timeline_check;

struct V3CTimelineCase {
    const char* name;
    Chunking chunking;
};

void PrintTo(const V3CTimelineCase& c, std::ostream* out)
{
    *out << c.name;
}

const V3CTimelineCase kCases[] = {
    {"one_frame_chunks", kOneFrameChunks},
    {"half_second_chunks", kHalfSecondChunks},
};

const Timescale kFrameTimescale{1, 25};

// More groups than the frames a stream that states no depth is watched for
// before its first chunk is timed.
constexpr int kGroups = 10;

// Where each frame of a group of I P B B is presented within it.
constexpr int64_t kPlaceInGroup[] = {0, 3, 1, 2};

// The groups from 0, each I frame a key frame with a parameter set, given
// as a host times them: one frame-timescale tick a frame.
Muxed MuxGroups(TimelineMux& mux)
{
    const std::vector<v3c_fixture::StreamFrame> stream = v3c_fixture::ReadStream("v3c_p1");
    const auto track = mux.AddTrack([](MuxingTrackBuilder& builder) {
        V3CCodecData codecData;
        codecData.frameTimescale = kFrameTimescale;
        codecData.mediaTimescale = {1, 90000};
        return builder.SetCodec(kV3CCodec).SetCodecData(&codecData).Build();
    });
    TrackFeed feed(mux, track);
    for (int64_t n = 0; n < kGroups * 4; ++n) {
        const int64_t place = n % 4;
        // The stream's first frame starts it, its third is a key frame
        // without the stream's header byte, its second is not.
        const v3c_fixture::StreamFrame& source = stream.at(n == 0 ? 0 : place == 0 ? 2 : 1);
        const V3CFrameDescriptor descriptor{1, source.bytes.data(), static_cast<uint32_t>(source.bytes.size()), 0};
        const auto frame = Frame::GetInstance();
        frame->SetData(reinterpret_cast<const uint8_t*>(&descriptor), sizeof(descriptor));
        frame->SetPts(n - place + kPlaceInGroup[place]);
        frame->SetDuration(1);
        frame->SetTimescale(kFrameTimescale);
        frame->SetKeyFrame(source.key);
        feed.Give(frame);
    }
    return feed.Close(kFrameTimescale, 0);
}

class V3CTimeline : public testing::TestWithParam<V3CTimelineCase> {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL(external_tools::HaveFfmpeg() && external_tools::HaveMp4Check(),
                     "ffprobe, node or the mp4box package");
        v3c_fixture::LoadVolumod();
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }

    void TearDown() override { fs::remove_all(scratch_); }

    const fs::path scratch_ = ScratchFolder("v3c_timeline");
};

TEST_P(V3CTimeline, EveryReaderShowsEveryFrameAtTheTimeGiven)
{
    TimelineMux mux(GetParam().chunking, scratch_);
    const Muxed muxed = MuxGroups(mux);
    TimelineReading({Reader::ffprobe, Reader::mp4box, Reader::ours}, scratch_).ExpectEveryOutputAsGiven(muxed, {});
}

INSTANTIATE_TEST_SUITE_P(UnstatedDepth, V3CTimeline, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<V3CTimelineCase>& info) { return info.param.name; });

} // namespace
} // namespace v3c_timeline_test
