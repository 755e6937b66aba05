// Muxes the H.264 fixture through the public interface into a track file and
// a segment directory and lets ffprobe read what was written.

#include "../../support/childprocess.h"
#include "../../support/codecfixture.h"
#include "../../support/requiretool.h"

#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using codec_fixture::Bytes;

bool IsSlice(uint8_t header)
{
    const int type = header & 0x1F;
    return type >= 1 && type <= 5;
}

bool LeadsPicture(uint8_t header)
{
    const int type = header & 0x1F;
    return type == 6 || type == 7 || type == 8 || type == 9;
}

bool IsIdrAccessUnit(const Bytes& accessUnit)
{
    for (const codec_fixture::Unit& unit : codec_fixture::FindUnits(accessUnit)) {
        if ((accessUnit[unit.begin] & 0x1F) == 5) {
            return true;
        }
    }
    return false;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Probe {
    std::vector<uint32_t> packetSizes;
    std::string errors;
};

// ffprobe's packet list of the file, and whatever it reported as an error.
Probe ProbePackets(const fs::path& file, const fs::path& scratch)
{
    const fs::path json = scratch / "packets.json";
    const fs::path errors = scratch / "errors.txt";
    const std::string command = "ffprobe -v error -show_packets -of json '" + file.string() + "' > '" +
                                json.string() + "' 2> '" + errors.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Probe probe{{}, ReadText(errors)};
    const std::string packets = ReadText(json);
    const std::regex size("\"size\": \"([0-9]+)\"");
    for (auto match = std::sregex_iterator(packets.begin(), packets.end(), size); match != std::sregex_iterator();
         ++match) {
        probe.packetSizes.push_back(static_cast<uint32_t>(std::stoul((*match)[1])));
    }
    return probe;
}

// The header file followed by every chunk file in segment, fragment and
// chunk order: the directory as one stream.
void ConcatenateSegmentDirectory(const fs::path& directory, const fs::path& target)
{
    std::map<std::array<unsigned long, 3>, fs::path> chunks;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        const fs::path& path = entry.path();
        if (entry.is_regular_file() && path.parent_path() != directory) {
            chunks[{std::stoul(path.parent_path().parent_path().filename()), std::stoul(path.parent_path().filename()),
                    std::stoul(path.stem())}] = path;
        }
    }
    std::ofstream out(target, std::ios::binary);
    const auto append = [&out](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        out << in.rdbuf();
    };
    append(directory / "header.cmfv");
    for (const auto& [order, path] : chunks) {
        append(path);
    }
    EXPECT_GT(chunks.size(), 1u);
}

// The stream's 30 frames at 30 per second, in decode order, each its own
// presentation time, `repetitions` times over. A frame holds its bytes
// where they are, so the units stay for the whole run.
std::vector<std::shared_ptr<Frame>> FixtureFrames(int repetitions)
{
    static const auto accessUnits =
        codec_fixture::SplitAccessUnits(codec_fixture::ReadFile("codec_h264.h264"), &IsSlice, &LeadsPicture);
    std::vector<std::shared_ptr<Frame>> frames;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (const Bytes& accessUnit : accessUnits) {
            const auto frame = Frame::GetInstance();
            frame->SetData(accessUnit.data(), static_cast<uint32_t>(accessUnit.size()));
            frame->SetPts(static_cast<int64_t>(frames.size()));
            frame->SetKeyFrame(IsIdrAccessUnit(accessUnit));
            frames.push_back(frame);
        }
    }
    return frames;
}

class MuxToFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL(testing_support::Runs("ffprobe -version"), "ffprobe");
        scratch_ = fs::temp_directory_path() / ("boxloom_mux_" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }

    void TearDown() override { fs::remove_all(scratch_); }

    // The fixture's frames once over. Chunks of 0.25 s and fragments of 0.6
    // s cut after frames 8, 16, 18 and 26, so the last four are still in
    // their chunk when the muxer closes.
    void MuxFixture()
    {
        const auto muxer = Muxer::Builder()
                               ->SetTrackFileDirectory(scratch_ / "tracks")
                               .SetSegmentDirectory(scratch_ / "segments")
                               .SetChunkDuration(0.25)
                               .SetFragmentDuration(0.6)
                               .SetSegmentDuration(2.0)
                               .Build();
        const VideoCodecData codecData = codec_fixture::VideoCodecData();
        const auto track = muxer->NewTrackBuilder()->SetCodec(Codec::H264).SetCodecData(&codecData).Build();
        muxer->AddTrack(track);
        for (const auto& frame : FixtureFrames(1)) {
            track->AddFrame(frame);
        }
        muxer->Close();
    }

    fs::path scratch_;
};

std::vector<uint32_t> FixturePacketSizes()
{
    std::vector<uint32_t> sizes;
    for (const codec_fixture::Packet& packet : codec_fixture::ReadPackets("codec_h264")) {
        sizes.push_back(packet.size);
    }
    return sizes;
}

TEST_F(MuxToFiles, TheTrackFileHoldsEveryPacketOfTheSourceAndReadsCleanly)
{
    MuxFixture();
    const Probe probe = ProbePackets(scratch_ / "tracks" / "Advanced Video Coding" / "0" / "0.cmfv", scratch_);
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.packetSizes, FixturePacketSizes());
    EXPECT_FALSE(fs::exists(scratch_ / "tracks" / "Advanced Video Coding" / "0" / "0.cmfv.boxloom.mdat"));
}

// One end of a pipe between the test and its muxing processes: a byte
// written says a step was reached, and the reader waits for it, bounded.
void Signal(int fd, char step)
{
    if (::write(fd, &step, 1) != 1) {
        throw std::runtime_error("signal not sent");
    }
}

char Await(int fd)
{
    char step = 0;
    if (!testing_support::ReadableWithin(fd, testing_support::kHangLimit) || ::read(fd, &step, 1) != 1) {
        throw std::runtime_error("no signal within the limit");
    }
    return step;
}

struct Pipe {
    Pipe()
    {
        if (::pipe(ends) != 0) {
            throw std::runtime_error("no pipe");
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    int ends[2];
};

constexpr int kRepetitions = 10;

// A muxing process of its own: builds a track writing the track file at
// path (writing 'b' to ready, or 'r' when refused), waits for go, muxes the
// fixture kRepetitions times over in chunks of 0.1 s, writing 'w' to ready
// and waiting for go again once it has given pauseAt frames, and closes.
// Reports "closed", or what refused it and how many frames lost their
// chunk. A host that is told of a lost chunk goes on, as the README allows.
std::string MuxInAProcess(const fs::path& path, int ready, int go, size_t pauseAt)
{
    const auto muxer = Muxer::Builder()->SetChunkDuration(0.1).SetFragmentDuration(0.5).SetSegmentDuration(2.0).Build();
    const VideoCodecData codecData = codec_fixture::VideoCodecData();
    std::shared_ptr<MuxingTrack> track;
    try {
        track = muxer->NewTrackBuilder()->SetCodec(Codec::H264).SetCodecData(&codecData).SetTrackFilePath(path).Build();
    } catch (const std::runtime_error& error) {
        Signal(ready, 'r');
        return std::string("refused at Build: ") + error.what();
    }
    muxer->AddTrack(track);
    const auto frames = FixtureFrames(kRepetitions);
    Signal(ready, 'b');
    Await(go);
    size_t lost = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i == pauseAt) {
            Signal(ready, 'w');
            Await(go);
        }
        try {
            track->AddFrame(frames[i]);
        } catch (const OutputFailure&) {
            ++lost;
        }
    }
    try {
        muxer->Close();
    } catch (const std::exception& error) {
        return std::string("raised at Close: ") + error.what() + " (" + std::to_string(lost) + " frames lost)";
    }
    return lost == 0 ? "closed" : "closed, " + std::to_string(lost) + " frames lost";
}

// Two processes given one track file. Built together, the one whose first
// chunk comes second is refused from then on, Close included (or, where the
// first finished before that, writes a whole file of its own); built while
// the first is writing, it is refused at Build, naming the path; once the
// first has died in the middle, it takes over what was left. Whoever
// reports success, the file is whole: ffprobe reads every packet of it.
TEST_F(MuxToFiles, TwoProcessesGivenOneTrackFileNeverReportSuccessOverABrokenFile)
{
    const fs::path path = scratch_ / "tracks" / "one.cmfv";
    std::vector<uint32_t> whole;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        const std::vector<uint32_t> sizes = FixturePacketSizes();
        whole.insert(whole.end(), sizes.begin(), sizes.end());
    }
    const auto expectWhole = [&] {
        const Probe probe = ProbePackets(path, scratch_);
        EXPECT_EQ(probe.errors, "");
        EXPECT_EQ(probe.packetSizes, whole);
        fs::remove(path);
    };
    const std::string refusal = "Write error: track file " + path.string() + ", side file " + path.string() +
                                ".boxloom.mdat: another process is writing this track file";
    for (int round = 0; round < 3; ++round) {
        const Pipe ready;
        const Pipe go;
        const auto mux = [&] { return MuxInAProcess(path, ready.ends[1], go.ends[0], SIZE_MAX); };
        testing_support::ChildProcess first(mux);
        testing_support::ChildProcess second(mux);
        EXPECT_EQ(Await(ready.ends[0]), 'b');
        EXPECT_EQ(Await(ready.ends[0]), 'b');
        Signal(go.ends[1], 'g');
        Signal(go.ends[1], 'g');
        int closed = 0;
        for (const std::string& report : {first.Report(), second.Report()}) {
            if (report == "closed") {
                ++closed;
            } else {
                EXPECT_TRUE(report.starts_with("raised at Close: " + refusal)) << report;
            }
        }
        EXPECT_GE(closed, 1);
        expectWhole();
    }

    // A process that has written half its frames, holding the side file.
    const auto writingHalf = [&path](const Pipe& ready, const Pipe& go) {
        auto child = std::make_unique<testing_support::ChildProcess>(
            [&] { return MuxInAProcess(path, ready.ends[1], go.ends[0], 150); });
        EXPECT_EQ(Await(ready.ends[0]), 'b');
        Signal(go.ends[1], 'g');
        EXPECT_EQ(Await(ready.ends[0]), 'w');
        return child;
    };
    const Pipe ready;
    const Pipe go;
    const auto first = writingHalf(ready, go);
    const Pipe secondReady;
    testing_support::ChildProcess second(
        [&] { return MuxInAProcess(path, secondReady.ends[1], secondReady.ends[0], SIZE_MAX); });
    const std::string report = second.Report();
    EXPECT_TRUE(report.starts_with("refused at Build: Track file already written by another process: \"" +
                                   path.string() + "\""))
        << report;
    Signal(go.ends[1], 'g');
    EXPECT_EQ(first->Report(), "closed");
    expectWhole();

    const Pipe diesReady;
    const Pipe diesGo;
    writingHalf(diesReady, diesGo).reset();
    EXPECT_TRUE(fs::exists(fs::path(path) += ".boxloom.mdat"));
    const Pipe laterReady;
    const Pipe laterGo;
    testing_support::ChildProcess later(
        [&] { return MuxInAProcess(path, laterReady.ends[1], laterGo.ends[0], SIZE_MAX); });
    EXPECT_EQ(Await(laterReady.ends[0]), 'b');
    Signal(laterGo.ends[1], 'g');
    EXPECT_EQ(later.Report(), "closed");
    expectWhole();
}

TEST_F(MuxToFiles, TheSegmentDirectoryReadInOrderHoldsEveryPacketOfTheSource)
{
    MuxFixture();
    const fs::path joined = scratch_ / "joined.mp4";
    ConcatenateSegmentDirectory(scratch_ / "segments" / "Advanced Video Coding" / "0" / "0", joined);
    const Probe probe = ProbePackets(joined, scratch_);
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.packetSizes, FixturePacketSizes());
}

} // namespace
