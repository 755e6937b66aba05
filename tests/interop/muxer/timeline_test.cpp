// The timeline as readers see it: streams real hosts hand over, muxed into
// a track file, a segment directory (joined) and callback bytes, and read
// back by ffprobe, GStreamer's qtdemux and mp4box.js. Files are read with
// libavformat through the README's own host (tests/support/avformatfeed.h);
// libx264's packets go in directly, as libavcodec hands them out, with
// their display durations. Every reader must show every frame at the time
// the host gave it (plus the presentation's one shift), within a tick of
// the source's time base, and the tracks as far apart as in the source;
// mp4box.js also reads each composition offset, which stays within the
// stream's reordering window, and the access point type and delta of each
// 'sidx' reference of the track file. The files come from
// tests/data/make_timeline_fixtures.sh, the open GOP from
// make_stream_variants.sh.

#include "../../support/avformatfeed.h"
#include "../../support/codecfixture.h"
#include "../../support/externaltools.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace timeline_test {
namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using namespace external_tools;

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

struct Chunking {
    double chunk;
    double fragment;
    double segment;
};

constexpr Chunking kHalfSecondChunks{0.5, 1.0, 2.0};
// Low-latency CMAF at 25 frames a second.
constexpr Chunking kOneFrameChunks{0.04, 0.04, 0.04};
// Five frames at 25 a second: the open GOP's CRA, its sixth frame, begins
// a segment with its leading pictures.
constexpr Chunking kFiveFrameChunks{0.2, 0.2, 0.2};

struct TimelineCase {
    const char* name;
    // Read through the README's host; null for libx264's packets.
    const char* file;
    Chunking chunking;
};

void PrintTo(const TimelineCase& c, std::ostream* out)
{
    *out << c.name;
}

const TimelineCase kCases[] = {
    {"vfr_h264_bframes_display_durations", nullptr, kHalfSecondChunks},
    {"matroska_aac_and_2997fps_h264", "timeline_matroska.mkv", kHalfSecondChunks},
    {"vfr_mp4_with_edit_list", "timeline_vfr_editlist.mp4", kHalfSecondChunks},
    {"mpegts_h264_aac_clock_wrapping", "timeline_mpegts_wrap.ts", kHalfSecondChunks},
    {"one_frame_chunks_with_bframes", "timeline_bframes_25fps.mp4", kOneFrameChunks},
    {"h264_splice_plain_then_bframes", "timeline_splice_h264_plain_then_bframes.ts", kHalfSecondChunks},
    {"h264_splice_bframes_then_plain", "timeline_splice_h264_bframes_then_plain.ts", kHalfSecondChunks},
    {"hevc_splice_plain_then_bframes", "timeline_splice_hevc_plain_then_bframes.ts", kHalfSecondChunks},
    {"hevc_splice_bframes_then_plain", "timeline_splice_hevc_bframes_then_plain.ts", kHalfSecondChunks},
    {"hevc_open_gop", "stream_hevc_opengop.mp4", kFiveFrameChunks},
};

enum class Output { trackFile, joinedSegments, callback };
enum class Reader { ffprobe, qtdemux, mp4box };

const std::map<Output, const char*> kOutputs = {
    {Output::trackFile, "track file"}, {Output::joinedSegments, "segments joined"}, {Output::callback, "callback"}};
const std::map<Reader, const char*> kReaders = {
    {Reader::ffprobe, "ffprobe"}, {Reader::qtdemux, "qtdemux"}, {Reader::mp4box, "mp4box.js"}};

// A track as the host gave it: its frames' presentation times (the shift
// included) and key flags in decode order, in the source's time base, and
// the files of its outputs.
struct GivenTrack {
    AVRational timeBase{};
    // The frames its sequence parameter set lets a decoder hold back, as
    // libavcodec reads them; the track decodes that far behind.
    size_t statedDelay = 0;
    std::vector<int64_t> pts;
    std::vector<bool> key;
    std::map<Output, fs::path> outputs;
};

struct Muxed {
    std::vector<GivenTrack> tracks;
    // One message a refused frame.
    std::vector<std::string> refused;
};

double Seconds(int64_t ticks, AVRational timeBase)
{
    return static_cast<double>(ticks) * timeBase.num / timeBase.den;
}

double TickSeconds(AVRational timeBase)
{
    return Seconds(1, timeBase);
}

// One muxer with every output: each track's file, its segments (joined once
// the muxer closes) and the bytes its callback delivers.
class TimelineMux {
public:
    TimelineMux(const Chunking& chunking, fs::path root)
        : root_(std::move(root)),
          muxer_(Muxer::Builder()
                     ->SetSegmentDirectory(root_ / "segments")
                     .SetChunkDuration(chunking.chunk)
                     .SetFragmentDuration(chunking.fragment)
                     .SetSegmentDuration(chunking.segment)
                     .Build())
    {}

    // The track `build` makes of a builder that names it and its track file.
    std::shared_ptr<MuxingTrack> AddTrack(const std::function<std::shared_ptr<MuxingTrack>(MuxingTrackBuilder&)>& build)
    {
        const std::string index = std::to_string(tracks_.size());
        GivenTrack& given = tracks_.emplace_back();
        given.outputs = {{Output::trackFile, root_ / ("track" + index + ".mp4")},
                         {Output::joinedSegments, root_ / ("joined" + index + ".mp4")},
                         {Output::callback, root_ / ("callback" + index + ".mp4")}};
        const auto builder = muxer_->NewTrackBuilder();
        builder->SetSelectionSetName("timeline")
            .SetSwitchingSetName(index.c_str())
            .SetTrackName(index.c_str())
            .SetTrackFilePath(given.outputs.at(Output::trackFile));
        auto track = build(*builder);
        muxer_->AddTrack(track);
        auto& delivered = delivered_.emplace_back(
            std::make_unique<std::ofstream>(given.outputs.at(Output::callback), std::ios::binary));
        track->AddCallback([&file = *delivered](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
            file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        });
        return track;
    }

    std::vector<GivenTrack> Close()
    {
        muxer_->Close();
        delivered_.clear();
        for (size_t index = 0; index < tracks_.size(); ++index) {
            const std::string name = std::to_string(index);
            JoinFiles(SegmentFilesInOrder(root_ / "segments" / "timeline" / name / name),
                      tracks_[index].outputs.at(Output::joinedSegments));
        }
        return tracks_;
    }

private:
    fs::path root_;
    std::shared_ptr<Muxer> muxer_;
    std::vector<GivenTrack> tracks_;
    std::vector<std::unique_ptr<std::ofstream>> delivered_;
};

struct EncodedPacket {
    std::vector<uint8_t> data;
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    bool key = false;
};

constexpr AVRational kEncoderTimeBase{1, 10000};
constexpr int kEncodedFrames = 300;

// Frame n is presented at n / 2 * 60.6 ms, plus 45.3 ms when n is odd.
int64_t VariableRatePts(int n)
{
    return n / 2 * 606 + n % 2 * 453;
}

struct ContextFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PictureFreer {
    void operator()(AVFrame* picture) const { av_frame_free(&picture); }
};

// A moving gradient, so that libx264 codes motion.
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

// libx264's packets of pictures with 3 B-frames presented 45.3 and 15.3 ms
// apart in turn, each with its picture's display duration: libavcodec 60
// and later hand that out themselves, older ones leave 0, and the host
// knows it by the presentation time.
std::vector<EncodedPacket> EncodeVariableRate()
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    EXPECT_NE(codec, nullptr) << "libavcodec without libx264";
    if (codec == nullptr) {
        return {};
    }
    const std::unique_ptr<AVCodecContext, ContextFreer> encoder(avcodec_alloc_context3(codec));
    encoder->width = 64;
    encoder->height = 48;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = kEncoderTimeBase;
    encoder->max_b_frames = 3;
    encoder->gop_size = 50;
    encoder->thread_count = 1;
    encoder->flags |= AV_CODEC_FLAG_BITEXACT;
    av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
    av_opt_set(encoder->priv_data, "crf", "40", 0);
    EXPECT_EQ(avcodec_open2(encoder.get(), codec, nullptr), 0);
    const std::unique_ptr<AVFrame, PictureFreer> picture(av_frame_alloc());
    picture->width = encoder->width;
    picture->height = encoder->height;
    picture->format = encoder->pix_fmt;
    EXPECT_EQ(av_frame_get_buffer(picture.get(), 0), 0);

    std::map<int64_t, int64_t> displayDurations;
    std::vector<EncodedPacket> packets;
    const avformat_feed::Packet packet(av_packet_alloc());
    const auto receive = [&] {
        while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
            const int64_t duration = packet->duration > 0 ? packet->duration : displayDurations.at(packet->pts);
            packets.push_back({{packet->data, packet->data + packet->size},
                               packet->pts,
                               packet->dts,
                               duration,
                               (packet->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(packet.get());
        }
    };
    for (int n = 0; n < kEncodedFrames; ++n) {
        EXPECT_EQ(av_frame_make_writable(picture.get()), 0);
        Paint(*picture, n);
        picture->pts = VariableRatePts(n);
        displayDurations[picture->pts] = VariableRatePts(n + 1) - picture->pts;
        EXPECT_EQ(avcodec_send_frame(encoder.get(), picture.get()), 0);
        receive();
    }
    EXPECT_EQ(avcodec_send_frame(encoder.get(), nullptr), 0);
    receive();
    return packets;
}

// The packets given as they come, each with its own duration, moved by
// minus the first one's decode time as the README tells an encoder's host.
Muxed MuxEncodedPackets(TimelineMux& mux)
{
    const std::vector<EncodedPacket> packets = EncodeVariableRate();
    const auto track = mux.AddTrack([](MuxingTrackBuilder& builder) {
        VideoCodecData video;
        video.frameTimescale = Timescale(1, kEncoderTimeBase.den);
        video.mediaTimescale = video.frameTimescale;
        return builder.SetCodec(Codec::H264).SetCodecData(&video).Build();
    });
    const int64_t shift = packets.empty() ? 0 : -packets.front().dts;
    Muxed muxed;
    for (const EncodedPacket& packet : packets) {
        const auto frame = Frame::GetInstance();
        frame->SetData(packet.data.data(), static_cast<uint32_t>(packet.data.size()));
        frame->SetPts(packet.pts + shift);
        frame->SetDuration(static_cast<uint32_t>(packet.duration));
        frame->SetTimescale(Timescale(1, kEncoderTimeBase.den));
        frame->SetKeyFrame(packet.key);
        avformat_feed::AddOrKeepRefusal([&] { track->AddFrame(frame); }, muxed.refused);
    }
    muxed.tracks = mux.Close();
    GivenTrack& given = muxed.tracks.front();
    given.timeBase = kEncoderTimeBase;
    for (const EncodedPacket& packet : packets) {
        given.pts.push_back(packet.pts + shift);
        given.key.push_back(packet.key);
    }
    return muxed;
}

// Every audio and video stream through the README's host, with the shift
// it computes; the times given are those libavformat reads plus that shift.
Muxed MuxFile(TimelineMux& mux, const fs::path& file)
{
    const int64_t shift = ShiftMicroseconds(file.c_str());
    std::map<int, size_t> trackOfStream;
    Muxed muxed;
    muxed.refused = avformat_feed::FeedFile(file, shift, [&](const AVStream& stream) -> std::shared_ptr<MuxingTrack> {
        const AVMediaType type = stream.codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
            return nullptr;
        }
        const size_t next = trackOfStream.size();
        trackOfStream[stream.index] = next;
        return mux.AddTrack(
            [&stream](MuxingTrackBuilder& builder) { return avformat_feed::BuildTrackFor(builder, stream); });
    });
    muxed.tracks = mux.Close();

    const avformat_feed::Input input = avformat_feed::OpenInput(file);
    for (const auto& [stream, track] : trackOfStream) {
        muxed.tracks[track].timeBase = input->streams[stream]->time_base;
        muxed.tracks[track].statedDelay = static_cast<size_t>(std::max(input->streams[stream]->codecpar->video_delay, 0));
    }
    const avformat_feed::Packet packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) == 0) {
        const auto found = trackOfStream.find(packet->stream_index);
        if (found != trackOfStream.end()) {
            GivenTrack& given = muxed.tracks[found->second];
            given.pts.push_back(packet->pts + av_rescale_q(shift, kMicroseconds, given.timeBase));
            given.key.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        }
        av_packet_unref(packet.get());
    }
    return muxed;
}

std::vector<double> ProbedSeconds(const fs::path& file, const fs::path& scratch)
{
    std::istringstream lines(
        RunCommand("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 " + Quoted(file), scratch).out);
    std::vector<double> seconds;
    for (std::string line; std::getline(lines, line);) {
        // A packet's side data follows its time.
        const std::string time = line.substr(0, line.find(','));
        if (!time.empty()) {
            seconds.push_back(time == "N/A" ? std::numeric_limits<double>::quiet_NaN() : std::stod(time));
        }
    }
    return seconds;
}

std::vector<double> QtdemuxSeconds(const fs::path& file, const fs::path& scratch)
{
    std::vector<double> seconds;
    for (const int64_t nanoseconds : QtdemuxPresentationTimes(file, scratch)) {
        seconds.push_back(static_cast<double>(nanoseconds) / 1e9);
    }
    return seconds;
}

int64_t TrackTimescale(const std::vector<Record>& records)
{
    const std::vector<Record> tracks = OfKind(records, "track");
    return tracks.size() == 1 ? tracks.front().Number("timescale") : 0;
}

// Each 'trun' sample's decode time plus its composition offset.
std::vector<double> SampleSeconds(const std::vector<Record>& records)
{
    const auto timescale = static_cast<double>(TrackTimescale(records));
    std::vector<double> seconds;
    for (const Record& sample : OfKind(records, "sample")) {
        seconds.push_back(static_cast<double>(sample.Number("pts")) / timescale);
    }
    return seconds;
}

// The times read as a multiset against those given: each within a tick of
// the source's time base.
void ExpectTimesGiven(std::vector<double> shown, const GivenTrack& track)
{
    ASSERT_EQ(shown.size(), track.pts.size()) << "frames read back of those given";
    std::vector<double> given;
    for (const int64_t pts : track.pts) {
        given.push_back(Seconds(pts, track.timeBase));
    }
    std::sort(shown.begin(), shown.end());
    std::sort(given.begin(), given.end());
    const double tolerance = TickSeconds(track.timeBase) + 1e-6;
    size_t off = 0;
    double furthest = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        const double error = shown[i] - given[i];
        if (!(std::abs(error) <= tolerance)) {
            ++off;
            furthest = std::abs(error) > std::abs(furthest) || std::isnan(error) ? error : furthest;
        }
    }
    EXPECT_EQ(off, 0u) << off << " of " << shown.size() << " frames shown more than a tick from the time given, "
                       << "the furthest by " << furthest * 1000 << " ms";
}

// Where the second track starts after the first.
void ExpectOffsetBetweenTracksAsGiven(const std::vector<std::vector<double>>& shown,
                                      const std::vector<GivenTrack>& tracks)
{
    ASSERT_EQ(shown.size(), 2u);
    if (shown[0].empty() || shown[1].empty()) {
        ADD_FAILURE() << "a track read back empty";
        return;
    }
    const auto start = [](const GivenTrack& track) {
        return Seconds(*std::min_element(track.pts.begin(), track.pts.end()), track.timeBase);
    };
    const double given = start(tracks[1]) - start(tracks[0]);
    const double read =
        *std::min_element(shown[1].begin(), shown[1].end()) - *std::min_element(shown[0].begin(), shown[0].end());
    const double tolerance = std::max(TickSeconds(tracks[0].timeBase), TickSeconds(tracks[1].timeBase)) + 1e-6;
    EXPECT_NEAR(read, given, tolerance) << "seconds from the first track's start to the second's";
}

// The most frames of the track that are decoded on one side of a frame and
// presented on the other: after it and before it when `later`, before it
// and after it otherwise.
size_t MostReorderedAround(const std::vector<int64_t>& pts, bool later)
{
    size_t most = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const auto begin = later ? pts.begin() + static_cast<std::ptrdiff_t>(i) + 1 : pts.begin();
        const auto end = later ? pts.end() : pts.begin() + static_cast<std::ptrdiff_t>(i);
        most = std::max<size_t>(
            most, std::count_if(begin, end, [&](int64_t other) { return later ? other < pts[i] : other > pts[i]; }));
    }
    return most;
}

std::vector<int64_t> Sorted(std::vector<int64_t> ticks)
{
    std::sort(ticks.begin(), ticks.end());
    return ticks;
}

// How long each frame may wait from its decode time to its presentation,
// in decode order and ticks. Each frame is decoded when the frame `delay`
// places earlier in presentation order is shown (`delay`: the most frames
// decoded before one and presented after it, or what the sequence parameter
// set states where that is more), and presented after at most the frames
// decoded after it and presented before it, and `delay` more: the span of
// the presentation times that many places back (before the first, steps as
// long as the longest).
std::vector<int64_t> ReorderWindows(const GivenTrack& track)
{
    const size_t places =
        MostReorderedAround(track.pts, true) + std::max(MostReorderedAround(track.pts, false), track.statedDelay);
    const std::vector<int64_t> presented = Sorted(track.pts);
    int64_t longest = 0;
    for (size_t i = 1; i < presented.size(); ++i) {
        longest = std::max(longest, presented[i] - presented[i - 1]);
    }
    std::vector<int64_t> windows;
    for (const int64_t pts : track.pts) {
        const auto place =
            static_cast<size_t>(std::lower_bound(presented.begin(), presented.end(), pts) - presented.begin());
        windows.push_back(place >= places ? pts - presented[place - places]
                                          : pts - presented.front() + static_cast<int64_t>(places - place) * longest);
    }
    return windows;
}

// Whether the first frame is presented late enough for every decode time
// to lie at or above 0: as far after 0 as the `delay` frames after it.
bool LeavesRoomBelow(const GivenTrack& track)
{
    const std::vector<int64_t> presented = Sorted(track.pts);
    if (presented.empty()) {
        return true;
    }
    const size_t delay = std::min(MostReorderedAround(track.pts, false), presented.size() - 1);
    return presented.front() >= presented[delay] - presented.front();
}

// No offset past its frame's window (give or take a tick of the source's
// time base and one of the track's), and none below 0 where the host left
// room for the decode times before the first presentation.
void ExpectOffsetsWithinReorderWindow(const std::vector<Record>& records, const GivenTrack& track)
{
    const std::vector<Record> samples = OfKind(records, "sample");
    if (samples.size() != track.pts.size()) {
        return; // no sample is known for its frame, and the times tell
    }
    const std::vector<int64_t> windows = ReorderWindows(track);
    const bool roomBelow = LeavesRoomBelow(track);
    const auto timescale = static_cast<double>(TrackTimescale(records));
    size_t late = 0;
    size_t early = 0;
    double furthest = 0;
    double lowest = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double offset = static_cast<double>(samples[i].Number("cto")) / timescale;
        const double past = offset - Seconds(windows[i], track.timeBase);
        if (past > TickSeconds(track.timeBase) + 1 / timescale + 1e-9) {
            ++late;
            furthest = std::max(furthest, past);
        } else if (offset < 0 && roomBelow) {
            ++early;
            lowest = std::min(lowest, offset);
        }
    }
    EXPECT_EQ(late, 0u) << late << " of " << samples.size()
                        << " composition offsets past their frame's reordering window, the furthest by "
                        << furthest * 1000 << " ms";
    EXPECT_EQ(early, 0u) << early << " of " << samples.size()
                         << " composition offsets below 0 where the host left room, the lowest " << lowest * 1000
                         << " ms";
}

// Each reference of the track file's 'sidx' against the frames of its chunk:
// type 1 at a key frame that no frame of its chunk presents before, 3 with
// the delta to the earliest frame presented when some do (these streams
// have no RADL pictures, which would make it 2), 0 at no key frame.
void ExpectAccessPoints(const std::vector<Record>& records, const GivenTrack& track)
{
    if (OfKind(records, "sample").size() != track.pts.size()) {
        return; // no chunk is known for its frames, and the times tell
    }
    const std::vector<Record> references = OfKind(records, "ref");
    const std::vector<Record> chunks = OfKind(records, "moof");
    const std::vector<Record> indexes = OfKind(records, "sidx");
    ASSERT_EQ(indexes.size(), 1u);
    ASSERT_EQ(references.size(), chunks.size());
    const int64_t timescale = indexes.front().Number("timescale");
    std::ostringstream wrong;
    size_t first = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
        const auto end = track.pts.begin() + static_cast<std::ptrdiff_t>(first + chunks[k].Number("samples"));
        const int64_t earliest = *std::min_element(track.pts.begin() + static_cast<std::ptrdiff_t>(first), end);
        const int64_t lead = track.pts[first] - earliest;
        const int64_t type = !track.key[first] ? 0 : lead > 0 ? 3 : 1;
        const int64_t delta = av_rescale_q(lead, track.timeBase, AVRational{1, static_cast<int>(timescale)});
        const int64_t shownType = references[k].Number("sap_type");
        const int64_t shownDelta = references[k].Number("sap_delta");
        if (shownType != type || (type != 0 && std::abs(shownDelta - delta) > 1)) {
            wrong << "reference " << k << ": SAP type " << shownType << " delta " << shownDelta << ", expected " << type
                  << " delta " << delta << "; ";
        }
        first = static_cast<size_t>(end - track.pts.begin());
    }
    EXPECT_EQ(wrong.str(), "");
}

class Timeline : public testing::TestWithParam<TimelineCase> {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL(HaveFfmpeg() && HaveGStreamer() && HaveMp4Check(),
                     "ffprobe, gst-launch-1.0, GStreamer's qtdemux, node or the mp4box package");
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }

    void TearDown() override { fs::remove_all(scratch_); }

    Muxed Mux() const
    {
        TimelineMux mux(GetParam().chunking, scratch_);
        return GetParam().file == nullptr ? MuxEncodedPackets(mux)
                                          : MuxFile(mux, codec_fixture::kDataDirectory / GetParam().file);
    }

    // What the reader shows of the output; mp4box.js also checks the offsets,
    // and the access points of the track file.
    std::vector<double> Read(Reader reader, Output output, const GivenTrack& track) const
    {
        const fs::path& file = track.outputs.at(output);
        if (reader == Reader::ffprobe) {
            return ProbedSeconds(file, scratch_);
        }
        if (reader == Reader::qtdemux) {
            return QtdemuxSeconds(file, scratch_);
        }
        const std::vector<Record> records = Mp4Check({file}, scratch_);
        EXPECT_EQ(OfKind(records, "error").size(), 0u);
        ExpectOffsetsWithinReorderWindow(records, track);
        if (output == Output::trackFile) {
            ExpectAccessPoints(records, track);
        }
        return SampleSeconds(records);
    }

    const fs::path scratch_ = fs::temp_directory_path() / ("boxloom_timeline_" + std::to_string(::getpid()));
};

TEST_P(Timeline, EveryReaderShowsEveryFrameOfEveryOutputAtTheTimeGiven)
{
    const Muxed muxed = Mux();
    EXPECT_EQ(muxed.refused.size(), 0u) << "frames refused, the first: "
                                        << (muxed.refused.empty() ? "" : muxed.refused.front());
    for (const auto& [output, outputName] : kOutputs) {
        for (const auto& [reader, readerName] : kReaders) {
            SCOPED_TRACE(std::string(readerName) + " reading the " + outputName);
            std::vector<std::vector<double>> shown;
            for (size_t index = 0; index < muxed.tracks.size(); ++index) {
                SCOPED_TRACE("track " + std::to_string(index));
                shown.push_back(Read(reader, output, muxed.tracks[index]));
                ExpectTimesGiven(shown.back(), muxed.tracks[index]);
            }
            if (shown.size() == 2) {
                ExpectOffsetBetweenTracksAsGiven(shown, muxed.tracks);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Timeline, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TimelineCase>& info) { return info.param.name; });

} // namespace
} // namespace timeline_test
