#pragma once

// A host that reads a file with libavformat and hands every packet to its
// stream's track through the README's own PacketFeed (extracted from the
// README by the build), video through the codec's mp4toannexb filter, as
// the README tells hosts to.

#include "readme/avformathost.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace avformat_feed {

struct InputCloser {
    void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};
struct FilterFreer {
    void operator()(AVBSFContext* filter) const { av_bsf_free(&filter); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Filter = std::unique_ptr<AVBSFContext, FilterFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

inline Input OpenInput(const std::filesystem::path& file)
{
    AVFormatContext* opened = nullptr;
    EXPECT_EQ(avformat_open_input(&opened, file.c_str(), nullptr, nullptr), 0) << file;
    Input input(opened);
    EXPECT_GE(avformat_find_stream_info(input.get(), nullptr), 0) << file;
    return input;
}

inline bool IsVideo(const AVStream& stream)
{
    return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

// Annex B, as the track takes it; a stream in Annex B already passes as it is.
inline Filter AnnexBFilter(const AVStream& stream)
{
    const char* name = stream.codecpar->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb" : "h264_mp4toannexb";
    AVBSFContext* filter = nullptr;
    EXPECT_EQ(av_bsf_alloc(av_bsf_get_by_name(name), &filter), 0);
    Filter owned(filter);
    EXPECT_GE(avcodec_parameters_copy(filter->par_in, stream.codecpar), 0);
    filter->time_base_in = stream.time_base;
    EXPECT_EQ(av_bsf_init(filter), 0);
    return owned;
}

// The stream's codec and codec data, its times counted in its own time base
// and written in it, so that every tick read back is one the host gave;
// the track is built with what the builder was given before.
inline std::shared_ptr<cmaf::muxer::MuxingTrack> BuildTrackFor(cmaf::muxer::MuxingTrackBuilder& builder,
                                                               const AVStream& stream)
{
    using namespace cmaf::muxer;
    const Timescale timescale(static_cast<uint32_t>(stream.time_base.num), static_cast<uint32_t>(stream.time_base.den));
    if (IsVideo(stream)) {
        VideoCodecData video;
        video.frameTimescale = timescale;
        video.mediaTimescale = timescale;
        return builder.SetCodec(stream.codecpar->codec_id == AV_CODEC_ID_HEVC ? Codec::HEVC : Codec::H264)
            .SetCodecData(&video)
            .Build();
    }
    AudioCodecData audio;
    audio.channelConfiguration = static_cast<uint32_t>(stream.codecpar->ch_layout.nb_channels);
    audio.samplingFrequency = ValueToSamplingFrequency(static_cast<uint32_t>(stream.codecpar->sample_rate));
    audio.frameTimescale = timescale;
    audio.mediaTimescale = timescale;
    // Each frame's own duration, as the host gives it.
    audio.frameDuration = 0;
    return builder.SetCodec(Codec::AAC).SetCodecData(&audio).Build();
}

// Adds as a host that goes on past a refused frame: what the track raised,
// one message a frame, is kept.
inline void AddOrKeepRefusal(const std::function<void()>& add, std::vector<std::string>& refused)
{
    try {
        add();
    } catch (const std::exception& error) {
        refused.emplace_back(error.what());
    }
}

// The track a stream's packets go to; null leaves the stream out.
using TrackFor = std::function<std::shared_ptr<cmaf::muxer::MuxingTrack>(const AVStream&)>;

// Feeds every packet of the file to the tracks, each stream's times moved
// by the shift, going on past refused frames. Returns what the tracks
// raised, one message a refused frame.
inline std::vector<std::string> FeedFile(const std::filesystem::path& file, int64_t shiftMicroseconds,
                                         const TrackFor& trackFor)
{
    struct StreamFeed {
        Filter annexB;
        PacketFeed feed;
    };
    const Input input = OpenInput(file);
    std::map<int, StreamFeed> streams;
    for (unsigned index = 0; index < input->nb_streams; ++index) {
        const AVStream& stream = *input->streams[index];
        if (auto track = trackFor(stream)) {
            streams.emplace(static_cast<int>(index),
                            StreamFeed{IsVideo(stream) ? AnnexBFilter(stream) : nullptr,
                                       PacketFeed(std::move(track), stream.time_base, shiftMicroseconds)});
        }
    }
    std::vector<std::string> refused;
    // Hands on what the filter has ready.
    const auto feedFiltered = [&refused](StreamFeed& stream, AVPacket& packet) {
        while (av_bsf_receive_packet(stream.annexB.get(), &packet) == 0) {
            AddOrKeepRefusal([&] { stream.feed.Take(packet); }, refused);
        }
    };
    const Packet packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) == 0) {
        const auto found = streams.find(packet->stream_index);
        if (found != streams.end() && found->second.annexB == nullptr) {
            AddOrKeepRefusal([&] { found->second.feed.Take(*packet); }, refused);
        } else if (found != streams.end()) {
            EXPECT_EQ(av_bsf_send_packet(found->second.annexB.get(), packet.get()), 0);
            feedFiltered(found->second, *packet);
        }
        av_packet_unref(packet.get());
    }
    for (auto& entry : streams) {
        StreamFeed& stream = entry.second;
        if (stream.annexB != nullptr) {
            EXPECT_EQ(av_bsf_send_packet(stream.annexB.get(), nullptr), 0);
            feedFiltered(stream, *packet);
        }
        AddOrKeepRefusal([&] { stream.feed.Finish(); }, refused);
    }
    return refused;
}

} // namespace avformat_feed
