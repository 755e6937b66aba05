// The timeline as readers see it: streams real hosts hand over, muxed into
// a track file, a segment directory (joined) and callback bytes, and read
// back by ffprobe, GStreamer's qtdemux, mp4box.js and our demuxer
// (tests/support/timelinecheck.h). Files are read with libavformat through
// the README's own host (tests/support/avformatfeed.h); libx264's and
// libx265's packets go in directly, as libavcodec hands them out, with the
// times and durations their host gives. Every reader must show every frame
// taken at the time the host gave it (plus the presentation's one shift),
// within a tick of the source's time base, and the tracks as far apart as in
// the source; a frame that cannot be shown there is refused with a message.
// mp4box.js also reads each composition offset, never below 0 and within
// the stream's reordering window (each side's own where the host's clock
// jumps, the decode times stepping there; a window measured in presentation
// times, so it spans a pause between reordered frames), and the access
// point type and delta and the duration of each 'sidx' reference of the
// track file. The files come from tests/data/make_timeline_fixtures.sh, the
// open GOP from make_stream_variants.sh.

#include "../../support/avformatfeed.h"
#include "../../support/codecfixture.h"
#include "../../support/externaltools.h"
#include "../../support/timelinecheck.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace timeline_test {
namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using namespace timeline_check;

enum class Encoder { x264, x265 };

// What an encoder makes here of a moving gradient of 64x48.
struct Encoding {
    // The encoder's B-frames and key frame interval.
    int bframes = 0;
    int gop = 0;
    int frames = 0;
    AVRational timeBase{};
    // The presentation time of the nth picture, in the time base.
    int64_t (*pts)(int n) = nullptr;
    Encoder encoder = Encoder::x264;
    // libx265's key frames after the first: recovery points (CRA) whose
    // leading pictures, decoded after them, are presented before them.
    bool openGop = false;
};

// Frame n is presented at n / 2 * 60.6 ms, plus 45.3 ms when n is odd.
int64_t VariableRatePts(int n)
{
    return n / 2 * 606 + n % 2 * 453;
}

// Pictures counted from 0, as an encoder hands them out in a time base of
// one frame.
int64_t FrameCount(int n)
{
    return n;
}

// 25 frames a second on MPEG-TS's 90 kHz clock, 20 s in.
int64_t TransportStreamPts(int n)
{
    return 20 * 90000 + n * 3600;
}

constexpr Encoding kVariableRate{3, 50, 300, {1, 10000}, VariableRatePts};
constexpr Encoding kBframesCountedFrom0{3, 50, 100, {1, 25}, FrameCount};
constexpr Encoding kTransportStreamBframes{3, 25, 75, {1, 90000}, TransportStreamPts};
constexpr Encoding kTransportStreamOneBframe{1, 25, 75, {1, 90000}, TransportStreamPts};
constexpr Encoding kTransportStreamPlain{0, 25, 75, {1, 90000}, TransportStreamPts};
constexpr Encoding kTransportStreamHevcBframes{3, 25, 75, {1, 90000}, TransportStreamPts, Encoder::x265};
// A key frame interval a multiple of the B-frames' groups leaves libx265's
// recovery points leading pictures.
constexpr Encoding kTransportStreamHevcOpenGop{3, 24, 75, {1, 90000}, TransportStreamPts, Encoder::x265, true};

// What the host makes of the encoder's presentation times.
enum class HostTimes {
    asEncoded,
    // Moved by minus the first packet's decode time, as the README tells
    // an encoder's host.
    shiftedToFirstDecodeTime,
    // From the second key frame on, 10 s back, as an MPEG-TS discontinuity.
    backAtSecondKeyFrame,
    // From the second key frame on, the host's jump later, as an MPEG-TS
    // discontinuity forward.
    forwardAtSecondKeyFrame,
    // From the host's frame on, in decode order, the host's jump later.
    forwardFromFrame,
    // As forwardFromFrame, and from the host's frame back on the encoder's
    // clock.
    forwardThenBack,
    // As forwardAtSecondKeyFrame, and from two frames after that key frame
    // on the same jump again: two jumps in one chunk.
    forwardTwiceAtSecondKeyFrame,
    // Four frames from the 30th have their times rotated: the last of them
    // is presented before the three decoded before it.
    rotatedDeeper,
};

constexpr size_t kFirstRotated = 30;
constexpr size_t kRotated = 4;

struct Host {
    HostTimes times = HostTimes::asEncoded;
    // Every frame's duration; 0 for the encoder's display duration.
    uint32_t duration = 0;
    // The codec data's media timescale; 0/0 for the frame timescale.
    AVRational media{0, 0};
    // How far a jump forward moves the times, in milliseconds.
    int64_t jumpMilliseconds = 0;
    // Where forwardFromFrame jumps, and where forwardThenBack goes back, in
    // decode order.
    size_t jumpFrame = 0;
    size_t backFrame = 0;
};

// 7 h at 90 kHz passes 2^31 ticks; 14 h passes 2^32 - 1, the longest a
// sample can last. 47,721.8 s stays below that, by less than the frames
// before the jump in its chunk last.
constexpr int64_t kSevenHours = 7 * 3600;
constexpr int64_t kFourteenHours = 14 * 3600;
constexpr int64_t kJustUnderASampleMilliseconds = 47'721'800;

// Where the clock of the files that jump 7 h at a key frame jumps, in
// decode order: at the key frame of the 61st picture.
constexpr size_t kJumpKeyFrame = 60;

constexpr Host JumpForward(int64_t seconds)
{
    return {.times = HostTimes::forwardAtSecondKeyFrame, .jumpMilliseconds = seconds * 1000};
}

constexpr Host JumpForwardAt(size_t frame, int64_t seconds)
{
    return {.times = HostTimes::forwardFromFrame, .jumpMilliseconds = seconds * 1000, .jumpFrame = frame};
}

struct TimelineCase {
    const char* name;
    // Read through the README's host; null for the encoder's packets.
    const char* file = nullptr;
    Encoding encoding{};
    Host host{};
    Chunking chunking{};
    Expected expected{};
};

void PrintTo(const TimelineCase& c, std::ostream* out)
{
    *out << c.name;
}

const TimelineCase kCases[] = {
    {.name = "vfr_h264_bframes_display_durations",
     .encoding = kVariableRate,
     .host = {.times = HostTimes::shiftedToFirstDecodeTime},
     .chunking = kHalfSecondChunks},
    {.name = "matroska_aac_and_2997fps_h264", .file = "timeline_matroska.mkv", .chunking = kHalfSecondChunks},
    {.name = "vfr_mp4_with_edit_list", .file = "timeline_vfr_editlist.mp4", .chunking = kHalfSecondChunks},
    {.name = "mpegts_h264_aac_clock_wrapping", .file = "timeline_mpegts_wrap.ts", .chunking = kHalfSecondChunks},
    {.name = "one_frame_chunks_with_bframes", .file = "timeline_bframes_25fps.mp4", .chunking = kOneFrameChunks},
    {.name = "h264_splice_plain_then_bframes",
     .file = "timeline_splice_h264_plain_then_bframes.ts",
     .chunking = kHalfSecondChunks},
    {.name = "h264_splice_bframes_then_plain",
     .file = "timeline_splice_h264_bframes_then_plain.ts",
     .chunking = kHalfSecondChunks},
    {.name = "hevc_splice_plain_then_bframes",
     .file = "timeline_splice_hevc_plain_then_bframes.ts",
     .chunking = kHalfSecondChunks},
    {.name = "hevc_splice_bframes_then_plain",
     .file = "timeline_splice_hevc_bframes_then_plain.ts",
     .chunking = kHalfSecondChunks},
    {.name = "hevc_open_gop", .file = "stream_hevc_opengop.mp4", .chunking = kFiveFrameChunks},
    // Pauses between reordered frames: the P-frame after a pause is
    // presented far after every frame before it, and the B-frames decoded
    // after it are presented before it.
    {.name = "h264_bframes3_pause",
     .file = "timeline_pause_h264_bframes3.mp4", .chunking = kHalfSecondChunks},
    {.name = "matroska_h264_bframes3_pause",
     .file = "timeline_pause_h264_bframes3.mkv", .chunking = kHalfSecondChunks},
    {.name = "screen_recording_h264_bframes3_freezes_dropped",
     .file = "timeline_screen_h264_bframes3.mp4", .chunking = kHalfSecondChunks},
    {.name = "screen_recording_hevc_bframes4_freezes_dropped",
     .file = "timeline_screen_hevc_bframes4.mp4", .chunking = kHalfSecondChunks},
    {.name = "phone_h264_pyramid_stalls",
     .file = "timeline_phone_stalls_h264_pyramid.mp4", .chunking = kHalfSecondChunks},
    // Two pauses in one reordering window: the frames between them, and
    // around them, are decoded across both gaps.
    {.name = "h264_bframes3_two_pauses_1_frame_apart",
     .file = "timeline_pauses_1_frame_apart_h264_bframes3.mp4",
     .chunking = kHalfSecondChunks},
    {.name = "h264_bframes3_fixed_groups_two_pauses_3_frames_apart",
     .file = "timeline_pauses_3_frames_apart_h264_bframes3_fixed.mp4",
     .chunking = kHalfSecondChunks},
    {.name = "mpegts_hevc_bframes4_two_pauses_1_frame_apart",
     .file = "timeline_pauses_1_frame_apart_hevc_bframes4.ts",
     .chunking = kHalfSecondChunks},
    {.name = "screen_recording_h264_bframes3_blinking_between_freezes",
     .file = "timeline_screen_blinking_h264_bframes3.mp4",
     .chunking = kHalfSecondChunks},
    // A pause kept as one sequence, then within reordering's reach a jump
    // at a clean cut, each within 10 frames of 2^31 ticks: the pause does
    // not make the jump's B-frames look reordered across it.
    {.name = "mpegts_h264_bframes3_pause_then_jump_each_near_2_31_ticks",
     .file = "timeline_pause_then_jump_h264_bframes3.ts",
     .chunking = kHalfSecondChunks,
     .expected = {.clockJumpsAt = 9}},
    // The same with the jump at the key frame after the pause: its packet
    // lasts until the next one's dts, across the jump, so the frames after
    // it step back by the step before the gap.
    {.name = "mpegts_h264_bframes3_pause_then_jump_at_the_next_frame",
     .file = "timeline_pause_then_jump_next_frame_h264_bframes3.ts",
     .chunking = kHalfSecondChunks,
     .expected = {.clockJumpsAt = 49}},
    // Each splice before the first cut: the first chunk holds both parts.
    {.name = "h264_splice_plain_then_bframes_in_first_chunk",
     .file = "timeline_splice_h264_plain_then_bframes.ts",
     .chunking = kFourSecondChunks},
    {.name = "h264_splice_bframes_then_plain_in_first_chunk",
     .file = "timeline_splice_h264_bframes_then_plain.ts",
     .chunking = kFourSecondChunks},
    {.name = "hevc_splice_plain_then_bframes_in_first_chunk",
     .file = "timeline_splice_hevc_plain_then_bframes.ts",
     .chunking = kFourSecondChunks},
    {.name = "hevc_splice_bframes_then_plain_in_first_chunk",
     .file = "timeline_splice_hevc_bframes_then_plain.ts",
     .chunking = kFourSecondChunks},
    {.name = "h264_10_bframes_then_50_plain_in_first_chunk",
     .file = "timeline_splice_h264_10_bframes_then_plain.ts",
     .chunking = kFourSecondChunks},
    {.name = "hevc_10_bframes4_then_50_plain_in_first_chunk",
     .file = "timeline_splice_hevc_10_bframes4_then_plain.ts",
     .chunking = kFourSecondChunks},
    // Times from 0 leave no room before the first presentation: at a frame
    // or half a frame a tick, the first B-frames may not be decoded in time.
    {.name = "bframes_from_0_media_timescale_1_25",
     .encoding = kBframesCountedFrom0,
     .host = {.media = {1, 25}},
     .chunking = kHalfSecondChunks,
     .expected = {.refusals = Refusals::some,
                  .among = {0, 25},
                  .words = {"before its decode time", "1/25", "finer", "later"},
                  .namesFrameTime = true}},
    {.name = "bframes_from_0_media_timescale_1_50",
     .encoding = kBframesCountedFrom0,
     .host = {.media = {1, 50}},
     .chunking = kHalfSecondChunks,
     .expected = {.refusals = Refusals::allowed,
                  .among = {0, 25},
                  .words = {"before its decode time", "1/50", "finer", "later"},
                  .namesFrameTime = true}},
    {.name = "bframes_from_0_media_timescale_1_90000",
     .encoding = kBframesCountedFrom0,
     .host = {.media = {1, 90000}},
     .chunking = kHalfSecondChunks},
    // Every frame after the jump would be decoded after its presentation.
    {.name = "bframes_clock_jumps_back",
     .encoding = kTransportStreamBframes,
     .host = {.times = HostTimes::backAtSecondKeyFrame},
     .chunking = kHalfSecondChunks,
     .expected = {.refusals = Refusals::shifted, .words = {"before its decode time"}, .namesFrameTime = true}},
    {.name = "plain_clock_jumps_back",
     .encoding = kTransportStreamPlain,
     .host = {.times = HostTimes::backAtSecondKeyFrame},
     .chunking = kHalfSecondChunks,
     .expected = {.refusals = Refusals::shifted, .words = {"does not follow"}, .namesFrameTime = true}},
    // A jump forward is taken as at a track's start, the frames after it
    // timed from their own sequence's times, with B-frames as without.
    {.name = "h264_bframes_clock_jumps_7h_forward",
     .encoding = kTransportStreamBframes,
     .host = JumpForward(kSevenHours),
     .chunking = kHalfSecondChunks},
    {.name = "hevc_bframes_clock_jumps_7h_forward",
     .encoding = kTransportStreamHevcBframes,
     .host = JumpForward(kSevenHours),
     .chunking = kHalfSecondChunks},
    // The leading pictures behind the recovery point the clock jumps at
    // are presented before it, in the new clock.
    {.name = "hevc_open_gop_clock_jumps_7h_forward",
     .encoding = kTransportStreamHevcOpenGop,
     .host = JumpForward(kSevenHours),
     .chunking = kHalfSecondChunks},
    {.name = "plain_clock_jumps_7h_forward",
     .encoding = kTransportStreamPlain,
     .host = JumpForward(kSevenHours),
     .chunking = kHalfSecondChunks},
    // A file whose clock jumps forward at a key frame, with B-frames: its
    // decode times jump two frames later, so the host gives the gap as the
    // duration of the frame after the key frame.
    {.name = "mpegts_h264_bframes2_clock_jumps_7h_forward_at_a_key_frame",
     .file = "timeline_jump_7h_h264_bframes2.ts",
     .chunking = kHalfSecondChunks,
     .expected = {.clockJumpsAt = kJumpKeyFrame}},
    {.name = "mpegts_h264_bframes3_clock_jumps_7h_forward_at_a_key_frame",
     .file = "timeline_jump_7h_h264_bframes3.ts",
     .chunking = kHalfSecondChunks,
     .expected = {.clockJumpsAt = kJumpKeyFrame}},
    // The sample before the jump would last longer than the format holds.
    {.name = "bframes_clock_jumps_14h_forward",
     .encoding = kTransportStreamBframes,
     .host = JumpForward(kFourteenHours),
     .chunking = kHalfSecondChunks,
     .expected = {.refusals = Refusals::shifted, .words = {"more than a sample can last", "2^32 - 1 ticks"}}},
    {.name = "plain_clock_jumps_14h_forward",
     .encoding = kTransportStreamPlain,
     .host = JumpForward(kFourteenHours),
     .chunking = kHalfSecondChunks,
     .expected = {.refusals = Refusals::shifted, .words = {"more than a sample can last", "2^32 - 1 ticks"}}},
    // A jump at the second frame, before the first frames' reordering has
    // shown, and one a composition offset could hold (1 h at 90 kHz) are
    // taken as any other: the sample before the jump lasts across the gap.
    {.name = "h264_bframes_clock_jumps_7h_forward_at_the_second_frame",
     .encoding = kTransportStreamBframes,
     .host = JumpForwardAt(1, kSevenHours),
     .chunking = kHalfSecondChunks,
     .expected = {.clockJumpsAt = 1}},
    {.name = "hevc_bframes_clock_jumps_7h_forward_at_the_second_frame",
     .encoding = kTransportStreamHevcBframes,
     .host = JumpForwardAt(1, kSevenHours),
     .chunking = kHalfSecondChunks,
     .expected = {.clockJumpsAt = 1}},
    {.name = "bframes_clock_jumps_1h_forward",
     .encoding = kTransportStreamBframes,
     .host = JumpForwardAt(50, 3600),
     .chunking = kHalfSecondChunks,
     .expected = {.clockJumpsAt = 50}},
    // Back on the old clock the frame after a jump: every frame from there
    // on is refused, as a clock that goes back is.
    {.name = "bframes_clock_jumps_7h_forward_and_back",
     .encoding = kTransportStreamBframes,
     .host = {.times = HostTimes::forwardThenBack,
              .jumpMilliseconds = kSevenHours * 1000,
              .jumpFrame = 50,
              .backFrame = 51},
     .chunking = kHalfSecondChunks,
     .expected = {.refusals = Refusals::shifted,
                  .words = {"before its decode time", "its clock went back"},
                  .namesFrameTime = true}},
    // A chunk that would last longer than its 'sidx' reference states: the
    // frame that would make it so is refused, and so is every frame after it.
    {.name = "plain_clock_jumps_47721_8s_forward",
     .encoding = kTransportStreamPlain,
     .host = {.times = HostTimes::forwardAtSecondKeyFrame, .jumpMilliseconds = kJustUnderASampleMilliseconds},
     .chunking = kHalfSecondChunks,
     .expected = {.refusals = Refusals::shifted, .words = {"2^32 - 1 ticks"}}},
    {.name = "bframes_clock_jumps_7h_forward_twice_in_one_chunk",
     .encoding = kTransportStreamBframes,
     .host = {.times = HostTimes::forwardTwiceAtSecondKeyFrame, .jumpMilliseconds = kSevenHours * 1000},
     .chunking = kHalfSecondChunks,
     .expected = {.refusals = Refusals::shifted, .words = {"2^32 - 1 ticks"}}},
    // Past the first chunk the frame presented before more frames decoded
    // ahead of it than its sequence states also finds its decode time past
    // its presentation: the refusal says both.
    {.name = "reordered_deeper_than_stated",
     .encoding = kTransportStreamOneBframe,
     .host = {.times = HostTimes::rotatedDeeper},
     .chunking = kHalfSecondChunks,
     .expected = {.refusals = Refusals::some,
                  .among = {kFirstRotated, kFirstRotated + kRotated},
                  .words = {"before its decode time", "reordered deeper"},
                  .namesFrameTime = true}},
    // Cuts follow the decode steps, whatever durations the host gives.
    {.name = "one_frame_chunks_durations_as_steps",
     .encoding = kTransportStreamPlain,
     .host = {.duration = 3600},
     .chunking = kOneFrameChunks,
     .expected = {.samplesPerChunk = 1, .chunkOutAtNextFrame = true}},
    {.name = "one_frame_chunks_durations_rounded_down",
     .encoding = kTransportStreamPlain,
     .host = {.duration = 3599},
     .chunking = kOneFrameChunks,
     .expected = {.samplesPerChunk = 1, .chunkOutAtNextFrame = true}},
    {.name = "one_frame_chunks_display_durations_shorter",
     .encoding = kTransportStreamPlain,
     .host = {.duration = 3000},
     .chunking = kOneFrameChunks,
     .expected = {.samplesPerChunk = 1, .chunkOutAtNextFrame = true}},
};

struct EncodedPacket {
    std::vector<uint8_t> data;
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    bool key = false;
};

struct Encoded {
    std::vector<EncodedPacket> packets;
    // The frames the encoder's sequence parameter set lets a decoder hold
    // back.
    size_t statedDelay = 0;
};

struct ContextFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PictureFreer {
    void operator()(AVFrame* picture) const { av_frame_free(&picture); }
};

// A moving gradient, so that the encoder codes motion.
void Paint(AVFrame& picture, int n)
{
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            picture.data[0][y * picture.linesize[0] + x] = static_cast<uint8_t>(x * 4 + y + n * 7);
        }
    }
    for (int plane = 1; plane < 3; ++plane) {
        std::fill_n(picture.data[plane], picture.linesize[plane] * picture.height / 2, 128);
    }
}

// How libavcodec runs an encoder, and the codec of the track its packets
// make.
struct EncoderUse {
    const char* name;
    // The private option that takes the encoder's own parameters.
    const char* paramsOption;
    const CodecInfo* codec;
};

const std::map<Encoder, EncoderUse> kEncoders = {
    {Encoder::x264, {"libx264", "x264-params", &Codec::H264}},
    {Encoder::x265, {"libx265", "x265-params", &Codec::HEVC}},
};

// Key frames at the interval alone, not where the gradient wraps. libx265
// takes its interval and B-frames here too, closes every GOP, so that each
// key frame is an IDR, keeps its log to itself and, deaf to thread_count,
// is told to encode one frame at a time.
std::string EncoderParams(const Encoding& encoding)
{
    const std::string scenecut = "scenecut=0";
    if (encoding.encoder == Encoder::x264) {
        return scenecut;
    }
    const std::string gop = std::to_string(encoding.gop);
    return scenecut + ":keyint=" + gop + ":min-keyint=" + gop + ":bframes=" + std::to_string(encoding.bframes) +
           ":open-gop=" + (encoding.openGop ? "1" : "0") + ":frame-threads=1:log-level=none";
}

// The frames the sequence parameter set of the first packet lets a decoder
// hold back, as libavcodec's decoder reads it: libx265's context leaves it
// unsaid.
size_t StatedDelay(AVCodecID codecId, const EncodedPacket& first)
{
    const AVCodec* codec = avcodec_find_decoder(codecId);
    const std::unique_ptr<AVCodecContext, ContextFreer> decoder(avcodec_alloc_context3(codec));
    decoder->thread_count = 1;
    EXPECT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);
    const avformat_feed::Packet packet(av_packet_alloc());
    EXPECT_EQ(av_new_packet(packet.get(), static_cast<int>(first.data.size())), 0);
    std::copy(first.data.begin(), first.data.end(), packet->data);
    EXPECT_EQ(avcodec_send_packet(decoder.get(), packet.get()), 0);
    return static_cast<size_t>(std::max(decoder->has_b_frames, 0));
}

// The encoder's packets, each with its picture's display duration:
// libavcodec 60 and later hand that out themselves, older ones leave 0, and
// the host knows it by the presentation time.
Encoded Encode(const Encoding& encoding)
{
    const char* name = kEncoders.at(encoding.encoder).name;
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    EXPECT_NE(codec, nullptr) << "libavcodec without " << name;
    if (codec == nullptr) {
        return {};
    }
    const std::unique_ptr<AVCodecContext, ContextFreer> encoder(avcodec_alloc_context3(codec));
    encoder->width = 64;
    encoder->height = 48;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = encoding.timeBase;
    encoder->max_b_frames = encoding.bframes;
    encoder->gop_size = encoding.gop;
    encoder->thread_count = 1;
    encoder->flags |= AV_CODEC_FLAG_BITEXACT;
    av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
    av_opt_set(encoder->priv_data, "crf", "40", 0);
    av_opt_set(encoder->priv_data, kEncoders.at(encoding.encoder).paramsOption, EncoderParams(encoding).c_str(), 0);
    EXPECT_EQ(avcodec_open2(encoder.get(), codec, nullptr), 0);
    const std::unique_ptr<AVFrame, PictureFreer> picture(av_frame_alloc());
    picture->width = encoder->width;
    picture->height = encoder->height;
    picture->format = encoder->pix_fmt;
    EXPECT_EQ(av_frame_get_buffer(picture.get(), 0), 0);

    std::map<int64_t, int64_t> displayDurations;
    Encoded encoded;
    const avformat_feed::Packet packet(av_packet_alloc());
    const auto receive = [&] {
        while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
            const int64_t duration = packet->duration > 0 ? packet->duration : displayDurations.at(packet->pts);
            encoded.packets.push_back({{packet->data, packet->data + packet->size},
                                       packet->pts,
                                       packet->dts,
                                       duration,
                                       (packet->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(packet.get());
        }
    };
    for (int n = 0; n < encoding.frames; ++n) {
        EXPECT_EQ(av_frame_make_writable(picture.get()), 0);
        Paint(*picture, n);
        picture->pts = encoding.pts(n);
        displayDurations[picture->pts] = encoding.pts(n + 1) - picture->pts;
        EXPECT_EQ(avcodec_send_frame(encoder.get(), picture.get()), 0);
        receive();
    }
    EXPECT_EQ(avcodec_send_frame(encoder.get(), nullptr), 0);
    receive();
    encoded.statedDelay = encoded.packets.empty() ? 0 : StatedDelay(codec->id, encoded.packets.front());
    return encoded;
}

struct HostFrames {
    std::vector<int64_t> pts;
    // The frames whose times the host moved back or forward; when it moved
    // them twice, those the second move reached.
    std::vector<size_t> shifted;
};

// In decode order.
size_t SecondKeyFrame(const std::vector<EncodedPacket>& packets)
{
    const auto second = std::find_if(packets.begin() + 1, packets.end(), [](const auto& p) { return p.key; });
    return static_cast<size_t>(second - packets.begin());
}

// From the frame `first` on (in decode order), every time moved by
// `milliseconds`.
void ShiftFrom(size_t first, int64_t milliseconds, AVRational timeBase, HostFrames& given)
{
    given.shifted.clear();
    for (size_t n = first; n < given.pts.size(); ++n) {
        given.pts[n] += av_rescale_q(milliseconds, AVRational{1, 1000}, timeBase);
        given.shifted.push_back(n);
    }
}

// The presentation times the host gives the packets, in decode order and
// their time base.
HostFrames TimesGiven(const std::vector<EncodedPacket>& packets, const Host& host, AVRational timeBase)
{
    HostFrames given;
    for (const EncodedPacket& packet : packets) {
        given.pts.push_back(packet.pts);
    }
    switch (host.times) {
    case HostTimes::asEncoded:
        break;
    case HostTimes::shiftedToFirstDecodeTime:
        for (int64_t& pts : given.pts) {
            pts -= packets.front().dts;
        }
        break;
    case HostTimes::backAtSecondKeyFrame:
        ShiftFrom(SecondKeyFrame(packets), -10'000, timeBase, given);
        break;
    case HostTimes::forwardAtSecondKeyFrame:
        ShiftFrom(SecondKeyFrame(packets), host.jumpMilliseconds, timeBase, given);
        break;
    case HostTimes::forwardTwiceAtSecondKeyFrame:
        ShiftFrom(SecondKeyFrame(packets), host.jumpMilliseconds, timeBase, given);
        ShiftFrom(SecondKeyFrame(packets) + 2, host.jumpMilliseconds, timeBase, given);
        break;
    case HostTimes::forwardFromFrame:
        ShiftFrom(host.jumpFrame, host.jumpMilliseconds, timeBase, given);
        break;
    case HostTimes::forwardThenBack:
        ShiftFrom(host.jumpFrame, host.jumpMilliseconds, timeBase, given);
        ShiftFrom(host.backFrame, -host.jumpMilliseconds, timeBase, given);
        break;
    case HostTimes::rotatedDeeper: {
        const auto first = given.pts.begin() + kFirstRotated;
        std::sort(first, first + kRotated);
        std::rotate(first, first + 1, first + kRotated);
        break;
    }
    }
    return given;
}

// The packets given as they come, with the times and durations the case's
// host gives; the frames the track refuses are left out of the track given.
Muxed MuxEncodedPackets(TimelineMux& mux, const TimelineCase& row)
{
    const Encoded encoded = Encode(row.encoding);
    const AVRational frameBase = row.encoding.timeBase;
    const AVRational media = row.host.media.den != 0 ? row.host.media : frameBase;
    const auto track = mux.AddTrack([&](MuxingTrackBuilder& builder) {
        VideoCodecData video;
        video.frameTimescale = Timescale(frameBase.num, frameBase.den);
        video.mediaTimescale = Timescale(media.num, media.den);
        return builder.SetCodec(*kEncoders.at(row.encoding.encoder).codec).SetCodecData(&video).Build();
    });
    const HostFrames host = TimesGiven(encoded.packets, row.host, frameBase);
    TrackFeed feed(mux, track);
    for (size_t n = 0; n < encoded.packets.size(); ++n) {
        const EncodedPacket& packet = encoded.packets[n];
        const auto frame = Frame::GetInstance();
        frame->SetData(packet.data.data(), static_cast<uint32_t>(packet.data.size()));
        frame->SetPts(host.pts[n]);
        frame->SetDuration(row.host.duration != 0 ? row.host.duration : static_cast<uint32_t>(packet.duration));
        frame->SetTimescale(Timescale(frameBase.num, frameBase.den));
        frame->SetKeyFrame(packet.key);
        feed.Give(frame, {host.pts[n], av_rescale_q(host.pts[n], frameBase, media)});
    }
    return feed.Close(Timescale(frameBase.num, frameBase.den), encoded.statedDelay, host.shifted);
}

// Every audio and video stream through the README's host, with the shift
// it computes; the times given are those libavformat reads plus that shift.
Muxed MuxFile(TimelineMux& mux, const fs::path& file)
{
    const int64_t shift = ShiftMicroseconds(file.c_str());
    std::map<int, size_t> trackOfStream;
    Muxed muxed;
    const std::vector<std::string> refused =
        avformat_feed::FeedFile(file, shift, [&](const AVStream& stream) -> std::shared_ptr<MuxingTrack> {
            const AVMediaType type = stream.codecpar->codec_type;
            if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
                return nullptr;
            }
            const size_t next = trackOfStream.size();
            trackOfStream[stream.index] = next;
            return mux.AddTrack(
                [&stream](MuxingTrackBuilder& builder) { return avformat_feed::BuildTrackFor(builder, stream); });
        });
    for (const std::string& message : refused) {
        muxed.refused.push_back({.message = message});
    }
    muxed.tracks = mux.Close();

    const avformat_feed::Input input = avformat_feed::OpenInput(file);
    for (const auto& [stream, track] : trackOfStream) {
        const AVRational timeBase = input->streams[stream]->time_base;
        muxed.tracks[track].timeBase = Timescale(timeBase.num, timeBase.den);
        muxed.tracks[track].statedDelay =
            static_cast<size_t>(std::max(input->streams[stream]->codecpar->video_delay, 0));
    }
    const avformat_feed::Packet packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) == 0) {
        const auto found = trackOfStream.find(packet->stream_index);
        if (found != trackOfStream.end()) {
            GivenTrack& given = muxed.tracks[found->second];
            const AVRational timeBase = input->streams[packet->stream_index]->time_base;
            given.pts.push_back(packet->pts + av_rescale_q(shift, AVRational{1, AV_TIME_BASE}, timeBase));
            given.key.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        }
        av_packet_unref(packet.get());
    }
    return muxed;
}

class Timeline : public testing::TestWithParam<TimelineCase> {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL(external_tools::HaveFfmpeg() && external_tools::HaveGStreamer() && external_tools::HaveMp4Check(),
                     "ffprobe, gst-launch-1.0, GStreamer's qtdemux, node or the mp4box package");
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }

    void TearDown() override { fs::remove_all(scratch_); }

    Muxed Mux() const
    {
        TimelineMux mux(GetParam().chunking, scratch_);
        return GetParam().file == nullptr ? MuxEncodedPackets(mux, GetParam())
                                          : MuxFile(mux, codec_fixture::kDataDirectory / GetParam().file);
    }

    const fs::path scratch_ = ScratchFolder("timeline");
};

TEST_P(Timeline, EveryReaderShowsEveryFrameTakenAtTheTimeGivenAndEveryOtherIsRefused)
{
    const TimelineReading reading({Reader::ffprobe, Reader::qtdemux, Reader::mp4box, Reader::ours}, scratch_);
    reading.ExpectEveryOutputAsGiven(Mux(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Timeline, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TimelineCase>& info) { return info.param.name; });

} // namespace
} // namespace timeline_test
