// A host that reads an MP4 with libavformat and hands each packet over as
// the README shows. ffmpeg's AAC starts before 0 (its encoder's priming,
// which the source's edit list hides) while its video starts at 0: given
// as they are, the first audio time is refused with the way to shift it;
// with every track shifted alike, ffprobe reads each packet of both track
// files at the source's time plus that shift, so the tracks stay in step.

#include "../../support/codecfixture.h"
#include "../../support/externaltools.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using namespace external_tools;

const fs::path kSource = codec_fixture::kDataDirectory / "priming_h264_aac.mp4";

constexpr AVRational kMicroseconds{1, 1000000};

// The README's packet snippet.
void TakePacket(const AVPacket& packet, AVRational timeBase, int64_t shift, Frame& frame)
{
    frame.SetData(packet.data, static_cast<uint32_t>(packet.size));
    frame.SetPts(packet.pts + shift); // not the packet's dts, nor a count of frames
    frame.SetDuration(static_cast<uint32_t>(packet.duration));
    frame.SetTimescale(Timescale(timeBase.num, timeBase.den));
    frame.SetKeyFrame((packet.flags & AV_PKT_FLAG_KEY) != 0);
}

struct InputCloser {
    void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};
struct FilterFreer {
    void operator()(AVBSFContext* filter) const { av_bsf_free(&filter); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

std::unique_ptr<AVBSFContext, FilterFreer> AnnexBFilter(const AVStream& stream)
{
    AVBSFContext* filter = nullptr;
    EXPECT_EQ(av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &filter), 0);
    std::unique_ptr<AVBSFContext, FilterFreer> owned(filter);
    EXPECT_GE(avcodec_parameters_copy(filter->par_in, stream.codecpar), 0);
    filter->time_base_in = stream.time_base;
    EXPECT_EQ(av_bsf_init(filter), 0);
    return owned;
}

std::unique_ptr<AVFormatContext, InputCloser> OpenSource()
{
    AVFormatContext* opened = nullptr;
    EXPECT_EQ(avformat_open_input(&opened, kSource.c_str(), nullptr, nullptr), 0);
    std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    EXPECT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    return input;
}

// The lowest decode time of any packet, in microseconds.
int64_t LowestDecodeTime()
{
    const auto input = OpenSource();
    const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    int64_t lowest = std::numeric_limits<int64_t>::max();
    while (av_read_frame(input.get(), packet.get()) == 0) {
        lowest =
            std::min(lowest, av_rescale_q(packet->dts, input->streams[packet->stream_index]->time_base, kMicroseconds));
        av_packet_unref(packet.get());
    }
    return lowest;
}

// Muxes every packet of the source, its times moved by the shift, into
// track files under the root, named after their streams' indexes.
void MuxWithLibavformat(const fs::path& root, int64_t shiftMicroseconds)
{
    const auto input = OpenSource();

    auto muxer = Muxer::Builder()->SetTrackFileDirectory(root).Build();
    VideoCodecData video;
    AudioCodecData audio;
    std::map<int, std::shared_ptr<MuxingTrack>> tracks;
    std::unique_ptr<AVBSFContext, FilterFreer> annexB;
    for (unsigned index = 0; index < input->nb_streams; ++index) {
        const AVStream& stream = *input->streams[index];
        const bool isVideo = stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        if (isVideo) {
            annexB = AnnexBFilter(stream);
        } else {
            audio.channelConfiguration = static_cast<uint32_t>(stream.codecpar->ch_layout.nb_channels);
        }
        auto track = muxer->NewTrackBuilder()
                         ->SetCodec(isVideo ? Codec::H264 : Codec::AAC)
                         .SetCodecData(isVideo ? static_cast<const void*>(&video) : &audio)
                         .SetSelectionSetName("source")
                         .SetTrackName(std::to_string(index).c_str())
                         .Build();
        muxer->AddTrack(track);
        tracks[static_cast<int>(index)] = track;
    }

    const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    const auto add = [&](const AVPacket& taken) {
        const auto frame = Frame::GetInstance();
        const AVRational timeBase = input->streams[taken.stream_index]->time_base;
        TakePacket(taken, timeBase, av_rescale_q(shiftMicroseconds, kMicroseconds, timeBase), *frame);
        tracks.at(taken.stream_index)->AddFrame(frame);
    };
    while (av_read_frame(input.get(), packet.get()) == 0) {
        if (input->streams[packet->stream_index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
            add(*packet);
        } else {
            ASSERT_EQ(av_bsf_send_packet(annexB.get(), packet.get()), 0);
            while (av_bsf_receive_packet(annexB.get(), packet.get()) == 0) {
                add(*packet);
            }
        }
        av_packet_unref(packet.get());
    }
    muxer->Close();
}

// ffprobe's presentation times of one stream's packets in decode order, in
// microseconds moved by the shift.
std::vector<int64_t> PresentationTimes(const fs::path& file, int stream, int64_t shift, const fs::path& scratch)
{
    const std::string command = "ffprobe -v error -select_streams " + std::to_string(stream) +
                                " -show_entries packet=pts_time -of csv=p=0 " + Quoted(file);
    std::istringstream lines(RunCommand(command, scratch).out);
    std::vector<int64_t> times;
    for (std::string line; std::getline(lines, line);) {
        // A packet's side data follows its time.
        if (!line.empty()) {
            times.push_back(std::llround(std::stod(line.substr(0, line.find(','))) * 1e6) + shift);
        }
    }
    return times;
}

class AvformatHost : public testing::Test {
protected:
    void SetUp() override { REQUIRE_TOOL(HaveFfmpeg(), "ffmpeg"); }
    void TearDown() override { fs::remove_all(root_); }

    const fs::path root_ = fs::temp_directory_path() / ("avformathost_test_" + std::to_string(::getpid()));
};

TEST_F(AvformatHost, ATimeBelowZeroIsRefusedWithTheWayToShiftIt)
{
    try {
        MuxWithLibavformat(root_, 0);
        ADD_FAILURE() << "no error";
    } catch (const qv::common::exceptions::QvException& error) {
        const std::string message = error.what();
        EXPECT_TRUE(message.starts_with("Frame presentation time -1024 x 1/48000 s is below 0: add the same offset "
                                        "to the times of every track"))
            << message;
        EXPECT_NE(message.find("-avoid_negative_ts make_zero"), std::string::npos) << message;
    }
}

TEST_F(AvformatHost, TracksShiftedAlikeStayInStep)
{
    const int64_t shift = -LowestDecodeTime();
    ASSERT_EQ(shift, 80000); // two pictures of B-frame delay at 25 a second
    MuxWithLibavformat(root_, shift);
    if (HasFatalFailure()) {
        return;
    }
    const std::vector<int64_t> audio = PresentationTimes(kSource, 1, shift, root_);
    ASSERT_EQ(audio.front(), shift - 21333); // the priming frame
    EXPECT_EQ(PresentationTimes(root_ / "source" / "0" / "0.cmfv", 0, 0, root_),
              PresentationTimes(kSource, 0, shift, root_));
    EXPECT_EQ(PresentationTimes(root_ / "source" / "1" / "1.cmfa", 0, 0, root_), audio);
}

} // namespace
