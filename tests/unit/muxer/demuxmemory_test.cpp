// What reading a chunk costs in memory: chunks whose boxes become far more
// objects than they have bytes, each read in a child process whose address
// space may grow only by what the reader promises, from a file and pushed.

#include "../../support/addressspace.h"
#include "../../support/boxtest.h"
#include "../../support/codecfixture.h"
#include "../../support/iohandlertest.h"

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/frame.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace cmaf::muxer;
using Bytes = std::vector<uint8_t>;
using testing_support::Concat;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// The pushed reader's ring, and the limit it keeps (the default).
constexpr uint64_t kRing = kMiB;
constexpr uint64_t kMemoryLimit = 64 * kMiB;
// What a reader needs beside the chunk: code, a thread's stack, a frame.
constexpr uint64_t kFixedAllowance = 24 * kMiB;

void AppendWord(Bytes& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

Bytes FullHeader(uint8_t version, uint32_t flags)
{
    Bytes bytes;
    AppendWord(bytes, uint32_t{version} << 24 | flags);
    return bytes;
}

void Append(Bytes& to, const Bytes& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

Bytes Box(const char* type, const Bytes& body)
{
    Bytes box;
    AppendWord(box, static_cast<uint32_t>(8 + body.size()));
    box.insert(box.end(), type, type + 4);
    Append(box, body);
    return box;
}

// The header of ffmpeg's fragmented AAC file: 'ftyp' and 'moov', no index,
// so that chunks run to the end of the file.
Bytes Header()
{
    const Bytes file = testing_support::ReadFileBytes(codec_fixture::kDataDirectory / "audio_cmaf.mp4");
    size_t end = 0;
    for (int box = 0; box < 2; ++box) {
        end += uint32_t{file.at(end)} << 24 | uint32_t{file.at(end + 1)} << 16 | uint32_t{file.at(end + 2)} << 8 |
               file.at(end + 3);
    }
    return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Track 1, samples of 1024 ticks, data counted from the 'moof'.
Bytes FragmentHeader()
{
    Bytes body = FullHeader(0, 0x020000 | 0x000008);
    AppendWord(body, 1);
    AppendWord(body, 1024);
    return Box("tfhd", body);
}

Bytes Fragment(const Bytes& children)
{
    Bytes body = Box("mfhd", Concat({FullHeader(0, 0), {0, 0, 0, 1}}));
    Append(body, children);
    return Box("moof", body);
}

// A run of sample sizes whose data begins right after the 'moof' it closes.
Bytes SizedRunFragment(const Bytes& leading, uint32_t samples, uint32_t sampleSize)
{
    Bytes run = FullHeader(0, 0x000001 | 0x000200);
    AppendWord(run, samples);
    AppendWord(run, 0);
    const size_t offsetAt = run.size() - 4;
    for (uint32_t i = 0; i < samples; ++i) {
        AppendWord(run, sampleSize);
    }
    Bytes fragment = leading;
    const Bytes runBox = Box("trun", run);
    Append(fragment, Fragment(Box("traf", Concat({FragmentHeader(), runBox}))));
    const auto dataOffset = static_cast<uint32_t>(fragment.size() - leading.size() + 8);
    const size_t at = fragment.size() - runBox.size() + 8 + offsetAt;
    for (int byte = 0; byte < 4; ++byte) {
        fragment[at + byte] = static_cast<uint8_t>(dataOffset >> (24 - 8 * byte));
    }
    return fragment;
}

Bytes Repeated(const Bytes& bytes, uint32_t times)
{
    Bytes all;
    all.reserve(bytes.size() * times);
    for (uint32_t i = 0; i < times; ++i) {
        Append(all, bytes);
    }
    return all;
}

Bytes Chunk(const Bytes& leadingAndFragment, uint32_t payload)
{
    return Concat({leadingAndFragment, Box("mdat", Bytes(payload, 0x21))});
}

struct MemoryCase {
    const char* name;
    std::function<Bytes()> chunk;
    uint64_t frames;
    // The error that ends the read, or null when it ends cleanly.
    const char* error;
};

// Three million empty samples listed in 12 MB; a 22 MB 'moof' of 400,000
// track fragments with nothing in them; 1,000,000 runs without samples; a
// fair chunk of a million one-byte samples; 200,000 event messages before a
// chunk.
const MemoryCase kCases[] = {
    {"ThreeMillionEmptySamples", [] { return Chunk(SizedRunFragment({}, 3000000, 0), 16); }, 0,
     "Too many empty samples in a chunk"},
    {"FourHundredThousandEmptyTrackFragments",
     [] {
         Bytes decodeTime = FullHeader(1, 0);
         AppendWord(decodeTime, 0);
         AppendWord(decodeTime, 0);
         const Bytes fragment = Box("traf", Concat({FragmentHeader(), Box("tfdt", decodeTime), Box("free", {})}));
         return Chunk(Fragment(Repeated(fragment, 400000)), 16);
     },
     0, "Chunk exceeds the memory limit"},
    {"AMillionRunsWithoutSamples",
     [] {
         Bytes run = FullHeader(0, 0x000001);
         AppendWord(run, 0);
         AppendWord(run, 0);
         return Chunk(Fragment(Box("traf", Concat({FragmentHeader(), Repeated(Box("trun", run), 1000000)}))), 16);
     },
     0, "Chunk exceeds the memory limit"},
    {"AMillionOneByteSamples", [] { return Chunk(SizedRunFragment({}, 1000000, 1), 1000000); }, 1000000, nullptr},
    {"TwoHundredThousandEventMessages",
     [] {
         Bytes message = Concat({FullHeader(0, 0), {0, 0}});
         for (uint32_t field : {1000u, 0u, 0u, 0u}) {
             AppendWord(message, field);
         }
         Append(message, {1, 2});
         return Chunk(SizedRunFragment(Repeated(Box("emsg", message), 200000), 1, 16), 16);
     },
     0, "Chunk exceeds the memory limit"},
};

// Every frame up to the end of the track or its first error, which must be
// the one expected; a different outcome is reported.
bool ReadsAsExpected(DemuxingTrack& track, const MemoryCase& expected)
{
    uint64_t frames = 0;
    std::string error;
    try {
        track.Open();
        const std::shared_ptr<Frame> frame = Frame::GetInstance();
        while (track.ReadFrame(frame)) {
            ++frames;
        }
    } catch (const qv::common::exceptions::QvException& raised) {
        error = raised.message;
    }
    const bool expectedOutcome =
        frames == expected.frames && error == (expected.error == nullptr ? "" : expected.error);
    if (!expectedOutcome) {
        std::fprintf(stderr, "%s: %llu frames, error \"%s\"\n", expected.name, static_cast<unsigned long long>(frames),
                     error.c_str());
    }
    return expectedOutcome;
}

// Raised in the child process, whose exit status then fails the test.
void Require(bool condition)
{
    if (!condition) {
        throw std::runtime_error("unexpected outcome");
    }
}

// Threads started in the child take their memory from the one heap, whose
// room the address-space limit bounds, instead of reserving heaps of their
// own.
void OneHeap()
{
    mallopt(M_ARENA_MAX, 1);
}

class DemuxMemoryTest : public testing::TestWithParam<MemoryCase> {
protected:
    void SetUp() override
    {
        if (!BOXLOOM_ADDRESS_SPACE_LIMITS) {
            GTEST_SKIP() << "no address-space limit under a sanitizer";
        }
        file_ = Concat({Header(), GetParam().chunk()});
    }

    Bytes file_;
};

using DemuxMemory = DemuxMemoryTest;
using ConcurrentDemuxMemory = DemuxMemoryTest;

// A track file costs no more than a fixed multiple of its chunk's bytes.
TEST_P(DemuxMemory, ATrackFileChunkTakesAFixedMultipleOfItsBytes)
{
    const testing_support::TempDirectory temp;
    const fs::path path = temp / "crafted.cmfa";
    testing_support::WriteFileBytes(path, file_.data(), file_.size());
    const uint64_t bound = CMAFChunk::kMostMemoryPerByte * file_.size() + CMAFChunk::kMemoryAllowance + kFixedAllowance;
    Bytes().swap(file_);
    EXPECT_TRUE(testing_support::RunsWithinAddressSpace(bound, [&] {
        const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
        const std::shared_ptr<DemuxingTrack> track = demuxer->NewTrackBuilder()->SetTrackFilePath(path).Build();
        demuxer->AddTrack(track);
        Require(ReadsAsExpected(*track, GetParam()));
    }));
}

// A pushed reader keeps its memory limit, whatever the chunk's boxes become.
TEST_P(ConcurrentDemuxMemory, APushedChunkStaysWithinTheMemoryLimit)
{
    EXPECT_TRUE(testing_support::RunsWithinAddressSpace(kMemoryLimit + kFixedAllowance, [&] {
        OneHeap();
        const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
        const std::shared_ptr<DemuxingTrack> track =
            demuxer->NewTrackBuilder()->SetBufferSize(kRing).SetMemoryLimit(kMemoryLimit).Build();
        demuxer->AddTrack(track);
        std::thread pusher([&] {
            for (size_t at = 0; at < file_.size(); at += kRing) {
                const uint64_t piece = std::min<uint64_t>(kRing, file_.size() - at);
                if (track->PushData(file_.data() + at, piece) != piece) {
                    return;
                }
            }
            track->EndOfInput();
        });
        const bool expected = ReadsAsExpected(*track, GetParam());
        demuxer->Close();
        pusher.join();
        Require(expected);
    }));
}

const auto kCaseName = [](const testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Chunks, DemuxMemory, testing::ValuesIn(kCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Chunks, ConcurrentDemuxMemory, testing::ValuesIn(kCases), kCaseName);

} // namespace
