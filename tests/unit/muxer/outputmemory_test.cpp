// An output lets go of a chunk once it is written, keeping only its index
// entry: a fragment that never ends (one key frame, then no other) holds no
// more than the chunk in progress however many chunks it has; a callback
// holds one copy of a chunk at a time.

#include "../../support/iohandlertest.h"
#include "../../support/liveheap.h"

#include <cmaf/muxer/detail/handler/io/callbackhandler.h>
#include <cmaf/muxer/detail/handler/io/segmenthandler.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace testing_support;
using cmaf::muxer::IOHandler;

struct OutputCase {
    const char* name;
    std::function<std::unique_ptr<IOHandler>(const fs::path&)> make;
};

class OutputMemory : public testing::TestWithParam<OutputCase> {
protected:
    TempDirectory temp_;
};

TEST_P(OutputMemory, AWrittenChunkIsNotKeptByItsFragmentOrSegment)
{
    const auto output = GetParam().make(temp_ / "out");
    FakeTrack track(*output);
    for (int chunk = 0; chunk < 200; ++chunk) {
        track.AddChunk(3000, chunk == 0, chunk % 50 == 49 ? Cut::fragment : Cut::chunk);
        if (output->GetCurrentFragment() != nullptr) {
            EXPECT_TRUE(output->GetCurrentFragment()->GetChunks().empty()) << "after chunk " << chunk;
        }
        if (output->GetCurrentSegment() != nullptr) {
            EXPECT_TRUE(output->GetCurrentSegment()->GetFragments().size() <= 1) << "after chunk " << chunk;
        }
    }
    output->Close();
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputMemory,
    testing::Values(OutputCase{"TrackFile",
                               [](const fs::path& path) -> std::unique_ptr<IOHandler> {
                                   return std::make_unique<cmaf::muxer::TrackFileHandler>(path / "track.cmfv");
                               }},
                    OutputCase{"SegmentDirectory",
                               [](const fs::path& path) -> std::unique_ptr<IOHandler> {
                                   return std::make_unique<cmaf::muxer::SegmentHandler>(path, ".cmfv");
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

struct CallbackChunks {
    const char* name;
    uint32_t first;
    uint32_t second;
    // The most the second chunk's copy may add to what the heap held.
    int64_t mostAdded;
};

// A callback's copy of a chunk larger than its buffer's room takes room for
// a quarter more after letting go of the copy of the chunk before, so the
// output never holds two copies beside the chunk, and a chunk a little
// larger than the one before fits the room its copy left.
TEST(CallbackMemory, ALargerChunkLetsGoOfTheCopyBeforeItsOwn)
{
    const CallbackChunks cases[] = {
        {"a quarter larger", 12 << 20, 16 << 20, 16 << 20},
        {"a sixth larger", 12 << 20, 14 << 20, 1 << 20},
    };
    for (const CallbackChunks& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t delivered = 0;
        cmaf::muxer::CallbackHandler output(
            [&delivered](cmaf::muxer::MuxingTrack*, const uint8_t*, uint64_t size) { delivered = size; }, nullptr);
        FakeTrack track(output);
        track.AddSample(3000, true, c.first);
        track.EndWith();
        track.AddSample(3000, false, c.second);
        const LiveHeap heap;
        track.EndWith();
        EXPECT_GT(delivered, c.second);
        EXPECT_LT(heap.GetPeak(), c.mostAdded);
    }
}

} // namespace
