// A key frame the track refuses where a chunk, fragment or segment is due,
// the host going on with the next frame: the cut waits for a frame that is
// taken, so the frames after the refused one go on in the fragment and
// segment in progress, and every fragment and segment, in every output,
// begins with a sync sample.

#include "../../support/annexb.h"
#include "../../support/codecfixture.h"
#include "../../support/iohandlertest.h"
#include "muxingtrackrig.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace refused_key_frame_test {
namespace {

using namespace cmaf::muxer;
using codec_fixture::Bytes;
using testing_support::EndedChunk;
using testing_support::ReadFileBytes;
using testing_support::ReadSamples;
using testing_support::TempDirectory;
namespace fs = std::filesystem;

// keyframes_h264_p.h264: 40 frames at 25 a second, an IDR picture every
// fifth (0.2 s) and P pictures between; chunks of 0.2 s, fragments of 0.4 s
// and segments of 0.8 s.
constexpr size_t kFrames = 40;
constexpr double kChunkSeconds = 0.2;
constexpr double kFragmentSeconds = 0.4;
constexpr double kSegmentSeconds = 0.8;

std::vector<Bytes> AccessUnits(const std::string& name)
{
    const Bytes stream = codec_fixture::ReadFile(name);
    std::vector<Bytes> units;
    for (const annexb::AccessUnit& unit : annexb::SplitAccessUnits(stream, false)) {
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(unit.begin),
                           stream.begin() + static_cast<std::ptrdiff_t>(unit.end));
    }
    return units;
}

enum class Refusal { repeatedTime, trailingEmptyStartCode, otherPictureSize };

struct RefusedCase {
    const char* name;
    // The IDR picture refused: at a chunk (5), fragment (10) or segment (20)
    // boundary.
    size_t frame;
    Refusal refusal;
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

EndedChunk ChunkIn(const Bytes& bytes)
{
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    EndedChunk chunk;
    stream >> chunk.chunk;
    return chunk;
}

// A chunk as an output holds it, and whether it begins a fragment, where
// the output shows that.
struct OutputChunk {
    EndedChunk chunk;
    bool beginsFragment = false;
};

// Segment directory: <segment>/<fragment>/<chunk>.cmfv, each counted from 0.
std::vector<OutputChunk> SegmentDirectoryChunks(const fs::path& track)
{
    std::vector<OutputChunk> chunks;
    for (int segment = 0; fs::exists(track / std::to_string(segment)); ++segment) {
        const fs::path segmentPath = track / std::to_string(segment);
        for (int fragment = 0; fs::exists(segmentPath / std::to_string(fragment)); ++fragment) {
            const fs::path fragmentPath = segmentPath / std::to_string(fragment);
            for (int chunk = 0; fs::exists(fragmentPath / (std::to_string(chunk) + ".cmfv")); ++chunk) {
                const Bytes bytes = ReadFileBytes(fragmentPath / (std::to_string(chunk) + ".cmfv"));
                chunks.push_back({ChunkIn(bytes), chunk == 0});
            }
        }
    }
    return chunks;
}

std::vector<EndedChunk> TrackFileChunks(TrackFileHandler& input)
{
    std::vector<EndedChunk> chunks;
    for (input.ReadChunk(); input.GetCurrentChunk() != nullptr; input.ReadChunk()) {
        chunks.push_back({*input.GetCurrentChunk(), "", 0, 0});
    }
    return chunks;
}

// Per chunk: its first decode time, its samples and whether the first is a
// sync sample.
struct ChunkShape {
    int64_t decodeTime = 0;
    size_t samples = 0;
    bool sync = false;

    bool operator==(const ChunkShape&) const = default;
};

void PrintTo(const ChunkShape& shape, std::ostream* out)
{
    *out << "{" << shape.decodeTime << ", " << shape.samples << (shape.sync ? ", sync}" : "}");
}

ChunkShape ShapeOf(const EndedChunk& chunk)
{
    const auto samples = ReadSamples({chunk});
    return {samples.empty() ? -1 : samples.front().dts, samples.size(), !samples.empty() && samples.front().sync};
}

std::vector<ChunkShape> ShapesOf(const std::vector<EndedChunk>& chunks)
{
    std::vector<ChunkShape> shapes;
    for (const EndedChunk& chunk : chunks) {
        shapes.push_back(ShapeOf(chunk));
    }
    return shapes;
}

const RefusedCase kCases[] = {
    {"repeated_time_at_chunk", 5, Refusal::repeatedTime},
    {"repeated_time_at_fragment", 10, Refusal::repeatedTime},
    {"repeated_time_at_segment", 20, Refusal::repeatedTime},
    {"trailing_start_code_at_chunk", 5, Refusal::trailingEmptyStartCode},
    {"trailing_start_code_at_fragment", 10, Refusal::trailingEmptyStartCode},
    {"trailing_start_code_at_segment", 20, Refusal::trailingEmptyStartCode},
    {"other_picture_size_at_chunk", 5, Refusal::otherPictureSize},
    {"other_picture_size_at_fragment", 10, Refusal::otherPictureSize},
    {"other_picture_size_at_segment", 20, Refusal::otherPictureSize},
};

class RefusedKeyFrame : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedKeyFrame, EveryFragmentAndSegmentOfEveryOutputBeginsWithASyncSample)
{
    const RefusedCase& c = GetParam();
    const std::vector<Bytes> units = AccessUnits("keyframes_h264_p.h264");
    ASSERT_EQ(units.size(), kFrames);
    TempDirectory directory;
    const auto muxer = Muxer::Builder()
                           ->SetTrackFileDirectory(directory / "files")
                           .SetSegmentDirectory(directory / "segments")
                           .SetChunkDuration(kChunkSeconds)
                           .SetFragmentDuration(kFragmentSeconds)
                           .SetSegmentDuration(kSegmentSeconds)
                           .Build();
    VideoCodecData video;
    video.frameTimescale = {1, 25};
    const auto track = muxer->NewTrackBuilder()
                           ->SetCodec(Codec::H264)
                           .SetCodecData(&video)
                           .SetSelectionSetName("s")
                           .SetSwitchingSetName("0")
                           .SetTrackName("t")
                           .Build();
    std::vector<Bytes> delivered;
    track->AddCallback([&delivered](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
        delivered.emplace_back(bytes, bytes + size);
    });
    muxer->AddTrack(track);

    // Key flags are left to the bitstream.
    const auto add = [&track](const Bytes& unit, int64_t pts) {
        const auto frame = Frame::GetInstance();
        frame->SetData(unit.data(), static_cast<uint32_t>(unit.size()));
        frame->SetPts(pts);
        frame->SetDuration(1);
        track->AddFrame(frame);
    };
    for (size_t i = 0; i < kFrames; ++i) {
        const auto pts = static_cast<int64_t>(i);
        if (i != c.frame) {
            add(units[i], pts);
            continue;
        }
        switch (c.refusal) {
        case Refusal::repeatedTime:
            EXPECT_THROW(add(units[i], pts - 1), qv::common::exceptions::QvException);
            break;
        case Refusal::trailingEmptyStartCode: {
            Bytes unit = units[i];
            unit.insert(unit.end(), {0x00, 0x00, 0x01});
            EXPECT_THROW(add(unit, pts), std::runtime_error);
            break;
        }
        case Refusal::otherPictureSize:
            EXPECT_THROW(add(AccessUnits("decode_h264_ipp.h264").front(), pts), std::runtime_error);
            break;
        }
    }
    track->Close();

    const std::vector<OutputChunk> segmentChunks = SegmentDirectoryChunks(directory / "segments" / "s" / "0" / "t");
    std::vector<EndedChunk> chunks;
    size_t fragments = 0;
    for (const OutputChunk& chunk : segmentChunks) {
        chunks.push_back(chunk.chunk);
        if (chunk.beginsFragment) {
            ++fragments;
            EXPECT_TRUE(ShapeOf(chunk.chunk).sync) << "fragment " << fragments << " of the segment directory";
        }
    }
    const std::vector<ChunkShape> shapes = ShapesOf(chunks);
    size_t samples = 0;
    for (const ChunkShape& shape : shapes) {
        samples += shape.samples;
    }
    EXPECT_EQ(samples, kFrames - 1) << "every frame but the refused one";
    EXPECT_GE(fragments, 3u);

    // The other outputs hold the same chunks, so their fragments begin where
    // the segment directory's do.
    ASSERT_FALSE(delivered.empty());
    std::vector<EndedChunk> callbackChunks;
    for (size_t i = 1; i < delivered.size(); ++i) {
        callbackChunks.push_back(ChunkIn(delivered[i]));
    }
    EXPECT_EQ(ShapesOf(callbackChunks), shapes) << "callback";

    TrackFileHandler input(directory / "files" / "s" / "0" / "t.cmfv");
    input.OpenInput();
    input.ReadHeader();
    const std::vector<ChunkShape> fileShapes = ShapesOf(TrackFileChunks(input));
    EXPECT_EQ(fileShapes, shapes) << "track file";
    const auto& references = input.GetHeader().GetSegmentIndexBox().Value().GetReferences();
    ASSERT_EQ(references.size(), fileShapes.size());
    for (size_t i = 0; i < references.size(); ++i) {
        EXPECT_EQ(references[i].StartsWithSAP(), fileShapes[i].sync) << "reference " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, RefusedKeyFrame, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// The cut before a frame is made once the frame's times are converted; the
// first cut settles the first chunk's decode times a frame before its
// earliest presentation, and the frame after the cut follows them, so the
// decode timeline runs on without a gap and every frame keeps the host's
// presentation time.
TEST(CutBeforeATakenFrame, TheFirstCutMovesTheFrameAfterItBackWithTheChunkBeforeIt)
{
    constexpr int64_t kTicksPerFrame = 3000;
    auto handler = std::make_shared<testing_support::FakeVideoHandler>(testing_support::Video30fps());
    handler->SetReorderDepth(1);
    testing_support::Rig rig(handler, testing_support::MakeMuxer(0.1, 0.1, 10));
    // A key frame, one shown after the next, then again; fragments of three
    // frames are due before the second key frame.
    const std::vector<std::pair<int64_t, bool>> frames = {{1, true}, {3, false}, {2, false},
                                                          {4, true}, {6, false}, {5, false}};
    for (const auto& [pts, key] : frames) {
        rig.AddFrame(pts, 1, key, 10);
    }
    rig.track->Close();

    ASSERT_EQ(rig.Ended().size(), 2u);
    const auto samples = ReadSamples(rig.Ended());
    ASSERT_EQ(samples.size(), frames.size());
    EXPECT_EQ(samples.front().dts, 0) << "moved back by the one frame shown early";
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].pts, frames[i].first * kTicksPerFrame) << "frame " << i;
        if (i > 0) {
            EXPECT_EQ(samples[i].dts, samples[i - 1].dts + samples[i - 1].duration) << "frame " << i;
        }
    }
}

} // namespace
} // namespace refused_key_frame_test
