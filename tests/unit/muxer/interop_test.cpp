// Muxes the codec fixtures through the public interface, timed by ffprobe's
// packet list of the MP4 ffmpeg made from the same stream, and checks with
// ffmpeg and ffprobe that the track file, the segment directory and the bytes
// a callback output delivered carry the same packets and frames as that MP4.

#include "../../../examples/annexb.h"
#include "codecfixture.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using codec_fixture::Bytes;

enum class Kind { H264, HEVC, AAC };

struct InteropCase {
    const char* stem;
    const char* elementaryStream;
    Kind kind;
    uint32_t timescale;
};

const InteropCase kCases[] = {
    {"codec_h264", "codec_h264.h264", Kind::H264, 15360},
    {"codec_hevc", "codec_hevc.hevc", Kind::HEVC, 15360},
    {"codec_aac", "codec_aac.aac", Kind::AAC, 44100},
};

bool HaveFfmpeg()
{
    return std::system("ffprobe -version > /dev/null 2>&1") == 0 &&
           std::system("ffmpeg -version > /dev/null 2>&1") == 0;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct CommandResult {
    std::string out;
    std::string errors;
};

// Runs the command with its standard error sent to a file of the scratch
// folder.
CommandResult RunCommand(const std::string& command, const fs::path& scratch)
{
    const fs::path errors = scratch / "stderr.txt";
    const std::string full = command + " 2> '" + errors.string() + "'";
    CommandResult result;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return result;
    }
    std::array<char, 4096> buffer{};
    for (size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        result.out.append(buffer.data(), read);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    result.errors = ReadText(errors);
    return result;
}

std::string Quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// framemd5 output without its comment lines, which name the input. The
// source is read without its edit list: its samples as stored, timed from
// zero like those of a track written here. Frames are neither dropped nor
// repeated to fit a frame rate.
std::string FrameMd5(const fs::path& file, const char* options, const fs::path& scratch)
{
    const std::string command = "ffmpeg -v error -ignore_editlist 1 -i " + Quoted(file) + " " + options +
                                " -fps_mode passthrough -f framemd5 -";
    const std::string lines = RunCommand(command, scratch).out;
    std::string kept;
    size_t begin = 0;
    while (begin < lines.size()) {
        size_t end = lines.find('\n', begin);
        end = end == std::string::npos ? lines.size() : end + 1;
        if (lines[begin] != '#') {
            kept.append(lines, begin, end - begin);
        }
        begin = end;
    }
    return kept;
}

// Durations are left to framemd5: ffprobe gives none for the first packet
// of a fragmented AAC track, ffmpeg's own fragmented output included.
std::string PacketTimesAndFlags(const fs::path& file, const fs::path& scratch)
{
    const std::string command =
        "ffprobe -v error -ignore_editlist 1 -show_entries packet=pts,dts,flags -of compact=p=0 " + Quoted(file);
    return RunCommand(command, scratch).out;
}

// The lines with the numbers of one field raised by `shift` and every space
// removed. A field is split at `separator` and may begin with a name such
// as "dts=".
std::string ShiftField(const std::string& lines, char separator, size_t field, int64_t shift)
{
    std::string shifted;
    std::istringstream input(lines);
    for (std::string line; std::getline(input, line);) {
        std::erase(line, ' ');
        size_t begin = 0;
        for (size_t i = 0; i < field && begin != std::string::npos; ++i) {
            begin = line.find(separator, begin);
            begin = begin == std::string::npos ? begin : begin + 1;
        }
        if (begin != std::string::npos) {
            const size_t number = line.find_first_of("-0123456789", begin);
            const size_t end = line.find(separator, number);
            const int64_t value = std::stoll(line.substr(number, end - number)) + shift;
            line = line.substr(0, number) + std::to_string(value) + (end == std::string::npos ? "" : line.substr(end));
        }
        shifted += line + "\n";
    }
    return shifted;
}

// The source's decode times start at 0; a track written here starts its
// decode timeline at the first frame's presentation time.
int64_t DecodeTimeShift(const InteropCase& source)
{
    const auto first = codec_fixture::ReadRecords(std::string(source.stem) + ".packets.txt").at(0);
    return std::stoll(first.at("pts")) - std::stoll(first.at("dts"));
}

// ffprobe's "pts=..|dts=..|flags=.." lines with the times moved.
std::string MovedPacketTimes(const std::string& packets, int64_t ptsShift, int64_t dtsShift)
{
    return ShiftField(ShiftField(packets, '|', 0, ptsShift), '|', 1, dtsShift);
}

// The fixture's access units (ADTS frames for AAC) in decode order.
std::vector<Bytes> FixtureFrames(const InteropCase& source)
{
    const Bytes stream = codec_fixture::ReadFile(source.elementaryStream);
    std::vector<Bytes> frames;
    if (source.kind == Kind::AAC) {
        uint32_t sampleRateIndex = 0;
        uint32_t channels = 0;
        for (const annexb::AdtsFrame& frame : annexb::SplitAdtsFrames(stream, sampleRateIndex, channels)) {
            frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(frame.begin),
                                stream.begin() + static_cast<std::ptrdiff_t>(frame.begin + frame.size));
        }
        return frames;
    }
    for (const annexb::AccessUnit& unit : annexb::SplitAccessUnits(stream, source.kind == Kind::HEVC)) {
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(unit.begin),
                            stream.begin() + static_cast<std::ptrdiff_t>(unit.end));
    }
    return frames;
}

// Each frame timed as ffprobe listed the source MP4's packet of the same
// place in decode order, its presentation time moved by `start`.
void FeedFrames(MuxingTrack& track, const InteropCase& source, int64_t start)
{
    const std::vector<Bytes> frames = FixtureFrames(source);
    const auto packets = codec_fixture::ReadRecords(std::string(source.stem) + ".packets.txt");
    ASSERT_EQ(frames.size(), packets.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& packet = packets[i];
        const auto frame = Frame::GetInstance();
        frame->SetData(frames[i].data(), static_cast<uint32_t>(frames[i].size()));
        frame->SetTimescale({1, source.timescale});
        frame->SetPts(start + std::stoll(packet.at("pts")));
        frame->SetDuration(static_cast<uint32_t>(std::stoul(packet.at("duration"))));
        frame->SetKeyFrame(packet.at("flags").starts_with('K'));
        track.AddFrame(frame);
    }
}

std::shared_ptr<MuxingTrack> BuildTrack(Muxer& muxer, const InteropCase& source)
{
    const Timescale timescale{1, source.timescale};
    if (source.kind == Kind::AAC) {
        AudioCodecData codecData;
        codecData.audioObjectType = 2;
        codecData.samplingFrequency = SamplingFrequency::Hz44100;
        codecData.channelConfiguration = 2;
        codecData.frameTimescale = timescale;
        codecData.mediaTimescale = timescale;
        return muxer.NewTrackBuilder()->SetCodec(Codec::AAC).SetCodecData(&codecData).Build();
    }
    VideoCodecData codecData;
    codecData.width = 128;
    codecData.height = 96;
    codecData.frameTimescale = timescale;
    codecData.mediaTimescale = timescale;
    return muxer.NewTrackBuilder()
        ->SetCodec(source.kind == Kind::HEVC ? Codec::HEVC : Codec::H264)
        .SetCodecData(&codecData)
        .Build();
}

class Interop : public ::testing::TestWithParam<InteropCase> {
protected:
    void SetUp() override
    {
        if (!HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
        }
        scratch_ = fs::temp_directory_path() / ("boxloom_interop_" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
        Mux();
    }

    void TearDown() override { fs::remove_all(scratch_); }

    // Short chunks and fragments give the segment directory several files.
    void Mux()
    {
        const InteropCase& source = GetParam();
        const auto muxer = Muxer::Builder()
                               ->SetTrackFileDirectory(scratch_ / "tracks")
                               .SetSegmentDirectory(scratch_ / "segments")
                               .SetChunkDuration(0.1)
                               .SetFragmentDuration(0.2)
                               .SetSegmentDuration(0.4)
                               .Build();
        const auto track = BuildTrack(*muxer, source);
        muxer->AddTrack(track);
        std::ofstream delivered(scratch_ / "callback.mp4", std::ios::binary);
        track->AddCallback([&delivered](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
            delivered.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        });

        FeedFrames(*track, source, 0);
        muxer->Close();
        delivered.close();
        ConcatenateSegmentDirectory();
    }

    fs::path OnlyFileUnder(const fs::path& directory) const
    {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? fs::path() : files.front();
    }

    // The header file followed by every chunk file in segment, fragment and
    // chunk order.
    void ConcatenateSegmentDirectory() const
    {
        fs::path header;
        std::map<std::array<unsigned long, 3>, fs::path> chunks;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch_ / "segments")) {
            const fs::path& path = entry.path();
            if (!entry.is_regular_file()) {
                continue;
            }
            if (path.stem() == "header") {
                header = path;
                continue;
            }
            chunks[{std::stoul(path.parent_path().parent_path().filename()), std::stoul(path.parent_path().filename()),
                    std::stoul(path.stem())}] = path;
        }
        EXPECT_GT(chunks.size(), 1u);
        std::ofstream out(scratch_ / "joined.mp4", std::ios::binary);
        const auto append = [&out](const fs::path& path) {
            std::ifstream in(path, std::ios::binary);
            out << in.rdbuf();
        };
        append(header);
        for (const auto& [order, path] : chunks) {
            append(path);
        }
    }

    fs::path Source() const { return codec_fixture::kDataDirectory / (std::string(GetParam().stem) + ".mp4"); }

    fs::path scratch_;
};

TEST_P(Interop, FfprobeReadsTheTrackFileWithoutAWarning)
{
    const CommandResult probe =
        RunCommand("ffprobe -v warning -show_packets " + Quoted(OnlyFileUnder(scratch_ / "tracks")), scratch_);
    EXPECT_EQ(probe.errors, "");
}

// framemd5 lists stream, dts, pts, duration, size and hash.
TEST_P(Interop, TheTrackFileHoldsTheSourcePacketsWithTheirBytesTimesAndFlags)
{
    const fs::path trackFile = OnlyFileUnder(scratch_ / "tracks");
    const int64_t shift = DecodeTimeShift(GetParam());
    EXPECT_EQ(ShiftField(FrameMd5(trackFile, "-c copy", scratch_), ',', 1, 0),
              ShiftField(FrameMd5(Source(), "-c copy", scratch_), ',', 1, shift));
    EXPECT_EQ(ShiftField(PacketTimesAndFlags(trackFile, scratch_), '|', 1, 0),
              MovedPacketTimes(PacketTimesAndFlags(Source(), scratch_), 0, shift));
}

// A live clock 8 hours in: every presentation time is the source's moved by
// 8 hours, the decode times follow from the first one, and ffprobe has
// nothing to warn about.
TEST_P(Interop, ATrackStartingEightHoursInKeepsTheSourceTimes)
{
    const InteropCase& source = GetParam();
    const int64_t start = int64_t{8} * 3600 * source.timescale;
    {
        const auto muxer = Muxer::Builder()->SetTrackFileDirectory(scratch_ / "late").Build();
        const auto track = BuildTrack(*muxer, source);
        muxer->AddTrack(track);
        FeedFrames(*track, source, start);
        muxer->Close();
    }
    const fs::path trackFile = OnlyFileUnder(scratch_ / "late");
    const CommandResult probe = RunCommand("ffprobe -v warning -show_packets " + Quoted(trackFile), scratch_);
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(ShiftField(PacketTimesAndFlags(trackFile, scratch_), '|', 1, 0),
              MovedPacketTimes(PacketTimesAndFlags(Source(), scratch_), start, start + DecodeTimeShift(source)));
}

TEST_P(Interop, TheTrackFileDecodesToTheSourceFrames)
{
    EXPECT_EQ(FrameMd5(OnlyFileUnder(scratch_ / "tracks"), "", scratch_), FrameMd5(Source(), "", scratch_));
}

TEST_P(Interop, TheSegmentDirectoryReadInOrderDecodesToTheSourceFrames)
{
    EXPECT_EQ(FrameMd5(scratch_ / "joined.mp4", "", scratch_), FrameMd5(Source(), "", scratch_));
}

TEST_P(Interop, TheCallbackBytesDecodeToTheSourceFrames)
{
    EXPECT_EQ(FrameMd5(scratch_ / "callback.mp4", "", scratch_), FrameMd5(Source(), "", scratch_));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Interop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InteropCase>& info) {
                             return std::string(info.param.stem);
                         });

} // namespace
