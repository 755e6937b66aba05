// Lets GStreamer's MP4 demuxer (qtdemux, the demuxer of GStreamer-based
// players) read every output of a track: the track file with and without its
// 'sidx', the segment directory joined and the bytes a callback delivered.
// qtdemux ends the presentation where the header's 'mehd' says it ends (or
// the 'sidx', or the decode times read so far, when they reach further), so
// a header that declares too little loses the last frames, and on a clock
// that does not start at 0, the reordered frames of every chunk. Each output
// must give qtdemux, and ffprobe, every frame at the time the host gave it.

#include "../../support/codecfixture.h"
#include "../../support/externaltools.h"

#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using namespace external_tools;
using codec_fixture::Bytes;

// The codec fixtures' timescale: 512 ticks a frame at 30 frames a second.
constexpr uint32_t kTimescale = 15360;
constexpr int kCycles = 4;

enum class Rate { constant, variable };

struct GStreamerCase {
    Kind kind;
    Rate rate;
    int64_t clockSeconds;
};

struct TimedFrame {
    size_t unit = 0;
    int64_t pts = 0;
    uint32_t duration = 0;
    bool key = false;
};

// Frames a fixture's time apart at first, three times as far at the end:
// reordered frames then lie further from their decode times in every chunk.
int64_t Stretched(int64_t ticks)
{
    constexpr int64_t kSpan = int64_t{kCycles} * 30 * 512;
    return ticks + ticks * ticks / kSpan;
}

// The fixture's frames played kCycles times, with the B-frame order and the
// times of the MP4 ffmpeg made of them, each duration the distance to the
// next decode time, as a demuxer gives them; then moved to the case's clock.
std::vector<TimedFrame> HostFrames(const GStreamerCase& test, const char* stem)
{
    const auto packets = codec_fixture::ReadRecords(std::string(stem) + ".packets.txt");
    int64_t span = 0;
    for (const auto& packet : packets) {
        span += std::stoll(packet.at("duration"));
    }
    const auto retimed = [&test](int64_t ticks) { return test.rate == Rate::variable ? Stretched(ticks) : ticks; };
    std::vector<TimedFrame> frames;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        for (size_t i = 0; i < packets.size(); ++i) {
            const auto& packet = packets[i];
            const int64_t dts = std::stoll(packet.at("dts")) + cycle * span;
            const int64_t nextDts = dts + std::stoll(packet.at("duration"));
            frames.push_back({i, test.clockSeconds * kTimescale + retimed(std::stoll(packet.at("pts")) + cycle * span),
                              static_cast<uint32_t>(retimed(nextDts) - retimed(dts)),
                              packet.at("flags").starts_with('K')});
        }
    }
    return frames;
}

// The file's top-level boxes but its 'sidx'.
void CopyWithoutSegmentIndex(const fs::path& from, const fs::path& to)
{
    std::ifstream in(from, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ofstream out(to, std::ios::binary);
    const auto field = [&bytes](size_t at, size_t width) {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            value = value << 8 | bytes.at(at + i);
        }
        return value;
    };
    for (size_t at = 0; at < bytes.size();) {
        uint64_t size = field(at, 4);
        size = size == 1 ? field(at + 8, 8) : size == 0 ? bytes.size() - at : size;
        ASSERT_GE(size, 8u);
        ASSERT_LE(size, bytes.size() - at);
        if (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + 8)) != "sidx") {
            out.write(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::streamsize>(size));
        }
        at += size;
    }
}

std::vector<int64_t> ProbedPresentationTimes(const fs::path& file, const fs::path& scratch)
{
    std::vector<int64_t> times;
    for (const Record& packet : ParseCompact(
             RunCommand("ffprobe -v error -show_entries packet=pts -of compact " + Quoted(file), scratch).out)) {
        times.push_back(packet.Number("pts"));
    }
    return times;
}

class GStreamer : public ::testing::TestWithParam<GStreamerCase> {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL(HaveFfmpeg() && HaveGStreamer(), "ffprobe, gst-launch-1.0 or GStreamer's qtdemux");
        scratch_ = fs::temp_directory_path() / ("boxloom_gstreamer_" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }

    void TearDown() override { fs::remove_all(scratch_); }

    // Chunks of half a second, fragments of a second and segments of two,
    // so every output holds several of each.
    void MuxToEveryOutput(const std::vector<TimedFrame>& frames, const char* elementaryStream)
    {
        const auto muxer = Muxer::Builder()
                               ->SetTrackFileDirectory(scratch_ / "tracks")
                               .SetSegmentDirectory(scratch_ / "segments")
                               .SetChunkDuration(0.5)
                               .SetFragmentDuration(1.0)
                               .SetSegmentDuration(2.0)
                               .Build();
        const Timescale timescale(1, kTimescale);
        const auto track = BuildTrack(*muxer, GetParam().kind, timescale, timescale);
        muxer->AddTrack(track);
        std::ofstream delivered(scratch_ / "callback.mp4", std::ios::binary);
        track->AddCallback([&delivered](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
            delivered.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        });
        const std::vector<Bytes> units = FixtureFrames(elementaryStream, GetParam().kind);
        for (const TimedFrame& host : frames) {
            const Bytes& unit = units.at(host.unit);
            const auto frame = Frame::GetInstance();
            frame->SetData(unit.data(), static_cast<uint32_t>(unit.size()));
            frame->SetTimescale(timescale);
            frame->SetPts(host.pts);
            frame->SetDuration(host.duration);
            frame->SetKeyFrame(host.key);
            track->AddFrame(frame);
        }
        muxer->Close();
        delivered.close();
    }

    fs::path scratch_;
};

TEST_P(GStreamer, QtdemuxReadsEveryFrameOfEveryOutputAtTheHostsTimes)
{
    const bool hevc = GetParam().kind == Kind::HEVC;
    const std::vector<TimedFrame> frames = HostFrames(GetParam(), hevc ? "codec_hevc" : "codec_h264");
    MuxToEveryOutput(frames, hevc ? "codec_hevc.hevc" : "codec_h264.h264");
    std::vector<fs::path> trackFiles;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch_ / "tracks")) {
        if (entry.is_regular_file()) {
            trackFiles.push_back(entry.path());
        }
    }
    ASSERT_EQ(trackFiles.size(), 1u);
    CopyWithoutSegmentIndex(trackFiles.front(), scratch_ / "without_sidx.mp4");
    JoinFiles(SegmentFilesInOrder(scratch_ / "segments"), scratch_ / "joined.mp4");

    std::vector<int64_t> ticks;
    std::vector<int64_t> nanoseconds;
    for (const TimedFrame& frame : frames) {
        ticks.push_back(frame.pts);
        // GStreamer's times are rounded down to the nanosecond.
        nanoseconds.push_back(frame.pts * 1000000000 / kTimescale);
    }
    for (const fs::path& output :
         {trackFiles.front(), scratch_ / "without_sidx.mp4", scratch_ / "joined.mp4", scratch_ / "callback.mp4"}) {
        SCOPED_TRACE(output.filename().string());
        EXPECT_EQ(ProbedPresentationTimes(output, scratch_), ticks);
        const std::vector<int64_t> shown = QtdemuxPresentationTimes(output, scratch_);
        EXPECT_EQ(shown.size(), nanoseconds.size()) << "frames qtdemux hands on";
        EXPECT_EQ(shown, nanoseconds);
    }
}

std::string CaseName(const ::testing::TestParamInfo<GStreamerCase>& info)
{
    return std::string(info.param.kind == Kind::HEVC ? "hevc" : "h264") +
           (info.param.rate == Rate::variable ? "_variable_rate" : "_bframes") + "_clock_at_" +
           std::to_string(info.param.clockSeconds) + "s";
}

INSTANTIATE_TEST_SUITE_P(Outputs, GStreamer,
                         ::testing::ValuesIn(std::vector<GStreamerCase>{
                             {Kind::H264, Rate::constant, 0},
                             {Kind::H264, Rate::constant, 3600},
                             {Kind::H264, Rate::variable, 0},
                             {Kind::H264, Rate::variable, 3600},
                             {Kind::HEVC, Rate::constant, 0},
                             {Kind::HEVC, Rate::constant, 3600},
                             {Kind::HEVC, Rate::variable, 0},
                             {Kind::HEVC, Rate::variable, 3600},
                         }),
                         CaseName);

} // namespace
