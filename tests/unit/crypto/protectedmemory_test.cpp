// What decrypting a chunk costs in memory: a protected track whose chunk
// carries a 'senc' of far more entries than bytes, read with its key, holds
// no more heap than the reader promises, from a file and pushed.

#include "../../support/boxbytes.h"
#include "../../support/boxtest.h"
#include "../../support/demuxheap.h"
#include "../../support/iohandlertest.h"
#include "../../support/largeframe.h"
#include "protectedmuxrig.h"

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace protected_memory {
namespace {

using cmaf::muxer::DemuxingTrack;
using testing_support::Concat;
using namespace testing_support::box_bytes;
using namespace testing_support::demux_heap;
using namespace crypto_testing;

// The 'ftyp' and 'moov' of Shaka Packager's 'cenc' AAC track: track 1,
// 'tenc' with 8-byte IVs.
Bytes ProtectedHeader()
{
    return FirstBoxes(
        testing_support::ReadFileBytes(std::filesystem::path(BOXLOOM_TEST_DATA_DIR) / "crypto_cenc_aac.mp4"), 2);
}

// One chunk of one-byte samples, as many as the 'senc' has entries, each
// entry the same bytes.
Bytes ChunkWithSampleEncryption(uint32_t samples, uint32_t sencFlags, const Bytes& entry)
{
    Bytes fragmentHeader = FullHeader(0, 0x020000 | 0x000008 | 0x000010);
    for (const uint32_t field : {1u, 1024u, 1u}) {
        AppendWord(fragmentHeader, field);
    }
    Bytes encryption = FullHeader(0, sencFlags);
    AppendWord(encryption, samples);
    encryption.reserve(encryption.size() + uint64_t{samples} * entry.size());
    for (uint32_t i = 0; i < samples; ++i) {
        Append(encryption, entry);
    }
    const auto fragment = [&](uint32_t dataOffset) {
        Bytes run = FullHeader(0, 0x000001);
        AppendWord(run, samples);
        AppendWord(run, dataOffset);
        const Bytes sequence = Box("mfhd", Concat({FullHeader(0, 0), {0, 0, 0, 1}}));
        return Box("moof", Concat({sequence, Box("traf", Concat({Box("tfhd", fragmentHeader), Box("trun", run),
                                                                 Box("senc", encryption)}))}));
    };
    const auto fragmentBytes = static_cast<uint32_t>(fragment(0).size());
    return Concat({fragment(fragmentBytes + 8), Box("mdat", Bytes(samples, 0x5A))});
}

struct SencCase {
    const char* name;
    uint32_t samples;
    uint32_t flags;
    Bytes entry;
};

void PrintTo(const SencCase& senc, std::ostream* out)
{
    *out << senc.name;
}

// Entries with no IV and an empty subsample list, two bytes each; plain
// 8-byte IVs; IVs with two subsamples, whose objects fit the chunk's bound.
const SencCase kCases[] = {
    {"SixMillionEmptyEntries", 6000000, 0x000002, {0, 0}},
    {"AMillionEightByteIVs", 1000000, 0, Bytes(8, 0x11)},
    {"AMillionIVsWithTwoSubsamples", 1000000, 0x000002,
     Concat({Bytes(8, 0x11), {0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}})},
};

// Reads the track to its end with the key: every sample comes back, or
// none, the chunk refused as too large.
void ReadWithTheKey(DemuxingTrack& track, uint32_t samples)
{
    std::string error;
    uint64_t frames = 0;
    try {
        track.Open();
        track.SetDecryptionKey(Block("00112233445566778899aabbccddeeff"), AesBlock{});
        const std::shared_ptr<cmaf::muxer::Frame> frame = cmaf::muxer::Frame::GetInstance();
        while (track.ReadFrame(frame)) {
            ++frames;
        }
    } catch (const qv::common::exceptions::QvException& raised) {
        error = raised.message;
    }
    if (error.empty()) {
        EXPECT_EQ(frames, samples);
    } else {
        EXPECT_TRUE(std::string_view(error).starts_with("Chunk exceeds the memory limit")) << error;
        EXPECT_EQ(frames, 0u);
    }
}

class ProtectedChunkHeapTest : public testing::TestWithParam<SencCase> {
protected:
    void SetUp() override
    {
        LoadCloakmod();
        file_ = Concat(
            {ProtectedHeader(), ChunkWithSampleEncryption(GetParam().samples, GetParam().flags, GetParam().entry)});
    }

    Bytes file_;
};

using ProtectedChunkHeap = ProtectedChunkHeapTest;
using ConcurrentProtectedChunkHeap = ProtectedChunkHeapTest;

TEST_P(ProtectedChunkHeap, ATrackFileHoldsAFixedMultipleOfItsBytes)
{
    const testing_support::TempDirectory temp;
    const std::filesystem::path path = temp / "protected.cmfa";
    testing_support::WriteFileBytes(path, file_.data(), file_.size());
    const int64_t peak = PeakReadingFile(path, [](DemuxingTrack& track) { ReadWithTheKey(track, GetParam().samples); });
    EXPECT_LE(peak, FileBound(file_.size()));
}

TEST_P(ConcurrentProtectedChunkHeap, APushedTrackHoldsNoMoreThanTheMemoryLimit)
{
    const int64_t peak =
        PeakReadingPushed(file_, [](DemuxingTrack& track) { ReadWithTheKey(track, GetParam().samples); });
    EXPECT_LE(peak, PushedBound());
}

// A protected frame read with its key is decrypted where it lies in its
// chunk, so a pushed reader holds no more for it than for a clear one.
class ConcurrentProtectedLargeFrameHeap : public testing::TestWithParam<testing_support::large_frame::LargeFrameCase> {
};

TEST_P(ConcurrentProtectedLargeFrameHeap, APushedFrameIsHeldWithItsChunkWithinTheLimit)
{
    using namespace testing_support::large_frame;
    const uint64_t limit = GetParam().limitMiB * kMiB;
    LoadCloakmod();
    const CryptoInfo protection = protected_mux::Protection(kCenc);
    const Bytes stream = OneFrameTrack(static_cast<uint32_t>(GetParam().frameMiB * kMiB), &protection);
    const int64_t peak = PeakReadingPushed(
        stream, [](DemuxingTrack& track) { ExpectFrameOrRefusal(track, GetParam(), &protected_mux::kKey); }, limit);
    // The ring was taken before the count began.
    EXPECT_LE(peak + static_cast<int64_t>(kRing), static_cast<int64_t>(limit));
}

INSTANTIATE_TEST_SUITE_P(Frames, ConcurrentProtectedLargeFrameHeap,
                         testing::ValuesIn(testing_support::large_frame::kLargeFrames),
                         [](const auto& info) { return std::string(info.param.name); });

const auto kCaseName = [](const testing::TestParamInfo<SencCase>& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Chunks, ProtectedChunkHeap, testing::ValuesIn(kCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Chunks, ConcurrentProtectedChunkHeap, testing::ValuesIn(kCases), kCaseName);

} // namespace
} // namespace protected_memory
