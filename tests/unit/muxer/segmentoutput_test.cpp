/*
 * Tests for the segment-directory output. A FakeTrack drives a SegmentHandler through chunk,
 * fragment and segment cuts. The files left under the track directory are then read back to check
 * their naming by segment, fragment and chunk, the brands, sequence numbers and payloads of each
 * chunk, and the header written on Close. Other tests check how a failed write is reported and
 * what the handler keeps after it, and which track names and extensions are refused.
 */
#include "../../support/boxtest.h"
#include "../../support/iohandlertest.h"

#include <cmaf/muxer/detail/handler/io/pathcomponent.h>
#include <cmaf/muxer/detail/handler/io/segmenthandler.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace testing_support;
using cmaf::box::isobmff::BrandType;
using cmaf::muxer::CMAFChunk;
using cmaf::muxer::CMAFHeader;
using cmaf::muxer::SegmentHandler;

// The brands the header file carries; each chunk's segment type box lists them first, then cmfs
// when the chunk begins a segment, cmff when it begins a fragment, and cmfl always.
const std::vector<BrandType> kHeaderBrands = {BrandType::iso6, BrandType::cmf2, BrandType::iso6};

CMAFChunk ReadChunkFile(const fs::path& path)
{
    const auto bytes = ReadFileBytes(path);
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    CMAFChunk chunk;
    chunk.Read(stream);
    // The whole file must parse as one chunk; bytes left over would mean a file holds more than
    // the chunk it names.
    EXPECT_TRUE(stream.IsEof()) << path;
    return chunk;
}

CMAFHeader ReadHeaderFile(const fs::path& path)
{
    const auto bytes = ReadFileBytes(path);
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    CMAFHeader header;
    header.Read(stream);
    return header;
}

std::vector<fs::path> FilesUnder(const fs::path& directory)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            files.push_back(fs::relative(entry.path(), directory));
        }
    }
    // Sorted so comparisons with a literal list do not depend on the order the directory iterator
    // yields.
    std::sort(files.begin(), files.end());
    return files;
}

class SegmentOutputTest : public ::testing::Test {
protected:
    TempDirectory temp_;
    // Left uncreated until something is written, which the test of a Close before any cut relies
    // on.
    fs::path trackDirectory_ = temp_ / "root" / "selection" / "switching" / "track";
};

TEST_F(SegmentOutputTest, ChunkFilesAreNumberedBySegmentFragmentAndChunk)
{
    struct Expected {
        const char* path;
        std::vector<BrandType> trailingBrands;
    };
    // Each cut ends one chunk. Traced: chunk 1 ends a fragment, so chunk 2 opens 0/1/0; chunk 3
    // ends a segment, so chunk 4 opens 1/0/0.
    const std::vector<Cut> cuts = {Cut::chunk, Cut::fragment, Cut::chunk, Cut::segment, Cut::chunk, Cut::fragment};
    const std::vector<Expected> expected = {
        {"0/0/0.cmfv", {BrandType::cmfs, BrandType::cmff, BrandType::cmfl}},
        {"0/0/1.cmfv", {BrandType::cmfl}},
        {"0/1/0.cmfv", {BrandType::cmff, BrandType::cmfl}},
        {"0/1/1.cmfv", {BrandType::cmfl}},
        {"1/0/0.cmfv", {BrandType::cmfs, BrandType::cmff, BrandType::cmfl}},
        {"1/0/1.cmfv", {BrandType::cmfl}},
    };
    SegmentHandler handler(trackDirectory_, ".cmfv");
    FakeTrack track(handler);
    for (const Cut cut : cuts) {
        track.AddChunk(3000, true, cut);
    }

    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        const CMAFChunk chunk = ReadChunkFile(trackDirectory_ / expected[i].path);
        ASSERT_TRUE(chunk.GetSegmentTypeBox().HasValue());
        const auto& type = chunk.GetSegmentTypeBox().Value();
        EXPECT_EQ(type.GetMajorBrand(), BrandType::cmfl);
        EXPECT_EQ(type.GetMinorVersion(), 0u);
        std::vector<BrandType> brands = kHeaderBrands;
        brands.insert(brands.end(), expected[i].trailingBrands.begin(), expected[i].trailingBrands.end());
        EXPECT_EQ(type.GetCompatibleBrands(), brands);
        // Sequence numbers run on across fragments and segments, so the sixth chunk carries 6.
        EXPECT_EQ(SequenceNumberOf(chunk), i + 1);
        ExpectDataOffsetToPayload(chunk);
        // Sixteen bytes all equal to the marker for index i, so a chunk written into another
        // chunk's file is caught.
        EXPECT_EQ(std::vector<uint8_t>(chunk.GetMediaDataBox().GetData().begin(), chunk.GetMediaDataBox().GetData().end()),
                  std::vector<uint8_t>(16, FakeTrack::Marker(i)));
    }
    EXPECT_EQ(FilesUnder(trackDirectory_).size(), expected.size());
}

TEST_F(SegmentOutputTest, CloseWritesTheHeaderWithTheTotalDuration)
{
    SegmentHandler handler(trackDirectory_, ".cmfa");
    FakeTrack track(handler);
    track.AddChunk(1024, true);
    track.AddChunk(2048, true, Cut::segment);
    track.AddSample(512, true);
    handler.Close();

    const CMAFHeader header = ReadHeaderFile(trackDirectory_ / "header.cmfa");
    EXPECT_EQ(header.GetFileTypeBox().GetCompatibleBrands(), kHeaderBrands);
    const auto& movieExtends = header.GetMovieBox().GetMovieExtendsBox();
    ASSERT_TRUE(movieExtends.GetMovieExtendsHeaderBox().HasValue());
    EXPECT_EQ(movieExtends.GetMovieExtendsHeaderBox().Value().GetVersion(), 1);
    // 1024 + 2048 = 3072; the 512-tick sample after the last cut is never ended, so it adds no
    // ticks.
    EXPECT_EQ(movieExtends.GetMovieExtendsHeaderBox().Value().GetFragmentDuration(), 3072u);
    EXPECT_EQ(movieExtends.GetTrackExtendsBox().GetTrackId(), 1u);
    EXPECT_FALSE(header.GetSegmentIndexBox().HasValue());
    // The sample after the last cut is not written.
    EXPECT_EQ(FilesUnder(trackDirectory_),
              (std::vector<fs::path>{"0/0/0.cmfa", "0/0/1.cmfa", "header.cmfa"}));
}

TEST_F(SegmentOutputTest, CloseBeforeAnyCutWritesNothing)
{
    SegmentHandler handler(trackDirectory_, ".cmfv");
    FakeTrack track(handler);
    track.AddSample(3000, true);
    handler.Close();

    // With nothing ended, not even the track directory is created.
    EXPECT_FALSE(fs::exists(trackDirectory_));
}

TEST_F(SegmentOutputTest, AnExtensionWithoutDotFollowsTheChunkNumber)
{
    SegmentHandler handler(trackDirectory_, "cmfv");
    FakeTrack track(handler);
    track.AddChunk(3000, true);
    track.AddChunk(3000, true);
    handler.Close();

    // The extension is appended as given, so without a dot it runs straight on from the chunk
    // number: "0cmfv".
    EXPECT_EQ(FilesUnder(trackDirectory_),
              (std::vector<fs::path>{"0/0/0cmfv", "0/0/1cmfv", "header.cmfv"}));
}

TEST_F(SegmentOutputTest, TheHeaderFileAndTheChunkFilesMakeOneTrack)
{
    SegmentHandler handler(trackDirectory_, ".cmfv");
    FakeTrack track(handler);
    // Two samples of 10 and 20 bytes per round. The chunk cut and the fragment cut leave 0/0/0 and
    // 0/0/1, and the segment cut ends 0/1/0, so the header followed by these files parses as one
    // fragment of three 30-byte chunks.
    for (const Cut cut : {Cut::chunk, Cut::fragment, Cut::segment}) {
        track.AddSample(3000, true, 10);
        track.AddSample(3000, false, 20);
        track.EndWith(cut);
    }
    handler.Close();

    std::vector<uint8_t> whole = ReadFileBytes(trackDirectory_ / "header.cmfv");
    for (const char* name : {"0/0/0.cmfv", "0/0/1.cmfv", "0/1/0.cmfv"}) {
        const auto bytes = ReadFileBytes(trackDirectory_ / name);
        whole.insert(whole.end(), bytes.begin(), bytes.end());
    }
    qv::common::io::ByteArrayInputStream stream(whole.data(), whole.size());
    cmaf::muxer::CMAFFragment fragment;
    fragment.Read(stream);
    ASSERT_EQ(fragment.GetChunks().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const CMAFChunk& chunk = fragment.GetChunks()[i];
        EXPECT_EQ(SequenceNumberOf(chunk), i + 1);
        EXPECT_EQ(chunk.GetMediaDataBox().GetData().size(), 30u);
        ExpectDataOffsetToPayload(chunk);
    }
}

TEST_F(SegmentOutputTest, DataAndEndWithoutChunkRaise)
{
    SegmentHandler handler(trackDirectory_, ".cmfv");
    const uint8_t byte = 0;
    // No BeginChunk came first, so there is no chunk to take data or end, and no segment is open.
    EXPECT_QV_ERROR(handler.SetChunkData(&byte, 1), "No chunk");
    EXPECT_QV_ERROR(handler.EndChunk(), "No chunk");
    EXPECT_EQ(handler.GetCurrentSegment(), nullptr);
}

// The chunk that failed is dropped and its file removed; the next chunk
// starts clean in the next place, and the header counts both.
TEST_F(SegmentOutputTest, AFailedChunkWriteRaisesAndDropsTheChunkAndItsFile)
{
    fs::create_directories(trackDirectory_ / "0" / "0");
    // Writing through the link to /dev/full fails with no space left, so the first chunk's write
    // raises.
    fs::create_symlink("/dev/full", trackDirectory_ / "0" / "0" / "0.cmfv");
    SegmentHandler handler(trackDirectory_, ".cmfv");
    FakeTrack track(handler);
    track.AddSample(3000, true);
    try {
        track.EndWith(Cut::fragment);
        ADD_FAILURE() << "no error from a write to a full device";
    } catch (const qv::common::exceptions::QvException& error) {
        EXPECT_EQ(error.message, "Write error: segment directory " + trackDirectory_.string() +
                                     ", file 0/0/0.cmfv: No space left on device");
        EXPECT_EQ(error.code, qv::common::io::kStatusWriteFailed);
    }
    // The failed chunk leaves nothing open, so the next samples start a fresh chunk.
    EXPECT_EQ(handler.GetCurrentChunk(), nullptr);
    EXPECT_EQ(handler.GetCurrentFragment(), nullptr);
    track.AddSample(3000, true);
    track.AddSample(3000, false);
    track.EndWith(Cut::chunk);
    handler.Close();

    // The failed chunk ended a fragment, so the next one lands in fragment 1. Its sequence number
    // is 2 because the dropped chunk used 1. The header's 9000 ticks are the failed chunk's 3000
    // plus 2 × 3000.
    EXPECT_EQ(FilesUnder(trackDirectory_), (std::vector<fs::path>{"0/1/0.cmfv", "header.cmfv"}));
    const CMAFChunk chunk = ReadChunkFile(trackDirectory_ / "0" / "1" / "0.cmfv");
    EXPECT_EQ(chunk.GetMovieFragmentBox().GetMovieFragmentHeaderBox().GetSequenceNumber(), 2u);
    EXPECT_EQ(chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox().GetSamples().size(), 2u);
    EXPECT_EQ(chunk.GetMediaDataBox().GetData().size(), 32u);
    const CMAFHeader header = ReadHeaderFile(trackDirectory_ / "header.cmfv");
    EXPECT_EQ(header.GetMovieBox().GetMovieExtendsBox().GetMovieExtendsHeaderBox().Value().GetFragmentDuration(),
              9000u);
}

// The text naming a file is made only when its write fails: the header's
// names the header file.
TEST_F(SegmentOutputTest, AFailedHeaderWriteNamesTheHeaderFile)
{
    fs::create_directories(trackDirectory_);
    fs::create_symlink("/dev/full", trackDirectory_ / "header.cmfv");
    SegmentHandler handler(trackDirectory_, ".cmfv");
    FakeTrack track(handler);
    track.AddSample(3000, true);
    track.EndWith(Cut::chunk);
    // The header's write fails only at Close, and its message names the file relative to the
    // segment directory.
    EXPECT_QV_ERROR(handler.Close(), ("Write error: segment directory " + trackDirectory_.string() +
                                      ", file header.cmfv: No space left on device")
                                         .c_str());
}

TEST(SegmentOutput, PathsTheFileSystemCannotHoldAreRefused)
{
    // 256 characters pass the 255-byte limit for one component; an extension of 250 makes "header"
    // plus extension 256 long.
    EXPECT_THROW(SegmentHandler(std::string(256, 't'), ".cmfv"), std::runtime_error);
    EXPECT_THROW(SegmentHandler("track", std::string(250, 'e')), std::runtime_error);
    EXPECT_NO_THROW(SegmentHandler(std::string(255, 't'), ".cmfv"));
}

TEST(PathComponent, RefusesNamesThatAreNotOneComponent)
{
    // The last name has an embedded NUL, built with an explicit length of 3, since a C string
    // would stop at it.
    const std::vector<std::string> refused = {"", ".", "..", "a/b", "../x", "/", "a\\b", std::string("a\0b", 3)};
    for (const std::string& name : refused) {
        try {
            cmaf::muxer::CheckPathComponent(name);
            ADD_FAILURE() << "accepted \"" << name << "\"";
        } catch (const std::runtime_error& error) {
            // The error quotes the refused name, showing the NUL as a backslash and 0.
            const std::string shown = name.find('\0') == std::string::npos ? name : "a\\0b";
            EXPECT_NE(std::string(error.what()).find("\"" + shown + "\""), std::string::npos) << error.what();
        }
    }
}

TEST(PathComponent, AcceptsPlainNames)
{
    // Dots alone beyond "." and "..", dots inside a name, and spaces are all accepted.
    for (const char* name : {"track", ".cmfv", "cmfv", "...", "a.b", "video 1"}) {
        EXPECT_NO_THROW(cmaf::muxer::CheckPathComponent(name)) << name;
    }
}

TEST(SegmentOutput, AnExtensionThatIsNotOneComponentIsRefused)
{
    EXPECT_THROW(SegmentHandler("track", "/x"), std::runtime_error);
    // An empty extension is refused the same way an empty path component is.
    EXPECT_THROW(SegmentHandler("track", ""), std::runtime_error);
}

} // namespace
