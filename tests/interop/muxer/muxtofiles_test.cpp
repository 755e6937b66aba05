// Muxes the H.264 fixture through the public interface into a track file and
// a segment directory and lets ffprobe read what was written.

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

    // The stream's 30 frames at 30 per second, in decode order, each its own
    // presentation time. Chunks of 0.25 s and fragments of 0.6 s cut after
    // frames 8, 16, 18 and 26, so the last four are still in their chunk
    // when the muxer closes.
    void MuxFixture()
    {
        const auto muxer = Muxer::Builder()
                               ->SetTrackFileDirectory(scratch_ / "tracks")
                               .SetSegmentDirectory(scratch_ / "segments")
                               .SetChunkDuration(0.25)
                               .SetFragmentDuration(0.6)
                               .SetSegmentDuration(2.0)
                               .Build();
        VideoCodecData codecData;
        codecData.frameTimescale = {1, 30};
        codecData.mediaTimescale = {1, 90000};
        codecData.frameDuration = 1;
        codecData.width = 128;
        codecData.height = 96;
        const auto track = muxer->NewTrackBuilder()->SetCodec(Codec::H264).SetCodecData(&codecData).Build();
        muxer->AddTrack(track);

        const auto accessUnits =
            codec_fixture::SplitAccessUnits(codec_fixture::ReadFile("codec_h264.h264"), &IsSlice, &LeadsPicture);
        int64_t pts = 0;
        for (const Bytes& accessUnit : accessUnits) {
            const auto frame = Frame::GetInstance();
            frame->SetData(accessUnit.data(), static_cast<uint32_t>(accessUnit.size()));
            frame->SetPts(pts++);
            frame->SetKeyFrame(IsIdrAccessUnit(accessUnit));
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
    EXPECT_FALSE(fs::exists(scratch_ / "tracks" / "Advanced Video Coding" / "0" / "0.cmfv.mdat"));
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
