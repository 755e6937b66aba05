// Long tracks whose 'sidx' holds as many references as its 16-bit count
// allows, as our muxer and ffmpeg write them, read whole from a file and
// pushed, with the heap the header takes as the test binary's operator new
// counts it (tests/support/demuxheap.h).

#include "../../support/boxtest.h"
#include "../../support/demuxheap.h"
#include "../../support/externaltools.h"
#include "../../support/iohandlertest.h"
#include "../../support/requiretool.h"

#include <cmaf/box/isobmff/segmentindexbox.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/detail/cmafunitreader.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace cmaf::muxer;
using namespace testing_support::demux_heap;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// AAC at its lowest rate, 7,350 Hz, in frames of 1,024 samples: the fewest
// frames for a time, and so for the references an index of it holds.
constexpr uint32_t kRate = 7350;
constexpr uint32_t kSamplesPerFrame = 1024;

// A raw AAC frame: the handler takes it whole, without an ADTS header.
const Bytes kRawFrame = {0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c};

struct LongTrack {
    const char* name;
    // Writes the track to the path and returns its frame count.
    std::function<uint64_t(const fs::path& path, const fs::path& scratch)> write;
};

void PrintTo(const LongTrack& track, std::ostream* out)
{
    *out << track.name;
}

// Muxes the frames into a track file in chunks of the duration.
uint64_t Mux(const fs::path& path, uint64_t frames, double chunkSeconds)
{
    AudioCodecData codecData;
    codecData.samplingFrequency = SamplingFrequency::Hz7350;
    codecData.frameTimescale = Timescale(SamplingFrequency::Hz7350);
    codecData.mediaTimescale = Timescale(SamplingFrequency::Hz7350);
    codecData.channelConfiguration = 2;
    const std::shared_ptr<Muxer> muxer = Muxer::Builder()
                                             ->SetChunkDuration(chunkSeconds)
                                             .SetFragmentDuration(chunkSeconds)
                                             .SetSegmentDuration(chunkSeconds)
                                             .Build();
    const std::shared_ptr<MuxingTrack> track =
        muxer->NewTrackBuilder()->SetCodec(Codec::AAC).SetCodecData(&codecData).SetTrackFilePath(path).Build();
    muxer->AddTrack(track);
    const std::shared_ptr<Frame> frame = Frame::GetInstance();
    for (uint64_t i = 0; i < frames; ++i) {
        frame->SetData(kRawFrame.data(), static_cast<uint32_t>(kRawFrame.size()));
        frame->SetPts(static_cast<int64_t>(i * kSamplesPerFrame));
        frame->SetDuration(kSamplesPerFrame);
        frame->SetKeyFrame(true);
        track->AddFrame(frame);
    }
    track->Close();
    return frames;
}

// Ten hours in chunks of 0.5 s (four frames): 258,398 frames under 64,600
// references.
constexpr uint64_t kTenHoursOfFrames = 36000 * kRate / kSamplesPerFrame;

// As many chunks of one frame as an index holds references: 2.5 hours.
// Ten hours of them, 258,398 chunks that the track file merges four to a
// reference, make an index no larger and take minutes to read under the
// sanitizers.
constexpr uint64_t kMostReferences = cmaf::box::isobmff::SegmentIndexBox::kMaxReferences;

// ffmpeg's global 'sidx' over the AAC fixture played 2,740 times (23 minutes)
// in fragments of about one frame: 60,281 references, near the most its
// count holds (past 65,535 ffmpeg wraps the count). Each play gives the
// packets ffprobe found in the fixture.
constexpr uint64_t kFixturePlays = 2740;

uint64_t FfmpegIndex(const fs::path& path, const fs::path& scratch)
{
    external_tools::RunCommand("ffmpeg -v error -stream_loop " + std::to_string(kFixturePlays - 1) + " -i " +
                                   external_tools::Quoted(codec_fixture::kDataDirectory / "codec_aac.mp4") +
                                   " -c copy -movflags +frag_keyframe+empty_moov+default_base_moof+global_sidx "
                                   "-frag_duration 20000 -f mp4 " +
                                   external_tools::Quoted(path),
                               scratch);
    std::ifstream packets(codec_fixture::kDataDirectory / "codec_aac.packets.txt");
    uint64_t lines = 0;
    for (std::string line; std::getline(packets, line);) {
        ++lines;
    }
    return kFixturePlays * lines;
}

const LongTrack kLongTracks[] = {
    {"TenHoursInHalfSecondChunks",
     [](const fs::path& path, const fs::path&) { return Mux(path, kTenHoursOfFrames, 0.5); }},
    {"MostReferencesInOneFrameChunks",
     [](const fs::path& path, const fs::path&) { return Mux(path, kMostReferences, 1.0 / kRate); }},
    {"FfmpegGlobalIndex", FfmpegIndex},
};

bool NeedsFfmpeg(const LongTrack& track)
{
    return std::string_view(track.name).starts_with("Ffmpeg");
}

uint32_t WordAt(const Bytes& bytes, uint64_t at)
{
    return uint32_t{bytes.at(at)} << 24 | uint32_t{bytes.at(at + 1)} << 16 | uint32_t{bytes.at(at + 2)} << 8 |
           bytes.at(at + 3);
}

// A written track, and what its header holds.
struct Written {
    fs::path path;
    uint64_t frames = 0;
    // The bytes before the first 'moof', and the references of its 'sidx'.
    uint64_t headerBytes = 0;
    uint64_t references = 0;
};

Written Describe(const fs::path& path, uint64_t frames)
{
    const Bytes bytes = testing_support::ReadFileBytes(path);
    Written written{path, frames};
    uint64_t at = 0;
    while (at + 8 <= bytes.size() && WordAt(bytes, at + 4) != cmaf::common::Fourcc("moof")) {
        if (WordAt(bytes, at + 4) == cmaf::common::Fourcc("sidx")) {
            // Version 0 states its two times in 32 bits, any other in 64.
            const uint64_t times = bytes.at(at + 8) == 0 ? 8 : 16;
            written.references = WordAt(bytes, at + 20 + times) & 0xFFFF;
        }
        at += WordAt(bytes, at);
    }
    written.headerBytes = at;
    return written;
}

// Each track is written once for every suite that reads it, and kept
// until the tests end.
const Written& WrittenTrack(const LongTrack& track)
{
    static const testing_support::TempDirectory directory;
    static std::map<std::string, Written> written;
    const auto found = written.find(track.name);
    if (found != written.end()) {
        return found->second;
    }
    const fs::path path = directory / (std::string(track.name) + ".cmfa");
    const uint64_t frames = track.write(path, directory.Path());
    return written.emplace(track.name, Describe(path, frames)).first->second;
}

// What the header may take: 8 times its bytes plus 1 MiB.
int64_t HeaderBound(uint64_t headerBytes)
{
    return static_cast<int64_t>(CMAFUnitReader::kMostMemoryPerByte * headerBytes + CMAFUnitReader::kMemoryAllowance);
}

// Opens the track, counting the heap that takes, then reads every frame:
// each follows the one before it without a gap.
struct WholeRead {
    int64_t headerPeak = 0;
    uint64_t frames = 0;
    bool contiguous = true;
    std::string error;
};

WholeRead ReadWhole(DemuxingTrack& track)
{
    WholeRead read;
    try {
        {
            const testing_support::LiveHeap heap;
            track.Open();
            read.headerPeak = heap.GetPeak();
        }
        const std::shared_ptr<Frame> frame = Frame::GetInstance();
        std::optional<int64_t> next;
        while (track.ReadFrame(frame)) {
            read.contiguous = read.contiguous && (!next || frame->GetPts() == *next);
            next = frame->GetPts() + frame->GetDuration();
            ++read.frames;
        }
    } catch (const std::exception& error) {
        read.error = error.what();
    }
    return read;
}

class LongIndexTest : public testing::TestWithParam<LongTrack> {
protected:
    void SetUp() override
    {
        if (NeedsFfmpeg(GetParam())) {
            REQUIRE_TOOL(external_tools::HaveFfmpeg(), "ffmpeg");
        }
        written_ = &WrittenTrack(GetParam());
        ASSERT_GT(written_->references, 60000u);
    }

    void ExpectWhole(const WholeRead& read) const
    {
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.frames, written_->frames);
        EXPECT_TRUE(read.contiguous);
        EXPECT_LE(read.headerPeak, HeaderBound(written_->headerBytes));
    }

    const Written* written_ = nullptr;
};

using LongIndex = LongIndexTest;
using ConcurrentLongIndex = LongIndexTest;

TEST_P(LongIndex, IsReadWholeFromAFileWithinTheHeaderBound)
{
    WholeRead read;
    const int64_t peak = PeakReadingFile(written_->path, [&read](DemuxingTrack& track) { read = ReadWhole(track); });
    ExpectWhole(read);
    EXPECT_LE(peak, FileBound(written_->headerBytes));
}

TEST_P(ConcurrentLongIndex, IsReadWholePushedWithinTheHeaderBound)
{
    const Bytes bytes = testing_support::ReadFileBytes(written_->path);
    WholeRead read;
    const int64_t peak = PeakReadingPushed(bytes, [&read](DemuxingTrack& track) { read = ReadWhole(track); });
    ExpectWhole(read);
    EXPECT_LE(peak, PushedBound());
}

// The limit the host sets governs the header on its own: one that leaves
// the header too little refuses it, naming the limit.
TEST(ConcurrentLongIndexLimit, AHeaderPastTheLimitSetIsRefusedAndOneWithinItRead)
{
    const Written& written = WrittenTrack(kLongTracks[0]);
    const Bytes bytes = testing_support::ReadFileBytes(written.path);
    const std::shared_ptr<Frame> frame = Frame::GetInstance();
    PeakReadingPushed(
        bytes,
        [](DemuxingTrack& track) {
            EXPECT_QV_ERROR_STARTS(track.Open(), "Header exceeds the memory limit: past the 1 MiB left to it by the "
                                                 "limit set with SetMemoryLimit, by ");
        },
        kRing + kMiB);
    PeakReadingPushed(
        bytes, [&frame](DemuxingTrack& track) { EXPECT_NO_THROW(EXPECT_TRUE(track.Open() && track.ReadFrame(frame))); },
        kRing + 2 * kMiB);
}

const auto kTrackName = [](const testing::TestParamInfo<LongTrack>& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Tracks, LongIndex, testing::ValuesIn(kLongTracks), kTrackName);
INSTANTIATE_TEST_SUITE_P(Tracks, ConcurrentLongIndex, testing::ValuesIn(kLongTracks), kTrackName);

} // namespace
