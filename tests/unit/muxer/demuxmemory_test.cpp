// What reading a chunk costs in memory: chunks whose boxes become far more
// objects than they have bytes, each read in a child process whose address
// space may grow only by what the reader promises, from a file and pushed.

#include "../../support/addressspace.h"
#include "../../support/boxbytes.h"
#include "../../support/boxtest.h"
#include "../../support/codecfixture.h"
#include "../../support/demuxheap.h"
#include "../../support/externaltools.h"
#include "../../support/iohandlertest.h"
#include "../../support/largeframe.h"
#include "../../support/requiretool.h"

#include <cmaf/box/hevc/hevcsampleentry.h>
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
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace cmaf::muxer;
using Bytes = std::vector<uint8_t>;
using testing_support::Concat;
namespace fs = std::filesystem;

using namespace testing_support::box_bytes;
using namespace testing_support::demux_heap;

// What a reader needs beside the chunk: code, a thread's stack, a frame.
constexpr uint64_t kFixedAllowance = 24 * kMiB;

// The header of ffmpeg's fragmented AAC file: 'ftyp' and 'moov', no index,
// so that chunks run to the end of the file.
Bytes Header()
{
    return FirstBoxes(testing_support::ReadFileBytes(codec_fixture::kDataDirectory / "audio_cmaf.mp4"), 2);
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

// A run of sample sizes whose data begins right after the 'moof' it closes;
// the track fragment holds the other boxes before the run.
Bytes SizedRunFragment(const Bytes& leading, uint32_t samples, uint32_t sampleSize, const Bytes& others = {})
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
    Append(fragment, Fragment(Box("traf", Concat({FragmentHeader(), others, runBox}))));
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

// Runs of one sample each, every one with its own data offset, as writers
// that flush each sample make them.
Bytes OneSampleRunsChunk(uint32_t runs, uint32_t sampleSize)
{
    const auto run = [sampleSize](uint32_t offset) {
        Bytes body = FullHeader(0, 0x000001 | 0x000200);
        AppendWord(body, 1);
        AppendWord(body, offset);
        AppendWord(body, sampleSize);
        return Box("trun", body);
    };
    const uint64_t moofBytes = Fragment(Box("traf", Concat({FragmentHeader(), Repeated(run(0), runs)}))).size();
    Bytes allRuns;
    for (uint32_t i = 0; i < runs; ++i) {
        Append(allRuns, run(static_cast<uint32_t>(moofBytes + 8 + uint64_t{i} * sampleSize)));
    }
    return Chunk(Fragment(Box("traf", Concat({FragmentHeader(), allRuns}))), runs * sampleSize);
}

// An event message of version 0: scheme, value, timescale, presentation
// time delta, duration, id and its data.
Bytes EventMessage(const std::string& scheme, uint32_t dataBytes)
{
    Bytes body = FullHeader(0, 0);
    body.insert(body.end(), scheme.begin(), scheme.end());
    body.insert(body.end(), {0, 0});
    for (uint32_t field : {90000u, 0u, 0u, 1u}) {
        AppendWord(body, field);
    }
    Append(body, Bytes(dataBytes, 0xFC));
    return Box("emsg", body);
}

// Version 1 descriptions of one byte each, their default length.
Bytes OneByteGroupDescriptions(uint32_t count)
{
    Bytes body = FullHeader(1, 0);
    for (uint32_t field : {0x73656967u, 1u, count}) {
        AppendWord(body, field);
    }
    Append(body, Bytes(count, 0x01));
    return Box("sgpd", body);
}

// The size field of the box that starts at the byte.
uint32_t SizeAt(const Bytes& bytes, uint64_t at)
{
    return uint32_t{bytes.at(at)} << 24 | uint32_t{bytes.at(at + 1)} << 16 | uint32_t{bytes.at(at + 2)} << 8 |
           bytes.at(at + 3);
}

// The bytes with the box at the path (plain containers from the top level
// down) replaced by what make returns for it, the sizes of the boxes that
// hold it grown to match.
Bytes WithBoxReplaced(const Bytes& bytes, const std::vector<std::string>& path,
                      const std::function<Bytes(const Bytes&)>& make)
{
    std::vector<uint64_t> holders;
    uint64_t at = 0;
    uint64_t end = bytes.size();
    for (const std::string& type : path) {
        while (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + 8)) != type) {
            at += SizeAt(bytes, at);
            if (at >= end) {
                throw std::runtime_error("no '" + type + "' box");
            }
        }
        holders.push_back(at);
        end = at + SizeAt(bytes, at);
        at += 8;
    }
    const uint64_t start = holders.back();
    holders.pop_back();
    const Bytes old(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                    bytes.begin() + static_cast<std::ptrdiff_t>(end));
    const Bytes made = make(old);
    Bytes result(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
    Append(result, made);
    result.insert(result.end(), bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end());
    for (const uint64_t holder : holders) {
        const uint32_t size = SizeAt(result, holder) + static_cast<uint32_t>(made.size() - old.size());
        for (int byte = 0; byte < 4; ++byte) {
            result[holder + byte] = static_cast<uint8_t>(size >> (24 - 8 * byte));
        }
    }
    return result;
}

const std::vector<std::string> kSampleTablePath = {"moov", "trak", "mdia", "minf", "stbl"};

// The audio header with its sample table holding the box as well.
Bytes HeaderWithTableBox(const Bytes& box)
{
    return WithBoxReplaced(Header(), kSampleTablePath, [&box](const Bytes& table) {
        Bytes grown = Concat({table, box});
        const auto size = static_cast<uint32_t>(grown.size());
        for (int byte = 0; byte < 4; ++byte) {
            grown[byte] = static_cast<uint8_t>(size >> (24 - 8 * byte));
        }
        return grown;
    });
}

// An 'hvc1' entry, in place of the audio entry, whose configuration record
// lists as many empty NAL units, in arrays of the most units an array holds
// and of every unit type in turn.
Bytes HeaderWithEmptyParameterSets(uint32_t units)
{
    constexpr uint32_t kMostUnitsInAnArray = 0xFFFF;
    constexpr uint8_t kUnitTypes = 64;
    Bytes arrays;
    uint8_t count = 0;
    for (uint32_t left = units; left > 0; ++count) {
        const uint32_t inArray = std::min(left, kMostUnitsInAnArray);
        arrays.insert(arrays.end(), {static_cast<uint8_t>(count % kUnitTypes), static_cast<uint8_t>(inArray >> 8),
                                     static_cast<uint8_t>(inArray)});
        arrays.resize(arrays.size() + 2 * inArray, 0);
        left -= inArray;
    }
    // The fields before the arrays, as a record without them writes them.
    const Bytes empty = testing_support::WriteToBytes(cmaf::box::hevc::HEVCConfigurationBox());
    Bytes record(empty.begin() + 8, empty.end() - 1);
    record.push_back(count);
    Append(record, arrays);
    cmaf::box::hevc::HVC1SampleEntry entry;
    entry.SetWidth(64);
    entry.SetHeight(64);
    // The visual fields; the record is the entry's only child.
    const Bytes written = testing_support::WriteToBytes(entry);
    const Bytes visual(written.begin() + 8, written.end() - static_cast<std::ptrdiff_t>(empty.size()));
    std::vector<std::string> path = kSampleTablePath;
    path.emplace_back("stsd");
    return WithBoxReplaced(Header(), path, [&](const Bytes&) {
        Bytes body = FullHeader(0, 0);
        AppendWord(body, 1);
        return Box("stsd", Concat({body, Box("hvc1", Concat({visual, Box("hvcC", record)}))}));
    });
}

struct MemoryCase {
    const char* name;
    std::function<Bytes()> chunk;
    uint64_t frames;
    // How the error that ends the read begins, or null when it ends cleanly.
    const char* error;
    std::function<Bytes()> header = Header;
    // Where the read holds far less than the reader promises: the most heap
    // per byte of the file it may hold, beside the allowance; 0 for none.
    uint64_t heapPerByte = 0;
};

// The heap the case may hold: the reader's promise, or its own bound below.
int64_t CaseBound(const MemoryCase& read, uint64_t fileBytes, int64_t promise)
{
    if (read.heapPerByte == 0) {
        return promise;
    }
    return std::min(promise, static_cast<int64_t>(read.heapPerByte * fileBytes) + kHeapAllowance);
}

// Three million empty samples listed in 12 MB; a 22 MB 'moof' of 400,000
// track fragments with nothing in them; 1,000,000 runs without samples; a
// fair chunk of a million one-byte samples; 200,000 event messages before a
// chunk; 12,000,000 one-byte group descriptions in a track fragment and in
// the header; a 32 MB header of sixteen million empty parameter sets, refused
// at their bound with little more than its bytes held. And chunks real writers
// make: 2,600 runs of one sample, 1,653 SCTE-35 events of 115 bytes and
// 909 of the smallest form, 33 bytes.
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
    {"TwelveMillionGroupDescriptionsInAFragment",
     [] { return Chunk(SizedRunFragment({}, 1, 16, OneByteGroupDescriptions(12000000)), 16); }, 1, nullptr},
    {"TwelveMillionGroupDescriptionsInTheHeader", [] { return Chunk(SizedRunFragment({}, 1, 16), 16); }, 1, nullptr,
     [] { return HeaderWithTableBox(OneByteGroupDescriptions(12000000)); }},
    {"SixteenMillionEmptyParameterSets", [] { return Chunk(SizedRunFragment({}, 1, 16), 16); }, 0,
     "Parameter sets beyond any real stream's", [] { return HeaderWithEmptyParameterSets(16000000); }, 2},
    {"RunsOfOneSample", [] { return OneSampleRunsChunk(2600, 16); }, 2600, nullptr},
    {"SCTE35Events",
     [] { return Chunk(SizedRunFragment(Repeated(EventMessage("urn:scte:scte35:2013:bin", 61), 1653), 1, 16), 16); }, 1,
     nullptr},
    {"SmallestEvents", [] { return Chunk(SizedRunFragment(Repeated(EventMessage("", 3), 909), 1, 16), 16); }, 1,
     nullptr},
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
        frames == expected.frames &&
        (expected.error == nullptr ? error.empty() : std::string_view(error).starts_with(expected.error));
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
        file_ = Concat({GetParam().header(), GetParam().chunk()});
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
        std::thread pusher = PushInRings(*track, file_);
        const bool expected = ReadsAsExpected(*track, GetParam());
        demuxer->Close();
        pusher.join();
        Require(expected);
    }));
}

// The same reads, measured by the heap the reading thread holds as the test
// binary's operator new counts it, under any build.
class DemuxHeapTest : public testing::TestWithParam<MemoryCase> {
protected:
    void SetUp() override { file_ = Concat({GetParam().header(), GetParam().chunk()}); }

    Bytes file_;
};

using DemuxHeap = DemuxHeapTest;
using ConcurrentDemuxHeap = DemuxHeapTest;

TEST_P(DemuxHeap, ATrackFileReadHoldsAFixedMultipleOfItsBytes)
{
    const testing_support::TempDirectory temp;
    const fs::path path = temp / "crafted.cmfa";
    testing_support::WriteFileBytes(path, file_.data(), file_.size());
    const int64_t peak =
        PeakReadingFile(path, [](DemuxingTrack& track) { EXPECT_TRUE(ReadsAsExpected(track, GetParam())); });
    EXPECT_LE(peak, CaseBound(GetParam(), file_.size(), FileBound(file_.size())));
}

TEST_P(ConcurrentDemuxHeap, APushedReadHoldsNoMoreThanTheMemoryLimit)
{
    const int64_t peak =
        PeakReadingPushed(file_, [](DemuxingTrack& track) { EXPECT_TRUE(ReadsAsExpected(track, GetParam())); });
    EXPECT_LE(peak, CaseBound(GetParam(), file_.size(), PushedBound()));
}

// A pushed reader holds the chunk and the frame it hands out within its
// limit together, or refuses the chunk.
class ConcurrentLargeFrameHeap : public testing::TestWithParam<testing_support::large_frame::LargeFrameCase> {};

TEST_P(ConcurrentLargeFrameHeap, APushedFrameIsHeldWithItsChunkWithinTheLimit)
{
    using namespace testing_support::large_frame;
    const uint64_t limit = GetParam().limitMiB * kMiB;
    const Bytes stream = OneFrameTrack(static_cast<uint32_t>(GetParam().frameMiB * kMiB));
    const int64_t peak = PeakReadingPushed(
        stream, [](DemuxingTrack& track) { ExpectFrameOrRefusal(track, GetParam()); }, limit);
    // The ring was taken before the count began.
    EXPECT_LE(peak + static_cast<int64_t>(kRing), static_cast<int64_t>(limit));
}

INSTANTIATE_TEST_SUITE_P(Frames, ConcurrentLargeFrameHeap,
                         testing::ValuesIn(testing_support::large_frame::kLargeFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame that does not fit beside its chunk is passed over, and the next
// read goes on with the chunk's next sample.
TEST(ConcurrentLargeFrame, AFrameThatDoesNotFitIsPassedOverForTheNext)
{
    const Bytes stream = testing_support::large_frame::OneFrameTrack(static_cast<uint32_t>(40 * kMiB), nullptr, 1);
    PeakReadingPushed(stream, [](DemuxingTrack& track) {
        ASSERT_TRUE(track.Open());
        const std::shared_ptr<Frame> frame = Frame::GetInstance();
        EXPECT_QV_ERROR_STARTS(track.ReadFrame(frame), "Chunk with its frame exceeds the memory limit: past the 63 "
                                                       "MiB left to it by the limit set with SetMemoryLimit, by ");
        ASSERT_TRUE(track.ReadFrame(frame));
        EXPECT_FALSE(frame->IsKeyFrame());
        EXPECT_FALSE(track.ReadFrame(frame));
    });
}

// The storage a chunk's frames are built in is kept for its next frames
// and held within what the chunk leaves of the limit: where twice what it
// holds would not fit beside the chunk it grows to the frame alone, letting
// the old storage go first, and it goes before the next chunk is read.
struct FrameStorageCase {
    const char* name;
    // The sizes of the fixture's first frames, 0 for one as it is; fifteen
    // make a chunk.
    std::vector<uint32_t> frameBytes;
    uint64_t limitMiB;
};

void PrintTo(const FrameStorageCase& storage, std::ostream* out)
{
    *out << storage.name;
}

// The sizes of as many frames, those listed grown.
std::vector<uint32_t> FrameSizes(std::initializer_list<std::pair<size_t, uint32_t>> grown, size_t frames)
{
    std::vector<uint32_t> sizes(frames, 0);
    for (const auto& [index, bytes] : grown) {
        sizes.at(index) = bytes;
    }
    return sizes;
}

// A 10 MiB key frame then a 12 MiB one, in a chunk of 22 MiB within 46 MiB:
// the storage grows to 20 MiB, the first frame's let go before (43 MiB at
// most, 53 holding both). A 12 MiB key frame then a 20 MiB one, in a chunk of
// 32 MiB within 55 MiB: twice the first would not fit beside the chunk, the
// second's alone does. An 8 MiB key frame in the first chunk and fifteen
// frames of 1.2 MiB in the second, within 28 MiB: the first frame's storage
// goes before the second chunk is read (24 MiB at most, 32 holding it).
const FrameStorageCase kFrameStorage[] = {
    {"GrowsToTwiceItsStorageLettingTheOldGoFirst", FrameSizes({{0, 10 * kMiB}, {1, 12 * kMiB}}, 2), 46},
    {"GrowsToTheFrameAloneWhereTwiceWouldNotFit", FrameSizes({{0, 12 * kMiB}, {1, 20 * kMiB}}, 2), 55},
    {"GoesBeforeTheNextChunk",
     [] {
         std::vector<uint32_t> sizes = FrameSizes({{0, 8 * kMiB}}, 30);
         std::fill(sizes.begin() + 15, sizes.end(), 6 * kMiB / 5);
         return sizes;
     }(),
     28},
};

class ConcurrentFrameStorageHeap : public testing::TestWithParam<FrameStorageCase> {};

TEST_P(ConcurrentFrameStorageHeap, AChunksFramesAreHeldWithItWithinTheLimit)
{
    const uint64_t limit = GetParam().limitMiB * kMiB;
    const Bytes stream = testing_support::large_frame::GrownFramesTrack(GetParam().frameBytes);
    const int64_t peak = PeakReadingPushed(
        stream,
        [](DemuxingTrack& track) {
            size_t frames = 0;
            try {
                track.Open();
                const std::shared_ptr<Frame> frame = Frame::GetInstance();
                while (track.ReadFrame(frame)) {
                    EXPECT_GE(frame->GetData().size, GetParam().frameBytes.at(frames));
                    ++frames;
                }
            } catch (const qv::common::exceptions::QvException& error) {
                ADD_FAILURE() << error.message;
            }
            EXPECT_EQ(frames, GetParam().frameBytes.size());
        },
        limit);
    // The ring was taken before the count began.
    EXPECT_LE(peak + static_cast<int64_t>(kRing), static_cast<int64_t>(limit));
}

INSTANTIATE_TEST_SUITE_P(Frames, ConcurrentFrameStorageHeap, testing::ValuesIn(kFrameStorage),
                         [](const auto& info) { return std::string(info.param.name); });

// The README's figure: with the default limit and ring, a pushed chunk of
// one sample of 24 MiB less 1 KiB is read with its frame, one of 24 MiB is
// refused; the chunk's boxes and the parameter sets in front of the frame
// take the rest of the 48 MiB the ring leaves.
struct DefaultLimitCase {
    const char* name;
    uint32_t sampleBytes;
    // How the refusal begins, or null when the frame is read.
    const char* refusal;
};

const DefaultLimitCase kDefaultLimitSamples[] = {
    {"TwentyFourMiBLessOneKiBIsRead", 24 * kMiB - 1024, nullptr},
    {"TwentyFourMiBIsRefused", 24 * kMiB,
     "Chunk with its frame exceeds the memory limit: past the 48 MiB left to it by the default limit of 64 MiB "
     "(SetMemoryLimit raises it), by "},
};

void PrintTo(const DefaultLimitCase& sample, std::ostream* out)
{
    *out << sample.name;
}

class ConcurrentDefaultLimitSample : public testing::TestWithParam<DefaultLimitCase> {};

TEST_P(ConcurrentDefaultLimitSample, IsReadOrRefusedAsTheReadmeSays)
{
    using namespace testing_support::large_frame;
    // What the builder gives a pushed track that sets neither.
    constexpr uint64_t kDefaultRing = 16 * kMiB;
    const Bytes stream = OneSampleTrack(GetParam().sampleBytes);
    ASSERT_EQ(LastBoxPayload(stream), GetParam().sampleBytes);
    const int64_t peak = PeakReadingPushedWith(
        stream,
        [](DemuxingTrack& track) {
            ASSERT_TRUE(track.Open());
            const std::shared_ptr<Frame> frame = Frame::GetInstance();
            if (GetParam().refusal == nullptr) {
                ASSERT_TRUE(track.ReadFrame(frame));
                EXPECT_GT(frame->GetData().size, GetParam().sampleBytes);
            } else {
                EXPECT_QV_ERROR_STARTS(track.ReadFrame(frame), GetParam().refusal);
            }
            EXPECT_FALSE(track.ReadFrame(frame));
        },
        [](DemuxingTrackBuilder&) {});
    // The ring was taken before the count began; the header and the track's
    // tables are held beside the limit.
    EXPECT_LE(peak + static_cast<int64_t>(kDefaultRing), PushedBound());
}

INSTANTIATE_TEST_SUITE_P(Samples, ConcurrentDefaultLimitSample, testing::ValuesIn(kDefaultLimitSamples),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes whose first box declares far more than arrives: 88 bytes whose
// 'ftyp' declares 40 MiB, and the stream of a find of the pushed fuzz
// target (behind its four control bytes), whose 'ftyp' declares 16 MB.
struct DeclaredSizeCase {
    const char* name;
    std::function<Bytes()> bytes;
};

Bytes FileTypeDeclaring40MiB()
{
    Bytes bytes;
    AppendWord(bytes, 40 << 20);
    AppendWord(bytes, cmaf::common::Fourcc("ftyp"));
    Append(bytes, Repeated(Bytes{'c', 'm', 'f', '2'}, 20));
    return bytes;
}

Bytes FuzzFindStream()
{
    const Bytes input = testing_support::ReadFileBytes(fs::path(BOXLOOM_FUZZ_CORPUS_DIR) / "demux_pushed_fuzz" /
                                                       "regression_ftyp_declares_16mb");
    return {input.begin() + 4, input.end()};
}

const DeclaredSizeCase kDeclaredSizes[] = {
    {"EightyEightBytesDeclaring40MiB", FileTypeDeclaring40MiB},
    {"FuzzFindDeclaring16MB", FuzzFindStream},
};

void PrintTo(const DeclaredSizeCase& declared, std::ostream* out)
{
    *out << declared.name;
}

class ConcurrentDeclaredSize : public testing::TestWithParam<DeclaredSizeCase> {};

// A box grows with its bytes as they arrive, so bytes that end far short of
// what they declare take memory for what came: the piece of a megabyte
// they were read into, never what the box claims.
TEST_P(ConcurrentDeclaredSize, APushedBoxTakesMemoryForTheBytesThatArriveOnly)
{
    const Bytes bytes = GetParam().bytes();
    ASSERT_LT(bytes.size(), 20000u);
    const int64_t peak = PeakReadingPushed(bytes, [](DemuxingTrack& track) {
        EXPECT_QV_ERROR_STARTS(track.Open(), "Read error: the input ends inside the 'ftyp' box that starts at byte "
                                             "0: it declares ");
    });
    EXPECT_LT(peak, static_cast<int64_t>(kMiB + kMiB / 8));
}

INSTANTIATE_TEST_SUITE_P(Boxes, ConcurrentDeclaredSize, testing::ValuesIn(kDeclaredSizes),
                         [](const testing::TestParamInfo<DeclaredSizeCase>& info) { return info.param.name; });

// The chunks real writers make are read whole, as ffprobe reads them.
TEST(DemuxRealChunks, GiveAsManyFramesAsFfprobeFindsPackets)
{
    REQUIRE_TOOL(external_tools::HaveFfmpeg(), "ffmpeg");
    const testing_support::TempDirectory temp;
    for (const MemoryCase& real : kCases) {
        if (std::string_view(real.name) != "RunsOfOneSample" && !std::string_view(real.name).ends_with("Events")) {
            continue;
        }
        const fs::path path = temp / (std::string(real.name) + ".mp4");
        const Bytes file = Concat({real.header(), real.chunk()});
        testing_support::WriteFileBytes(path, file.data(), file.size());
        const std::string packets =
            external_tools::RunCommand("ffprobe -v error -count_packets -show_entries stream=nb_read_packets "
                                       "-of csv=p=0 " +
                                           external_tools::Quoted(path),
                                       temp.Path())
                .out;
        EXPECT_EQ(std::stoull(packets), real.frames) << real.name;
    }
}

const auto kCaseName = [](const testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Chunks, DemuxMemory, testing::ValuesIn(kCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Chunks, ConcurrentDemuxMemory, testing::ValuesIn(kCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Chunks, DemuxHeap, testing::ValuesIn(kCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Chunks, ConcurrentDemuxHeap, testing::ValuesIn(kCases), kCaseName);

} // namespace
