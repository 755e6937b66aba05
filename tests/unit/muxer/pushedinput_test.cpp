#include "../../support/boxtest.h"
#include "../../support/iohandlertest.h"

#include <cmaf/muxer/detail/handler/io/asynchandler.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;
using cmaf::muxer::AsyncHandler;
using cmaf::muxer::CMAFChunk;
using cmaf::muxer::CMAFHeader;
using cmaf::muxer::TrackFileHandler;
using qv::common::exceptions::QvException;

// A track as a track file writes it and as a callback output sends it: the
// same chunks behind a header with or without 'sidx'.
struct TrackBytes {
    ByteVector header;
    std::vector<ByteVector> chunks;

    ByteVector All() const
    {
        ByteVector all = header;
        for (const ByteVector& chunk : chunks) {
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
        return all;
    }
};

enum class Form { trackFile, withoutIndex };

TrackBytes MakeTrack(Form form, uint32_t chunkCount, uint32_t sampleSize)
{
    TempDirectory temp;
    const fs::path path = temp / "track.cmfv";
    {
        TrackFileHandler output(path);
        FakeTrack track(output);
        for (uint32_t i = 0; i < chunkCount; ++i) {
            track.AddSample(1500, true, sampleSize);
            track.AddSample(1500, false, sampleSize / 2);
            track.EndWith(Cut::chunk);
        }
        output.Close();
    }
    TrackFileHandler input(path);
    input.OpenInput();
    input.ReadHeader();
    TrackBytes track;
    CMAFHeader header = input.GetHeader();
    if (form == Form::withoutIndex) {
        header.GetSegmentIndexBox().Reset();
    }
    track.header = WriteToBytes(header);
    for (input.ReadChunk(); input.GetCurrentChunk() != nullptr; input.ReadChunk()) {
        track.chunks.push_back(WriteToBytes(*input.GetCurrentChunk()));
    }
    return track;
}

uint64_t FirstBoxSize(const ByteVector& bytes);

// The next chunk the input delivers, as bytes; empty at the end.
std::optional<ByteVector> NextChunk(AsyncHandler& input)
{
    input.ReadChunk();
    if (input.GetCurrentChunk() == nullptr) {
        return std::nullopt;
    }
    return WriteToBytes(*input.GetCurrentChunk());
}

void PushInPieces(AsyncHandler& input, const ByteVector& bytes, uint64_t piece)
{
    for (uint64_t offset = 0; offset < bytes.size(); offset += piece) {
        const uint64_t size = std::min<uint64_t>(piece, bytes.size() - offset);
        ASSERT_EQ(input.PushData(bytes.data() + offset, size), size);
    }
}

// Pushes from a second thread. Leaving closes the stream before joining, so
// a failed check cannot leave the pusher blocked for good.
class Pusher {
public:
    Pusher(AsyncHandler& input, const ByteVector& bytes, uint64_t piece)
        : input_(input), thread_([&input, &bytes, piece] { PushInPieces(input, bytes, piece); })
    {
    }
    Pusher(const Pusher&) = delete;
    Pusher& operator=(const Pusher&) = delete;
    ~Pusher()
    {
        input_.Close();
        thread_.join();
    }

private:
    AsyncHandler& input_;
    std::thread thread_;
};

TEST(AsyncHandlerInput, AStreamWithoutIndexYieldsEachChunkAsItArrives)
{
    const TrackBytes track = MakeTrack(Form::withoutIndex, 3, 40);
    AsyncHandler input(1 << 20);
    // Bytes pushed before the track is opened wait for it.
    input.PushData(track.header.data(), track.header.size());
    input.PushData(track.chunks[0].data(), track.chunks[0].size());
    input.OpenInput();
    input.ReadHeader();
    EXPECT_FALSE(input.GetHeader().GetSegmentIndexBox().HasValue());
    EXPECT_EQ(WriteToBytes(input.GetHeader()), track.header);
    for (size_t i = 0; i < track.chunks.size(); ++i) {
        if (i > 0) {
            input.PushData(track.chunks[i].data(), track.chunks[i].size());
        }
        EXPECT_EQ(NextChunk(input), track.chunks[i]);
    }
    input.Close();
    EXPECT_EQ(NextChunk(input), std::nullopt);
}

TEST(AsyncHandlerInput, BytesThatAreNotAHeaderRaise)
{
    const TrackBytes track = MakeTrack(Form::trackFile, 1, 8);
    AsyncHandler input(1 << 20);
    input.OpenInput();
    input.PushData(track.chunks[0].data(), track.chunks[0].size());
    EXPECT_QV_ERROR_STARTS(input.ReadHeader(), "Unexpected box type '");
}

TEST(AsyncHandlerInput, AClosedStreamStaysClosed)
{
    AsyncHandler input(16);
    input.OpenInput();
    input.Close();
    const ByteVector bytes(8, 1);
    EXPECT_EQ(input.PushData(bytes.data(), bytes.size()), 0u);
    input.OpenInput();
    input.ReadHeader();
    EXPECT_EQ(NextChunk(input), std::nullopt);
}

// After the end of input every pushed chunk is read, boxes that begin no
// chunk (the 'mfra' ffmpeg ends its files with) are passed over, and then
// the track ends.
TEST(AsyncHandlerInput, AfterTheEndOfInputTheRestIsReadThenTheTrackEnds)
{
    const TrackBytes track = MakeTrack(Form::withoutIndex, 3, 40);
    const ByteVector trailer = {0, 0, 0, 16, 'm', 'f', 'r', 'a', 0, 0, 0, 8, 'f', 'r', 'e', 'e'};
    AsyncHandler input(1 << 20);
    PushInPieces(input, Concat({track.All(), trailer}), 5);
    input.EndOfInput();
    EXPECT_EQ(input.PushData(trailer.data(), trailer.size()), 0u);
    input.OpenInput();
    input.ReadHeader();
    for (const ByteVector& chunk : track.chunks) {
        EXPECT_EQ(NextChunk(input), chunk);
    }
    EXPECT_EQ(NextChunk(input), std::nullopt);
    EXPECT_EQ(NextChunk(input), std::nullopt);
}

struct LimitCase {
    const char* name;
    // What the limit leaves beyond the first chunk's size.
    int64_t margin;
    bool lastDataRunsToTheEnd;
    bool refused;
};

class AsyncHandlerLimit : public ::testing::TestWithParam<LimitCase> {};

// The boxes of a chunk and what they become in memory must fit the limit
// together: a limit of the chunk's bytes alone leaves no room for the
// objects read from them, one below them, or an 'mdat' of unknown size, is
// refused before a byte of the box is buffered.
TEST_P(AsyncHandlerLimit, ChunksTakingMoreThanTheLimitAreRefused)
{
    // A chunk much larger than the header, which the same limit bounds.
    const TrackBytes track = MakeTrack(Form::withoutIndex, 1, 400000);
    ByteVector chunk = track.chunks[0];
    if (GetParam().lastDataRunsToTheEnd) {
        const uint64_t dataStart = FirstBoxSize(chunk);
        std::fill_n(chunk.begin() + static_cast<std::ptrdiff_t>(dataStart), 4, 0);
    }
    AsyncHandler input(1 << 20, {static_cast<uint64_t>(static_cast<int64_t>(chunk.size()) + GetParam().margin),
                                 "the limit set with SetMemoryLimit"});
    PushInPieces(input, Concat({track.header, chunk}), 1 << 20);
    input.EndOfInput();
    input.OpenInput();
    input.ReadHeader();
    if (GetParam().refused) {
        EXPECT_QV_ERROR_STARTS(input.ReadChunk(), "Chunk exceeds the memory limit: past the ");
    } else {
        EXPECT_EQ(NextChunk(input), chunk);
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, AsyncHandlerLimit,
                         ::testing::Values(LimitCase{"WithRoomForWhatItBecomes", 65536, false, false},
                                           LimitCase{"ExactlyItsBytes", 0, false, true},
                                           LimitCase{"OneByteBelowItsBytes", -1, false, true},
                                           LimitCase{"DataToTheEnd", 65536, true, true}),
                         CaseName{});

struct PieceCase {
    Form form;
    uint64_t piece;
};

class ConcurrentAsyncHandler : public ::testing::TestWithParam<PieceCase> {
protected:
    static constexpr uint32_t kCapacity = 4096;
};

// The reader takes as many chunks as were written, then closes: by then the
// pusher has handed over every byte.
TEST_P(ConcurrentAsyncHandler, YieldsTheChunksOfTheFile)
{
    const TrackBytes track = MakeTrack(GetParam().form, 30, 300);
    const ByteVector all = track.All();
    ASSERT_GT(all.size(), kCapacity);
    AsyncHandler input(kCapacity);
    {
        const Pusher pusher(input, all, GetParam().piece);
        input.OpenInput();
        input.ReadHeader();
        EXPECT_EQ(WriteToBytes(input.GetHeader()), track.header);
        for (const ByteVector& chunk : track.chunks) {
            EXPECT_EQ(NextChunk(input), chunk);
        }
    }
    EXPECT_EQ(NextChunk(input), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Concurrent, ConcurrentAsyncHandler,
                         ::testing::Values(PieceCase{Form::trackFile, 1}, PieceCase{Form::trackFile, 7},
                                           PieceCase{Form::trackFile, 1000},
                                           PieceCase{Form::trackFile, 4097},
                                           PieceCase{Form::trackFile, 1 << 20},
                                           PieceCase{Form::withoutIndex, 1},
                                           PieceCase{Form::withoutIndex, 4097},
                                           PieceCase{Form::withoutIndex, 1 << 20}));

TEST(ConcurrentAsyncHandlerClose, WakesAReaderWaitingForTheHeader)
{
    AsyncHandler input(64);
    input.OpenInput();
    std::thread reader([&] { EXPECT_NO_THROW(input.ReadHeader()); });
    input.Close();
    reader.join();
    EXPECT_FALSE(input.GetHeader().GetSegmentIndexBox().HasValue());
    EXPECT_EQ(NextChunk(input), std::nullopt);
}

TEST(ConcurrentAsyncHandlerClose, BetweenChunksEndsTheTrack)
{
    const TrackBytes track = MakeTrack(Form::withoutIndex, 2, 40);
    AsyncHandler input(1 << 20);
    input.OpenInput();
    std::promise<void> firstChunkRead;
    std::thread reader([&] {
        input.ReadHeader();
        EXPECT_EQ(NextChunk(input), track.chunks[0]);
        firstChunkRead.set_value();
        EXPECT_EQ(NextChunk(input), std::nullopt);
    });
    input.PushData(track.header.data(), track.header.size());
    input.PushData(track.chunks[0].data(), track.chunks[0].size());
    firstChunkRead.get_future().wait();
    input.Close();
    reader.join();
}

uint64_t FirstBoxSize(const ByteVector& bytes)
{
    return uint64_t{bytes[0]} << 24 | uint64_t{bytes[1]} << 16 | uint64_t{bytes[2]} << 8 | bytes[3];
}

// With a ring of 16 bytes the push returns only once the reader has taken
// all but 16 of the bytes, so it is inside the chunk when the stream closes:
// inside its 'moof', or past it and inside its 'mdat'.
TEST(ConcurrentAsyncHandlerClose, InsideAChunkRaisesReadError)
{
    const TrackBytes track = MakeTrack(Form::trackFile, 1, 40);
    const ByteVector& chunk = track.chunks[0];
    for (const uint64_t pushed : {uint64_t{60}, FirstBoxSize(chunk) + 16}) {
        SCOPED_TRACE(pushed);
        ASSERT_LT(pushed, chunk.size());
        ByteVector cut = track.header;
        cut.insert(cut.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(pushed));
        AsyncHandler input(16);
        input.OpenInput();
        std::optional<QvException> error;
        std::thread reader([&] {
            input.ReadHeader();
            try {
                input.ReadChunk();
            } catch (const QvException& raised) {
                error = raised;
            }
        });
        EXPECT_EQ(input.PushData(cut.data(), cut.size()), cut.size());
        input.Close();
        reader.join();
        ASSERT_TRUE(error.has_value());
        // How much of the chunk the reader took before the close dropped the
        // rest depends on the threads' timing; where it failed is the table
        // test's to check.
        EXPECT_TRUE(std::string_view(error->message).starts_with("Read error: the input ends")) << error->message;
        EXPECT_EQ(error->code, qv::common::io::kStatusEndOfStream);
        EXPECT_EQ(NextChunk(input), std::nullopt);
    }
}

TEST(ConcurrentAsyncHandlerClose, WakesABlockedPush)
{
    AsyncHandler input(16);
    input.OpenInput();
    const ByteVector bytes(64, 1);
    std::thread pusher([&] { EXPECT_EQ(input.PushData(bytes.data(), bytes.size()), 0u); });
    input.Close();
    pusher.join();
}

} // namespace
