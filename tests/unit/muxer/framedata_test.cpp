// A frame whose data has no address, or holds nothing its codec stores, is
// refused before anything is written and leaves no state: a stream given
// such frames before, among and after its own makes the track file the
// stream alone makes, byte for byte, and ffprobe reads every frame of it.

#include "../../support/boxtest.h"
#include "../../support/externaltools.h"
#include "../../support/iohandlertest.h"

#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace cmaf::muxer;
using codec_fixture::Bytes;
using external_tools::Kind;
namespace fs = std::filesystem;

struct Source {
    const char* stem;
    const char* elementaryStream;
    Kind kind;
    uint32_t timescale;
};

void PrintTo(const Source& source, std::ostream* out)
{
    *out << source.stem;
}

struct BadData {
    const char* name;
    const uint8_t* data;
    uint32_t size;
    const char* message;
};

// The first ADTS frame's header, announcing no raw data behind it.
Bytes AdtsHeaderAlone(const Bytes& frame)
{
    Bytes header(frame.begin(), frame.begin() + 7);
    header[1] |= 0x01; // no CRC
    header[3] &= 0xFC;
    header[4] = 0;
    header[5] = static_cast<uint8_t>((header[5] & 0x1F) | (7 << 5));
    return header;
}

// The fixture's frames, timed by its packet list.
class FixtureMux {
public:
    explicit FixtureMux(const Source& source)
        : source_(source),
          frames_(external_tools::FixtureFrames(source.elementaryStream, source.kind)),
          packets_(codec_fixture::ReadRecords(std::string(source.stem) + ".packets.txt"))
    {
        EXPECT_EQ(frames_.size(), packets_.size());
    }

    const std::vector<Bytes>& Frames() const { return frames_; }

    // The frames into a track file under the directory; the bad data is
    // given, as a key frame, before the first frame, the middle one and
    // after the last, and must be refused each time.
    fs::path Into(const fs::path& directory, const std::vector<BadData>& refused) const
    {
        const auto muxer = Muxer::Builder()->SetTrackFileDirectory(directory).SetChunkDuration(0.2).Build();
        const Timescale timescale(1, source_.timescale);
        const auto track = external_tools::BuildTrack(*muxer, source_.kind, timescale, timescale);
        muxer->AddTrack(track);
        const auto add = [&](const uint8_t* data, uint32_t size, size_t packet, bool key) {
            const auto frame = Frame::GetInstance();
            frame->SetData(data, size);
            frame->SetTimescale(timescale);
            frame->SetPts(std::stoll(packets_[packet].at("pts")));
            frame->SetDuration(static_cast<uint32_t>(std::stoul(packets_[packet].at("duration"))));
            frame->SetKeyFrame(key);
            track->AddFrame(frame);
        };
        const auto refuse = [&](size_t packet) {
            for (const BadData& bad : refused) {
                SCOPED_TRACE(bad.name);
                EXPECT_QV_ERROR_WHERE(add(bad.data, bad.size, packet, true), {
                    EXPECT_EQ(error.code, -1);
                    EXPECT_TRUE(std::string_view(error.message).starts_with(bad.message)) << error.message;
                });
            }
        };
        for (size_t i = 0; i < frames_.size(); ++i) {
            if (i == 0 || i == frames_.size() / 2) {
                refuse(i);
            }
            add(frames_[i].data(), static_cast<uint32_t>(frames_[i].size()), i,
                packets_[i].at("flags").starts_with('K'));
        }
        refuse(frames_.size() - 1);
        muxer->Close();
        fs::path file;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
            if (entry.is_regular_file()) {
                EXPECT_TRUE(file.empty()) << "a second file " << entry.path();
                file = entry.path();
            }
        }
        return file;
    }

private:
    const Source& source_;
    std::vector<Bytes> frames_;
    std::vector<std::map<std::string, std::string>> packets_;
};

class RefusedFrameData : public testing::TestWithParam<Source> {};

TEST_P(RefusedFrameData, LeavesTheTrackFileAsTheStreamAloneMakesIt)
{
    REQUIRE_TOOL(external_tools::HaveFfmpeg(), "ffprobe");
    const testing_support::TempDirectory scratch;
    const FixtureMux mux(GetParam());
    const uint8_t byte = 0;
    std::vector<BadData> refused = {
        {"no address", nullptr, 100, "Frame data is null"},
        {"no address nor size", nullptr, 0, "Frame data is empty"},
        {"no bytes", &byte, 0, "Frame data is empty"},
    };
    const Bytes headerAlone = GetParam().kind == Kind::AAC ? AdtsHeaderAlone(mux.Frames().front()) : Bytes();
    if (!headerAlone.empty()) {
        refused.push_back({"ADTS header alone", headerAlone.data(), 7, "Frame data is empty"});
    }

    const fs::path plain = mux.Into(scratch / "plain", {});
    const fs::path withRefusals = mux.Into(scratch / "refused", refused);
    ASSERT_FALSE(withRefusals.empty());
    EXPECT_EQ(testing_support::ReadFileBytes(withRefusals), testing_support::ReadFileBytes(plain));

    const auto probed = external_tools::RunCommand("ffprobe -v error -show_entries packet=size -of compact=p=0 " +
                                                       external_tools::Quoted(withRefusals),
                                                   scratch.Path());
    EXPECT_EQ(probed.errors, "");
    EXPECT_EQ(static_cast<size_t>(std::count(probed.out.begin(), probed.out.end(), '\n')), mux.Frames().size());
}

INSTANTIATE_TEST_SUITE_P(Codecs, RefusedFrameData,
                         testing::Values(Source{"codec_h264", "codec_h264.h264", Kind::H264, 15360},
                                         Source{"codec_hevc", "codec_hevc.hevc", Kind::HEVC, 15360},
                                         Source{"codec_aac", "codec_aac.aac", Kind::AAC, 44100}),
                         [](const testing::TestParamInfo<Source>& info) { return std::string(info.param.stem); });

} // namespace
