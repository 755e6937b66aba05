#include "codeccontext.h"
#include "decodebackend.h"
#include "handleregistry.h"
#include "nalunits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

// The parser decodes each access unit with FFmpeg's decoder of the codec,
// which also puts pictures in display order; it reports a sequence whenever
// the decoded pictures' format is first known or changes, a picture to
// decode for every decoded picture, and holds back as many pictures before
// display as the display delay says. The end of a stream displays every
// picture still held, in the one call a host on one thread cannot take
// pictures in: what the decoder holds back stays within the decode surfaces.
// How much that is follows from the sequence parameter sets, read as they
// come, so that no picture is decoded twice to learn it.
namespace qv::accel {

namespace {

// Decode surfaces the parser asks for beyond those its display delay holds.
constexpr uint32_t kSurfacesBeyondDelay = 2;
constexpr uint32_t kMaxDecodeSurfaces = 32;
// FFmpeg's threads hand buffers over through atomics in a library the
// thread sanitizer does not see, so under it FFmpeg decodes on the caller's
// thread alone. GCC names the sanitizer by a macro, clang by a feature.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_ACCEL_THREAD_SANITIZER
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(QV_ACCEL_THREAD_SANITIZER)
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
using Bytes = std::vector<uint8_t>;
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
    // Opened at a stream's first picture, closed at its end.
    CodecContext codec;
    // The reorder depth the decoder's threads leave room for.
    uint32_t roomForReorder = 0;
    // The most any sequence parameter set of the stream asks for.
    uint32_t askedReorder = 0;
    // NAL units without a picture, sent in front of the next picture.
    Bytes carried;
    // The last parameter set of each kind and identifier, for a decoder
    // opened within the stream.
    std::map<uint32_t, Bytes> parameterSets;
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

// Decodes what the decoder still holds, and closes it.
Status CloseCodec(VideoParserRecord& parser)
{
    const Status drained = parser.codec ? SendPacket(parser, nullptr) : Status::Success;
    parser.codec.reset();
    return drained;
}

// Drains the decoder and the pictures held back. A stream that follows gets
// a decoder sized for it.
Status EndStream(VideoParserRecord& parser)
{
    const Status drained = CloseCodec(parser);
    parser.askedReorder = 0;
    parser.carried.clear();
    parser.parameterSets.clear();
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
    uint32_t roomForReorder = UINT32_MAX;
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
    if (frameThreads <= 1) {
        return Threads{};
    }
    return Threads{FF_THREAD_FRAME, static_cast<int>(frameThreads),
        params.maxNumDecodeSurfaces - params.maxDisplayDelay - frameThreads + 1};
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
    // Left to itself FFmpeg's H.264 decoder guesses the reorder depth a
    // stream does not state, and drops a picture when the guess proves
    // short; strictly it takes the most the stream's level allows.
    if (parser.params.codec == VideoCodec::H264) {
        codec->strict_std_compliance = FF_COMPLIANCE_STRICT;
    }
    codec->pkt_timebase = AVRational{1, static_cast<int>(std::max(parser.params.clockRate, 1U))};
    codec->thread_type = threads.type;
    codec->thread_count = threads.count;
    if (const int opened = avcodec_open2(codec.get(), parser.decoder, nullptr); opened < 0) {
        codec.reset();
        return StatusOf(opened);
    }
    return Status::Success;
}

// Sized for the most reorder depth the stream's sequence parameter sets
// ask for. The parameter sets seen so far go in front of the picture, for
// a decoder opened within the stream.
Status OpenCodec(VideoParserRecord& parser, Bytes& picture)
{
    const Threads threads = ThreadsFor(parser.params, parser.askedReorder);
    if (const Status opened = OpenContext(parser, threads, parser.codec); opened != Status::Success) {
        return opened;
    }
    parser.roomForReorder = threads.roomForReorder;
    Bytes parameterSets;
    for (const auto& [key, parameterSet] : parser.parameterSets) {
        parameterSets.insert(parameterSets.end(), parameterSet.begin(), parameterSet.end());
    }
    picture.insert(picture.begin(), parameterSets.begin(), parameterSets.end());
    return Status::Success;
}

// Keeps a parameter set for a decoder opened later, and what reorder depth
// a sequence parameter set asks for: the most, when it cannot be read.
void Remember(VideoParserRecord& parser, NalKind kind, std::span<const uint8_t> body, std::span<const uint8_t> whole)
{
    const bool hevc = parser.params.codec == VideoCodec::HEVC;
    if (kind == NalKind::SequenceParameterSet) {
        parser.askedReorder = std::max(parser.askedReorder, ReorderDepth(hevc, body).value_or(kMostReorderDepth));
    }
    if (kind == NalKind::SequenceParameterSet || kind == NalKind::OtherParameterSet) {
        const std::optional<uint32_t> key = ParameterSetKey(hevc, body);
        if (key && whole.size() <= kMaxParameterSetBytes) {
            parser.parameterSets[*key].assign(whole.begin(), whole.end());
        }
    }
}

Status SendPicture(VideoParserRecord& parser, const Bytes& picture, int64_t pts)
{
    AVPacket* unit = parser.packet.get();
    if (const int made = av_new_packet(unit, static_cast<int>(picture.size())); made < 0) {
        return StatusOf(made);
    }
    std::copy(picture.begin(), picture.end(), unit->data);
    unit->pts = pts;
    const Status sent = SendPacket(parser, unit);
    av_packet_unref(unit);
    return sent;
}

// A unit's NAL units in the order they go to FFmpeg: what was carried from
// before, then the unit up to its first picture and its pictures; what
// follows its first picture and is no picture, after them.
struct SortedUnit {
    Bytes picture;
    Bytes after;
    bool pictures = false;
    bool randomAccess = false;
};

SortedUnit Sort(VideoParserRecord& parser, std::span<const uint8_t> bytes, const std::vector<NalUnit>& nals)
{
    const bool hevc = parser.params.codec == VideoCodec::HEVC;
    SortedUnit sorted;
    sorted.picture.swap(parser.carried);
    for (const NalUnit& nal : nals) {
        const std::span<const uint8_t> whole = bytes.subspan(nal.begin, nal.end - nal.begin);
        const std::span<const uint8_t> body = bytes.subspan(nal.header, nal.end - nal.header);
        const NalKind kind = KindOf(hevc, body);
        const bool isPicture = kind == NalKind::Picture || kind == NalKind::RandomAccessPicture;
        if (!isPicture) {
            Remember(parser, kind, body, whole);
        }
        Bytes& to = isPicture || !sorted.pictures ? sorted.picture : sorted.after;
        to.insert(to.end(), whole.begin(), whole.end());
        sorted.pictures = sorted.pictures || isPicture;
        sorted.randomAccess = sorted.randomAccess || kind == NalKind::RandomAccessPicture;
    }
    return sorted;
}

// An access unit without a picture is taken and its NAL units go in front
// of the next picture. FFmpeg's HEVC frame threads copy a picture's
// parameter sets and SEI messages to the next picture's thread while they
// may still be read after the picture's first slice, so what follows the
// pictures of a unit goes in front of the next one too. A new sequence that
// asks for more reorder depth than the threads leave room for gets a new
// decoder at its first picture, once the old one has given every picture.
Status TakeUnit(VideoParserRecord& parser, std::span<const uint8_t> bytes, int64_t pts)
{
    const std::vector<NalUnit> nals = SplitNalUnits(bytes);
    if (nals.empty()) {
        return Status::InvalidValue;
    }
    SortedUnit unit = Sort(parser, bytes, nals);
    if (!unit.pictures) {
        parser.carried = std::move(unit.picture);
        if (parser.carried.size() > kMaxPayloadBytes) {
            parser.carried.clear();
            return Status::InvalidValue;
        }
        return Status::Success;
    }
    parser.carried = std::move(unit.after);
    // A failure of the old decoder's last pictures does not cost the new
    // sequence its first picture.
    const Status closed = parser.codec && unit.randomAccess && parser.askedReorder > parser.roomForReorder
        ? CloseCodec(parser)
        : Status::Success;
    if (!parser.codec) {
        if (const Status opened = OpenCodec(parser, unit.picture); opened != Status::Success) {
            return opened;
        }
    }
    if (unit.picture.size() > kMaxPayloadBytes) {
        return Status::InvalidValue;
    }
    const Status sent = SendPicture(parser, unit.picture, pts);
    return closed != Status::Success ? closed : sent;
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
        const int64_t pts = (packet->flags & kPacketTimestamp) != 0 ? packet->timestamp : AV_NOPTS_VALUE;
        if (const Status taken = TakeUnit(*parser, std::span(packet->payload, packet->payloadSize), pts);
            taken != Status::Success) {
            return taken;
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
