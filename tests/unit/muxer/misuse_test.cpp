// The mistakes hosts make, each met by an error that says what went wrong
// and what to do: the exception's type, the message it begins with and the
// detail that follows.

#include "../../support/codecfixture.h"
#include "../../support/fakemediahandler.h"
#include "muxingtrackrig.h"

#include <cmaf/common/types.h>
#include <cmaf/muxer/av1codec.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/muxer.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace misuse_test {
namespace {

using namespace cmaf::muxer;
using namespace testing_support;
using qv::common::exceptions::QvException;
namespace fs = std::filesystem;

// The scratch directory is made once per process, on first use, under the system temp directory;
// the process id in its name keeps runs that overlap apart.
const fs::path& Scratch()
{
    static const fs::path root = [] {
        fs::path path = fs::temp_directory_path() / ("misuse_test_" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return root;
}

class ScratchCleanup : public testing::Environment {
public:
    // Runs once after every test has finished, removing all the files and directories the cases
    // left in scratch.
    void TearDown() override { fs::remove_all(Scratch()); }
};

// Registering at static initialisation puts the environment in place before any test runs;
// googletest takes ownership of the object passed in.
const auto* const kScratchCleanup = testing::AddGlobalTestEnvironment(new ScratchCleanup);

enum class Raises { qv, runtime, invalidArgument };

// One misuse: act must throw, the error's what() must begin with prefix and contain every entry of
// details somewhere after it, and its kind must match type.
struct Misuse {
    const char* name;
    std::function<void()> act;
    Raises type;
    std::string prefix;
    std::vector<std::string> details;
};

std::string Describe(Raises type)
{
    // Names the kind so that a mismatch in the test prints readable names rather than enum values.
    switch (type) {
    case Raises::qv:
        return "QvException";
    case Raises::runtime:
        return "std::runtime_error";
    case Raises::invalidArgument:
        return "std::invalid_argument";
    }
    // Reached only for a value outside the enum.
    return {};
}

// The most derived of the library's exception types the error is.
Raises TypeOf(const std::exception& error)
{
    // QvException is tested first and invalid_argument next; anything else, including a plain
    // std::exception, counts as runtime.
    if (dynamic_cast<const QvException*>(&error) != nullptr) {
        return Raises::qv;
    }
    if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr) {
        return Raises::invalidArgument;
    }
    return Raises::runtime;
}

std::shared_ptr<Frame> FrameOf(const std::vector<uint8_t>& bytes, int64_t pts = 0, bool key = true)
{
    auto frame = Frame::GetInstance();
    frame->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    frame->SetPts(pts);
    // Duration 1 and, by default, pts 0 and a key frame, which most cases need for their single
    // first frame.
    frame->SetDuration(1);
    frame->SetKeyFrame(key);
    return frame;
}

std::shared_ptr<MuxingTrack> BuildTrack(Muxer& muxer, const CodecInfo& codec, const void* codecData,
                                        const CryptoInfo* crypto = nullptr)
{
    // When no crypto is given, SetCryptoInfo receives nullptr.
    return muxer.NewTrackBuilder()->SetCodec(codec).SetCodecData(codecData).SetCryptoInfo(crypto).Build();
}

// Adds the track to the muxer with a callback that drops the bytes: a track
// without any output refuses every frame.
void AddWithOutput(Muxer& muxer, const std::shared_ptr<MuxingTrack>& track)
{
    muxer.AddTrack(track);
    // The callback ignores the bytes it gets; it exists only so the track has an output and
    // reaches the checks the cases aim at.
    track->AddCallback([](MuxingTrack*, const uint8_t*, uint64_t) {});
}

// A track of the codec added to a muxer, given one frame.
void AddToNewTrack(const CodecInfo& codec, const void* codecData, const std::shared_ptr<Frame>& frame)
{
    const auto muxer = Muxer::Builder()->Build();
    const auto track = BuildTrack(*muxer, codec, codecData);
    AddWithOutput(*muxer, track);
    track->AddFrame(frame);
}

codec_fixture::Bytes FirstH264AccessUnit()
{
    // In H.264 the NAL unit type is the low five bits of the header byte: types 1 to 5 are slices,
    // and 6 to 9 (SEI, parameter sets, delimiter) come before a picture's slices.
    const auto isSlice = [](uint8_t header) { return (header & 0x1F) >= 1 && (header & 0x1F) <= 5; };
    const auto leadsPicture = [](uint8_t header) { return (header & 0x1F) >= 6 && (header & 0x1F) <= 9; };
    // Only the first access unit is kept, which in this stream holds the parameter sets along with
    // the first picture.
    return codec_fixture::SplitAccessUnits(codec_fixture::ReadFile("codec_h264.h264"), isSlice, leadsPicture)
        .front();
}

// The first access unit of ffmpeg's HEVC stream: parameter sets, SEI and an
// IDR picture.
codec_fixture::Bytes FirstHevcAccessUnit()
{
    // In HEVC the NAL unit type sits in bits 1 to 6 of the first header byte: types below 32 are
    // picture data, while 32 to 39 are parameter sets, delimiters and prefix SEI that lead a
    // picture.
    const auto isSlice = [](uint8_t header) { return ((header >> 1) & 0x3F) < 32; };
    const auto leadsPicture = [](uint8_t header) {
        const int type = (header >> 1) & 0x3F;
        return type >= 32 && type <= 39;
    };
    return codec_fixture::SplitAccessUnits(codec_fixture::ReadFile("codec_hevc.hevc"), isSlice, leadsPicture).front();
}

// Protection settings whose one 'pssh' entry has these identifiers.
CryptoInfo Protection(const std::string& systemId, const std::string& keyId)
{
    CryptoInfo info;
    info.scheme = cmaf::common::Fourcc("cenc");
    // One 'pssh' entry whose system ID and single key ID are the texts given; the cases pass
    // malformed ones on purpose.
    info.pssh.push_back({systemId, {keyId}, {}});
    return info;
}

void ReadFirstFrame(const fs::path& path)
{
    const auto demuxer = Demuxer::Builder()->Build();
    const auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(path).Build();
    demuxer->AddTrack(track);
    // The track's first read opens it, so the demuxer cases expect their errors from this call.
    track->ReadFrame(Frame::GetInstance());
}

fs::path WriteScratchFile(const std::string& name, const codec_fixture::Bytes& bytes)
{
    const fs::path path = Scratch() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

VideoCodecData Video()
{
    // Default-constructed video codec data, every field left at its default, so size and timing
    // come from the stream or the library's defaults.
    return {};
}

AudioCodecData StereoAudio()
{
    AudioCodecData data;
    data.channelConfiguration = 2;
    return data;
}

// A stereo AAC track's first frame, timed in the timescale given.
void AddAacFrameTimedIn(const Timescale& timescale)
{
    // Static, because the track keeps the address given as codec data; a local would end before
    // the frame is added.
    static const AudioCodecData stereo = StereoAudio();
    static const std::vector<uint8_t> rawAac(20, 0x21);
    const auto frame = FrameOf(rawAac);
    frame->SetTimescale(timescale);
    AddToNewTrack(Codec::AAC, &stereo, frame);
}

std::vector<Misuse> Cases()
{
    // The codec data, crypto settings and byte buffers are statics so the capture-free lambdas
    // below can name them and every pointer given to a track stays valid.
    static const VideoCodecData video = Video();
    static const AudioCodecData stereo = StereoAudio();
    static const AudioCodecData unsetChannels;
    static VideoCodecData wrongSize = Video();
    // These non-const statics are assigned again on each call to Cases, with the same values each
    // time.
    wrongSize.width = 1920;
    wrongSize.height = 1080;
    static AudioCodecData noTicks = StereoAudio();
    // A denominator of zero means no ticks per second, which the track builder must refuse.
    noTicks.mediaTimescale = Timescale(1, 0);
    static CryptoInfo cens;
    cens.scheme = cmaf::common::Fourcc("cens");
    static const std::vector<uint8_t> rawAac(20, 0x21);
    // A length-prefixed unit rather than one with an Annex B start code, the form a track expects.
    static const std::vector<uint8_t> lengthPrefixed = {0, 0, 0, 5, 0x65, 0x88, 0x84, 0x00, 0x33};
    static const std::vector<uint8_t> empty;
    static const std::vector<uint8_t> sliceOnly = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};
    static const codec_fixture::Bytes firstAccessUnit = FirstH264AccessUnit();
    static const codec_fixture::Bytes firstHevcAccessUnit = FirstHevcAccessUnit();
    static const VideoCodecData noAv1Plugin = Video();
    static const std::string widevine = "edef8ba9-79d6-4ace-a3c8-27dcd51d21ed";
    static const std::string keyId = "a0b1c2d3-e4f5-0617-2839-4a5b6c7d8e9f";
    static const CryptoInfo shortKeyId = Protection(widevine, "a0b1c2d3-e4f5");
    static const CryptoInfo namedSystem = Protection("widevine", keyId);
    static const CryptoInfo keyIdWithoutDashes = Protection(widevine, "a0b1c2d3e4f5061728394a5b6c7d8e9f");
    // The length is given so the string keeps the NUL in its middle; built from the literal alone
    // it would stop there.
    static const CryptoInfo keyIdWithNul =
        Protection(widevine, std::string("a0b1c2d3-e\0f5-0617-2839-4a5b6c7d8e9f", 36));
    // Never created, so opening it must fail as missing.
    static const fs::path absentTrackFile = Scratch() / "absent.cmfv";
    static const fs::path segmentDirectory = Scratch() / "segments";

    return {
        {"ChunkLongerThanFragment",
         [] { Muxer::Builder()->SetChunkDuration(3).SetFragmentDuration(2).Build(); },
         Raises::runtime,
         "Invalid chunk duration 3 s",
         {"longer than the fragment duration 2 s"}},
        {"FragmentLongerThanSegment",
         [] { Muxer::Builder()->SetFragmentDuration(12).SetSegmentDuration(10).Build(); },
         Raises::runtime,
         "Invalid fragment duration 12 s",
         {"longer than the segment duration 10 s"}},
        {"ZeroSegmentDuration",
         [] { Muxer::Builder()->SetSegmentDuration(0.0).Build(); },
         Raises::runtime,
         "Invalid segment duration 0 s",
         {"positive number of seconds"}},
        {"NegativeChunkDuration",
         [] { Muxer::Builder()->SetChunkDuration(-0.5).Build(); },
         Raises::runtime,
         "Invalid chunk duration -0.5 s",
         {"positive"}},
        {"OutputRootIsAFile",
         [] {
             // A one-byte plain file, so asking for a directory beneath it cannot succeed.
             const fs::path file = WriteScratchFile("plain-file", {1});
             Muxer::Builder()->SetTrackFileDirectory(file / "tracks").Build();
         },
         Raises::runtime,
         "Output path cannot be created",
         {"plain-file\" is not a directory", "tracks"}},
        {"TrackFilePathUnderAFile",
         [] {
             const fs::path file = WriteScratchFile("another-file", {1});
             // The path goes under a plain file, so the track builder cannot create its directory.
             Muxer::Builder()->Build()->NewTrackBuilder()->SetCodec(Codec::H264).SetCodecData(&video).SetTrackFilePath(
                 file / "a.cmfv").Build();
         },
         Raises::runtime,
         "Output path cannot be created",
         {"another-file\" is not a directory"}},
        {"FrameForATrackNotAdded",
         [] {
             // The muxer that builds the track is a temporary, and the track is never passed to
             // AddTrack, so it has no muxer to hand the frame to.
             const auto track = BuildTrack(*Muxer::Builder()->Build(), Codec::AAC, &stereo);
             track->AddFrame(FrameOf(rawAac));
         },
         Raises::qv,
         "Muxer not available",
         {"not added to a muxer (Muxer::AddTrack)"}},
        {"TrackAddedTwice",
         [] {
             const auto muxer = Muxer::Builder()->Build();
             const auto track = BuildTrack(*muxer, Codec::AAC, &stereo);
             muxer->AddTrack(track);
             // The same track a second time is refused as a duplicate name in its switching set.
             muxer->AddTrack(track);
         },
         Raises::runtime,
         "Duplicated track name in same switching set",
         {"this track was already added"}},
        {"LengthPrefixedFrame",
         [] { AddToNewTrack(Codec::H264, &video, FrameOf(lengthPrefixed)); },
         Raises::runtime,
         "Invalid nal header",
         {"not in Annex B form", "length prefix"}},
        {"EmptyFrame",
         [] { AddToNewTrack(Codec::HEVC, &video, FrameOf(empty)); },
         Raises::qv,
         "Frame data is empty",
         {"the frame has no data", "leave the frame out"}},
        {"EmptyAacFrame",
         [] {
             const auto frame = FrameOf(rawAac);
             // The data pointer stays valid while the size drops to zero, so only the empty size
             // is at fault.
             frame->SetData(rawAac.data(), 0);
             AddToNewTrack(Codec::AAC, &stereo, frame);
         },
         Raises::qv,
         "Frame data is empty",
         {"the frame holds no AAC data", "leave the frame out"}},
        {"DataWithoutAnAddress",
         [] {
             const auto frame = FrameOf(empty);
             // A size of 100 with no address behind it.
             frame->SetData(nullptr, 100);
             AddToNewTrack(Codec::H264, &video, frame);
         },
         Raises::qv,
         "Frame data is null",
         {"100 bytes at no address", "Frame::SetData"}},
        {"FirstFrameWithoutParameterSets",
         [] { AddToNewTrack(Codec::H264, &video, FrameOf(sliceOnly)); },
         Raises::runtime,
         "Invalid h264 stream",
         {"first frame must be a key frame", "parameter sets"}},
        {"SizeThatContradictsTheSequenceParameterSet",
         [] { AddToNewTrack(Codec::H264, &wrongSize, FrameOf(firstAccessUnit)); },
         Raises::runtime,
         "Video width and height 1920x1080 in the codec data differ from the stream's 128x96",
         {"leave them 0"}},
        {"AacWithoutChannelConfiguration",
         [] { AddToNewTrack(Codec::AAC, &unsetChannels, FrameOf(rawAac)); },
         Raises::runtime,
         "AAC channel configuration unknown",
         {"channelConfiguration", "ADTS"}},
        {"FrameTimescaleWithoutTicks",
         [] { AddAacFrameTimedIn(Timescale(1, 0)); },
         Raises::qv,
         "Invalid frame timescale 1/0",
         {"both must be above 0"}},
        {"MediaTimescaleWithoutTicks",
         [] { BuildTrack(*Muxer::Builder()->Build(), Codec::AAC, &noTicks); },
         Raises::runtime,
         "Media timescale must be a whole number of ticks per second",
         {"1/0 given"}},
        {"AudioTimeRepeated",
         [] {
             const auto muxer = Muxer::Builder()->Build();
             const auto track = BuildTrack(*muxer, Codec::AAC, &stereo);
             AddWithOutput(*muxer, track);
             track->AddFrame(FrameOf(rawAac, 1024));
             // The same presentation time twice: an audio frame must come strictly later than the
             // one before.
             track->AddFrame(FrameOf(rawAac, 1024));
         },
         Raises::qv,
         "Frame presentation time 1024 x 1/48000 s does not follow the previous frame's 1024 x 1/48000 s",
         {"later than the last"}},
        {"VideoTimeRunningBackWithoutReordering",
         [] {
             // Baseline, pic_order_cnt_type 2: pictures are output as decoded.
             static const std::vector<uint8_t> keyFrame = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x0A, 0xDA, 0x08, 0x36,
                                                           0x40, 0, 0, 0, 1, 0x68, 0xEF, 0x8F, 0xCB, 0, 0,
                                                           0, 1, 0x65, 0x88, 0x84, 0x21, 0x43};
             const auto muxer = Muxer::Builder()->Build();
             const auto track = BuildTrack(*muxer, Codec::H264, &video);
             AddWithOutput(*muxer, track);
             track->AddFrame(FrameOf(keyFrame, 2));
             // The second frame is earlier than the first; without reordering in the stream that
             // cannot follow, and the message shows pts 2 and 1 as 6000 and 3000 ticks of 1/90000
             // s.
             track->AddFrame(FrameOf(sliceOnly, 1, false));
         },
         Raises::qv,
         "Frame presentation time 3000 x 1/90000 s does not follow the previous frame's 6000 x 1/90000 s",
         {"later than the last"}},
        {"UnsupportedScheme",
         [] { BuildTrack(*Muxer::Builder()->Build(), Codec::H264, &video, &cens); },
         Raises::runtime,
         "Unsupported ProtectionScheme 'cens'",
         {"'cenc' and 'cbcs'"}},
        {"DemuxEmptyFile",
         [] { ReadFirstFrame(WriteScratchFile("empty.cmfv", {})); },
         Raises::qv,
         "Read error: the input ends at byte 0 where 'ftyp' was expected",
         {"reading the track's header"}},
        {"DemuxElementaryStream",
         [] { ReadFirstFrame(codec_fixture::kDataDirectory / "codec_h264.h264"); },
         Raises::qv,
         "Unexpected box type 0x6764000A at byte 0 where 'ftyp' was expected",
         {"reading the track's header", "must begin with a CMAF header"}},
        {"DemuxAv1WithoutItsPlugin",
         [] { ReadFirstFrame(codec_fixture::kDataDirectory / "av1_aom_8bit.frag.mp4"); },
         Raises::qv,
         "Could not read sample entry or unsupported sample entry: 'av01'",
         {"\"tilemod\""}},
        {"AudioCodecDataForVideo",
         [] { BuildTrack(*Muxer::Builder()->Build(), Codec::H264, &stereo); },
         Raises::runtime,
         "Codec and codec data type unmatched",
         {"the codec \"h264\" (Advanced Video Coding) needs a VideoCodecData",
          "the codec data given is an AudioCodecData"}},
        {"NoCodecSet",
         [] { Muxer::Builder()->Build()->NewTrackBuilder()->SetCodecData(&video).Build(); },
         Raises::runtime,
         "Codec and codec data type unmatched",
         {"no codec was set", "SetCodec"}},
        {"HevcFramesInAnH264Track",
         [] { AddToNewTrack(Codec::H264, &video, FrameOf(firstHevcAccessUnit)); },
         Raises::runtime,
         "Invalid h264 stream",
         {"first frame must be a key frame", "its NAL units are those of HEVC", "build the track with Codec::HEVC"}},
        {"H264FramesInAnHevcTrack",
         [] { AddToNewTrack(Codec::HEVC, &video, FrameOf(firstAccessUnit)); },
         Raises::runtime,
         "Invalid hevc stream",
         {"first frame must be a key frame", "its NAL units are those of H.264", "build the track with Codec::H264"}},
        {"ShortKeyId",
         [] { BuildTrack(*Muxer::Builder()->Build(), Codec::H264, &video, &shortKeyId); },
         Raises::qv,
         "Malformed UUID text",
         {"the key ID CryptoInfo.pssh[0].keyIds[0] is \"a0b1c2d3-e4f5\"", "8-4-4-4-12 hexadecimal digits"}},
        {"SystemIdByName",
         [] { BuildTrack(*Muxer::Builder()->Build(), Codec::H264, &video, &namedSystem); },
         Raises::qv,
         "Malformed UUID text",
         {"the system ID CryptoInfo.pssh[0].systemId is \"widevine\"", "8-4-4-4-12 hexadecimal digits"}},
        {"KeyIdWithoutDashes",
         [] { BuildTrack(*Muxer::Builder()->Build(), Codec::H264, &video, &keyIdWithoutDashes); },
         Raises::qv,
         "Malformed UUID text",
         {"keyIds[0] is \"a0b1c2d3e4f5061728394a5b6c7d8e9f\"", "8-4-4-4-12 hexadecimal digits"}},
        {"Av1WithoutItsPlugin",
         [] { BuildTrack(*Muxer::Builder()->Build(), kAV1Codec, &noAv1Plugin); },
         Raises::runtime,
         "Could not create media handler",
         {"the codec \"AOMedia Video 1 codec\" (av1)", "load the plug-in \"tilemod\" with LoadCMAFExtensions first"}},
        {"SegmentDirectoryAsTrackFile",
         [] {
             fs::create_directories(segmentDirectory);
             // The path exists but names a directory, which must be reported as that, not as a
             // missing file.
             ReadFirstFrame(segmentDirectory);
         },
         Raises::qv,
         "Track file not found",
         {"\"" + segmentDirectory.string() + "\" is a directory"}},
        {"MissingTrackFile",
         [] { ReadFirstFrame(absentTrackFile); },
         Raises::qv,
         "Track file not found",
         {"\"" + absentTrackFile.string() + "\" does not exist"}},
        {"FrameTimescaleZeroOverZero",
         [] { AddAacFrameTimedIn(Timescale(0, 0)); },
         Raises::qv,
         "Frame timescale must be set on the frame or in the codec data",
         {"0/0 was given on the frame (Frame::SetTimescale)", "the codec data's 1/48000"}},
        // Not even root may make a directory there; others are refused sooner.
        {"OutputRootTheFileSystemRefuses",
         [] { Muxer::Builder()->SetSegmentDirectory("/proc/boxloom-misuse").Build(); },
         Raises::runtime,
         "Output path ",
         {"\"/proc/boxloom-misuse\""}},
        {"CodecDataNotSet",
         [] { Muxer::Builder()->Build()->NewTrackBuilder()->SetCodec(Codec::H264).Build(); },
         Raises::runtime,
         "Codec data not set",
         {"call SetCodecData"}},
        {"FrameForAClosedTrack",
         [] {
             const auto muxer = Muxer::Builder()->Build();
             const auto track = BuildTrack(*muxer, Codec::AAC, &stereo);
             AddWithOutput(*muxer, track);
             track->Close();
             // Once closed, a track refuses further frames, and the message tells the host to
             // build and add a new one.
             track->AddFrame(FrameOf(rawAac));
         },
         Raises::qv,
         "Track is closed",
         {"build and add a new track"}},
        {"NullFrame",
         [] { AddToNewTrack(Codec::AAC, &stereo, nullptr); },
         Raises::qv,
         "Invalid frame pointer",
         {"Frame::GetInstance()"}},
        {"NullFrameRead",
         [] {
             const auto demuxer = Demuxer::Builder()->Build();
             const auto track =
                 demuxer->NewTrackBuilder()->SetTrackFilePath(codec_fixture::kDataDirectory / "codec_aac.mp4").Build();
             demuxer->AddTrack(track);
             // A null frame pointer is refused on reading as it is on writing.
             track->ReadFrame(nullptr);
         },
         Raises::qv,
         "Invalid frame pointer",
         {"Frame::GetInstance()"}},
        // libavformat's AV_NOPTS_VALUE, what a packet without a time carries.
        {"VideoPresentationTimeUnset",
         [] { AddToNewTrack(Codec::H264, &video, FrameOf(firstAccessUnit, std::numeric_limits<int64_t>::min())); },
         Raises::qv,
         "Composition offset out of range: pts too far from the decode time",
         {"presentation time looks unset", "AV_NOPTS_VALUE", "SetPts"}},
        {"AudioPresentationTimeUnset",
         [] { AddToNewTrack(Codec::AAC, &stereo, FrameOf(rawAac, std::numeric_limits<int64_t>::min())); },
         Raises::qv,
         "Composition offset out of range: pts too far from the decode time",
         {"presentation time looks unset"}},
        {"KeyIdWithNul",
         [] { BuildTrack(*Muxer::Builder()->Build(), Codec::H264, &video, &keyIdWithNul); },
         Raises::qv,
         "Malformed UUID text",
         {"keyIds[0] is \"a0b1c2d3-e\\0f5-0617-2839-4a5b6c7d8e9f\"", "8-4-4-4-12 hexadecimal digits"}},
        {"ShortFourcc",
         [] { cmaf::common::Fourcc(std::string("abc")); },
         Raises::invalidArgument,
         "A four-character code needs exactly 4 characters",
         {"\"abc\" has 3"}},
    };
}

TEST(Misuse, EachMistakeRaisesAnErrorThatSaysWhatToDo)
{
    // SCOPED_TRACE tags every failure with the case's name, so one test can run all the cases and
    // still say which one failed.
    for (const Misuse& misuse : Cases()) {
        SCOPED_TRACE(misuse.name);
        try {
            misuse.act();
            // Reached only when act returned without throwing.
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            const std::string message = error.what();
            // Both kinds are turned into names before comparing, so a mismatch prints names rather
            // than numbers.
            EXPECT_EQ(Describe(TypeOf(error)), Describe(misuse.type));
            EXPECT_TRUE(message.starts_with(misuse.prefix)) << message;
            for (const std::string& detail : misuse.details) {
                EXPECT_NE(message.find(detail), std::string::npos) << detail << " not in: " << message;
            }
        }
    }
}

// Any four characters make a code, not only a literal's.
TEST(Misuse, FourccTakesAnyFourCharacters)
{
    const std::string text = "av01";
    EXPECT_EQ(cmaf::common::Fourcc(text), cmaf::common::Fourcc("av01"));
    // The std::string and std::string_view overloads give the same code the literal does.
    EXPECT_EQ(cmaf::common::Fourcc(std::string_view(text)), 0x61763031u);
}

// Audio frames timed in rounded milliseconds (1024 samples at 44.1 kHz last
// 23.22 ms) are decoded where they are presented, at the times given: no
// composition offsets, and no drift from the codec's constant duration.
TEST(Misuse, AudioInMillisecondsCarriesNoCompositionOffsets)
{
    AudioCodecData data;
    data.samplingFrequency = SamplingFrequency::Hz44100;
    data.frameTimescale = Timescale(SamplingFrequency::Hz44100);
    data.mediaTimescale = Timescale(SamplingFrequency::Hz44100);
    Rig rig(std::make_shared<FakeAudioHandler>(data), MakeMuxer(0.1, 0.2, 10));
    for (int n = 0; n < 20; ++n) {
        auto frame = Frame::GetInstance();
        frame->SetTimescale(Timescale(1, 1000));
        // Whole milliseconds, rounded down: frame 1 lasts 1024 / 44100 s, about 23.22 ms, and is
        // given pts 23.
        frame->SetPts(n * 1024 * 1000 / 44100);
        frame->SetKeyFrame(true);
        rig.Add(frame);
    }
    rig.track->Close();
    const std::vector<ReadSample> samples = ReadSamples(rig.Ended());
    ASSERT_EQ(samples.size(), 20u);
    for (size_t n = 0; n < samples.size(); ++n) {
        // No composition offsets: each sample's presentation time equals its decode time.
        EXPECT_EQ(samples[n].pts, samples[n].dts) << n;
        // Each millisecond time is rescaled to 44100 ticks: frame 1 gives 23 × 441 / 10 = 1014
        // (1014.3 rounded down), not the 1024 a constant frame duration would put there.
        EXPECT_EQ(samples[n].dts, static_cast<int64_t>(n) * 1024 * 1000 / 44100 * 441 / 10) << n;
    }
}

// The protected track read without a key says so once; the host that goes
// on reads the samples as stored.
TEST(Misuse, ProtectedTrackReadWithoutAKeySaysSoOnTheFirstRead)
{
    const auto demuxer = Demuxer::Builder()->Build();
    const auto track =
        demuxer->NewTrackBuilder()->SetTrackFilePath(codec_fixture::kDataDirectory / "crypto_cenc_aac.mp4").Build();
    demuxer->AddTrack(track);
    const auto frame = Frame::GetInstance();
    try {
        // The first read of the protected fixture, with no key given, must throw.
        track->ReadFrame(frame);
        ADD_FAILURE() << "no error";
    } catch (const QvException& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Protected track read without a decryption key"));
    }
    // The error was raised only once: the next read goes on and returns a sample as it is stored.
    EXPECT_TRUE(track->ReadFrame(frame));
}

} // namespace
} // namespace misuse_test
