#include "../../support/filesizelimit.h"
#include "../../support/boxtest.h"
#include "../../support/iohandlertest.h"

#include <cmaf/muxer/detail/handler/io/chunkindex.h>
#include <cmaf/muxer/detail/handler/io/posixfile.h>
#include <cmaf/muxer/detail/handler/io/sidefile.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <qv/common/io/filestream.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace testing_support;
using cmaf::box::isobmff::BrandType;
using cmaf::box::isobmff::SegmentIndexBox;
using cmaf::muxer::ChunkIndex;
using cmaf::muxer::CMAFChunk;
using cmaf::muxer::PutInFront;
using cmaf::muxer::SideFile;
using cmaf::muxer::TrackFileHandler;
using qv::common::exceptions::QvException;

struct ChunkSpec {
    uint32_t duration;
    bool sync;
};

// Every chunk the input delivers, copied, until it reports the end.
std::vector<CMAFChunk> ReadAllChunks(TrackFileHandler& input)
{
    std::vector<CMAFChunk> chunks;
    for (input.ReadChunk(); input.GetCurrentChunk() != nullptr; input.ReadChunk()) {
        chunks.push_back(*input.GetCurrentChunk());
    }
    return chunks;
}

class TrackFileTest : public ::testing::Test {
protected:
    TempDirectory temp_;
    fs::path path_ = temp_ / "out" / "set" / "track.cmfv";

    void WriteTrack(const std::vector<ChunkSpec>& chunks, Cut cut = Cut::chunk)
    {
        TrackFileHandler output(path_);
        FakeTrack track(output);
        for (const ChunkSpec& chunk : chunks) {
            track.AddChunk(chunk.duration, chunk.sync, cut);
        }
        output.Close();
    }
};

TEST_F(TrackFileTest, HeaderIndexesEveryChunkAndTheChunksFollow)
{
    WriteTrack({{45000, true}, {45000, false}, {30000, true}});

    EXPECT_FALSE(fs::exists(SideFile::PathFor(path_)));
    TrackFileHandler input(path_);
    input.OpenInput();
    input.ReadHeader();
    const auto& header = input.GetHeader();
    EXPECT_EQ(header.GetFileTypeBox().GetCompatibleBrands(),
              (std::vector<BrandType>{BrandType::iso6, BrandType::cmf2, BrandType::iso6}));
    const auto& movieExtends = header.GetMovieBox().GetMovieExtendsBox();
    EXPECT_EQ(movieExtends.GetTrackExtendsBox().GetTrackId(), 1u);
    ASSERT_TRUE(movieExtends.GetMovieExtendsHeaderBox().HasValue());
    EXPECT_EQ(movieExtends.GetMovieExtendsHeaderBox().Value().GetVersion(), 1);
    EXPECT_EQ(movieExtends.GetMovieExtendsHeaderBox().Value().GetFragmentDuration(), 120000u);

    ASSERT_TRUE(header.GetSegmentIndexBox().HasValue());
    const SegmentIndexBox& index = header.GetSegmentIndexBox().Value();
    EXPECT_EQ(index.GetVersion(), 0);
    EXPECT_EQ(index.GetReferenceId(), 1u);
    EXPECT_EQ(index.GetTimescale(), 90000u);
    EXPECT_EQ(index.GetEarliestPresentationTime(), 0u);
    EXPECT_EQ(index.GetFirstOffset(), 0u);
    ASSERT_EQ(index.GetReferences().size(), 3u);

    const std::vector<CMAFChunk> chunks = ReadAllChunks(input);
    ASSERT_EQ(chunks.size(), 3u);
    const ChunkSpec expected[] = {{45000, true}, {45000, false}, {30000, true}};
    uint64_t chunkBytes = 0;
    for (size_t i = 0; i < 3; ++i) {
        const auto& reference = index.GetReferences()[i];
        EXPECT_EQ(reference.GetReferenceType(), 0u);
        EXPECT_EQ(reference.GetSubsegmentDuration(), expected[i].duration);
        EXPECT_EQ(reference.StartsWithSAP(), expected[i].sync);
        EXPECT_EQ(reference.GetSAPType(), expected[i].sync ? 1u : 0u);
        EXPECT_EQ(reference.GetSAPDeltaTime(), 0u);
        const CMAFChunk& chunk = chunks[i];
        EXPECT_EQ(reference.GetReferencedSize(),
                  chunk.GetMovieFragmentBox().GetSize() + chunk.GetMediaDataBox().GetSize());
        chunkBytes += reference.GetReferencedSize();
        EXPECT_EQ(SequenceNumberOf(chunk), i + 1);
        EXPECT_FALSE(chunk.GetSegmentTypeBox().HasValue());
        ExpectDataOffsetToPayload(chunk);
        const auto data = chunk.GetMediaDataBox().GetData();
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), std::vector<uint8_t>(16, FakeTrack::Marker(i)));
    }
    EXPECT_EQ(fs::file_size(path_), WriteToBytes(header).size() + chunkBytes);
}

TEST_F(TrackFileTest, FragmentAndSegmentCutsWriteTheSameBytesAsChunkCuts)
{
    const std::vector<ChunkSpec> chunks = {{3000, true}, {3000, false}, {3000, true}};
    WriteTrack(chunks, Cut::chunk);
    const auto byChunk = ReadFileBytes(path_);
    for (const Cut cut : {Cut::fragment, Cut::segment}) {
        WriteTrack(chunks, cut);
        EXPECT_EQ(ReadFileBytes(path_), byChunk);
    }
}

// Without a chunk written no file is left behind, not even an empty one;
// without duration the side file keeps the chunks and no track file is made.
TEST_F(TrackFileTest, NothingIsAssembledWithoutDuration)
{
    const fs::path side = SideFile::PathFor(path_);
    {
        TrackFileHandler output(path_);
        output.Close();
        EXPECT_FALSE(fs::exists(path_));
        EXPECT_FALSE(fs::exists(side));
    }
    {
        TrackFileHandler output(path_);
        FakeTrack track(output);
        track.AddSample(3000, true);
        output.Close();
        EXPECT_FALSE(fs::exists(path_.parent_path()));
    }
    {
        TrackFileHandler output(path_);
        FakeTrack track(output);
        track.AddChunk(0, true);
        track.AddChunk(0, true);
        output.Close();
        EXPECT_FALSE(fs::exists(path_));
        EXPECT_GT(fs::file_size(side), 32u);
    }
}

// Close puts the header in front of the chunks within the side file, or,
// where the track path is a symbolic or a hard link, copies the chunks
// behind the header written through it: both give the same bytes. The
// larger chunks span several of the windows the chunks move in.
TEST_F(TrackFileTest, TheTrackFileIsTheSameWhetherTheSideFileBecomesItOrIsCopied)
{
    const auto makeSymbolicLink = [](const fs::path& target, const fs::path& link) {
        fs::create_symlink(target, link);
    };
    const auto makeHardLink = [](const fs::path& target, const fs::path& link) {
        fs::create_hard_link(target, link);
    };
    for (const auto& makeLink : {std::function<void(const fs::path&, const fs::path&)>(makeSymbolicLink),
                                 std::function<void(const fs::path&, const fs::path&)>(makeHardLink)}) {
        for (const uint32_t sampleSize : {16u, 3u << 20}) {
            const auto write = [&](const fs::path& path) {
                TrackFileHandler output(path);
                FakeTrack track(output);
                for (int chunk = 0; chunk < 4; ++chunk) {
                    track.AddChunk(3000, chunk % 2 == 0, Cut::chunk, sampleSize);
                }
                output.Close();
                EXPECT_FALSE(fs::exists(SideFile::PathFor(path)));
            };
            write(path_);
            const fs::path target = temp_ / "target.cmfv";
            const fs::path link = temp_ / "link.cmfv";
            std::ofstream(target).put('x');
            makeLink(target, link);
            write(link);
            EXPECT_FALSE(fs::exists(SideFile::PathFor(target)));
            EXPECT_TRUE(fs::equivalent(target, link));
            EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(path_)) << "samples of " << sampleSize << " bytes";
            EXPECT_GT(fs::file_size(path_), 4u * sampleSize);
            fs::remove(link);
            fs::remove(target);
            fs::remove(path_);
        }
    }
}

// No room for the header: the side file keeps its chunks as they were.
TEST_F(TrackFileTest, AHeaderWithoutRoomRaisesAndLeavesTheSideFileAsItWas)
{
    const fs::path side = SideFile::PathFor(path_);
    TrackFileHandler output(path_);
    FakeTrack track(output);
    track.AddChunk(3000, true);
    track.AddChunk(3000, false);
    const ByteVector chunks = ReadFileBytes(side);
    {
        const FileSizeLimit limit(chunks.size() + 8);
        const std::string message =
            "Write error: track file " + path_.string() + ", side file " + side.string() + ": File too large";
        EXPECT_QV_ERROR(output.Close(), message.c_str());
    }
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(ReadFileBytes(side), chunks);
}

TEST_F(TrackFileTest, OperationsWithoutChunkRaise)
{
    TrackFileHandler output(path_);
    const uint8_t byte = 0;
    EXPECT_QV_ERROR(output.SetChunkData(&byte, 1), "No chunk");
    EXPECT_QV_ERROR(output.SetChunkDuration(1), "No chunk");
    EXPECT_QV_ERROR(output.EndChunk(), "No chunk");
}

TEST_F(TrackFileTest, EndChunkWithoutIndexRaises)
{
    TrackFileHandler output(path_);
    FakeTrack track(output);
    track.AddSample(3000, true);
    output.GetHeader().GetSegmentIndexBox().Reset();
    EXPECT_QV_ERROR(track.EndWith(Cut::chunk), "TrackFile but sidx not exists");
}

TEST_F(TrackFileTest, AFailedTrackFileWriteRaisesAndKeepsTheSideFile)
{
    fs::create_directories(path_.parent_path());
    fs::create_symlink("/dev/full", path_);
    TrackFileHandler output(path_);
    FakeTrack track(output);
    track.AddChunk(3000, true);
    track.AddChunk(3000, false);
    try {
        output.Close();
        ADD_FAILURE() << "no error from a write to a full device";
    } catch (const QvException& error) {
        EXPECT_EQ(error.message, "Write error: track file " + path_.string() + ": No space left on device");
        EXPECT_EQ(error.code, qv::common::io::kStatusWriteFailed);
    }
    const fs::path side = SideFile::PathFor(path_);
    ASSERT_TRUE(fs::exists(side));
    EXPECT_GT(fs::file_size(side), 2 * 16u);
}

TEST_F(TrackFileTest, AFailedSideFileWriteRaisesAtTheLatestOnClose)
{
    const fs::path side = SideFile::PathFor(path_);
    TrackFileHandler output(path_);
    FakeTrack track(output);
    const std::string message =
        "Write error: track file " + path_.string() + ", side file " + side.string() + ": File too large";
    const FileSizeLimit limit(8);
    EXPECT_QV_ERROR(
        {
            track.AddChunk(3000, true);
            output.Close();
        },
        message.c_str());
}

// The side file has a name of the library's own: a file of the host's by
// the name it had before (the path plus ".mdat") is no concern of it, and a
// link where the side file goes is not written through.
TEST_F(TrackFileTest, TheSideFileNeverTakesAFileItDidNotMake)
{
    fs::create_directories(path_.parent_path());
    const fs::path hosts = fs::path(path_) += ".mdat";
    std::ofstream(hosts) << "mine";
    const auto output = TrackFileHandler::ForOutput(path_);
    FakeTrack track(*output);
    track.AddChunk(3000, true);
    track.AddChunk(3000, false);
    output->Close();
    EXPECT_EQ(ReadFileBytes(hosts), ByteVector({'m', 'i', 'n', 'e'}));
    TrackFileHandler input(path_);
    input.OpenInput();
    input.ReadHeader();
    EXPECT_EQ(ReadAllChunks(input).size(), 2u);

    fs::remove(path_);
    fs::create_symlink(hosts, SideFile::PathFor(path_));
    TrackFileHandler linked(path_);
    FakeTrack linkedTrack(linked);
    const std::string message = "Write error: track file " + path_.string() + ", side file " +
                                SideFile::PathFor(path_).string() + ": a symbolic link, not a regular file";
    EXPECT_QV_ERROR(linkedTrack.AddChunk(3000, true), message.c_str());
    EXPECT_EQ(ReadFileBytes(hosts), ByteVector({'m', 'i', 'n', 'e'}));
    EXPECT_FALSE(fs::exists(path_));

    // Nor a second name of the host's file.
    fs::remove(SideFile::PathFor(path_));
    fs::create_hard_link(hosts, SideFile::PathFor(path_));
    TrackFileHandler hardLinked(path_);
    FakeTrack hardLinkedTrack(hardLinked);
    const std::string hardLinkMessage = "Write error: track file " + path_.string() + ", side file " +
                                        SideFile::PathFor(path_).string() +
                                        ": a file with other names too (a hard link), not one a run left behind";
    EXPECT_QV_ERROR(hardLinkedTrack.AddChunk(3000, true), hardLinkMessage.c_str());
    EXPECT_EQ(ReadFileBytes(hosts), ByteVector({'m', 'i', 'n', 'e'}));
    EXPECT_FALSE(fs::exists(path_));
}

// What a run that stopped left (no process holds it) is the library's own
// and taken over; the track file is as a run on clear ground writes it.
TEST_F(TrackFileTest, ASideFileNoProcessHoldsIsTakenOver)
{
    const std::vector<ChunkSpec> chunks = {{3000, true}, {3000, false}};
    WriteTrack(chunks);
    const ByteVector clear = ReadFileBytes(path_);
    fs::remove(path_);
    std::ofstream(SideFile::PathFor(path_)) << std::string(100000, 'x');
    const auto output = TrackFileHandler::ForOutput(path_);
    FakeTrack track(*output);
    for (const ChunkSpec& chunk : chunks) {
        track.AddChunk(chunk.duration, chunk.sync);
    }
    output->Close();
    EXPECT_EQ(ReadFileBytes(path_), clear);
    EXPECT_FALSE(fs::exists(SideFile::PathFor(path_)));
}

// A process writing a track file holds its side file's lock (an open file
// of this test stands for it here). Another is refused at Build, naming
// the path; one built before the lock was taken is refused at its first
// chunk and from then on, Close too, even once the lock is let go, so it
// never splices chunks into the other's file. The other's bytes stay.
TEST_F(TrackFileTest, ASideFileAnotherProcessHoldsKeepsTheTrackFileTheirs)
{
    fs::create_directories(path_.parent_path());
    const fs::path side = SideFile::PathFor(path_);
    const auto hold = [&side] {
        const int fd = ::open(side.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
        EXPECT_EQ(::pwrite(fd, "theirs", 6, 0), 6);
        return fd;
    };
    const ByteVector theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    int holder = hold();
    try {
        TrackFileHandler::ForOutput(path_);
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string_view(error.what())
                        .starts_with("Track file already written by another process: \"" + path_.string() + "\""))
            << error.what();
    }
    ::close(holder);

    const auto output = TrackFileHandler::ForOutput(path_);
    holder = hold();
    FakeTrack track(*output);
    const std::string message = "Write error: track file " + path_.string() + ", side file " + side.string() +
                                ": another process is writing this track file";
    EXPECT_QV_ERROR(track.AddChunk(3000, true), message.c_str());
    ::close(holder);
    EXPECT_QV_ERROR(track.AddChunk(3000, true), message.c_str());
    EXPECT_QV_ERROR(output->Close(), message.c_str());
    EXPECT_EQ(ReadFileBytes(side), theirs);
    EXPECT_FALSE(fs::exists(path_));
}

// A link is followed to where it leads, as the kernel follows it when the
// file is made: a folder still to be made there is made by the first
// chunk, not by Build, and the finished file lands there, the link left as
// it was.
TEST_F(TrackFileTest, ALinkToAPlaceStillToBeMadeIsFollowedThere)
{
    WriteTrack({{3000, true}, {3000, false}});
    const ByteVector clear = ReadFileBytes(path_);
    struct Shape {
        fs::path link;
        fs::path linksTo;
        fs::path path;
        fs::path lands;
    };
    const Shape shapes[] = {
        {temp_ / "link.cmfv", temp_ / "made" / "later" / "t.cmfv", temp_ / "link.cmfv",
         temp_ / "made" / "later" / "t.cmfv"},
        {temp_ / "linked", temp_ / "elsewhere" / "deeper", temp_ / "linked" / "t.cmfv",
         temp_ / "elsewhere" / "deeper" / "t.cmfv"},
    };
    for (const Shape& shape : shapes) {
        fs::create_symlink(shape.linksTo, shape.link);
        const auto output = TrackFileHandler::ForOutput(shape.path);
        EXPECT_FALSE(fs::exists(shape.lands.parent_path())) << shape.path;
        FakeTrack track(*output);
        track.AddChunk(3000, true);
        track.AddChunk(3000, false);
        output->Close();
        EXPECT_EQ(ReadFileBytes(shape.lands), clear) << shape.path;
        EXPECT_TRUE(fs::is_symlink(shape.link));
        EXPECT_FALSE(fs::exists(SideFile::PathFor(shape.lands)));
    }
}

TEST_F(TrackFileTest, AMissingFileRaisesOnReadHeader)
{
    TrackFileHandler input(temp_ / "missing.cmfv");
    input.OpenInput();
    const std::string message = "Track file not found: \"" + (temp_ / "missing.cmfv").string() + "\" does not exist";
    EXPECT_QV_ERROR(input.ReadHeader(), message.c_str());
}

// Where the boxes of a track file begin: 'ftyp', 'moov', 'sidx', then each
// chunk's 'moof' and 'mdat'.
std::vector<uint64_t> BoxStarts(const fs::path& path)
{
    TrackFileHandler input(path);
    input.OpenInput();
    input.ReadHeader();
    const auto& header = input.GetHeader();
    std::vector<uint64_t> starts = {0, header.GetFileTypeBox().GetSize()};
    starts.push_back(starts.back() + header.GetMovieBox().GetSize());
    uint64_t position = starts.back() + header.GetSegmentIndexBox().Value().GetSize();
    for (const CMAFChunk& chunk : ReadAllChunks(input)) {
        starts.push_back(position);
        starts.push_back(position + chunk.GetMovieFragmentBox().GetSize());
        position += chunk.GetMovieFragmentBox().GetSize() + chunk.GetMediaDataBox().GetSize();
    }
    return starts;
}

// A cut inside any box or its header, or between chunks, raises "Read
// error" rather than ending short in silence. A cut right after 'moov'
// leaves a whole file without an index and without chunks.
TEST_F(TrackFileTest, ATruncatedFileRaisesReadError)
{
    WriteTrack({{3000, true}, {3000, false}, {3000, true}});
    const auto whole = ReadFileBytes(path_);
    std::set<uint64_t> cuts = {whole.size() - 1};
    const std::vector<uint64_t> starts = BoxStarts(path_);
    for (const uint64_t start : starts) {
        for (const uint64_t offset : {0, 1, 4, 8, 9, 13}) {
            cuts.insert(std::min<uint64_t>(start + offset, whole.size() - 1));
        }
    }
    cuts.erase(starts[2]);
    const fs::path cutPath = temp_ / "cut.cmfv";
    for (const uint64_t size : cuts) {
        WriteFileBytes(cutPath, whole.data(), size);
        TrackFileHandler input(cutPath);
        input.OpenInput();
        try {
            input.ReadHeader();
            ReadAllChunks(input);
            ADD_FAILURE() << "no error for a file cut at " << size << " of " << whole.size();
        } catch (const QvException& error) {
            // Named: the box the cut falls in, or the one expected where it falls between boxes.
            const uint64_t start = *std::prev(std::upper_bound(starts.begin(), starts.end(), size));
            const std::string at = "byte " + std::to_string(start);
            const std::string place = size == start       ? "ends at " + at + " where"
                                      : size - start < 8  ? "that starts at " + at + ", where"
                                                          : "that starts at " + at + ": it declares";
            const std::string_view message = error.message;
            EXPECT_TRUE(message.starts_with("Read error: the input ends")) << message;
            EXPECT_NE(message.find(place), std::string_view::npos) << message << "; cut at " << size;
        }
    }
}

TEST_F(TrackFileTest, BytesPastTheIndexedChunksAreNotRead)
{
    WriteTrack({{3000, true}});
    auto bytes = ReadFileBytes(path_);
    bytes.push_back(0);
    WriteFileBytes(path_, bytes.data(), bytes.size());
    TrackFileHandler input(path_);
    input.OpenInput();
    input.ReadHeader();
    EXPECT_EQ(ReadAllChunks(input).size(), 1u);
}

// An empty chunk that does or does not start with a sync sample.
CMAFChunk ChunkStarting(bool sync)
{
    CMAFChunk chunk;
    chunk.SetAccessPointType(sync ? 1 : 0);
    return chunk;
}

// The 'sidx' the chunk index writes, read back from its bytes.
SegmentIndexBox WrittenIndex(ChunkIndex& chunkIndex)
{
    SegmentIndexBox index;
    chunkIndex.MoveInto(index);
    return ReadFromBytes<SegmentIndexBox>(WriteToBytes(index));
}

struct MergeCase {
    uint64_t maxReferences;
    uint32_t chunks;
    std::vector<uint32_t> expectedSizes;  // chunk i has size i + 1
};

class ChunkIndexMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(ChunkIndexMerge, AdjacentReferencesAreMergedInPairs)
{
    const MergeCase& param = GetParam();
    ChunkIndex chunkIndex(param.maxReferences);
    for (uint32_t i = 0; i < param.chunks; ++i) {
        chunkIndex.Add(ChunkStarting(i % 3 == 0), i + 1, 10);
    }
    const SegmentIndexBox index = WrittenIndex(chunkIndex);
    std::vector<uint32_t> sizes;
    uint64_t durations = 0;
    for (const auto& reference : index.GetReferences()) {
        sizes.push_back(reference.GetReferencedSize());
        durations += reference.GetSubsegmentDuration();
    }
    EXPECT_EQ(sizes, param.expectedSizes);
    EXPECT_EQ(durations, 10u * param.chunks);
    EXPECT_LE(index.GetReferences().size(), param.maxReferences);
    // A merged reference keeps the SAP fields of its first chunk, and the
    // two always agree.
    EXPECT_TRUE(index.GetReferences().front().StartsWithSAP());
    for (const auto& reference : index.GetReferences()) {
        EXPECT_EQ(reference.GetSAPType(), reference.StartsWithSAP() ? 1u : 0u);
        EXPECT_EQ(reference.GetSAPDeltaTime(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkIndexMerge,
    ::testing::Values(MergeCase{4, 4, {1, 2, 3, 4}},
                      // 1+2, 3+4, then 5 with room for one more chunk
                      MergeCase{4, 5, {3, 7, 5}}, MergeCase{4, 6, {3, 7, 11}},
                      MergeCase{4, 8, {3, 7, 11, 15}},
                      // 3+7, 11+15, then 9+10+11+12
                      MergeCase{4, 12, {10, 26, 42}},
                      // an odd limit: the unpaired last reference fills up first
                      MergeCase{3, 4, {3, 7}}, MergeCase{3, 7, {10, 18}},
                      MergeCase{1, 5, {15}}));

TEST(ChunkIndex, ASizePast31BitsRaises)
{
    ChunkIndex chunkIndex;
    EXPECT_QV_ERROR(chunkIndex.Add(ChunkStarting(true), uint64_t{1} << 31, 1),
                    "Chunk too large for the segment index");
    chunkIndex.Add(ChunkStarting(true), (uint64_t{1} << 31) - 1, 1);
    const SegmentIndexBox index = WrittenIndex(chunkIndex);
    ASSERT_EQ(index.GetReferences().size(), 1u);
    EXPECT_EQ(index.GetReferences()[0].GetReferencedSize(), (uint32_t{1} << 31) - 1);
}

TEST(ChunkIndex, AMergeThatWouldPass31BitsRaisesAndKeepsTheIndex)
{
    ChunkIndex chunkIndex(2);
    chunkIndex.Add(ChunkStarting(true), uint64_t{1} << 30, 1);
    chunkIndex.Add(ChunkStarting(true), uint64_t{1} << 30, 1);
    EXPECT_QV_ERROR(chunkIndex.Add(ChunkStarting(true), 1, 1), "Chunk too large for the segment index");
    const SegmentIndexBox index = WrittenIndex(chunkIndex);
    ASSERT_EQ(index.GetReferences().size(), 2u);
    EXPECT_EQ(index.GetReferences()[0].GetReferencedSize(), uint32_t{1} << 30);
}

struct AmendCase {
    const char* name;
    uint64_t maxReferences;
    // Whether each chunk starts with an access point (of type 1 when added).
    std::vector<bool> chunks;
    // Each reference's SAP type once the last access point is given type 3.
    std::vector<uint32_t> expectedTypes;
};

class ChunkIndexAmend : public ::testing::TestWithParam<AmendCase> {};

// The type goes to the reference the last access point begins, wherever
// merges moved it, and to none when a merge put that point inside one.
TEST_P(ChunkIndexAmend, TheLastAccessPointsReferenceTakesTheType)
{
    const AmendCase& c = GetParam();
    ChunkIndex chunkIndex(c.maxReferences);
    for (const bool sync : c.chunks) {
        chunkIndex.Add(ChunkStarting(sync), 100, 1);
    }
    chunkIndex.SetLastAccessPointType(3);
    const SegmentIndexBox index = WrittenIndex(chunkIndex);
    std::vector<uint32_t> types;
    for (const auto& reference : index.GetReferences()) {
        EXPECT_EQ(reference.StartsWithSAP(), reference.GetSAPType() != 0);
        types.push_back(reference.GetSAPType());
    }
    EXPECT_EQ(types, c.expectedTypes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkIndexAmend,
    ::testing::Values(AmendCase{"ChunksAfterThePoint", 8, {true, false, true, false, false}, {1, 0, 3, 0, 0}},
                      AmendCase{"PointMovedByMerges", 4, {true, false, true, false, false}, {1, 3, 0}},
                      AmendCase{"PointAfterAMerge", 2, {true, false, true}, {1, 3}},
                      AmendCase{"PointMergedIntoTheReferenceBefore", 2, {true, false, false, true}, {1, 0}},
                      AmendCase{"PointMergedWithTheOneBefore", 2, {false, true, false}, {0, 0}},
                      AmendCase{"NoPoint", 4, {false, false}, {0, 0}}),
    [](const ::testing::TestParamInfo<AmendCase>& info) { return info.param.name; });

TEST(ChunkIndex, MergesOnlyPast65535References)
{
    for (const uint64_t chunks : {SegmentIndexBox::kMaxReferences, SegmentIndexBox::kMaxReferences + 1}) {
        ChunkIndex chunkIndex;
        for (uint64_t i = 0; i < chunks; ++i) {
            chunkIndex.Add(ChunkStarting(true), 100, 1);
        }
        const SegmentIndexBox index = WrittenIndex(chunkIndex);
        const bool merged = chunks > SegmentIndexBox::kMaxReferences;
        EXPECT_EQ(index.GetReferences().size(), merged ? SegmentIndexBox::kMaxReferences / 2 + 1 : chunks);
        EXPECT_EQ(index.GetReferences().back().GetReferencedSize(), merged ? 200u : 100u);
    }
}

// With the index limited to 4 references, 11 chunks share them, and the
// file still reads back chunk by chunk.
TEST_F(TrackFileTest, MoreChunksThanReferencesReadBackWhole)
{
    constexpr uint32_t kChunks = 11;
    {
        TrackFileHandler output(path_, 4);
        FakeTrack track(output);
        for (uint32_t i = 0; i < kChunks; ++i) {
            track.AddChunk(1000 + i, i % 2 == 0, Cut::fragment, 1 + i);
        }
        output.Close();
    }
    TrackFileHandler input(path_);
    input.OpenInput();
    input.ReadHeader();
    const SegmentIndexBox& index = input.GetHeader().GetSegmentIndexBox().Value();
    EXPECT_EQ(index.GetReferences().size(), 3u);
    uint64_t bytes = 0;
    uint64_t duration = 0;
    for (const auto& reference : index.GetReferences()) {
        bytes += reference.GetReferencedSize();
        duration += reference.GetSubsegmentDuration();
    }
    EXPECT_EQ(duration, input.GetHeader().GetMovieBox().GetMovieExtendsBox().GetMovieExtendsHeaderBox().Value().GetFragmentDuration());
    EXPECT_EQ(bytes, fs::file_size(path_) - WriteToBytes(input.GetHeader()).size());
    const std::vector<CMAFChunk> chunks = ReadAllChunks(input);
    ASSERT_EQ(chunks.size(), kChunks);
    for (uint32_t i = 0; i < kChunks; ++i) {
        EXPECT_EQ(SequenceNumberOf(chunks[i]), i + 1);
        EXPECT_EQ(chunks[i].GetMediaDataBox().GetData().size(), 1 + i);
    }
}

// The bytes of the first box of the given type in a file's top level.
ByteVector TopLevelBox(const fs::path& path, const std::string& type)
{
    const ByteVector bytes = ReadFileBytes(path);
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const uint32_t size = uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
                              uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (size < 8 || at + size > bytes.size()) {
            break;
        }
        if (std::string(bytes.begin() + at + 4, bytes.begin() + at + 8) == type) {
            return ByteVector(bytes.begin() + at, bytes.begin() + at + size);
        }
        at += size;
    }
    return {};
}

// The 'sidx' of a track longer than its index: byte for byte the index
// built by hand from whole references, each spanning the chunks the pair
// merges gave it and keeping the SAP fields of its first chunk.
TEST_F(TrackFileTest, AMergedIndexIsWrittenAsTheSameReferencesBuiltWhole)
{
    const std::vector<std::vector<uint32_t>> spans = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10}};
    const std::set<uint32_t> syncChunks = {0, 8};
    {
        TrackFileHandler output(path_, 4);
        FakeTrack track(output);
        for (uint32_t i = 0; i < 11; ++i) {
            track.AddChunk(1000 + i, syncChunks.contains(i), Cut::fragment, 1 + i);
        }
        output.Close();
    }
    TrackFileHandler input(path_);
    input.OpenInput();
    input.ReadHeader();
    const std::vector<CMAFChunk> chunks = ReadAllChunks(input);
    ASSERT_EQ(chunks.size(), 11u);
    SegmentIndexBox expected = input.GetHeader().GetSegmentIndexBox().Value();
    std::vector<SegmentIndexBox::Reference> references;
    for (const std::vector<uint32_t>& span : spans) {
        SegmentIndexBox::Reference& reference = references.emplace_back();
        const bool sync = syncChunks.contains(span.front());
        reference.SetStartsWithSAP(sync);
        reference.SetSAPType(sync ? 1 : 0);
        uint32_t size = 0;
        uint32_t duration = 0;
        for (const uint32_t chunk : span) {
            size += static_cast<uint32_t>(WriteToBytes(chunks[chunk]).size());
            duration += 1000 + chunk;
        }
        reference.SetReferencedSize(size);
        reference.SetSubsegmentDuration(duration);
    }
    expected.SetReferences(references);
    EXPECT_EQ(TopLevelBox(path_, "sidx"), WriteToBytes(expected));
}

// Writes that go through until the one chosen, which stops half way; the
// write after it fails as on a full disk, and those after that (the way
// back) go through again.
int writesBeforeFailure = 0;

ssize_t FailingWrite(int fd, const void* bytes, size_t count, off_t offset)
{
    const int ordinal = writesBeforeFailure--;
    if (ordinal == 0 && count > 1) {
        return ::pwrite(fd, bytes, count / 2, offset);
    }
    if (ordinal == 0 || ordinal == -1) {
        writesBeforeFailure = -2;
        errno = ENOSPC;
        return -1;
    }
    return ::pwrite(fd, bytes, count, offset);
}

struct FailedMove {
    uint64_t shift;
    int failingWrite;
};

class PutInFrontTest : public ::testing::TestWithParam<FailedMove> {
protected:
    TempDirectory temp_;
    fs::path path_ = temp_ / "chunks";
};

// 64 bytes in windows of 7, the last one (at the start) a single byte: moved by less than a window
// (each window lands partly on itself) and by more, failing in the first
// window moved, one in the middle, the last, and in the header's write.
TEST_P(PutInFrontTest, AFailedWritePutsBackWhatHadMoved)
{
    ByteVector chunks(64);
    std::iota(chunks.begin(), chunks.end(), uint8_t{1});
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(chunks.data()), 64);
    const int fd = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    writesBeforeFailure = GetParam().failingWrite;
    const ByteVector header(GetParam().shift, 0xEE);
    EXPECT_QV_ERROR(PutInFront(fd, chunks.size(), header, 7, "the chunks", FailingWrite),
                    "Write error: the chunks: No space left on device");
    ::close(fd);
    const ByteVector after = ReadFileBytes(path_);
    ASSERT_GE(after.size(), chunks.size());
    EXPECT_EQ(ByteVector(after.begin(), after.begin() + 64), chunks);
}

INSTANTIATE_TEST_SUITE_P(Windows,
                         PutInFrontTest,
                         ::testing::Values(FailedMove{3, 0}, FailedMove{3, 4}, FailedMove{3, 9}, FailedMove{3, 10},
                                           FailedMove{10, 0}, FailedMove{10, 5}, FailedMove{10, 9},
                                           FailedMove{10, 10}));

TEST(PutInFront, MovesEveryWindowBehindTheHeader)
{
    const TempDirectory temp;
    const fs::path path = temp / "chunks";
    ByteVector chunks(64);
    std::iota(chunks.begin(), chunks.end(), uint8_t{1});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(chunks.data()), 64);
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const ByteVector header{0xA1, 0xA2, 0xA3};
    PutInFront(fd, chunks.size(), header, 7, "the chunks");
    ::close(fd);
    const ByteVector after = ReadFileBytes(path);
    ASSERT_EQ(after.size(), 67u);
    EXPECT_EQ(ByteVector(after.begin(), after.begin() + 3), header);
    EXPECT_EQ(ByteVector(after.begin() + 3, after.end()), chunks);
}

} // namespace
