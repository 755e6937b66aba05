#include "../../support/boxtest.h"
#include "../../support/codecfixture.h"
#include "handlertest.h"
#include "../../support/iohandlertest.h"

#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/cenc/protectionsystemspecificheaderbox.h>
#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/box/cenc/trackencryptionbox.h>
#include <cmaf/box/isobmff/trackfragmentheaderbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/detail/demuxingtrackimpl.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using namespace cmaf::muxer;
using cmaf::box::isobmff::SampleFlags;
using cmaf::box::isobmff::TrackFragmentHeaderBox;
using cmaf::box::isobmff::TrackRunBox;
using cmaf::common::Fourcc;
using codec_fixture::Bytes;
using qv::common::exceptions::QvException;
using testing_support::Concat;
using testing_support::TempDirectory;
using testing_support::WriteToBytes;
namespace fs = std::filesystem;

// What a host keeps of a frame it read.
struct FrameRecord {
    Bytes bytes;
    int64_t pts = 0;
    uint32_t duration = 0;
    uint32_t timescale = 0;
    bool key = false;

    bool operator==(const FrameRecord&) const = default;
};

void PrintTo(const FrameRecord& frame, std::ostream* out)
{
    *out << frame.bytes.size() << " bytes" << std::hex;
    for (size_t i = 0; i < std::min<size_t>(frame.bytes.size(), 12); ++i) {
        *out << ' ' << int{frame.bytes[i]};
    }
    *out << std::dec << ", pts " << frame.pts << ", duration " << frame.duration << ", timescale 1/" << frame.timescale
         << (frame.key ? ", key" : "");
}

FrameRecord Record(const Frame& frame)
{
    const FrameBytes data = frame.GetData();
    EXPECT_EQ(frame.GetTimescale().numerator, 1u);
    return {{data.data, data.data + data.size}, frame.GetPts(), frame.GetDuration(), frame.GetTimescale().denominator,
            frame.IsKeyFrame()};
}

// Every frame up to the end of the track, or up to the limit.
std::vector<FrameRecord> ReadFrames(DemuxingTrack& track, size_t limit = SIZE_MAX)
{
    std::vector<FrameRecord> frames;
    const std::shared_ptr<Frame> frame = Frame::GetInstance();
    while (frames.size() < limit && track.ReadFrame(frame)) {
        frames.push_back(Record(*frame));
    }
    return frames;
}

std::shared_ptr<DemuxingTrack> AddFileTrack(Demuxer& demuxer, const fs::path& path)
{
    std::shared_ptr<DemuxingTrack> track = demuxer.NewTrackBuilder()->SetTrackFilePath(path).Build();
    demuxer.AddTrack(track);
    return track;
}

std::shared_ptr<DemuxingTrack> AddPushedTrack(Demuxer& demuxer, uint64_t bufferSize)
{
    std::shared_ptr<DemuxingTrack> track = demuxer.NewTrackBuilder()->SetBufferSize(bufferSize).Build();
    demuxer.AddTrack(track);
    return track;
}

// ---------------------------------------------------------------------------
// Streams to mux, from the elementary streams of make_codec_fixtures.sh.

struct SourceFrame {
    Bytes bytes;
    int64_t pts = 0;
    bool key = false;
};

struct Source {
    CodecInfo codec;
    std::variant<VideoCodecData, AudioCodecData> codecData;
    std::vector<SourceFrame> frames;
    // What each frame reads back as.
    std::vector<Bytes> expected;
    // Media ticks per second, and per frame timescale tick.
    uint32_t timescale = 0;
    int64_t ticksPerFrameTick = 1;
    // In frame timescale ticks.
    uint32_t frameDuration = 1;
    // Frames per chunk at the muxer's default chunk duration of 0.5 s.
    size_t framesPerChunk = 0;
    // Every sample is a sync sample, whatever the frame said.
    bool everySampleSync = false;

    const void* CodecDataRecord() const
    {
        return std::visit([](const auto& data) -> const void* { return &data; }, codecData);
    }
};

bool IsH264Slice(uint8_t header)
{
    const int type = header & 0x1F;
    return type >= 1 && type <= 5;
}

bool LeadsH264Picture(uint8_t header)
{
    const int type = header & 0x1F;
    return type == 6 || type == 7 || type == 8 || type == 9;
}

bool IsHEVCSlice(uint8_t header)
{
    return (header >> 1) < 32;
}

bool LeadsHEVCPicture(uint8_t header)
{
    const int type = (header >> 1) & 0x3F;
    return type == 32 || type == 33 || type == 34 || type == 35 || type == 39;
}

// Decode order I P B B P B B ...: each P is shown after the two B that
// follow it. The times start two frames late, as a host shifts them to
// leave the decode times of a stream that reorders up to two frames room
// before its first picture.
int64_t ReorderedPts(size_t decodeIndex)
{
    constexpr int64_t kRoom = 2;
    const auto index = static_cast<int64_t>(decodeIndex);
    if (index == 0) {
        return kRoom;
    }
    return kRoom + (index % 3 == 1 ? index + 2 : index - 1);
}

Source VideoSource(const CodecInfo& codec, const std::string& file, bool (*isSlice)(uint8_t),
                   bool (*leadsPicture)(uint8_t))
{
    VideoCodecData data;
    data.frameTimescale = {1, 30};
    data.mediaTimescale = {1, 90000};
    data.width = 128;
    data.height = 96;
    Source source{codec, data, {}, {}, 90000, 3000, 1, 15, false};
    const std::vector<Bytes> accessUnits =
        codec_fixture::SplitAccessUnits(codec_fixture::ReadFile(file), isSlice, leadsPicture);
    for (size_t i = 0; i < accessUnits.size(); ++i) {
        source.frames.push_back({accessUnits[i], ReorderedPts(i), i == 0});
        source.expected.push_back(codec_fixture::WithLongStartCodes(accessUnits[i]));
    }
    return source;
}

Source H264Source()
{
    return VideoSource(Codec::H264, "codec_h264.h264", &IsH264Slice, &LeadsH264Picture);
}

Source HEVCSource()
{
    return VideoSource(Codec::HEVC, "codec_hevc.hevc", &IsHEVCSlice, &LeadsHEVCPicture);
}

std::vector<Bytes> SplitAdts(const Bytes& stream)
{
    std::vector<Bytes> frames;
    size_t position = 0;
    while (position + 7 <= stream.size()) {
        const size_t length = (stream[position + 3] & 3u) << 11 | stream[position + 4] << 3 | stream[position + 5] >> 5;
        if (length < 7 || position + length > stream.size()) {
            ADD_FAILURE() << "bad ADTS frame at " << position;
            break;
        }
        const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(position);
        frames.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(length));
        position += length;
    }
    return frames;
}

Source AACSource()
{
    AudioCodecData data;
    data.samplingFrequency = SamplingFrequency::Hz44100;
    data.frameTimescale = {1, 44100};
    data.mediaTimescale = {1, 44100};
    data.channelConfiguration = 2;
    // 0.5 s is 22050 ticks: 22 frames of 1024 reach it.
    Source source{Codec::AAC, data, {}, {}, 44100, 1, 1024, 22, true};
    const std::vector<Bytes> frames = SplitAdts(codec_fixture::ReadFile("codec_aac.aac"));
    for (size_t i = 0; i < frames.size(); ++i) {
        source.frames.push_back({frames[i], static_cast<int64_t>(i) * 1024, i == 0});
        // The header comes back with the buffer fullness field 0.
        Bytes expected = frames[i];
        expected[5] &= 0xE0;
        expected[6] = 0x00;
        source.expected.push_back(expected);
    }
    return source;
}

struct MuxSettings {
    std::string language = "swe";
    std::string dataEntryName;
    std::string dataEntryLocation;
};

// Muxes the source with the muxer's default durations into a track file.
void MuxToTrackFile(const Source& source, const fs::path& path, const MuxSettings& settings = {})
{
    const std::shared_ptr<Muxer> muxer = Muxer::Builder()
                                             ->SetDataEntryName(settings.dataEntryName.c_str())
                                             .SetDataEntryLocation(settings.dataEntryLocation.c_str())
                                             .Build();
    const std::shared_ptr<MuxingTrack> track = muxer->NewTrackBuilder()
                                                   ->SetCodec(source.codec)
                                                   .SetCodecData(source.CodecDataRecord())
                                                   .SetLanguage(settings.language.c_str())
                                                   .SetTrackFilePath(path)
                                                   .Build();
    muxer->AddTrack(track);
    for (const SourceFrame& input : source.frames) {
        const std::shared_ptr<Frame> frame = Frame::GetInstance();
        frame->SetData(input.bytes.data(), static_cast<uint32_t>(input.bytes.size()));
        frame->SetPts(input.pts);
        frame->SetDuration(source.frameDuration);
        frame->SetKeyFrame(input.key);
        track->AddFrame(frame);
    }
    track->Close();
}

// What reading the muxed source back must give: a video chunk's first frame
// is a key frame when it was muxed as one, no later frame is; every audio
// frame is one.
std::vector<FrameRecord> ExpectedFrames(const Source& source)
{
    std::vector<FrameRecord> frames;
    for (size_t i = 0; i < source.frames.size(); ++i) {
        frames.push_back({source.expected[i], source.frames[i].pts * source.ticksPerFrameTick,
                          static_cast<uint32_t>(source.frameDuration * source.ticksPerFrameTick), source.timescale,
                          source.everySampleSync || (source.frames[i].key && i % source.framesPerChunk == 0)});
    }
    return frames;
}

// ---------------------------------------------------------------------------
// Demuxer and builders

TEST(Demuxer, TracksAreNumberedInTheOrderTheyAreAdded)
{
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto first = AddPushedTrack(*demuxer, 64);
    const auto second = AddFileTrack(*demuxer, "unused.cmfv");
    ASSERT_EQ(demuxer->GetTracks().size(), 2u);
    EXPECT_EQ(demuxer->GetTracks()[0], first);
    EXPECT_EQ(demuxer->GetTracks()[1], second);
    EXPECT_EQ(static_cast<DemuxingTrackImpl&>(*first).GetIndex(), 0);
    EXPECT_EQ(static_cast<DemuxingTrackImpl&>(*second).GetIndex(), 1);
}

TEST(Demuxer, NullTrackIsRefusedAndNothingIsAdded)
{
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    EXPECT_QV_ERROR(demuxer->AddTrack(nullptr), "Invalid track pointer");
    EXPECT_TRUE(demuxer->GetTracks().empty());
}

TEST(Demuxer, CloseClosesEveryTrack)
{
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto first = AddPushedTrack(*demuxer, 64);
    const auto second = AddPushedTrack(*demuxer, 64);
    const uint8_t byte = 0;
    demuxer->Close();
    EXPECT_EQ(first->PushData(&byte, 1), 0u);
    EXPECT_EQ(second->PushData(&byte, 1), 0u);
    EXPECT_FALSE(first->Open());
}

TEST(Demuxer, ATrackThatFailsToCloseDoesNotKeepTheLaterTracksOpen)
{
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    // Moved on to a demuxer that is gone: closing it fails.
    const auto orphan = AddPushedTrack(*demuxer, 64);
    Demuxer::Builder()->Build()->AddTrack(orphan);
    const auto later = AddPushedTrack(*demuxer, 64);
    EXPECT_THROW(demuxer->Close(), std::runtime_error);
    const uint8_t byte = 0;
    EXPECT_EQ(later->PushData(&byte, 1), 0u);
    EXPECT_FALSE(later->Open());
}

TEST(DemuxingTrackBuilder, WithoutAPathTheTrackTakesPushedBytesAndWithOneItDoesNot)
{
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(AddPushedTrack(*demuxer, 16)->PushData(bytes, 3), 3u);
    EXPECT_EQ(AddFileTrack(*demuxer, "track.cmfv")->PushData(bytes, 3), 0u);
}

// An empty path, as a host's unset path variable gives, would make a pushed
// track whose Open waits for bytes nobody pushes.
TEST(DemuxingTrackBuilder, AnEmptyTrackFilePathIsRefusedSayingWhatToGive)
{
    const auto builder = Demuxer::Builder()->Build()->NewTrackBuilder();
    builder->SetTrackFilePath("");
    try {
        builder->Build();
        ADD_FAILURE() << "an empty path was taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Track file path is empty: give SetTrackFilePath the path of the track file to "
                                   "read, or leave it uncalled for a track that reads bytes pushed with PushData");
    }
}

TEST(DemuxingTrackBuilder, BufferSizesARingOf32BitsCannotHoldAreRefused)
{
    const auto builder = Demuxer::Builder()->Build()->NewTrackBuilder();
    for (const uint64_t size : {uint64_t{0}, uint64_t{1} << 32, uint64_t{0x100000010}}) {
        EXPECT_THROW(builder->SetBufferSize(size).Build(), std::out_of_range) << size;
    }
    EXPECT_NO_THROW(builder->SetBufferSize(1).Build());
}

TEST(DemuxingTrackBuilder, BuildsIndependentTracksWithTheUserData)
{
    int user = 0;
    const auto builder = Demuxer::Builder()->Build()->NewTrackBuilder();
    builder->SetUserData(&user);
    const auto first = builder->Build();
    const auto second = builder->Build();
    EXPECT_NE(first, second);
    EXPECT_EQ(first->GetUserData(), &user);
    EXPECT_EQ(second->GetUserData(), &user);
}

// ---------------------------------------------------------------------------
// A track before it is opened, and without its demuxer

TEST(DemuxingTrack, BeforeOpenTheCodecIsUnknownAndTheHeaderEmpty)
{
    const auto track = Demuxer::Builder()->Build()->NewTrackBuilder()->SetTrackFilePath("none.cmfv").Build();
    EXPECT_EQ(track->GetCodec().id, Codec::UNKNOWN.id);
    EXPECT_EQ(track->GetCodecData(), nullptr);
    EXPECT_STREQ(track->GetDataEntryLocation(), "");
    EXPECT_STREQ(track->GetDataEntryName(), "");
    EXPECT_FALSE(track->HasProtectionHeaders());
    const CryptoInfo info = track->GetCryptoInfo();
    EXPECT_EQ(info.scheme, 0u);
    EXPECT_TRUE(info.pssh.empty());
    EXPECT_FALSE(track->Unsupported(0));
    EXPECT_FALSE(track->Unsupported(UINT64_MAX));
}

TEST(DemuxingTrack, WithoutItsDemuxerOpenFailsAndReadingOrClosingRaises)
{
    std::shared_ptr<DemuxingTrack> track;
    {
        const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
        track = AddPushedTrack(*demuxer, 64);
    }
    EXPECT_FALSE(track->Open());
    try {
        track->ReadFrame(Frame::GetInstance());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot access demuxer object");
    }
    EXPECT_THROW(static_cast<DemuxingTrackImpl&>(*track).Close(), std::runtime_error);
}

TEST(DemuxingTrack, AMissingFileRaisesFromOpen)
{
    TempDirectory temp;
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    EXPECT_THROW(AddFileTrack(*demuxer, temp / "missing.cmfv")->Open(), QvException);
}

// ---------------------------------------------------------------------------
// Round trips through track files the muxer wrote

struct RoundTripCase {
    const char* name;
    Source (*make)();
};

class DemuxingTrackRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(DemuxingTrackRoundTrip, EveryFrameComesBackWithItsBytesTimesAndKeyFlag)
{
    const Source source = GetParam().make();
    TempDirectory temp;
    MuxToTrackFile(source, temp / "track");
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddFileTrack(*demuxer, temp / "track");
    ASSERT_TRUE(track->Open());
    EXPECT_EQ(track->GetTimescale().numerator, 1u);
    EXPECT_EQ(track->GetTimescale().denominator, source.timescale);
    const std::vector<FrameRecord> frames = ReadFrames(*track);
    const std::vector<FrameRecord> expected = ExpectedFrames(source);
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], expected[i]) << "frame " << i;
    }
    EXPECT_FALSE(track->ReadFrame(Frame::GetInstance()));
    EXPECT_FALSE(track->ReadFrame(Frame::GetInstance()));
}

TEST_P(DemuxingTrackRoundTrip, HeaderGettersDescribeTheMuxedTrack)
{
    const Source source = GetParam().make();
    TempDirectory temp;
    MuxToTrackFile(source, temp / "track", {"swe", "media.mp4", "urn:example:media"});
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddFileTrack(*demuxer, temp / "track");
    ASSERT_TRUE(track->Open());
    EXPECT_EQ(track->GetCodec().id, source.codec.id);
    ASSERT_NE(track->GetCodecData(), nullptr);
    EXPECT_EQ(static_cast<const CodecData*>(track->GetCodecData())->dataType, source.codec.dataType);
    EXPECT_EQ(track->GetTrackId(), 1u);
    EXPECT_STREQ(track->GetLanguage(), "swe");
    EXPECT_STREQ(track->GetDataEntryName(), "media.mp4");
    EXPECT_STREQ(track->GetDataEntryLocation(), "urn:example:media");
    EXPECT_FALSE(track->HasProtectionHeaders());
    EXPECT_QV_ERROR(track->SetDecryptionKey({}, {}), "Not protected track");
    EXPECT_QV_ERROR(track->SetDecryptionIV({}), "No decryption key");
}

INSTANTIATE_TEST_SUITE_P(Codecs, DemuxingTrackRoundTrip,
                         testing::Values(RoundTripCase{"H264", &H264Source}, RoundTripCase{"HEVC", &HEVCSource},
                                         RoundTripCase{"AAC", &AACSource}),
                         [](const auto& info) { return info.param.name; });

// A self-contained 'url ' entry carries no location, so a data entry name
// without a location is not written.
TEST(DemuxingTrack, AUrlDataEntryHasNeitherNameNorLocation)
{
    TempDirectory temp;
    MuxToTrackFile(AACSource(), temp / "track", {"und", "media.mp4", ""});
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddFileTrack(*demuxer, temp / "track");
    ASSERT_TRUE(track->Open());
    EXPECT_STREQ(track->GetDataEntryName(), "");
    EXPECT_STREQ(track->GetDataEntryLocation(), "");
}

TEST(DemuxingTrack, OpeningTwiceKeepsTheTracksPlace)
{
    const Source source = H264Source();
    TempDirectory temp;
    MuxToTrackFile(source, temp / "track");
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddFileTrack(*demuxer, temp / "track");
    ASSERT_TRUE(track->Open());
    const std::vector<FrameRecord> first = ReadFrames(*track, 3);
    ASSERT_TRUE(track->Open());
    EXPECT_EQ(first.size() + ReadFrames(*track).size(), source.frames.size());
}

TEST(DemuxingTrack, ReadFrameOpensTheTrackWhenTheHostDidNot)
{
    const Source source = AACSource();
    TempDirectory temp;
    MuxToTrackFile(source, temp / "track");
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    EXPECT_EQ(ReadFrames(*AddFileTrack(*demuxer, temp / "track")).size(), source.frames.size());
}

TEST(DemuxingTrack, AClosedTrackStaysClosed)
{
    TempDirectory temp;
    MuxToTrackFile(AACSource(), temp / "track");
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddFileTrack(*demuxer, temp / "track");
    demuxer->Close();
    EXPECT_FALSE(track->Open());
    EXPECT_FALSE(track->ReadFrame(Frame::GetInstance()));
}

Bytes MuxedTrackFileBytes(const Source& source);
std::vector<FrameRecord> ReadTrackFile(const Bytes& bytes);

// ---------------------------------------------------------------------------
// Files ffmpeg wrote (make_fixtures.sh, make_demux_fixtures.sh): the packets
// ffprobe lists for them, with what the media handlers put around a sample.

struct Packet {
    int64_t pts = 0;
    std::optional<uint32_t> duration;
    uint32_t size = 0;
    bool key = false;
};

std::vector<Packet> ReadProbedPackets(const std::string& stem)
{
    std::vector<Packet> packets;
    for (auto& record : codec_fixture::ReadRecords(stem + ".packets.txt")) {
        Packet& packet = packets.emplace_back();
        packet.pts = std::stoll(record.at("pts"));
        if (record.at("duration") != "N/A") {
            packet.duration = static_cast<uint32_t>(std::stoul(record.at("duration")));
        }
        packet.size = static_cast<uint32_t>(std::stoul(record.at("size")));
        packet.key = record.at("flags").starts_with('K');
    }
    return packets;
}

// H.264 key frames come back behind the parameter sets of 'avcC'.
uint32_t ParameterSetBytes(DemuxingTrack& track)
{
    const auto& entries = static_cast<DemuxingTrackImpl&>(track).GetIOHandler()->GetHeader().GetSampleEntries();
    const auto& config = dynamic_cast<const cmaf::box::avc::AVCSampleEntry&>(*entries.at(0)).GetAVCConfigurationBox();
    return 4 + std::get<1>(config.GetSequenceParameterSetNALUnit()) + 4 +
           std::get<1>(config.GetPictureParameterSetNALUnit());
}

struct FfmpegCase {
    const char* stem;
    const CodecInfo* codec;
    uint32_t timescale;
    // The frame's size beyond the sample's: ADTS header or parameter sets.
    uint32_t (*addedBytes)(DemuxingTrack& track, bool key);
    // ffprobe shows times shifted by the largest negative composition
    // offset of the file, so that no pts precedes its dts.
    int64_t probePtsShift;
};

class DemuxingTrackFfmpeg : public testing::TestWithParam<FfmpegCase> {};

TEST_P(DemuxingTrackFfmpeg, FramesMatchTheProbedPackets)
{
    const FfmpegCase& param = GetParam();
    const std::vector<Packet> packets = ReadProbedPackets(param.stem);
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddFileTrack(*demuxer, codec_fixture::kDataDirectory / (std::string(param.stem) + ".mp4"));
    ASSERT_TRUE(track->Open());
    EXPECT_EQ(track->GetCodec().id, param.codec->id);
    EXPECT_EQ(track->GetTimescale().denominator, param.timescale);
    const std::vector<FrameRecord> frames = ReadFrames(*track);
    ASSERT_EQ(frames.size(), packets.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const Packet& packet = packets[i];
        EXPECT_EQ(frames[i].pts + param.probePtsShift, packet.pts) << "packet " << i;
        if (packet.duration) {
            EXPECT_EQ(frames[i].duration, *packet.duration) << "packet " << i;
        }
        EXPECT_EQ(frames[i].timescale, param.timescale) << "packet " << i;
        EXPECT_EQ(frames[i].bytes.size(), packet.size + param.addedBytes(*track, frames[i].key)) << "packet " << i;
        EXPECT_EQ(frames[i].key, packet.key) << "packet " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DemuxingTrackFfmpeg,
    testing::Values(
        FfmpegCase{"video_cmaf_sidx", &Codec::H264, 12800,
                   [](DemuxingTrack& track, bool key) { return key ? ParameterSetBytes(track) : 0u; }, 512},
        FfmpegCase{"audio_cmaf_sidx", &Codec::AAC, 48000, [](DemuxingTrack&, bool) { return 7u; }, 0}),
    [](const auto& info) { return std::string(info.param.stem); });

// Files ffmpeg fragmented without a 'sidx' (make_fixtures.sh), read from the
// file and pushed with the end of input, against the packets framecrc lists
// (make_demux_fixtures.sh): bytes, pts and key flag of every packet.
struct CrcPacket {
    int64_t pts = 0;
    uint32_t size = 0;
    uint32_t adler = 0;
    bool key = false;
};

std::vector<CrcPacket> ReadCrcPackets(const std::string& stem)
{
    std::vector<CrcPacket> packets;
    std::ifstream lines(codec_fixture::kDataDirectory / (stem + ".framecrc.txt"));
    EXPECT_TRUE(lines.good()) << stem;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, ',');) {
            fields.push_back(field);
        }
        CrcPacket& packet = packets.emplace_back();
        packet.pts = std::stoll(fields.at(2));
        packet.size = static_cast<uint32_t>(std::stoul(fields.at(4)));
        packet.adler = static_cast<uint32_t>(std::stoul(fields.at(5), nullptr, 16));
        packet.key = fields.size() == 6;
    }
    return packets;
}

// As framecrc computes it: from 0, not from the usual 1.
uint32_t Adler32(const uint8_t* bytes, size_t size)
{
    uint32_t a = 0;
    uint32_t b = 0;
    for (size_t i = 0; i < size; ++i) {
        a = (a + bytes[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

enum class InputForm { file, pushed };

struct UnindexedCase {
    const char* stem;
    // Bytes the demuxer puts in front of the packet: the ADTS header.
    uint32_t prefix;
    // ffmpeg moves the times by the file's edit list.
    int64_t ptsShift;
    InputForm form;
    // ffmpeg's filter writes the parameter sets in front of a key frame
    // with start codes of its own choosing: only other frames compare byte
    // for byte.
    bool keyFramesDiffer = false;
};

// Pushes the bytes from a second thread in pieces, then ends the input when
// asked. Leaving before the pushes are done closes the demuxer first, so a
// failed check or a read that raises cannot leave the pusher blocked on a
// full ring.
class Pusher {
public:
    Pusher(Demuxer& demuxer, DemuxingTrack& track, Bytes bytes, uint64_t piece, bool endInput = false)
        : demuxer_(demuxer), bytes_(std::move(bytes)), thread_([this, &track, piece, endInput] {
              for (uint64_t offset = 0; offset < bytes_.size(); offset += piece) {
                  const uint64_t size = std::min<uint64_t>(piece, bytes_.size() - offset);
                  if (track.PushData(bytes_.data() + offset, size) != size) {
                      ++shortPushes_;
                  }
              }
              if (endInput) {
                  track.EndOfInput();
              }
          })
    {
    }
    Pusher(const Pusher&) = delete;
    Pusher& operator=(const Pusher&) = delete;
    ~Pusher()
    {
        if (thread_.joinable()) {
            demuxer_.Close();
            thread_.join();
        }
    }

    // The number of pushes that took less than they were given.
    int Join()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
        return shortPushes_;
    }

private:
    Demuxer& demuxer_;
    const Bytes bytes_;
    int shortPushes_ = 0;
    std::thread thread_;
};

std::shared_ptr<DemuxingTrack> OpenFixture(Demuxer& demuxer, const char* stem, InputForm form,
                                           std::unique_ptr<Pusher>& pusher)
{
    const fs::path path = codec_fixture::kDataDirectory / (std::string(stem) + ".mp4");
    if (form == InputForm::file) {
        return AddFileTrack(demuxer, path);
    }
    auto track = AddPushedTrack(demuxer, 1024);
    Bytes bytes = testing_support::ReadFileBytes(path);
    const uint64_t size = bytes.size();
    pusher = std::make_unique<Pusher>(demuxer, *track, std::move(bytes), size, true);
    return track;
}

// Every frame, the track ended and, for a pushed stream, every byte taken.
std::vector<FrameRecord> ReadToTheEnd(DemuxingTrack& track, Pusher* pusher)
{
    std::vector<FrameRecord> frames = ReadFrames(track);
    EXPECT_FALSE(track.ReadFrame(Frame::GetInstance()));
    if (pusher != nullptr) {
        EXPECT_EQ(pusher->Join(), 0);
    }
    return frames;
}

// The bytes as a track file, or pushed whole before the end of the input.
std::shared_ptr<DemuxingTrack> AddTrackOver(Demuxer& demuxer, const Bytes& bytes, InputForm form,
                                            const TempDirectory& temp)
{
    if (form == InputForm::file) {
        testing_support::WriteFileBytes(temp / "track.mp4", bytes.data(), bytes.size());
        return AddFileTrack(demuxer, temp / "track.mp4");
    }
    std::shared_ptr<DemuxingTrack> track = AddPushedTrack(demuxer, bytes.size() + 1);
    EXPECT_EQ(track->PushData(bytes.data(), bytes.size()), bytes.size());
    track->EndOfInput();
    return track;
}

class UnindexedFfmpegFile : public testing::TestWithParam<UnindexedCase> {};

TEST_P(UnindexedFfmpegFile, EveryChunkIsReadToTheEndOfTheFile)
{
    const UnindexedCase& param = GetParam();
    const std::vector<CrcPacket> packets = ReadCrcPackets(param.stem);
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    std::unique_ptr<Pusher> pusher;
    const auto track = OpenFixture(*demuxer, param.stem, param.form, pusher);
    const std::vector<FrameRecord> frames = ReadToTheEnd(*track, pusher.get());
    ASSERT_EQ(frames.size(), packets.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameRecord& frame = frames[i];
        ASSERT_GE(frame.bytes.size(), param.prefix);
        if (!(frame.key && param.keyFramesDiffer)) {
            EXPECT_EQ(frame.bytes.size() - param.prefix, packets[i].size) << "packet " << i;
            EXPECT_EQ(Adler32(frame.bytes.data() + param.prefix, frame.bytes.size() - param.prefix),
                      packets[i].adler)
                << "packet " << i;
        }
        EXPECT_EQ(frame.pts + param.ptsShift, packets[i].pts) << "packet " << i;
        EXPECT_EQ(frame.key, packets[i].key) << "packet " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, UnindexedFfmpegFile,
                         testing::Values(UnindexedCase{"video_frag_keyframe", 0, -512, InputForm::file, true},
                                         UnindexedCase{"video_frag_keyframe", 0, -512, InputForm::pushed, true},
                                         UnindexedCase{"audio_cmaf", 7, 0, InputForm::file},
                                         UnindexedCase{"audio_cmaf", 7, 0, InputForm::pushed}),
                         [](const auto& info) {
                             return std::string(info.param.stem) +
                                    (info.param.form == InputForm::file ? "_File" : "_Pushed");
                         });

// Files laid out otherwise than the muxer lays out its own
// (make_layout_fixtures.sh), read from the file and pushed: each frame, put
// back in the form its sample is stored in, is the packet ffmpeg reads with
// -c copy, or the file is refused with an error that says why.
struct LayoutCase {
    std::string name;
    const char* stem;
    // The framecrc list the frames must equal; none when refused.
    const char* reference;
    const char* refusal;
    InputForm form;
    bool withKey = false;
    bool audio = false;
};

// An H.264 frame as its sample is stored: the parameter sets the demuxer
// puts in front of a key frame dropped, each unit behind a 4-byte length.
Bytes StoredH264(const FrameRecord& frame)
{
    const std::vector<nal::NALUnit> units =
        nal::SplitAccessUnit(frame.bytes, [](uint8_t header) -> uint8_t { return header & 0x1F; });
    Bytes stored;
    bool leading = frame.key;
    for (const nal::NALUnit& unit : units) {
        const bool parameterSet = unit.type == 7 || unit.type == 8;
        if (leading && parameterSet) {
            continue;
        }
        leading = leading && unit.type == 9;
        for (const int shift : {24, 16, 8, 0}) {
            stored.push_back(static_cast<uint8_t>(unit.size >> shift));
        }
        const auto begin = frame.bytes.begin() + unit.offset;
        stored.insert(stored.end(), begin, begin + unit.size);
    }
    return stored;
}

// An AAC frame as its sample is stored: without the ADTS header the demuxer
// puts in front.
Bytes StoredAac(const FrameRecord& frame)
{
    constexpr size_t kHeaderBytes = 7;
    EXPECT_GE(frame.bytes.size(), kHeaderBytes);
    return {frame.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(kHeaderBytes, frame.bytes.size())),
            frame.bytes.end()};
}

// The message of the first error opening and reading the whole track raise,
// or empty.
std::string FirstError(DemuxingTrack& track, bool withKey)
{
    try {
        track.Open();
        if (withKey) {
            track.SetDecryptionKey({}, {});
        }
        const std::shared_ptr<Frame> frame = Frame::GetInstance();
        while (track.ReadFrame(frame)) {
        }
    } catch (const QvException& error) {
        return error.message;
    }
    return {};
}

class OtherLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(OtherLayout, IsReadAsFfmpegReadsItOrRefused)
{
    const LayoutCase& param = GetParam();
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    std::unique_ptr<Pusher> pusher;
    const auto track = OpenFixture(*demuxer, param.stem, param.form, pusher);
    if (param.reference == nullptr) {
        EXPECT_EQ(FirstError(*track, param.withKey), param.refusal);
        return;
    }
    const std::vector<CrcPacket> packets = ReadCrcPackets(param.reference);
    const std::vector<FrameRecord> frames = ReadToTheEnd(*track, pusher.get());
    ASSERT_EQ(frames.size(), packets.size());
    // ffmpeg moves the video times by the file's edit list.
    const int64_t ptsShift = param.audio ? 0 : -512;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Bytes stored = param.audio ? StoredAac(frames[i]) : StoredH264(frames[i]);
        EXPECT_EQ(stored.size(), packets[i].size) << "packet " << i;
        EXPECT_EQ(Adler32(stored.data(), stored.size()), packets[i].adler) << "packet " << i;
        EXPECT_EQ(frames[i].pts + ptsShift, packets[i].pts) << "packet " << i;
        EXPECT_EQ(frames[i].key, packets[i].key) << "packet " << i;
    }
}

constexpr const char* kTwoTracks = "File holds 2 tracks; a track file holds one: 'moov'";

std::vector<LayoutCase> LayoutCases()
{
    std::vector<LayoutCase> cases;
    for (const InputForm form : {InputForm::file, InputForm::pushed}) {
        const std::string suffix = form == InputForm::file ? "_File" : "_Pushed";
        const auto add = [&cases, form, suffix](const char* name, const char* stem, const char* reference,
                                                const char* refusal, bool withKey = false, bool audio = false) {
            cases.push_back({name + suffix, stem, reference, refusal, form, withKey, audio});
        };
        add("ExplicitBaseDataOffset", "layout_base_offset", "layout_base_offset", nullptr);
        add("PaddedDataOffset", "layout_padded_offset", "layout_padded_offset", nullptr);
        add("TwoRuns", "layout_two_runs", "layout_two_runs", nullptr);
        // ffmpeg reads a run without a data offset from the base, against
        // the standard: the same samples with offsets are its reference.
        add("TwoRunsTheSecondContinuing", "layout_two_runs_continued", "layout_two_runs", nullptr);
        add("VideoThenAudio", "layout_video_audio", nullptr, kTwoTracks);
        add("AudioThenVideo", "layout_audio_video", nullptr, kTwoTracks);
        add("UndefinedIsProtected", "layout_protected2", nullptr, "Undefined isProtected value of TrackEncryptionBox",
            true);
        // ffmpeg's dash layout: each fragment behind a 'sidx' of its own,
        // and an 'mfra' at the end.
        add("IndexBeforeEveryFragment", "layout_sidx_per_fragment", "layout_sidx_per_fragment", nullptr);
        add("IndexBeforeEveryAudioFragment", "layout_sidx_per_fragment_aac", "layout_sidx_per_fragment_aac", nullptr,
            false, true);
        // ffmpeg refuses an index of indexes: the same fragments behind
        // their own indexes are its reference.
        add("IndexOfTheFragmentIndexes", "layout_sidx_hierarchical", "layout_sidx_per_fragment", nullptr);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, OtherLayout, testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return info.param.name; });

// The size of the top-level box at the offset, its compact form only.
size_t BoxSizeAt(const Bytes& file, size_t at)
{
    const size_t size = size_t{file.at(at)} << 24 | size_t{file.at(at + 1)} << 16 | size_t{file.at(at + 2)} << 8 |
                        file.at(at + 3);
    return std::max<size_t>(size, 8);
}

// Where the first top-level box of the type starts.
size_t BoxOffset(const Bytes& file, const char* type)
{
    size_t at = 0;
    while (std::memcmp(file.data() + at + 4, type, 4) != 0) {
        at += BoxSizeAt(file, at);
    }
    return at;
}

// The file with its 'moov' moved up behind 'ftyp', as a file written for
// progressive download has it.
Bytes MovieFirst(const Bytes& file)
{
    const size_t movieAt = BoxOffset(file, "moov");
    const auto afterType = file.begin() + static_cast<ptrdiff_t>(BoxSizeAt(file, 0));
    const auto movie = file.begin() + static_cast<ptrdiff_t>(movieAt);
    const auto movieEnd = movie + static_cast<ptrdiff_t>(BoxSizeAt(file, movieAt));
    return Concat({Bytes(file.begin(), afterType), Bytes(movie, movieEnd), Bytes(afterType, movie),
                   Bytes(movieEnd, file.end())});
}

struct PlainMp4Case {
    const char* stem;
    bool movieFirst;
    InputForm form;
};

class PlainMp4File : public testing::TestWithParam<PlainMp4Case> {};

// Its samples are listed in the 'moov' and never in fragments: reading it as
// a track of no frames would report a failure as success.
TEST_P(PlainMp4File, IsRefusedAsNotFragmented)
{
    const PlainMp4Case& param = GetParam();
    const Bytes written =
        testing_support::ReadFileBytes(codec_fixture::kDataDirectory / (std::string(param.stem) + ".mp4"));
    const Bytes bytes = param.movieFirst ? MovieFirst(written) : written;
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    TempDirectory temp;
    const auto track = AddTrackOver(*demuxer, bytes, param.form, temp);
    EXPECT_QV_ERROR_STARTS(track->ReadFrame(Frame::GetInstance()),
                           "Not a fragmented (CMAF) file: 'moov' has no 'mvex': the 'moov' box that starts at byte " +
                               std::to_string(BoxOffset(bytes, "moov")) + " lists the samples itself");
}

std::vector<PlainMp4Case> PlainMp4Cases()
{
    std::vector<PlainMp4Case> cases;
    for (const char* stem : {"moov_h264", "moov_hevc_hvc1", "moov_hevc_hev1", "moov_aac"}) {
        for (const bool movieFirst : {false, true}) {
            for (const InputForm form : {InputForm::file, InputForm::pushed}) {
                cases.push_back({stem, movieFirst, form});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, PlainMp4File, testing::ValuesIn(PlainMp4Cases()), [](const auto& info) {
    return std::string(info.param.stem) + (info.param.movieFirst ? "_MovieFirst" : "_AsWritten") +
           (info.param.form == InputForm::file ? "_File" : "_Pushed");
});

// Input that is no whole CMAF track, as ffmpeg and the host made it. The
// error keeps its fixed text and goes on to say at which byte the box at
// fault starts and what was found or expected there.
struct BrokenInput {
    std::string name;
    Bytes bytes;
    std::string prefix;
    std::string detail;
};

Bytes Fixture(const char* name)
{
    return testing_support::ReadFileBytes(codec_fixture::kDataDirectory / name);
}

std::vector<BrokenInput> BrokenInputs()
{
    // ffmpeg's fragmented AAC: 'ftyp', 'moov', then 'moof' and 'mdat' pairs.
    const Bytes track = Fixture("audio_cmaf.mp4");
    const size_t movie = BoxOffset(track, "moov");
    const size_t fragment = BoxOffset(track, "moof");
    const size_t data = BoxOffset(track, "mdat");
    const auto cut = [&track](size_t size) {
        return Bytes(track.begin(), track.begin() + static_cast<ptrdiff_t>(size));
    };
    const auto inside = [&track](const char* type, size_t start, size_t remain) {
        return ": the input ends inside the '" + std::string(type) + "' box that starts at byte " +
               std::to_string(start) + ": it declares " + std::to_string(BoxSizeAt(track, start)) + " bytes, " +
               std::to_string(remain) + " remain";
    };
    const Bytes plain = Fixture("moov_h264.mp4");
    return {
        {"Empty", {}, "Read error", ": the input ends at byte 0 where 'ftyp' was expected"},
        {"ThreeBytes", cut(3), "Read error",
         ": the input ends at byte 3, inside the header of the box that starts at byte 0, where 'ftyp' was "
         "expected"},
        {"FileTypeOnly", cut(movie), "Read error",
         ": the input ends at byte " + std::to_string(movie) + " where 'moov' was expected"},
        {"CutInTheMovieHeader", cut(movie + 5), "Read error",
         ": the input ends at byte " + std::to_string(movie + 5) +
             ", inside the header of the box that starts at byte " + std::to_string(movie) +
             ", where 'moov' was expected"},
        {"CutMovie", cut(movie + 300), "Read error", inside("moov", movie, 300)},
        {"CutFragment", cut(fragment + 100), "Read error", inside("moof", fragment, 100)},
        {"EndAfterTheFragment", cut(data), "Read error",
         ": the input ends at byte " + std::to_string(data) + " where 'mdat' was expected"},
        {"CutMediaData", cut(data + 50), "Read error", inside("mdat", data, 50)},
        {"RawH264", Fixture("codec_h264.h264"), "Unexpected box type",
         " 0x6764000A at byte 0 where 'ftyp' was expected"},
        {"RawAdts", Fixture("codec_aac.aac"), "Unexpected box type", " 0x0E5FFC21 at byte 0 where 'ftyp' was expected"},
        {"NotFragmented", plain, "Not a fragmented (CMAF) file: 'moov' has no 'mvex'",
         ": the 'moov' box that starts at byte " + std::to_string(BoxOffset(plain, "moov")) +
             " lists the samples itself"},
    };
}

TEST(DemuxingTrackBrokenInput, SaysWhereTheInputFailsAndWhatWasExpected)
{
    TempDirectory temp;
    for (const BrokenInput& input : BrokenInputs()) {
        for (const InputForm form : {InputForm::file, InputForm::pushed}) {
            SCOPED_TRACE(input.name + (form == InputForm::file ? " from a file" : " pushed"));
            const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
            const auto track = AddTrackOver(*demuxer, input.bytes, form, temp);
            EXPECT_QV_ERROR_WHERE(
                {
                    const std::shared_ptr<Frame> frame = Frame::GetInstance();
                    while (track->ReadFrame(frame)) {
                    }
                },
                {
                    const std::string_view message = error.message;
                    EXPECT_TRUE(message.starts_with(input.prefix)) << message;
                    EXPECT_TRUE(message.starts_with(input.prefix + input.detail)) << message;
                });
        }
    }
}

// A 'sidx' without references indexes nothing: the chunks run to the end.
TEST(DemuxingTrack, ASegmentIndexWithoutReferencesLeavesTheChunksToTheEndOfTheFile)
{
    const Bytes whole = MuxedTrackFileBytes(H264Source());
    TempDirectory temp;
    testing_support::WriteFileBytes(temp / "whole.cmfv", whole.data(), whole.size());
    TrackFileHandler input(temp / "whole.cmfv");
    input.OpenInput();
    input.ReadHeader();
    CMAFHeader header = input.GetHeader();
    const size_t headerSize = WriteToBytes(header).size();
    header.GetSegmentIndexBox().Get()->GetReferences().clear();
    const Bytes bytes = Concat({WriteToBytes(header), Bytes(whole.begin() + static_cast<std::ptrdiff_t>(headerSize),
                                                            whole.end())});
    testing_support::WriteFileBytes(temp / "empty_index.cmfv", bytes.data(), bytes.size());
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    EXPECT_EQ(ReadFrames(*AddFileTrack(*demuxer, temp / "empty_index.cmfv")), ReadTrackFile(whole));
}

// Where each top-level box of the type starts.
std::vector<size_t> BoxOffsets(const Bytes& file, const char* type)
{
    std::vector<size_t> offsets;
    for (size_t at = 0; at < file.size(); at += BoxSizeAt(file, at)) {
        if (std::memcmp(file.data() + at + 4, type, 4) == 0) {
            offsets.push_back(at);
        }
    }
    return offsets;
}

Bytes WithoutBoxAt(const Bytes& file, size_t at)
{
    const auto begin = file.begin() + static_cast<ptrdiff_t>(at);
    return Concat({Bytes(file.begin(), begin), Bytes(begin + static_cast<ptrdiff_t>(BoxSizeAt(file, at)), file.end())});
}

// Where the size of the first reference of the 'sidx' at the offset is:
// behind times of 32 bits in version 0 and of 64 in version 1.
size_t FirstReferenceWord(const Bytes& file, size_t index)
{
    return index + (file.at(index + 8) == 0 ? 32 : 40);
}

uint32_t FirstReferenceSize(const Bytes& file, size_t index)
{
    const size_t word = FirstReferenceWord(file, index);
    return uint32_t{file.at(word)} << 24 | uint32_t{file.at(word + 1)} << 16 | uint32_t{file.at(word + 2)} << 8 |
           file.at(word + 3);
}

Bytes WithFirstReferenceSize(const Bytes& file, size_t index, uint32_t size)
{
    Bytes changed = file;
    const size_t word = FirstReferenceWord(file, index);
    for (const int shift : {24, 16, 8, 0}) {
        changed.at(word + 3 - static_cast<size_t>(shift / 8)) = static_cast<uint8_t>(size >> shift);
    }
    return changed;
}

Bytes FirstBytes(const Bytes& file, size_t size)
{
    return {file.begin(), file.begin() + static_cast<ptrdiff_t>(size)};
}

std::vector<FrameRecord> FirstFrames(const std::vector<FrameRecord>& frames, size_t count)
{
    return {frames.begin(), frames.begin() + static_cast<ptrdiff_t>(count)};
}

// What reading a whole track gives: its frames, then the first error.
struct ReadOutcome {
    bool opened = false;
    std::vector<FrameRecord> frames;
    std::string error;
};

ReadOutcome ReadWhole(DemuxingTrack& track)
{
    ReadOutcome outcome;
    try {
        outcome.opened = track.Open();
        const std::shared_ptr<Frame> frame = Frame::GetInstance();
        while (track.ReadFrame(frame)) {
            outcome.frames.push_back(Record(*frame));
        }
    } catch (const QvException& error) {
        outcome.error = error.message;
    }
    return outcome;
}

// How a track ends, and what stands between its chunks, read from a file
// and pushed: the same frames and the same error either way. Where the
// input ends between chunks, or in what follows the last chunk and is no
// media, the track ends; media lost raises after the frames before it: a
// chunk or an index cut short, or bytes an index references missing. An
// index is not held against the chunks, which are read as they stand, as
// ffmpeg reads them.
struct EndCase {
    std::string name;
    Bytes bytes;
    std::vector<FrameRecord> frames;
    // Empty when the track ends without one.
    std::string error{};
    bool refusedAtOpen = false;
};

std::vector<EndCase> EndCases()
{
    // ffmpeg's AAC track file: one 'sidx' in the header, four chunks of
    // 19 frames, an 'mfra' at the end.
    const Bytes audio = Fixture("audio_cmaf_sidx.mp4");
    const std::vector<FrameRecord> audioFrames = ReadTrackFile(audio);
    EXPECT_EQ(audioFrames.size(), 76u);
    const size_t headerIndex = BoxOffset(audio, "sidx");
    const size_t headerEnd = headerIndex + BoxSizeAt(audio, headerIndex);
    const size_t closing = BoxOffset(audio, "mfra");
    const size_t lastFragment = BoxOffsets(audio, "moof").back();
    const size_t lastData = BoxOffsets(audio, "mdat").back();
    // The frames ffprobe counts before the last chunk.
    const std::vector<FrameRecord> beforeLastChunk = FirstFrames(audioFrames, 57);
    // ffmpeg's dash layout: a 'sidx' before each of four fragments of five
    // frames, an 'mfra' at the end.
    const Bytes dash = Fixture("layout_sidx_per_fragment.mp4");
    const std::vector<FrameRecord> dashFrames = ReadTrackFile(dash);
    EXPECT_EQ(dashFrames.size(), 20u);
    const std::vector<size_t> indexes = BoxOffsets(dash, "sidx");
    EXPECT_EQ(indexes.size(), 4u);
    const size_t lastIndexEnd = indexes[3] + BoxSizeAt(dash, indexes[3]);
    // The same chunks without an index, which promises none of them.
    const Bytes unindexed = Fixture("audio_cmaf.mp4");
    const std::vector<FrameRecord> unindexedFrames = ReadTrackFile(unindexed);
    EXPECT_EQ(unindexedFrames.size(), 76u);
    const Bytes samplesInMovie = Fixture("layout_samples_in_moov.mp4");
    return {
        {"StrayBytesBehindTheLastBox", Concat({audio, Bytes(7)}), audioFrames},
        {"BytesThatAreNoBoxBehindTheLastBox", Concat({audio, Bytes(16, 0xFF)}), audioFrames},
        {"CutInsideTheClosingBox", FirstBytes(audio, closing + 50), audioFrames},
        {"StrayBytesBehindTheLastChunk", Concat({WithoutBoxAt(dash, BoxOffset(dash, "mfra")), Bytes(7)}), dashFrames},
        {"CutRightBehindTheHeader",
         FirstBytes(audio, headerEnd),
         {},
         "Read error: the input ends at byte " + std::to_string(headerEnd) + " where 'moof' was expected"},
        {"CutRightBehindAFragmentIndex", FirstBytes(dash, lastIndexEnd), FirstFrames(dashFrames, 15),
         "Read error: the input ends at byte " + std::to_string(lastIndexEnd) + " where 'moof' was expected"},
        {"CutInsideAFragmentIndex", FirstBytes(dash, indexes[3] + 20), FirstFrames(dashFrames, 15),
         "Read error: the input ends inside the 'sidx' box that starts at byte " + std::to_string(indexes[3]) +
             ": it declares " + std::to_string(BoxSizeAt(dash, indexes[3])) + " bytes, 20 remain"},
        {"CutBetweenIndexedChunks", FirstBytes(audio, lastFragment), beforeLastChunk,
         "Read error: the input ends at byte " + std::to_string(lastFragment) + " where 'moof' was expected"},
        {"CutBetweenChunksNoIndexLists", FirstBytes(unindexed, BoxOffsets(unindexed, "moof").back()),
         FirstFrames(unindexedFrames, 57)},
        {"StrayBytesBehindAFileWithoutIndex", Concat({unindexed, Bytes(7)}), unindexedFrames},
        {"AHeaderIndexShortOfTheFirstChunk",
         WithFirstReferenceSize(audio, headerIndex, FirstReferenceSize(audio, headerIndex) / 2), audioFrames},
        {"AFragmentIndexShortOfItsFragment",
         WithFirstReferenceSize(dash, indexes[2], FirstReferenceSize(dash, indexes[2]) - 1), dashFrames},
        {"AFragmentWithoutIndex", WithoutBoxAt(dash, indexes[1]), dashFrames},
        {"OnlyTheFirstFragmentIndexed",
         WithoutBoxAt(WithoutBoxAt(WithoutBoxAt(dash, indexes[3]), indexes[2]), indexes[1]), dashFrames},
        {"CutBetweenTheLastFragmentAndItsData", FirstBytes(audio, lastData), beforeLastChunk,
         "Read error: the input ends at byte " + std::to_string(lastData) + " where 'mdat' was expected"},
        {"CutInsideTheLastFragment", FirstBytes(audio, lastFragment + 100), beforeLastChunk,
         "Read error: the input ends inside the 'moof' box that starts at byte " + std::to_string(lastFragment) +
             ": it declares " + std::to_string(BoxSizeAt(audio, lastFragment)) + " bytes, 100 remain"},
        {"CutInsideTheLastChunksData", FirstBytes(audio, lastData + 50), beforeLastChunk,
         "Read error: the input ends inside the 'mdat' box that starts at byte " + std::to_string(lastData) +
             ": it declares " + std::to_string(BoxSizeAt(audio, lastData)) + " bytes, 50 remain"},
        {"SamplesInTheMovie",
         samplesInMovie,
         {},
         "Not a CMAF track file: 'moov' keeps samples: the 'moov' box that starts at byte " +
             std::to_string(BoxOffset(samplesInMovie, "moov")) +
             " lists 5 samples, which a CMAF track keeps in fragments only; ffmpeg writes a CMAF track file with "
             "-movflags +frag_keyframe+empty_moov+default_base_moof",
         true},
    };
}

TEST(DemuxingTrackEnd, FileAndPushedGiveTheSameFramesAndTheSameError)
{
    TempDirectory temp;
    for (const EndCase& end : EndCases()) {
        for (const InputForm form : {InputForm::file, InputForm::pushed}) {
            SCOPED_TRACE(end.name + (form == InputForm::file ? " from a file" : " pushed"));
            const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
            const auto track = AddTrackOver(*demuxer, end.bytes, form, temp);
            const ReadOutcome outcome = ReadWhole(*track);
            EXPECT_EQ(outcome.opened, !end.refusedAtOpen);
            EXPECT_EQ(outcome.frames, end.frames);
            EXPECT_EQ(outcome.error, end.error);
            // Once ended the track stays ended, and once failed it fails
            // the same way.
            const ReadOutcome again = ReadWhole(*track);
            EXPECT_TRUE(again.frames.empty());
            EXPECT_EQ(again.error, end.error);
        }
    }
}

// ---------------------------------------------------------------------------
// Chunks written by hand behind the header of a muxed H.264 track

// One chunk: its 'tfhd' and 'trun' settings and its samples, each a slice
// of the given size behind a 4-byte length.
struct HandChunk {
    uint32_t tfhdFlags = 0;
    uint32_t defaultDuration = 0;
    uint32_t defaultSize = 0;
    uint32_t trunFlags = 0;
    uint32_t firstSampleFlags = 0;
    uint64_t decodeTime = 0;
    std::vector<TrackRunBox::Sample> samples{};
    uint32_t defaultFlags = 0;
    // The samples' bytes, when not slices of their sizes.
    std::vector<Bytes> sampleData{};
    // When not 0, a run of that many records without fields instead of the
    // samples.
    uint32_t fieldlessSamples = 0;
    std::optional<cmaf::box::cenc::SampleEncryptionBox> sampleEncryption{};
};

constexpr uint32_t kNonSync = 0x00010000;

class HandBuiltTrack : public testing::Test {
protected:
    // The header of a muxed H.264 track, read anew for every file, since
    // copies of a header share their sample entries.
    CMAFHeader MuxedHeader()
    {
        const fs::path muxed = temp_ / "muxed.cmfv";
        if (!fs::exists(muxed)) {
            MuxToTrackFile(H264Source(), muxed);
        }
        TrackFileHandler input(muxed);
        input.OpenInput();
        input.ReadHeader();
        return input.GetHeader();
    }

    static Bytes SampleBytes(uint32_t size)
    {
        return handler_test::LengthPrefixed(handler_test::Unit({0x41}, size - 4));
    }

    // Writes the chunks as a track file the way the track-file output does.
    fs::path Write(const std::vector<HandChunk>& chunks, CMAFHeader header)
    {
        const fs::path path = temp_ / ("hand" + std::to_string(files_++) + ".cmfv");
        TrackFileHandler output(path);
        output.GetHeader() = std::move(header);
        output.FinalizeHeader();
        output.OpenOutput();
        std::vector<Bytes> data(chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            output.BeginChunk();
            FillChunk(*output.GetCurrentChunk(), chunks[i], data[i]);
            output.SetChunkData(data[i].data(), data[i].size());
            output.SetChunkDuration(1);
            output.EndChunk();
        }
        output.Close();
        return path;
    }

    fs::path Write(const std::vector<HandChunk>& chunks) { return Write(chunks, MuxedHeader()); }

    std::shared_ptr<DemuxingTrack> OpenTrack(const fs::path& path)
    {
        auto track = AddFileTrack(*demuxer_, path);
        EXPECT_TRUE(track->Open());
        return track;
    }

    static void FillChunk(CMAFChunk& chunk, const HandChunk& hand, Bytes& data)
    {
        auto& fragment = chunk.GetMovieFragmentBox().GetTrackFragmentBox();
        auto& header = fragment.GetTrackFragmentHeaderBox();
        header.SetFlags(hand.tfhdFlags);
        header.SetTrackId(1);
        header.SetDefaultSampleDuration(hand.defaultDuration);
        header.SetDefaultSampleSize(hand.defaultSize);
        header.SetDefaultSampleFlags(SampleFlags(hand.defaultFlags));
        fragment.GetTrackFragmentBaseMediaDecodeTimeBox().SetBaseMediaDecodeTime(hand.decodeTime);
        auto& run = fragment.GetTrackRunBox();
        if (hand.fieldlessSamples != 0) {
            run = FieldlessRun(hand.fieldlessSamples);
        } else {
            run.SetSamples(hand.samples);
        }
        run.SetVersion(1);
        run.SetFlags(hand.trunFlags);
        run.SetFirstSampleFlags(SampleFlags(hand.firstSampleFlags));
        if (hand.sampleEncryption) {
            fragment.SetSampleEncryptionBox(*hand.sampleEncryption);
        }
        const bool listsSizes = (hand.trunFlags & 0x000200) != 0;
        for (size_t i = 0; i < hand.samples.size(); ++i) {
            const uint32_t size = listsSizes ? hand.samples[i].sample_size : hand.defaultSize;
            const Bytes bytes = i < hand.sampleData.size() ? hand.sampleData[i] : SampleBytes(size);
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        for (size_t i = hand.samples.size(); i < hand.sampleData.size(); ++i) {
            data.insert(data.end(), hand.sampleData[i].begin(), hand.sampleData[i].end());
        }
    }

    // A 'trun' of count records that hold no field: 16 bytes, whatever the
    // count.
    static TrackRunBox FieldlessRun(uint32_t count)
    {
        Bytes bytes = {0, 0, 0, 16, 't', 'r', 'u', 'n', 1, 0, 0, 0};
        for (const int shift : {24, 16, 8, 0}) {
            bytes.push_back(static_cast<uint8_t>(count >> shift));
        }
        return testing_support::ReadFromBytes<TrackRunBox>(bytes);
    }

    TempDirectory temp_;
    std::shared_ptr<Demuxer> demuxer_ = Demuxer::Builder()->Build();
    int files_ = 0;
};

constexpr uint32_t kDurationsSizesOffsets = 0x000100 | 0x000200 | 0x000800;

TEST_F(HandBuiltTrack, DurationsComeFromTheRunOrTheDefaultOrRaise)
{
    const fs::path path = Write({
        {0, 0, 0, kDurationsSizesOffsets, 0, 0, {{100, 20, {}, 0}}},
        {0x000008, 250, 0, 0x000200, 0, 100, {{999, 20, {}, 0}, {999, 20, {}, 0}}},
        {0, 0, 0, 0x000200, 0, 600, {{100, 20, {}, 0}}},
    });
    const auto track = OpenTrack(path);
    const std::vector<FrameRecord> frames = ReadFrames(*track, 3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].duration, 100u);
    EXPECT_EQ(frames[1].duration, 250u);
    EXPECT_EQ(frames[2].pts, 350);
    EXPECT_EQ(frames[2].duration, 250u);
    // The chunk without durations is refused whole; the track goes on past
    // it, here to its end.
    EXPECT_QV_ERROR(track->ReadFrame(Frame::GetInstance()), "No duration information");
    EXPECT_FALSE(track->ReadFrame(Frame::GetInstance()));
}

TEST_F(HandBuiltTrack, PtsIsTheDecodeTimePlusTheSignedOffset)
{
    const fs::path path = Write({
        {0, 0, 0, kDurationsSizesOffsets, 0, 1000, {{10, 20, {}, 30}, {10, 20, {}, -25}, {10, 20, {}, 0}}},
        {0, 0, 0, 0x000100 | 0x000200, 0, 5000, {{10, 20, {}, 77}}},
    });
    const std::vector<FrameRecord> frames = ReadFrames(*OpenTrack(path));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].pts, 1030);
    EXPECT_EQ(frames[1].pts, 985);
    EXPECT_EQ(frames[2].pts, 1020);
    // Without the offsets flag the stored offset is not used.
    EXPECT_EQ(frames[3].pts, 5000);
}

TEST_F(HandBuiltTrack, EachSamplesFlagsDecideWhetherItIsAKeyFrame)
{
    const auto sample = [](uint32_t flags) { return TrackRunBox::Sample{10, 20, SampleFlags(flags), 0}; };
    const std::vector<TrackRunBox::Sample> two = {sample(0), sample(0)};
    const fs::path path = Write({
        // First-sample flags, then the fragment's default.
        {0x000020, 0, 0, kDurationsSizesOffsets | 0x000004, 0, 0, two, kNonSync},
        {0x000020, 0, 0, kDurationsSizesOffsets | 0x000004, kNonSync, 20, two, 0},
        // The samples' own flags, first sample included.
        {0, 0, 0, kDurationsSizesOffsets | 0x000400, 0, 40, {sample(kNonSync), sample(0)}, 0},
        // No flags anywhere: the track's default, 0 in a muxed header.
        {0, 0, 0, kDurationsSizesOffsets, 0, 60, two, 0},
    });
    std::vector<bool> keys;
    for (const FrameRecord& frame : ReadFrames(*OpenTrack(path))) {
        keys.push_back(frame.key);
    }
    EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false, true, true, true}));
}

TEST_F(HandBuiltTrack, SizesLeftToTheFragmentDefaultAreTakenFromIt)
{
    const fs::path path = Write({
        {0x000008 | 0x000010 | 0x000020, 10, 24, 0, 0, 0, {{0, 0, {}, 0}, {0, 0, {}, 0}}, kNonSync},
    });
    const std::vector<FrameRecord> frames = ReadFrames(*OpenTrack(path));
    ASSERT_EQ(frames.size(), 2u);
    // Each length became a start code.
    const Bytes slice = Concat({{0, 0, 0, 1}, handler_test::Unit({0x41}, 20)});
    EXPECT_EQ(frames[0].bytes, slice);
    EXPECT_EQ(frames[1].bytes, slice);
}

// Parameter sets go in front of every key frame read, so a configuration
// record whose sets are beyond any real stream's is refused: up to the
// bound the sets come back, one byte more and the track is not read.
TEST_F(HandBuiltTrack, ParameterSetsBeyondTheBoundAreRefused)
{
    for (const bool beyond : {false, true}) {
        CMAFHeader header = MuxedHeader();
        auto& config = dynamic_cast<cmaf::box::avc::AVCSampleEntry&>(*header.GetSampleEntries().front())
                           .GetAVCConfigurationBox();
        const uint32_t pictureSize = std::get<1>(config.GetPictureParameterSetNALUnit());
        // Each set counts with the start code it is handed out behind.
        const Bytes sequence(nal::kMostParameterSetBytes - 8 - pictureSize + (beyond ? 1 : 0), 0x67);
        config.SetSequenceParameterSetNALUnit(sequence.data(), static_cast<uint32_t>(sequence.size()));
        const fs::path path = Write({{0, 0, 0, kDurationsSizesOffsets, 0, 0, {{10, 20, {}, 0}}}}, std::move(header));
        const auto track = AddFileTrack(*demuxer_, path);
        if (beyond) {
            EXPECT_QV_ERROR(
                track->ReadFrame(Frame::GetInstance()),
                "Parameter sets beyond any real stream's (over 16384 bytes with their start codes): 'avcC'");
            continue;
        }
        const std::vector<FrameRecord> frames = ReadFrames(*track);
        ASSERT_EQ(frames.size(), 1u);
        // The sets behind their two start codes, then the slice behind its own.
        EXPECT_EQ(frames[0].bytes.size(), nal::kMostParameterSetBytes + 20);
    }
}

// Chunks whose boxes put samples outside their 'mdat' payload, or that hold
// another track's fragment, are refused whole instead of read from the
// wrong bytes.
struct ForgedChunkCase {
    const char* name;
    std::function<void(CMAFChunk&)> forge;
    const char* message;
};

class ForgedChunk : public testing::WithParamInterface<ForgedChunkCase>, public HandBuiltTrack {};

TEST_P(ForgedChunk, IsRefused)
{
    const fs::path path = Write({{0, 0, 0, kDurationsSizesOffsets, 0, 0, {{10, 20, {}, 0}}},
                                 {0, 0, 0, kDurationsSizesOffsets, 0, 10, {{10, 20, {}, 0}}}});
    const fs::path forged = temp_ / "forged.cmfv";
    {
        TrackFileHandler input(path);
        input.OpenInput();
        input.ReadHeader();
        input.ReadChunk();
        CMAFChunk chunk = *input.GetCurrentChunk();
        GetParam().forge(chunk);
        input.ReadChunk();
        // Without its index, which a forged chunk of another size would
        // not fit, the chunks run to the end of the file.
        CMAFHeader header = input.GetHeader();
        header.GetSegmentIndexBox().Reset();
        const Bytes bytes =
            Concat({WriteToBytes(header), WriteToBytes(chunk), WriteToBytes(*input.GetCurrentChunk())});
        testing_support::WriteFileBytes(forged, bytes.data(), bytes.size());
    }
    const auto track = OpenTrack(forged);
    EXPECT_QV_ERROR(track->ReadFrame(Frame::GetInstance()), GetParam().message);
    // The chunk is passed over; the next one is read.
    const std::vector<FrameRecord> frames = ReadFrames(*track);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].pts, 10);
}

TrackRunBox& FirstRun(CMAFChunk& chunk)
{
    return chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox();
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ForgedChunk,
    testing::Values(
        ForgedChunkCase{"SampleLargerThanTheMdat",
                        [](CMAFChunk& chunk) { FirstRun(chunk).GetSamples()[0].sample_size = 21; },
                        "Sample runs past the chunk's media data"},
        ForgedChunkCase{"DataOffsetIntoTheMdatHeader",
                        [](CMAFChunk& chunk) { FirstRun(chunk).SetDataOffset(FirstRun(chunk).GetDataOffset() - 1); },
                        "Sample data begins before the chunk's media data: 'trun'"},
        ForgedChunkCase{"DataOffsetOneBytePastTheSamples",
                        [](CMAFChunk& chunk) { FirstRun(chunk).SetDataOffset(FirstRun(chunk).GetDataOffset() + 1); },
                        "Sample runs past the chunk's media data"},
        ForgedChunkCase{"NegativeDataOffset", [](CMAFChunk& chunk) { FirstRun(chunk).SetDataOffset(-0x10000); },
                        "Sample data begins before the chunk's media data: 'trun'"},
        ForgedChunkCase{"BaseDataOffsetPastTheFile",
                        [](CMAFChunk& chunk) {
                            auto& header = chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackFragmentHeaderBox();
                            header.SetFlags(header.GetFlags() | 0x000001);
                            header.SetBaseDataOffset(~uint64_t{0} - 4);
                        },
                        "Sample runs past the chunk's media data"},
        ForgedChunkCase{"AnotherTracksFragment",
                        [](CMAFChunk& chunk) {
                            chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackFragmentHeaderBox().SetTrackId(2);
                        },
                        "Track fragment of track 2 in a file of track 1: 'traf'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandBuiltTrack, ChunksWithoutSamplesArePassedOver)
{
    const fs::path path = Write({
        {0, 0, 0, kDurationsSizesOffsets, 0, 0, {}},
        {0, 0, 0, kDurationsSizesOffsets, 0, 0, {{10, 20, {}, 0}}},
        {0, 0, 0, kDurationsSizesOffsets, 0, 10, {}},
    });
    const auto track = OpenTrack(path);
    EXPECT_EQ(ReadFrames(*track).size(), 1u);
    EXPECT_FALSE(track->ReadFrame(Frame::GetInstance()));
}

// Hostile runs: records without fields take no bytes, so a run of a few
// bytes may declare 2^32 samples. A chunk is refused unless its samples fit
// its 'mdat', and only a few may be empty.
struct HostileRunCase {
    const char* name;
    HandChunk chunk;
    const char* message;
};

class HostileRun : public testing::WithParamInterface<HostileRunCase>, public HandBuiltTrack {};

constexpr uint32_t kDefaultDurationAndSize = 0x000008 | 0x000010;

TEST_P(HostileRun, IsRefusedBeforeAnyFrame)
{
    const fs::path path = Write({GetParam().chunk});
    const auto track = OpenTrack(path);
    EXPECT_QV_ERROR(track->ReadFrame(Frame::GetInstance()), GetParam().message);
    EXPECT_FALSE(track->ReadFrame(Frame::GetInstance()));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HostileRun,
    testing::Values(
        HostileRunCase{"MillionEmptySamples",
                       {kDefaultDurationAndSize, 1, 0, 0, 0, 0, {}, 0, {}, 1u << 20},
                       "Too many empty samples in a chunk"},
        HostileRunCase{"EmptySamplesByTheTracksDefaultSize",
                       {0x000008, 1, 0, 0, 0, 0, {}, 0, {}, 1u << 20},
                       "Too many empty samples in a chunk"},
        HostileRunCase{"AllTheSamplesACountCanHold",
                       {kDefaultDurationAndSize, 1, 24, 0, 0, 0, {}, 0, {Bytes(48, 0)}, 0xFFFFFFFFu},
                       "Sample runs past the chunk's media data"},
        HostileRunCase{"OneDefaultSizeTooMany",
                       {kDefaultDurationAndSize, 1, 24, 0, 0, 0, {}, 0, {Bytes(48, 0)}, 3},
                       "Sample runs past the chunk's media data"},
        HostileRunCase{"ListedEmptySamples",
                       {0, 0, 0, 0x000100 | 0x000200, 0, 0, std::vector<TrackRunBox::Sample>(17, {1, 0, {}, 0}),
                        0, std::vector<Bytes>(17)},
                       "Too many empty samples in a chunk"},
        HostileRunCase{"NoDurations",
                       {0x000010, 0, 24, 0, 0, 0, {}, 0, {Bytes(24, 0)}, 1},
                       "No duration information"}),
    [](const auto& info) { return std::string(info.param.name); });

// Twenty chunks of a million empty samples each, in a few kilobytes: each
// is refused at once, and no more frames come out than the file has bytes.
TEST_F(HandBuiltTrack, AFileOfFieldlessRunsYieldsNoMoreFramesThanBytes)
{
    const HandChunk hostile{kDefaultDurationAndSize, 1, 0, 0, 0, 0, {}, 0, {}, 1u << 20};
    const HandChunk fair{0, 0, 0, kDurationsSizesOffsets, 0, 0, {{10, 20, {}, 0}}};
    std::vector<HandChunk> chunks(20, hostile);
    chunks.push_back(fair);
    const fs::path path = Write(chunks);
    const uint64_t fileSize = fs::file_size(path);
    const auto track = OpenTrack(path);
    const std::shared_ptr<Frame> frame = Frame::GetInstance();
    uint64_t frames = 0;
    uint64_t errors = 0;
    for (uint64_t reads = 0; reads <= fileSize; ++reads) {
        try {
            if (!track->ReadFrame(frame)) {
                break;
            }
            ++frames;
        } catch (const QvException& error) {
            EXPECT_STREQ(error.message, "Too many empty samples in a chunk");
            ++errors;
        }
    }
    EXPECT_EQ(errors, 20u);
    EXPECT_EQ(frames, 1u);
    EXPECT_FALSE(track->ReadFrame(frame));
}

// A chunk that cannot be read leaves the file's place unknown: every later
// read raises the same error rather than take bytes for the wrong chunk.
TEST(DemuxingTrack, AfterAMisalignedChunkEveryReadRaisesTheSameError)
{
    TempDirectory temp;
    MuxToTrackFile(H264Source(), temp / "whole.cmfv");
    Bytes bytes = testing_support::ReadFileBytes(temp / "whole.cmfv");
    size_t firstChunkFrames = 0;
    {
        TrackFileHandler input(temp / "whole.cmfv");
        input.OpenInput();
        input.ReadHeader();
        input.ReadChunk();
        const CMAFChunk& chunk = *input.GetCurrentChunk();
        firstChunkFrames = chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox().GetSampleCount();
        // The first 'mdat' claims 4 bytes of the next 'moof'.
        const uint64_t dataStart = WriteToBytes(input.GetHeader()).size() + chunk.GetMovieFragmentBox().GetSize();
        const uint32_t size = chunk.GetMediaDataBox().GetSize() + 4;
        for (int i = 0; i < 4; ++i) {
            bytes[dataStart + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
        }
    }
    testing_support::WriteFileBytes(temp / "misaligned.cmfv", bytes.data(), bytes.size());
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddFileTrack(*demuxer, temp / "misaligned.cmfv");
    EXPECT_EQ(ReadFrames(*track, firstChunkFrames).size(), firstChunkFrames);
    std::string first;
    for (int retry = 0; retry < 3; ++retry) {
        try {
            track->ReadFrame(Frame::GetInstance());
            ADD_FAILURE() << "a frame from a misaligned chunk";
        } catch (const QvException& error) {
            if (retry == 0) {
                first = error.message;
            }
            EXPECT_EQ(error.message, first);
        }
    }
}

// ---------------------------------------------------------------------------
// Protection

// A context of a test scheme that decrypts by XOR with the key's first byte
// and records what it was given.
class XorCrypto final : public Crypto {
public:
    void Init(const CryptoInfo& info, bool encrypt) override
    {
        scheme_ = info.scheme;
        encrypting_ = encrypt;
    }
    void Release() override {}
    uint32_t GetScheme() const override { return scheme_; }
    bool IsEncrypting() const override { return encrypting_; }
    bool IsDecrypting() const override { return !encrypting_; }
    void ProtectHeader(CMAFHeader&) override {}
    void SetKey(const AesBlock& key) override { key_ = key; }
    void SetIV(const AesBlock&) override {}
    void Encrypt(uint8_t*, const Cryptable*, uint32_t) override {}
    void Decrypt(uint8_t*, const Cryptable*, uint32_t) override { ++rangeCalls; }
    void DecryptSample(uint8_t* sample, uint32_t sampleSize, const SubsampleInfo* subsamples, uint32_t count,
                       const uint8_t* iv, uint32_t ivSize) override
    {
        sampleIVs.emplace_back(iv, iv + ivSize);
        if (count == 0) {
            Xor(sample, sampleSize);
        }
        for (uint32_t i = 0; i < count; ++i) {
            sample += subsamples[i].bytesOfClearData;
            Xor(sample, subsamples[i].bytesOfProtectedData);
            sample += subsamples[i].bytesOfProtectedData;
        }
    }

    std::vector<Bytes> sampleIVs;
    int rangeCalls = 0;

    static inline XorCrypto* last = nullptr;

private:
    void Xor(uint8_t* bytes, uint32_t size) const
    {
        for (uint32_t i = 0; i < size; ++i) {
            bytes[i] ^= key_[0];
        }
    }

    uint32_t scheme_ = 0;
    bool encrypting_ = true;
    AesBlock key_{};
};

Crypto* CreateXorCrypto(uint32_t)
{
    XorCrypto::last = new XorCrypto();
    return XorCrypto::last;
}

void DestroyXorCrypto(Crypto* context)
{
    delete static_cast<XorCrypto*>(context);
}

constexpr uint32_t kXorScheme = Fourcc("tx0r");
constexpr uint32_t kUnservedScheme = Fourcc("tnon");

void RegisterXorScheme()
{
    static const bool registered = [] {
        const uint32_t schemes[] = {kXorScheme};
        ExtensionInfo provider;
        provider.CreateCryptoContext = &CreateXorCrypto;
        provider.DestroyCryptoContext = &DestroyXorCrypto;
        ExtensionManager::GetInstance()->RegisterCryptoSchemes(provider, schemes);
        return true;
    }();
    (void)registered;
}

class ProtectedTrack : public HandBuiltTrack {
protected:
    // The muxed header with a 'sinf' of the scheme on its entry, whose
    // 'tenc' gives the per-sample IV size, and two protection systems in
    // 'moov'.
    CMAFHeader ProtectedHeader(uint32_t scheme, uint8_t perSampleIVSize)
    {
        CMAFHeader header = MuxedHeader();
        cmaf::box::cenc::TrackEncryptionBox tenc;
        tenc.SetDefaultIsProtected(1);
        tenc.SetDefaultPerSampleIVSize(perSampleIVSize);
        cmaf::box::isobmff::ProtectionSchemeInformationBox sinf;
        sinf.GetOriginalFormatBox().SetDataFormat(Fourcc("avc1"));
        sinf.GetSchemeTypeBox().SetSchemeType(scheme);
        sinf.GetSchemeInformationBox().SetTrackEncryptionBox(tenc);
        header.GetSampleEntries().at(0)->SetProtectionSchemeInformationBox(sinf);
        cmaf::box::cenc::ProtectionSystemSpecificHeaderBox first;
        first.SetSystemID(SystemId(0x10));
        const qv::common::types::UUID kids[] = {SystemId(0xA0), SystemId(0xB0)};
        first.SetKIDs(kids, 2);
        const uint8_t data[] = {1, 2, 3};
        first.SetData(data, 3);
        cmaf::box::cenc::ProtectionSystemSpecificHeaderBox second;
        second.SetSystemID(SystemId(0xED));
        header.GetMovieBox().AddProtectionSystemSpecificHeaderBoxes({first, second});
        return header;
    }

    static AesBlock Block(uint8_t value)
    {
        AesBlock block{};
        block.fill(value);
        return block;
    }

    static qv::common::types::UUID SystemId(uint8_t first)
    {
        qv::common::types::UUID id;
        for (size_t i = 0; i < id.bytes.size(); ++i) {
            id.bytes[i] = static_cast<uint8_t>(first + i);
        }
        return id;
    }

    // Two samples of 20 and 30 bytes; with 8-byte IVs each has its own in
    // 'senc', and the map leaves its length prefix and NAL header clear.
    fs::path WriteProtected(uint32_t scheme, uint8_t perSampleIVSize = 8,
                            const std::function<void(cmaf::box::cenc::TrackEncryptionBox&)>& adjustTenc = {})
    {
        HandChunk chunk{0, 0, 0, kDurationsSizesOffsets, 0, 0, {{10, 20, {}, 0}, {10, 30, {}, 0}}};
        if (perSampleIVSize != 0) {
            cmaf::box::cenc::SampleEncryptionBox senc;
            senc.SetUseSubSampleEncryption(true);
            senc.GetSamples() = {{Bytes(8, 0x11), {{5, 15}}}, {Bytes(8, 0x22), {{5, 25}}}};
            chunk.sampleEncryption = senc;
        }
        CMAFHeader header = ProtectedHeader(scheme, perSampleIVSize);
        if (adjustTenc) {
            adjustTenc(header.GetSampleEntries()
                           .at(0)
                           ->GetProtectionSchemeInformationBox()
                           .Value()
                           .GetSchemeInformationBox()
                           .GetTrackEncryptionBox()
                           .Value());
        }
        return Write({chunk}, header);
    }
};

TEST_F(ProtectedTrack, CryptoInfoListsTheSchemeAndTheProtectionSystems)
{
    const auto track = OpenTrack(WriteProtected(kUnservedScheme));
    EXPECT_TRUE(track->HasProtectionHeaders());
    const CryptoInfo info = track->GetCryptoInfo();
    EXPECT_EQ(info.scheme, kUnservedScheme);
    ASSERT_EQ(info.pssh.size(), 2u);
    EXPECT_EQ(info.pssh[0].systemId, "10111213-1415-1617-1819-1a1b1c1d1e1f");
    EXPECT_EQ(info.pssh[0].keyIds,
              (std::vector<std::string>{"a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf",
                                        "b0b1b2b3-b4b5-b6b7-b8b9-babbbcbdbebf"}));
    EXPECT_EQ(info.pssh[0].data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(info.pssh[1].systemId, "edeeeff0-f1f2-f3f4-f5f6-f7f8f9fafbfc");
    EXPECT_TRUE(info.pssh[1].keyIds.empty());
    EXPECT_EQ(info.key, AesBlock{});
    EXPECT_EQ(info.iv, AesBlock{});
}

// Pattern, IV size, constant IV and KID come from the file's 'tenc' as it
// stands, whatever the scheme would make of them.
TEST_F(ProtectedTrack, CryptoInfoReportsWhatTheTrackEncryptionBoxSays)
{
    struct Case {
        const char* name;
        uint32_t scheme;
        uint8_t version;
        uint8_t crypt;
        uint8_t skip;
        uint8_t ivSize;
        std::vector<uint8_t> constantIV;
    };
    const Case cases[] = {
        {"cenc, 8-byte IVs", Fourcc("cenc"), 0, 0, 0, 8, {}},
        {"cenc, 16-byte IVs", Fourcc("cenc"), 0, 0, 0, 16, {}},
        {"cbcs 1:9, 16-byte constant IV", Fourcc("cbcs"), 1, 1, 9, 0, Bytes(16, 0x5A)},
        {"cbcs 0:0, 8-byte constant IV", Fourcc("cbcs"), 1, 0, 0, 0, Bytes(8, 0xA5)},
        {"cbcs 5:5 with 8-byte IVs", Fourcc("cbcs"), 1, 5, 5, 8, {}},
    };
    qv::common::types::UUID kid;
    kid.bytes = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto track = OpenTrack(WriteProtected(c.scheme, c.ivSize, [&](cmaf::box::cenc::TrackEncryptionBox& tenc) {
            tenc.SetVersion(c.version);
            tenc.SetDefaultCryptByteBlock(c.crypt);
            tenc.SetDefaultSkipByteBlock(c.skip);
            tenc.SetDefaultKID(kid);
            tenc.SetDefaultConstantIV(c.constantIV.data(), c.constantIV.size());
        }));
        const CryptoInfo info = track->GetCryptoInfo();
        EXPECT_EQ(info.scheme, c.scheme);
        EXPECT_EQ(info.cryptByteBlock, c.crypt);
        EXPECT_EQ(info.skipByteBlock, c.skip);
        EXPECT_EQ(info.perSampleIVSize, c.ivSize);
        EXPECT_EQ(info.constantIV, c.constantIV);
        EXPECT_EQ(info.defaultKeyId, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
        EXPECT_EQ(info.iv, AesBlock{});
    }
}

TEST_F(ProtectedTrack, AKeyForASchemeNoExtensionServesRaises)
{
    const auto track = OpenTrack(WriteProtected(kUnservedScheme));
    EXPECT_THROW(track->SetDecryptionKey({}, {}), std::runtime_error);
    EXPECT_QV_ERROR(track->SetDecryptionIV({}), "No decryption key");
}

// This executable loads no encryption plug-in: a 'cenc' file refuses its
// key rather than hand out its samples as stored.
TEST(ProtectedFile, AKeyRaisesWhenNoLoadedPlugInServesTheScheme)
{
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddFileTrack(*demuxer, fs::path(BOXLOOM_TEST_DATA_DIR) / "crypto_cenc_h264.mp4");
    ASSERT_TRUE(track->Open());
    EXPECT_THROW(track->SetDecryptionKey({}, {}), std::runtime_error);
    EXPECT_QV_ERROR(track->SetDecryptionIV({}), "No decryption key");
}

// Each sample is decrypted from its own IV and subsample map in 'senc', not
// from the host's IV nor the media handler's ranges.
TEST_F(ProtectedTrack, WithAKeyEverySampleIsDecryptedAsTheFileDescribesIt)
{
    RegisterXorScheme();
    const fs::path path = WriteProtected(kXorScheme);
    // Read without a key, the first read says so and the rest are stored.
    const auto keyless = OpenTrack(path);
    EXPECT_QV_ERROR_STARTS(keyless->ReadFrame(Frame::GetInstance()), "Protected track read without a decryption key");
    const std::vector<FrameRecord> stored = ReadFrames(*keyless);
    const auto track = OpenTrack(path);
    AesBlock key{};
    key[0] = 0x5A;
    track->SetDecryptionKey(key, Block(0x33));
    XorCrypto& context = *XorCrypto::last;
    EXPECT_TRUE(context.IsDecrypting());
    EXPECT_EQ(context.GetScheme(), kXorScheme);
    track->SetDecryptionIV(Block(0x44));

    const std::vector<FrameRecord> decrypted = ReadFrames(*track);
    EXPECT_EQ(context.sampleIVs, (std::vector<Bytes>{Bytes(8, 0x11), Bytes(8, 0x22)}));
    EXPECT_EQ(context.rangeCalls, 0);
    ASSERT_EQ(decrypted.size(), stored.size());
    for (size_t i = 0; i < decrypted.size(); ++i) {
        ASSERT_EQ(decrypted[i].bytes.size(), stored[i].bytes.size());
        // The start code and NAL header stay, the slice's bytes change.
        EXPECT_TRUE(std::equal(decrypted[i].bytes.begin(), decrypted[i].bytes.begin() + 5, stored[i].bytes.begin()))
            << "frame " << i;
        EXPECT_TRUE(std::equal(decrypted[i].bytes.end() - 4, decrypted[i].bytes.end(), Bytes(4, 0xAB ^ 0x5A).begin()))
            << "frame " << i;
    }
}

// Without per-sample IVs and without a constant IV the file has none: the
// host's IV serves, the latest one given.
TEST_F(ProtectedTrack, TheHostsIVServesAFileThatCarriesNone)
{
    RegisterXorScheme();
    const auto track = OpenTrack(WriteProtected(kXorScheme, 0));
    track->SetDecryptionKey({}, Block(0x33));
    track->SetDecryptionIV(Block(0x44));
    ReadFrames(*track);
    const Bytes hostIV(16, 0x44);
    EXPECT_EQ(XorCrypto::last->sampleIVs, (std::vector<Bytes>{hostIV, hostIV}));
}

// ---------------------------------------------------------------------------
// Truncated files: a clear error, never a crash or a hang

class TruncatedTrackFile : public testing::TestWithParam<double> {};

TEST_P(TruncatedTrackFile, RaisesAQvException)
{
    TempDirectory temp;
    MuxToTrackFile(H264Source(), temp / "whole.cmfv");
    Bytes bytes = testing_support::ReadFileBytes(temp / "whole.cmfv");
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * GetParam()));
    testing_support::WriteFileBytes(temp / "cut.cmfv", bytes.data(), bytes.size());
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddFileTrack(*demuxer, temp / "cut.cmfv");
    EXPECT_THROW(
        {
            track->Open();
            ReadFrames(*track);
        },
        QvException);
}

// From inside 'ftyp' to the file's last byte missing.
INSTANTIATE_TEST_SUITE_P(Cuts, TruncatedTrackFile, testing::Values(0.0, 0.001, 0.02, 0.05, 0.1, 0.5, 0.9, 0.9999));

// ---------------------------------------------------------------------------
// Pushed streams, read on one thread while another pushes

Bytes MuxedTrackFileBytes(const Source& source)
{
    TempDirectory temp;
    MuxToTrackFile(source, temp / "track");
    return testing_support::ReadFileBytes(temp / "track");
}

std::vector<FrameRecord> ReadTrackFile(const Bytes& bytes)
{
    TempDirectory temp;
    testing_support::WriteFileBytes(temp / "track", bytes.data(), bytes.size());
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    return ReadFrames(*AddFileTrack(*demuxer, temp / "track"));
}

constexpr uint64_t kRingCapacity = 4096;

class ConcurrentPushedStream : public testing::TestWithParam<uint64_t> {};

TEST_P(ConcurrentPushedStream, PiecesOfAnySizeGiveTheFramesOfTheFile)
{
    const Bytes file = MuxedTrackFileBytes(H264Source());
    ASSERT_GT(file.size(), kRingCapacity);
    const std::vector<FrameRecord> expected = ReadTrackFile(file);
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddPushedTrack(*demuxer, kRingCapacity);
    Pusher pusher(*demuxer, *track, file, GetParam() == 0 ? file.size() : GetParam());
    ASSERT_TRUE(track->Open());
    const std::vector<FrameRecord> frames = ReadFrames(*track, expected.size());
    EXPECT_EQ(pusher.Join(), 0);
    demuxer->Close();
    EXPECT_EQ(frames, expected);
    EXPECT_FALSE(track->ReadFrame(Frame::GetInstance()));
}

// 0 stands for the whole file in one push, several times the ring.
INSTANTIATE_TEST_SUITE_P(Pieces, ConcurrentPushedStream,
                         testing::Values(1, 7, 188, kRingCapacity, kRingCapacity + 1, 0));

// Fulfils the promise once, at the latest when the reading thread leaves,
// so the main thread never waits for good on a reader that failed.
class SetOnExit {
public:
    explicit SetOnExit(std::promise<void>& promise) : promise_(promise) {}
    SetOnExit(const SetOnExit&) = delete;
    SetOnExit& operator=(const SetOnExit&) = delete;
    ~SetOnExit() { Set(); }

    void Set()
    {
        if (!set_) {
            set_ = true;
            promise_.set_value();
        }
    }

private:
    std::promise<void>& promise_;
    bool set_ = false;
};

TEST(ConcurrentCallbackStream, FramesArriveWhileMuxingGoesOn)
{
    const Source source = H264Source();
    const std::vector<FrameRecord> expected = ExpectedFrames(source);
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto reading = AddPushedTrack(*demuxer, kRingCapacity);

    const std::shared_ptr<Muxer> muxer = Muxer::Builder()->Build();
    const std::shared_ptr<MuxingTrack> muxing =
        muxer->NewTrackBuilder()->SetCodec(source.codec).SetCodecData(source.CodecDataRecord()).Build();
    muxer->AddTrack(muxing);
    size_t deliveries = 0;
    muxing->AddCallback([&reading, &deliveries](MuxingTrack*, const uint8_t* data, uint64_t size) {
        reading->PushData(data, size);
        ++deliveries;
    });

    std::promise<void> firstChunkRead;
    std::future<void> firstChunk = firstChunkRead.get_future();
    // A reader that raises closes the demuxer, so the pushes of the muxing
    // thread do not wait for good on a full ring.
    std::future<std::vector<FrameRecord>> reader = std::async(std::launch::async, [&] {
        SetOnExit signal(firstChunkRead);
        try {
            std::vector<FrameRecord> frames = ReadFrames(*reading, source.framesPerChunk);
            signal.Set();
            const std::vector<FrameRecord> rest = ReadFrames(*reading, expected.size() - frames.size());
            frames.insert(frames.end(), rest.begin(), rest.end());
            return frames;
        } catch (...) {
            demuxer->Close();
            throw;
        }
    });

    const auto addFrame = [&](const SourceFrame& input) {
        const std::shared_ptr<Frame> frame = Frame::GetInstance();
        frame->SetData(input.bytes.data(), static_cast<uint32_t>(input.bytes.size()));
        frame->SetPts(input.pts);
        frame->SetDuration(source.frameDuration);
        frame->SetKeyFrame(input.key);
        muxing->AddFrame(frame);
    };
    // The header and the first chunk go out (the first chunk waits for its
    // reordered frames) and are read back before the rest is muxed.
    size_t next = 0;
    while (deliveries < 2 && next < source.frames.size()) {
        addFrame(source.frames[next++]);
    }
    firstChunk.wait();
    while (next < source.frames.size()) {
        addFrame(source.frames[next++]);
    }
    muxing->Close();
    const std::vector<FrameRecord> frames = reader.get();
    demuxer->Close();
    EXPECT_EQ(frames, expected);
}

// The frames of the chunks that lie whole within the bytes.
size_t FramesOfWholeChunks(const Bytes& bytes)
{
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddPushedTrack(*demuxer, bytes.size());
    track->PushData(bytes.data(), bytes.size());
    track->EndOfInput();
    size_t count = 0;
    try {
        for (const std::shared_ptr<Frame> frame = Frame::GetInstance(); track->ReadFrame(frame);) {
            ++count;
        }
    } catch (const QvException&) {
    }
    return count;
}

TEST(ConcurrentPushedStreamClose, AReaderWaitingInsideAChunkWakesWithoutAFrame)
{
    const Bytes file = MuxedTrackFileBytes(H264Source());
    const std::vector<FrameRecord> expected = ReadTrackFile(file);
    // Everything but the end of the last chunk.
    const Bytes pushed(file.begin(), file.end() - 100);
    const size_t whole = FramesOfWholeChunks(pushed);
    ASSERT_LT(0u, whole);
    ASSERT_LT(whole, expected.size());

    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddPushedTrack(*demuxer, file.size());
    ASSERT_EQ(track->PushData(pushed.data(), pushed.size()), pushed.size());
    std::promise<void> wholeChunksRead;
    std::future<void> wholeChunks = wholeChunksRead.get_future();
    std::future<size_t> reader = std::async(std::launch::async, [&] {
        SetOnExit signal(wholeChunksRead);
        const size_t before = ReadFrames(*track, whole).size();
        signal.Set();
        try {
            return before + ReadFrames(*track).size();
        } catch (const QvException& error) {
            // The close drops what is not read yet, so the input may end
            // between two boxes of the chunk as well as inside one.
            EXPECT_TRUE(std::string_view(error.message).starts_with("Read error: the input ends")) << error.message;
            EXPECT_EQ(error.code, 4);
            return before;
        }
    });
    wholeChunks.wait();
    static_cast<DemuxingTrackImpl&>(*track).Close();
    EXPECT_EQ(reader.get(), whole);
    EXPECT_FALSE(track->ReadFrame(Frame::GetInstance()));
}

TEST(ConcurrentPushedStreamClose, AReaderWaitingForTheHeaderWakesWithoutATrack)
{
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddPushedTrack(*demuxer, 1024);
    std::future<bool> opener = std::async(std::launch::async, [&track] {
        try {
            return track->Open();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Could not create media handler");
            return false;
        }
    });
    demuxer->Close();
    EXPECT_FALSE(opener.get());
    EXPECT_FALSE(track->ReadFrame(Frame::GetInstance()));
}

// ---------------------------------------------------------------------------
// The end of a pushed input, and the memory a pushed reader may hold

std::shared_ptr<DemuxingTrack> AddLimitedTrack(Demuxer& demuxer, uint64_t bufferSize, uint64_t memoryLimit)
{
    std::shared_ptr<DemuxingTrack> track =
        demuxer.NewTrackBuilder()->SetBufferSize(bufferSize).SetMemoryLimit(memoryLimit).Build();
    demuxer.AddTrack(track);
    return track;
}

// Bytes pushed before Open wait in the buffer; after the end of input the
// reader takes them all and ends, and later pushes take nothing.
TEST(PushedStreamEnd, BytesPushedBeforeOpenAreAllReadThenTheTrackEnds)
{
    const Bytes file = MuxedTrackFileBytes(AACSource());
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddPushedTrack(*demuxer, file.size());
    ASSERT_EQ(track->PushData(file.data(), file.size()), file.size());
    track->EndOfInput();
    EXPECT_EQ(track->PushData(file.data(), 1), 0u);
    ASSERT_TRUE(track->Open());
    EXPECT_EQ(ReadFrames(*track), ReadTrackFile(file));
    EXPECT_FALSE(track->ReadFrame(Frame::GetInstance()));
}

TEST_P(ConcurrentPushedStream, AfterTheEndOfInputEveryPushedFrameIsRead)
{
    const Bytes file = MuxedTrackFileBytes(H264Source());
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddPushedTrack(*demuxer, kRingCapacity);
    Pusher pusher(*demuxer, *track, file, GetParam() == 0 ? file.size() : GetParam(), true);
    const std::vector<FrameRecord> frames = ReadFrames(*track);
    EXPECT_EQ(pusher.Join(), 0);
    EXPECT_EQ(frames, ReadTrackFile(file));
    EXPECT_FALSE(track->ReadFrame(Frame::GetInstance()));
}

// A close, from the thread that pushes say, drops what is not read yet and
// leaves the frame the reader holds for it to read; its next ReadFrame lets
// the frame go.
TEST(PushedStreamEnd, CloseDropsWhatIsNotReadYetAndLeavesTheFrameRead)
{
    const Bytes file = MuxedTrackFileBytes(AACSource());
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddPushedTrack(*demuxer, file.size());
    ASSERT_EQ(track->PushData(file.data(), file.size()), file.size());
    ASSERT_TRUE(track->Open());
    ASSERT_EQ(ReadFrames(*track, 1).size(), 1u);
    const std::shared_ptr<Frame> frame = Frame::GetInstance();
    ASSERT_TRUE(track->ReadFrame(frame));
    static_cast<DemuxingTrackImpl&>(*track).Close();
    EXPECT_EQ(Record(*frame), ReadTrackFile(file).at(1));
    EXPECT_FALSE(track->ReadFrame(frame));
}

// An end inside a chunk cuts it short: an error, then the same error again.
TEST(PushedStreamEnd, AnEndInsideAChunkRaisesReadErrorOnEveryRead)
{
    const Bytes file = MuxedTrackFileBytes(AACSource());
    const std::vector<FrameRecord> whole = ReadTrackFile(file);
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = AddPushedTrack(*demuxer, file.size());
    ASSERT_EQ(track->PushData(file.data(), file.size() - 100), file.size() - 100);
    track->EndOfInput();
    size_t frames = 0;
    std::string first;
    EXPECT_QV_ERROR_WHERE(
        {
            const std::shared_ptr<Frame> frame = Frame::GetInstance();
            while (track->ReadFrame(frame)) {
                EXPECT_EQ(Record(*frame), whole.at(frames++));
            }
        },
        first = error.message);
    EXPECT_TRUE(first.starts_with("Read error: the input ends inside the 'mdat' box that starts at byte ")) << first;
    EXPECT_LT(frames, whole.size());
    for (int retry = 0; retry < 3; ++retry) {
        EXPECT_QV_ERROR(track->ReadFrame(Frame::GetInstance()), first.c_str());
    }
}

TEST(DemuxingTrackBuilder, ABufferThatLeavesNothingOfTheMemoryLimitIsRefused)
{
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    EXPECT_THROW(demuxer->NewTrackBuilder()->SetBufferSize(4096).SetMemoryLimit(4096).Build(), std::out_of_range);
    EXPECT_THROW(demuxer->NewTrackBuilder()->SetBufferSize(uint64_t{64} << 20).Build(), std::out_of_range);
    EXPECT_NE(demuxer->NewTrackBuilder()->SetBufferSize(4096).SetMemoryLimit(4097).Build(), nullptr);
}

// The header and first fragment of the H.264 track, and an 'mdat' that
// declares 500 MB.
Bytes ChunkDeclaring500MB(const Bytes& file)
{
    TempDirectory temp;
    testing_support::WriteFileBytes(temp / "track", file.data(), file.size());
    TrackFileHandler input(temp / "track");
    input.OpenInput();
    input.ReadHeader();
    input.ReadChunk();
    const Bytes header = WriteToBytes(input.GetHeader());
    const Bytes fragment = WriteToBytes(input.GetCurrentChunk()->GetMovieFragmentBox());
    return Concat({header, fragment, {0x1D, 0xCD, 0x65, 0x00, 'm', 'd', 'a', 't', 1, 2, 3}});
}

// A chunk whose 'mdat' declares 500 MB is refused from its header, before a
// byte of it is buffered, naming the limit as the host set it or as the
// default; chunks within the limit read as ever.
TEST(ConcurrentPushedStreamMemory, AChunkDeclaringMoreThanTheLimitIsRefused)
{
    const Bytes file = MuxedTrackFileBytes(H264Source());
    const Bytes forged = ChunkDeclaring500MB(file);
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const struct {
        std::shared_ptr<DemuxingTrack> track;
        const char* refusal;
    } limits[] = {
        {AddLimitedTrack(*demuxer, 1 << 16, 1 << 20),
         "Chunk exceeds the memory limit: past the 983,040 bytes left to it by the limit set with SetMemoryLimit, by "},
        {AddPushedTrack(*demuxer, 1 << 20),
         "Chunk exceeds the memory limit: past the 63 MiB left to it by the default limit of 64 MiB "
         "(SetMemoryLimit raises it), by "},
    };
    for (const auto& limit : limits) {
        ASSERT_EQ(limit.track->PushData(forged.data(), forged.size()), forged.size());
        ASSERT_TRUE(limit.track->Open());
        for (int retry = 0; retry < 2; ++retry) {
            EXPECT_QV_ERROR_STARTS(limit.track->ReadFrame(Frame::GetInstance()), limit.refusal);
        }
    }

    const auto fair = AddLimitedTrack(*demuxer, 1 << 16, 1 << 20);
    Pusher pusher(*demuxer, *fair, file, file.size(), true);
    EXPECT_EQ(ReadFrames(*fair), ReadTrackFile(file));
    EXPECT_EQ(pusher.Join(), 0);
}

} // namespace
