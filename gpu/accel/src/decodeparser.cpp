#include "codeccontext.h"
#include "decodebackend.h"
#include "handleregistry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <optional>

// The parser decodes each access unit with FFmpeg's decoder of the codec,
// which also puts pictures in display order; it reports a sequence whenever
// the decoded pictures' format is first known or changes, a picture to
// decode for every decoded picture, and holds back as many pictures before
// display as the display delay says. The end of a stream displays every
// picture still held, in the one call a host on one thread cannot take
// pictures in: what the decoder holds back stays within the decode surfaces.
namespace qv::accel {

namespace {

// Decode surfaces the parser asks for beyond those its display delay holds.
constexpr uint32_t kSurfacesBeyondDelay = 2;
constexpr uint32_t kMaxDecodeSurfaces = 32;
// FFmpeg's threads hand buffers over through atomics in a library the
// thread sanitizer does not see, so under it FFmpeg decodes on the caller's
// thread alone.
#if defined(__SANITIZE_THREAD__)
constexpr bool kDecodeOnCallerThread = true;
#else
constexpr bool kDecodeOnCallerThread = false;
#endif
// FFmpeg's packets hold an int's worth of bytes and their padding.
constexpr uint32_t kMaxPayloadBytes = INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE;

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

Status StatusOf(int error)
{
    return error == AVERROR(ENOMEM) ? Status::OutOfMemory : Status::InvalidValue;
}

ChromaFormat ChromaFormatOf(const AVPixFmtDescriptor& descriptor)
{
    if (descriptor.nb_components < 3) {
        return ChromaFormat::Monochrome;
    }
    if (descriptor.log2_chroma_w == 0) {
        return ChromaFormat::Yuv444;
    }
    return descriptor.log2_chroma_h == 0 ? ChromaFormat::Yuv422 : ChromaFormat::Yuv420;
}

// Field pictures among frames do not start a new sequence.
bool SameFormat(const VideoFormat& left, const VideoFormat& right)
{
    return left.codedWidth == right.codedWidth && left.codedHeight == right.codedHeight
        && left.displayArea.right == right.displayArea.right && left.displayArea.bottom == right.displayArea.bottom
        && left.chromaFormat == right.chromaFormat && left.bitDepthLumaMinus8 == right.bitDepthLumaMinus8;
}

}  // namespace

struct VideoParserRecord {
    ParserParams params;
    const AVCodec* decoder = nullptr;
    // Opened at a stream's first access unit, closed at its end.
    CodecContext codec;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    std::unique_ptr<AVFrame, FrameDeleter> picture;
    std::optional<VideoFormat> format;
    uint32_t decodeSurfaces = 0;
    uint64_t decodedPictures = 0;
    std::deque<ParserDispInfo> heldBack;
};

namespace {

HandleRegistry<VideoParserRecord> parsers;

std::optional<VideoFormat> FormatOf(const VideoParserRecord& parser, const AVFrame& picture)
{
    const auto* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
    const AVCodecContext& codec = *parser.codec;
    const int codedWidth = std::max(codec.coded_width, picture.width);
    const int codedHeight = std::max(codec.coded_height, picture.height);
    if (descriptor == nullptr || picture.width <= 0 || picture.height <= 0
        || static_cast<uint32_t>(codedWidth) > kMaxPictureDimension
        || static_cast<uint32_t>(codedHeight) > kMaxPictureDimension) {
        return std::nullopt;
    }
    VideoFormat format;
    format.codec = parser.params.codec;
    format.progressiveSequence = picture.interlaced_frame == 0;
    format.bitDepthLumaMinus8 = static_cast<uint8_t>(descriptor->comp[0].depth - 8);
    const uint32_t references = static_cast<uint32_t>(std::max(codec.refs, 1));
    format.minNumDecodeSurfaces = static_cast<uint8_t>(
        std::min(references + parser.params.maxDisplayDelay + kSurfacesBeyondDelay, kMaxDecodeSurfaces));
    format.codedWidth = static_cast<uint32_t>(codedWidth);
    format.codedHeight = static_cast<uint32_t>(codedHeight);
    format.displayArea = DisplayArea{0, 0, picture.width, picture.height};
    format.chromaFormat = ChromaFormatOf(*descriptor);
    return format;
}

Status Display(VideoParserRecord& parser)
{
    ParserDispInfo display = parser.heldBack.front();
    parser.heldBack.pop_front();
    return parser.params.displayCallback(parser.params.userData, &display) != 0 ? Status::Success : Status::Unknown;
}

Status DisplayHeldBack(VideoParserRecord& parser, size_t keep)
{
    while (parser.heldBack.size() > keep) {
        if (const Status status = Display(parser); status != Status::Success) {
            return status;
        }
    }
    return Status::Success;
}

// Reports a new sequence when the picture's format differs from the last
// one, after displaying the pictures of the old one.
Status FollowSequence(VideoParserRecord& parser, const AVFrame& picture)
{
    std::optional<VideoFormat> format = FormatOf(parser, picture);
    if (!format) {
        return Status::InvalidValue;
    }
    if (parser.format && SameFormat(*parser.format, *format)) {
        return Status::Success;
    }
    if (const Status status = DisplayHeldBack(parser, 0); status != Status::Success) {
        return status;
    }
    const int32_t surfaces = parser.params.sequenceCallback(parser.params.userData, &*format);
    if (surfaces <= 0) {
        return Status::Unknown;
    }
    parser.format = format;
    parser.decodeSurfaces = surfaces > 1 ? static_cast<uint32_t>(surfaces) : parser.params.maxNumDecodeSurfaces;
    return Status::Success;
}

Status HandlePicture(VideoParserRecord& parser, const AVFrame& picture)
{
    if (const Status status = FollowSequence(parser, picture); status != Status::Success) {
        return status;
    }
    PicParams decode;
    decode.pictureIndex = static_cast<int32_t>(parser.decodedPictures++ % std::max(parser.decodeSurfaces, 1U));
    decode.picture = &picture;
    if (parser.params.decodeCallback(parser.params.userData, &decode) == 0) {
        return Status::Unknown;
    }
    ParserDispInfo display;
    display.pictureIndex = decode.pictureIndex;
    display.progressiveFrame = picture.interlaced_frame == 0 ? 1 : 0;
    display.topFieldFirst = picture.top_field_first;
    display.repeatFirstField = picture.repeat_pict;
    display.timestamp = picture.pts != AV_NOPTS_VALUE ? picture.pts : picture.best_effort_timestamp;
    parser.heldBack.push_back(display);
    return DisplayHeldBack(parser, parser.params.maxDisplayDelay);
}

// Takes every picture the decoder has ready; a decoding error is kept until
// they are all handled, so that good pictures still reach the display.
Status ReceivePictures(VideoParserRecord& parser)
{
    Status failure = Status::Success;
    for (;;) {
        const int received = avcodec_receive_frame(parser.codec.get(), parser.picture.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return failure;
        }
        if (received < 0) {
            failure = StatusOf(received);
            continue;
        }
        const Status handled = HandlePicture(parser, *parser.picture);
        av_frame_unref(parser.picture.get());
        if (handled != Status::Success) {
            return handled;
        }
    }
}

Status SendPacket(VideoParserRecord& parser, const AVPacket* packet)
{
    const int sent = avcodec_send_packet(parser.codec.get(), packet);
    const Status received = ReceivePictures(parser);
    if (sent < 0) {
        return StatusOf(sent);
    }
    return received;
}

// Drains the decoder and the pictures held back. A stream that follows gets
// a decoder sized for it.
Status EndStream(VideoParserRecord& parser)
{
    const Status drained = parser.codec ? SendPacket(parser, nullptr) : Status::Success;
    parser.codec.reset();
    if (drained != Status::Success) {
        parser.heldBack.clear();
        return drained;
    }
    return DisplayHeldBack(parser, 0);
}

struct Threads {
    int type = FF_THREAD_SLICE;
    // 0 lets FFmpeg choose.
    int count = 0;
};

// Frame threads hold back one picture each beyond the first. With the
// stream's reorder depth and the display delay they must fit the decode
// surfaces, which the end of the stream displays in one call: a host on one
// thread takes pictures only between calls. Low latency shows each picture
// as soon as it is decoded, which frame threads would delay.
Threads ThreadsFor(const ParserParams& params, uint32_t reorderDepth)
{
    if (kDecodeOnCallerThread) {
        return Threads{FF_THREAD_SLICE, 1};
    }
    const uint32_t held = params.maxDisplayDelay + reorderDepth;
    if (params.maxDisplayDelay == 0 || params.maxNumDecodeSurfaces <= held) {
        return Threads{};
    }
    const uint32_t frameThreads = std::min(params.maxNumDecodeSurfaces - held + 1, CodecCores());
    return frameThreads > 1 ? Threads{FF_THREAD_FRAME, static_cast<int>(frameThreads)} : Threads{};
}

// Leaves codec empty when it cannot be opened.
Status OpenContext(const VideoParserRecord& parser, const Threads& threads, CodecContext& codec)
{
    codec.reset(avcodec_alloc_context3(parser.decoder));
    if (!codec) {
        return Status::OutOfMemory;
    }
    SilenceLog(*codec);
    codec->max_pixels = int64_t{kMaxPictureDimension} * kMaxPictureDimension;
    // A damaged access unit fails instead of being hidden by concealment.
    codec->err_recognition |= AV_EF_EXPLODE;
    codec->pkt_timebase = AVRational{1, static_cast<int>(std::max(parser.params.clockRate, 1U))};
    codec->thread_type = threads.type;
    codec->thread_count = threads.count;
    if (const int opened = avcodec_open2(codec.get(), parser.decoder, nullptr); opened < 0) {
        codec.reset();
        return StatusOf(opened);
    }
    return Status::Success;
}

// FFmpeg learns the stream's reorder depth from the parameter sets as it
// decodes a picture. Unknown when the first access unit starts no sequence.
std::optional<uint32_t> ReorderDepth(const VideoParserRecord& parser, const AVPacket& first)
{
    CodecContext probe;
    if (OpenContext(parser, Threads{FF_THREAD_SLICE, 1}, probe) != Status::Success
        || avcodec_send_packet(probe.get(), &first) < 0 || probe->width <= 0) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(std::max(probe->has_b_frames, 0));
}

// Opens the decoder at the stream's first access unit, which is decoded once
// on the caller's thread alone when frame threads could be had, to learn the
// reorder depth they must leave room for.
Status OpenCodec(VideoParserRecord& parser, const AVPacket& first)
{
    Threads threads = ThreadsFor(parser.params, 0);
    if (threads.type == FF_THREAD_FRAME) {
        const std::optional<uint32_t> reorderDepth = ReorderDepth(parser, first);
        threads = reorderDepth ? ThreadsFor(parser.params, *reorderDepth) : Threads{};
    }
    return OpenContext(parser, threads, parser.codec);
}

bool ValidParams(const ParserParams& params)
{
    return (params.codec == VideoCodec::H264 || params.codec == VideoCodec::HEVC) && params.maxNumDecodeSurfaces > 0
        && params.maxDisplayDelay < kMaxDecodeSurfaces && params.sequenceCallback != nullptr
        && params.decodeCallback != nullptr && params.displayCallback != nullptr;
}

}  // namespace

namespace backend {

Status CreateVideoParser(VideoParser* parser, ParserParams* params)
{
    if (parser == nullptr || params == nullptr || !ValidParams(*params)) {
        return Status::InvalidValue;
    }
    const AVCodec* decoder =
        avcodec_find_decoder(params->codec == VideoCodec::HEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (decoder == nullptr) {
        return Status::NoDevice;
    }
    auto record = std::unique_ptr<VideoParserRecord>(new (std::nothrow) VideoParserRecord{});
    if (!record) {
        return Status::OutOfMemory;
    }
    record->params = *params;
    record->decoder = decoder;
    record->packet.reset(av_packet_alloc());
    record->picture.reset(av_frame_alloc());
    if (!record->packet || !record->picture) {
        return Status::OutOfMemory;
    }
    *parser = parsers.Add(std::move(record));
    return Status::Success;
}

Status ParseVideoData(VideoParser handle, SourceDataPacket* packet)
{
    const std::shared_ptr<VideoParserRecord> parser = parsers.Find(handle);
    if (!parser) {
        return Status::InvalidHandle;
    }
    if (packet == nullptr || (packet->payloadSize > 0 && packet->payload == nullptr)
        || packet->payloadSize > kMaxPayloadBytes) {
        return Status::InvalidValue;
    }
    if (packet->payloadSize > 0) {
        AVPacket* unit = parser->packet.get();
        if (const int made = av_new_packet(unit, static_cast<int>(packet->payloadSize)); made < 0) {
            return StatusOf(made);
        }
        std::copy_n(packet->payload, unit->size, unit->data);
        unit->pts = (packet->flags & kPacketTimestamp) != 0 ? packet->timestamp : AV_NOPTS_VALUE;
        Status sent = parser->codec ? Status::Success : OpenCodec(*parser, *unit);
        if (sent == Status::Success) {
            sent = SendPacket(*parser, unit);
        }
        av_packet_unref(unit);
        if (sent != Status::Success) {
            return sent;
        }
    }
    return (packet->flags & kPacketEndOfStream) != 0 ? EndStream(*parser) : Status::Success;
}

Status DestroyVideoParser(VideoParser parser)
{
    return parsers.Remove(parser) ? Status::Success : Status::InvalidHandle;
}

}  // namespace backend
}  // namespace qv::accel
