/*
 * Tests reading and writing of the CMAF chunk, header, fragment and segment units against byte
 * strings built by small box helpers. The directory helpers give each chunk its own 'styp', whose
 * compatible brands mark where a segment and a fragment begin. ReadUnit parses one unit from
 * memory and can report where reading stopped. The tests cover which boxes a chunk keeps and where
 * it stops, byte-identical round trips, copies and moves, and truncated or malformed input with
 * its error messages. They also cover where a header stops, how a segment splits chunks into
 * fragments, and a sweep of damaged inputs that must end normally or in a QvException.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"
#include "../../support/fakemediahandler.h"

#include <cmaf/box/isobmff/freespacebox.h>
#include <cmaf/box/isobmff/unknownbox.h>
#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/detail/cmaffragment.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/cmafsegment.h>
#include <cmaf/muxer/detail/cmafunitreader.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>
#include <qv/common/io/filestream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace cmaf::muxer;
using cmaf::box::isobmff::BrandType;
using cmaf::box::isobmff::MediaDataBox;
using cmaf::box::isobmff::MovieFragmentBox;
using cmaf::box::isobmff::SegmentIndexBox;
using cmaf::box::isobmff::TrackRunBox;
using qv::common::exceptions::QvException;
using qv::common::io::ByteArrayInputStream;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::HexBytes;
using testing_support::PrintedText;
using testing_support::WriteToBytes;

// ---- box builders ----------------------------------------------------------

SegmentTypeBox Styp(std::initializer_list<BrandType> brands)
{
    // The major brand is always cmfl. Only the compatible brands vary between callers.
    SegmentTypeBox box;
    box.SetMajorBrand(BrandType::cmfl);
    box.SetCompatibleBrands(brands);
    return box;
}

ProducerReferenceTimeBox Prft(uint64_t ntpTimestamp)
{
    ProducerReferenceTimeBox box;
    box.SetReferenceTrackId(1);
    // Track id and media time are fixed, so two of these differ only by the NTP timestamp.
    box.SetNtpTimestamp(ntpTimestamp);
    box.SetMediaTime(90000);
    return box;
}

DASHEventMessageBox Emsg(uint32_t id)
{
    DASHEventMessageBox box;
    box.SetSchemeIdUri("urn:test");
    box.SetValue("1");
    // Scheme, value and the two message bytes are fixed, so the id alone tells two event messages
    // apart.
    box.SetId(id);
    const uint8_t message[] = {0xAB, 0xCD};
    box.SetMessageData(message, sizeof(message));
    return box;
}

// A fragment of one run listing the given sample sizes.
MovieFragmentBox Moof(uint32_t sequence, std::initializer_list<uint32_t> sampleSizes)
{
    MovieFragmentBox box;
    box.GetMovieFragmentHeaderBox().SetSequenceNumber(sequence);
    TrackRunBox& run = box.GetTrackFragmentBox().GetTrackRunBox();
    // The run declares only sample sizes, one per entry of sampleSizes. The caller must give an
    // 'mdat' whose length is their sum.
    run.SetFlags(TrackRunBox::FromFlags(TrackRunBox::Flags::sampleSizePresent));
    for (const uint32_t size : sampleSizes) {
        TrackRunBox::Sample sample;
        sample.sample_size = size;
        run.GetSamples().push_back(sample);
    }
    return box;
}

ByteVector MdatBytes(const ByteVector& payload)
{
    MediaDataBox box;
    box.SetData(payload.data(), payload.size());
    return WriteToBytes(box);
}

ByteVector Payload(uint32_t sequence)
{
    // Three bytes equal to the sequence number. This matches the single size-3 sample
    // DirectoryChunk puts in its run, and lets Sequences check each 'mdat' against its 'mfhd'.
    return ByteVector(3, static_cast<uint8_t>(sequence));
}

// One chunk as the segment-directory output writes it.
ByteVector DirectoryChunk(uint32_t sequence, bool segmentStart, bool fragmentStart)
{
    // Brands are iso6, cmf2, iso6, then cmfs at a segment start, then cmff at a fragment start,
    // and always cmfl last. The first chunk of a segment lists all six.
    SegmentTypeBox styp = Styp({BrandType::iso6, BrandType::cmf2, BrandType::iso6});
    if (segmentStart) {
        styp.AddCompatibleBrand(BrandType::cmfs);
    }
    if (fragmentStart) {
        styp.AddCompatibleBrand(BrandType::cmff);
    }
    styp.AddCompatibleBrand(BrandType::cmfl);
    return Concat({WriteToBytes(styp), WriteToBytes(Moof(sequence, {3})), MdatBytes(Payload(sequence))});
}

// The chunks of one segment: an entry per fragment giving its chunk count.
ByteVector DirectorySegment(const std::vector<int>& fragments, uint32_t& sequence)
{
    // Sequence is taken by reference and advanced, so later calls continue the numbering. For {2,
    // 1} starting at 1, chunk 1 starts the segment and its fragment, chunk 2 starts nothing, chunk
    // 3 starts the second fragment, and sequence ends at 4.
    ByteVector bytes;
    for (std::size_t fragment = 0; fragment < fragments.size(); ++fragment) {
        for (int chunk = 0; chunk < fragments[fragment]; ++chunk) {
            const ByteVector chunkBytes = DirectoryChunk(sequence++, fragment == 0 && chunk == 0, chunk == 0);
            bytes.insert(bytes.end(), chunkBytes.begin(), chunkBytes.end());
        }
    }
    return bytes;
}

// Same result as Concat, but takes a vector so test parameters can hold box lists.
ByteVector Join(const std::vector<ByteVector>& parts)
{
    ByteVector bytes;
    for (const ByteVector& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// Unlike a whole-input check, this stops wherever the reader stops. The position lets tests see
// that trailing bytes were left unread.
template <class Unit>
Unit ReadUnit(const ByteVector& bytes, uint64_t* position = nullptr)
{
    ByteArrayInputStream stream(bytes.data(), bytes.size());
    Unit unit;
    stream >> unit;
    if (position != nullptr) {
        *position = stream.GetPosition();
    }
    return unit;
}

uint32_t SequenceOf(const CMAFChunk& chunk)
{
    return chunk.GetMovieFragmentBox().GetMovieFragmentHeaderBox().GetSequenceNumber();
}

ByteVector MdatPayload(const CMAFChunk& chunk)
{
    const auto data = chunk.GetMediaDataBox().GetData();
    return {data.begin(), data.end()};
}

// The parts of a chunk and what surrounds it in the tests.
const ByteVector kStyp = WriteToBytes(Styp({BrandType::cmfl}));
// Each box is built once, so tests can compare the bytes a chunk writes with the exact boxes it
// read.
const ByteVector kPrft = WriteToBytes(Prft(7));
const ByteVector kEmsg1 = WriteToBytes(Emsg(1));
const ByteVector kEmsg2 = WriteToBytes(Emsg(2));
// Sizes 2 and 1 add up to kMdat's three bytes.
const ByteVector kMoof = WriteToBytes(Moof(1, {2, 1}));
const ByteVector kMdat = MdatBytes({0x11, 0x22, 0x33});
// A box no chunk member takes, used to show unknown boxes are skipped.
const ByteVector kFree = WriteToBytes(cmaf::box::isobmff::FreeSpaceBox());
// Sequence 2 and payload 0x44 set it apart from the chunk under test. A reader that went too far
// would show in the reported position.
const ByteVector kNextChunk = Concat({kStyp, WriteToBytes(Moof(2, {1})), MdatBytes({0x44})});

// ---- CMAFChunk ---------------------------------------------------------------

struct ChunkReadCase {
    const char* name;
    std::vector<ByteVector> input;
    // The boxes expected when the read chunk is written back, which can differ from input in order
    // or content.
    std::vector<ByteVector> written;
    bool segmentType;
    bool producerReferenceTime;
    std::size_t eventMessages;
};

class ChunkReadTest : public testing::TestWithParam<ChunkReadCase> {};

TEST_P(ChunkReadTest, ReadsOneChunkAndStopsAfterMoofAndMdat)
{
    const ChunkReadCase& c = GetParam();
    const ByteVector chunkBytes = Join(c.input);
    uint64_t position = 0;
    const CMAFChunk chunk = ReadUnit<CMAFChunk>(Concat({chunkBytes, kNextChunk}), &position);

    // Reading stopped right after the first 'moof' and 'mdat' pair and left kNextChunk untouched.
    EXPECT_EQ(position, chunkBytes.size());
    EXPECT_EQ(chunk.GetSegmentTypeBox().HasValue(), c.segmentType);
    EXPECT_EQ(chunk.GetProducerReferenceTimeBox().HasValue(), c.producerReferenceTime);
    EXPECT_EQ(chunk.GetEventMessageBoxes().size(), c.eventMessages);
    EXPECT_EQ(SequenceOf(chunk), 1u);
    EXPECT_EQ(MdatPayload(chunk), (ByteVector{0x11, 0x22, 0x33}));
    // Reading never marks a chunk as sync.
    EXPECT_FALSE(chunk.IsSync());
    EXPECT_EQ(WriteToBytes(chunk), Join(c.written));
}

// 'mdat' may come before 'moof' but is written after it. The unknown 'free' box is dropped, so it
// is missing from the written bytes.
INSTANTIATE_TEST_SUITE_P(
    CMAFChunk, ChunkReadTest,
    testing::Values(ChunkReadCase{"Bare", {kMoof, kMdat}, {kMoof, kMdat}, false, false, 0},
                    ChunkReadCase{"EveryMember",
                                  {kStyp, kPrft, kEmsg1, kEmsg2, kMoof, kMdat},
                                  {kStyp, kPrft, kEmsg1, kEmsg2, kMoof, kMdat},
                                  true, true, 2},
                    ChunkReadCase{"MdatBeforeMoof", {kMdat, kMoof}, {kMoof, kMdat}, false, false, 0},
                    ChunkReadCase{"UnknownBoxSkipped",
                                  {kStyp, kFree, kMoof, kMdat},
                                  {kStyp, kMoof, kMdat},
                                  true, false, 0}),
    [](const testing::TestParamInfo<ChunkReadCase>& info) { return info.param.name; });

// Every member is set, with one sample whose size is the payload length. Access point type 3 is
// kept in memory only.
CMAFChunk FullChunk(const ByteVector& payload)
{
    CMAFChunk chunk;
    chunk.SetSegmentTypeBox(Styp({BrandType::cmfl}));
    chunk.SetProducerReferenceTimeBox(Prft(9));
    chunk.SetEventMessageBoxes({Emsg(1), Emsg(2)});
    chunk.SetMovieFragmentBox(Moof(4, {static_cast<uint32_t>(payload.size())}));
    chunk.GetMediaDataBox().SetData(payload.data(), payload.size());
    chunk.SetAccessPointType(3);
    return chunk;
}

TEST(CMAFChunk, BuiltInMemoryWritesAndReadsBackByteIdentical)
{
    const ByteVector payload{1, 2, 3, 4, 5};
    const ByteVector written = WriteToBytes(FullChunk(payload));

    EXPECT_EQ(written,
              Concat({kStyp, WriteToBytes(Prft(9)), kEmsg1, kEmsg2, WriteToBytes(Moof(4, {5})), MdatBytes(payload)}));
    const CMAFChunk read = ReadUnit<CMAFChunk>(written);
    EXPECT_EQ(WriteToBytes(read), written);
    // Access point type 3 was set before writing, yet the read-back chunk is not sync.
    EXPECT_FALSE(read.IsSync()) << "the sync flag is never written";
}

// The first read takes kEmsg1, kMoof and kMdat, and the second takes both kEmsg2 copies and the
// second pair. Event messages are appended, giving 1 + 2 = 3.
TEST(CMAFChunk, ReadingIntoTheSameChunkAppendsEventMessages)
{
    const ByteVector bytes = Concat({kEmsg1, kMoof, kMdat, kEmsg2, kEmsg2, kMoof, kMdat});
    ByteArrayInputStream stream(bytes.data(), bytes.size());
    CMAFChunk chunk;
    chunk.SetAccessPointType(1);

    stream >> chunk;
    stream >> chunk;

    EXPECT_EQ(chunk.GetEventMessageBoxes().size(), 3u);
    // The access point type set before reading survives both reads.
    EXPECT_TRUE(chunk.IsSync());
    EXPECT_TRUE(stream.IsEof());
}

TEST(CMAFChunk, CopiesAndMovesCarryEveryField)
{
    const ByteVector payload{9, 8, 7};
    CMAFChunk original = FullChunk(payload);
    const ByteVector written = WriteToBytes(original);

    const CMAFChunk copied(original);
    CMAFChunk assigned;
    assigned = original;
    EXPECT_EQ(copied.GetAccessPointType(), 3);
    EXPECT_EQ(assigned.GetAccessPointType(), 3);
    EXPECT_EQ(WriteToBytes(copied), written);
    // The copy's writes match the original's, 'mdat' bytes included.
    EXPECT_EQ(WriteToBytes(assigned), written) << "the view of the sample bytes goes along";

    CMAFChunk moveAssigned;
    moveAssigned = std::move(assigned);
    EXPECT_EQ(WriteToBytes(moveAssigned), written);
    // A moved-from chunk reports not sync.
    EXPECT_FALSE(assigned.IsSync());

    const CMAFChunk moved(std::move(original));
    EXPECT_EQ(moved.GetAccessPointType(), 3);
    EXPECT_FALSE(original.IsSync());
    EXPECT_EQ(WriteToBytes(moved), written);
}

TEST(CMAFChunk, ReadingReplacesAnExternalViewWithTheBytesRead)
{
    const ByteVector payload{1, 2, 3, 4, 5, 6, 7, 8};
    CMAFChunk chunk = FullChunk(payload);

    const ByteVector bytes = Concat({kMoof, kMdat});
    ByteArrayInputStream input(bytes.data(), bytes.size());
    input >> chunk;

    // After the read, the 'mdat' holds kMdat's three bytes, not the eight set before, and no
    // external data is left.
    EXPECT_EQ(chunk.GetMediaDataBox().GetContentSize(), 3u);
    EXPECT_TRUE(chunk.GetMediaDataBox().GetExternalData().empty());
}

// Every prefix of a chunk either ends at a box boundary, where the chunk
// holds what it read, or raises a clean error.
TEST(CMAFChunk, TruncatedInputEndsAtABoundaryOrRaises)
{
    const std::vector<ByteVector> parts{kStyp, kPrft, kEmsg1, kMoof, kMdat};
    // Cumulative box ends: 0, then the end of styp, prft, emsg, moof and mdat.
    std::vector<uint64_t> boundaries{0};
    for (const ByteVector& part : parts) {
        boundaries.push_back(boundaries.back() + part.size());
    }
    const ByteVector bytes = Join(parts);

    // Lengths run from 1 to one short of the whole input. A prefix that ends on a box boundary
    // must read without error even if it has no 'moof', and must stop exactly at its end.
    for (uint64_t length = 1; length < bytes.size(); ++length) {
        const ByteVector prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        const bool atBoundary = std::find(boundaries.begin(), boundaries.end(), length) != boundaries.end();
        try {
            uint64_t position = 0;
            ReadUnit<CMAFChunk>(prefix, &position);
            EXPECT_TRUE(atBoundary) << "a cut inside a box at " << length << " went unnoticed";
            EXPECT_EQ(position, length);
        } catch (const QvException&) {
            EXPECT_FALSE(atBoundary) << "a whole box raised at " << length;
        }
    }
}

struct MalformedCase {
    const char* name;
    ByteVector bytes;
    const char* message;
};

class MalformedChunkTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedChunkTest, RaisesACleanError)
{
    EXPECT_QV_ERROR(ReadUnit<CMAFChunk>(GetParam().bytes), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    CMAFChunk, MalformedChunkTest,
    testing::Values(
        MalformedCase{"SizeBelowHeader", HexBytes("00000004 6d6f6f66"), "Box size below its header size: 'moof'"},
        MalformedCase{"MdatLongerThanTheInput", HexBytes("00001000 6d646174 01020304"),
                      "Read error: the input ends inside the 'mdat' box: it declares 4096 bytes"},
        MalformedCase{"HugeSkippedBox", HexBytes("00000001 66726565 00000010 00000000 01020304"),
                      "Read error: the input ends inside the 'free' box: it declares 68719476736 bytes"},
        MalformedCase{"ChildPastItsMoof", HexBytes("00000010 6d6f6f66 00000100 6d666864"),
                      "Unexpected size of MovieFragmentBox"},
        MalformedCase{"PartialHeader", HexBytes("000000"), "Read error: the input ends where 'moof' was expected"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// The bytes of a box of the given type around the payload.
ByteVector BoxBytes(const char* typeHex, const ByteVector& payload)
{
    // The box size is the payload plus the 8-byte header, written big-endian in four bytes: a
    // 16-byte payload gives 00 00 00 18. It only fits payloads below 4 GiB minus 8.
    const auto size = static_cast<uint32_t>(8 + payload.size());
    const ByteVector sizeBytes{static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                               static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    return Concat({sizeBytes, HexBytes(typeHex), payload});
}

class FragmentSizeTest : public testing::TestWithParam<uint64_t> {};

// A fragment arrives whole and is parsed from memory, a few bytes or
// megabytes alike, and its unknown child keeps every byte.
TEST_P(FragmentSizeTest, ReadsAlikeSmallOrLarge)
{
    ByteVector unknownPayload(GetParam());
    // Fills bytes 0, 1, ..., 255, then wraps, so a dropped or shifted byte changes the comparison.
    std::iota(unknownPayload.begin(), unknownPayload.end(), uint8_t{0});
    // kMoof without its 8-byte header. It is rewrapped with one extra child box that the fragment
    // does not recognise.
    const ByteVector moofBody(kMoof.begin() + 8, kMoof.end());
    const ByteVector moof = BoxBytes("6d6f6f66", Concat({moofBody, BoxBytes("66726565", unknownPayload)}));
    uint64_t position = 0;
    const CMAFChunk chunk = ReadUnit<CMAFChunk>(Concat({moof, kMdat, kNextChunk}), &position);

    // The larger 'moof' still ends the chunk only once 'mdat' is read, and kNextChunk is left
    // unread.
    EXPECT_EQ(position, moof.size() + kMdat.size());
    EXPECT_EQ(SequenceOf(chunk), 1u);
    EXPECT_EQ(chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox().GetSampleCount(), 2u);
    EXPECT_EQ(MdatPayload(chunk), (ByteVector{0x11, 0x22, 0x33}));
    const auto& unknown = chunk.GetMovieFragmentBox().GetUnknownBoxes();
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(ByteVector(unknown[0]->GetData().begin(), unknown[0]->GetData().end()), unknownPayload);
}

// A 16-byte child and a 4 MiB child (4 << 20).
INSTANTIATE_TEST_SUITE_P(CMAFChunk, FragmentSizeTest, testing::Values(16, uint64_t{4} << 20));

TEST(CMAFChunk, ABoxRunningToTheEndIsSkippedToTheEnd)
{
    // A size of 0 means the box runs to the end of the input. The reader skips it to the end, and
    // the chunk keeps only its 'moof'.
    const ByteVector bytes = Concat({kMoof, HexBytes("00000000 66726565 01020304 05060708")});
    uint64_t position = 0;
    const CMAFChunk chunk = ReadUnit<CMAFChunk>(bytes, &position);
    EXPECT_EQ(position, bytes.size());
    EXPECT_EQ(SequenceOf(chunk), 1u);
}

TEST(CMAFChunk, PrintsItsBoxes)
{
    const ByteVector payload{1, 2};
    const std::string text = PrintedText(FullChunk(payload));
    // The printed text names each box type the full chunk writes, including the children 'mfhd'
    // and 'trun'.
    for (const char* type : {"styp", "prft", "emsg", "moof", "mfhd", "trun", "mdat"}) {
        EXPECT_NE(text.find(type), std::string::npos) << type;
    }
}

// ---- CMAFHeader --------------------------------------------------------------

CMAFHeader VideoHeader()
{
    // A header filled by the track helper and then set up by the fake video handler. These are the
    // steps TrackDriver::BuildHeader takes before it finalizes the header.
    testing_support::FakeVideoHandler handler;
    CMAFHeader header;
    testing_support::FillTrackHeader(header);
    handler.SetupTrack(header);
    return header;
}

SegmentIndexBox Sidx()
{
    SegmentIndexBox box;
    box.SetReferenceId(1);
    box.SetTimescale(90000);
    // One default reference.
    box.GetReferences().push_back({});
    return box;
}

// The default movie cannot be written on its own ('dref' and 'minf' need
// what a track and a codec add), so the write is shown for a filled header.
TEST(CMAFHeader, DefaultHoldsTheCmafFileTypeAndNoIndex)
{
    const CMAFHeader header;
    EXPECT_EQ(WriteToBytes(header.GetFileTypeBox()),
              HexBytes("00000018 66747970 636d6632 00000000 69736f36 636d6632"));
    EXPECT_FALSE(header.GetSegmentIndexBox().HasValue());
}

TEST(CMAFHeader, WritesFileTypeThenMovieAndReadsBackByteIdentical)
{
    const CMAFHeader header = VideoHeader();
    const ByteVector written = WriteToBytes(header);

    // Without an index, the header writes 'ftyp' then 'moov' and nothing else.
    EXPECT_EQ(written, Concat({WriteToBytes(header.GetFileTypeBox()), WriteToBytes(header.GetMovieBox())}));
    const CMAFHeader read = ReadUnit<CMAFHeader>(written);
    EXPECT_FALSE(read.GetSegmentIndexBox().HasValue());
    EXPECT_EQ(WriteToBytes(read), written);
}

TEST(CMAFHeader, SegmentIndexIsWrittenLastAndReadBack)
{
    CMAFHeader header = VideoHeader();
    header.SetSegmentIndexBox(Sidx());
    const ByteVector written = WriteToBytes(header);

    // The 'sidx' is written after the 'moov'.
    EXPECT_EQ(written, Concat({WriteToBytes(header.GetFileTypeBox()), WriteToBytes(header.GetMovieBox()),
                               WriteToBytes(Sidx())}));
    const CMAFHeader read = ReadUnit<CMAFHeader>(written);
    EXPECT_TRUE(read.GetSegmentIndexBox().HasValue());
    EXPECT_EQ(WriteToBytes(read), written);
}

struct HeaderStopCase {
    const char* name;
    std::vector<ByteVector> header;
    // Bytes after the header that the reader must leave alone.
    std::vector<ByteVector> rest;
    bool segmentIndex;
};

class HeaderStopTest : public testing::TestWithParam<HeaderStopCase> {};

TEST_P(HeaderStopTest, StopsAfterTheLaterOfMovieAndSegmentIndex)
{
    const HeaderStopCase& c = GetParam();
    const ByteVector headerBytes = Join(c.header);
    uint64_t position = 0;
    const CMAFHeader read = ReadUnit<CMAFHeader>(Concat({headerBytes, Join(c.rest)}), &position);

    // Reading ends after whichever of 'moov' and 'sidx' comes later. With no 'sidx', it runs on to
    // the end of the input, so in that case the chunks count as header bytes.
    EXPECT_EQ(position, headerBytes.size());
    EXPECT_EQ(read.GetSegmentIndexBox().HasValue(), c.segmentIndex);
    // The movie read matches VideoHeader's whatever stood around it, so the skipped 'free' box and
    // the chunks do not change it.
    EXPECT_EQ(WriteToBytes(read.GetMovieBox()), WriteToBytes(VideoHeader().GetMovieBox()));
}

const ByteVector kFtyp = WriteToBytes(CMAFHeader().GetFileTypeBox());
// VideoHeader builds a fresh handler each time, so these bytes match what HeaderStopTest compares
// against.
const ByteVector kMoov = WriteToBytes(VideoHeader().GetMovieBox());
const ByteVector kSidx = WriteToBytes(Sidx());
const ByteVector kChunk = Concat({kStyp, kMoof, kMdat});

INSTANTIATE_TEST_SUITE_P(
    CMAFHeader, HeaderStopTest,
    testing::Values(HeaderStopCase{"MovieThenIndex", {kFtyp, kMoov, kSidx}, {kChunk}, true},
                    HeaderStopCase{"IndexFreeMovie", {kFtyp, kSidx, kFree, kMoov}, {kChunk}, true},
                    HeaderStopCase{"NoIndexReadsToTheEnd", {kFtyp, kMoov, kChunk, kChunk}, {}, false}),
    [](const testing::TestParamInfo<HeaderStopCase>& info) { return info.param.name; });

TEST(CMAFHeader, ADifferentFirstBoxRaisesAndKeepsTheHeader)
{
    // One input leads with 'styp' and the other with 'moov'. Neither starts with 'ftyp'.
    for (const ByteVector& bytes : {Concat({kStyp, kMoov}), Concat({kMoov, kSidx})}) {
        CMAFHeader header = VideoHeader();
        const ByteVector before = WriteToBytes(header);
        ByteArrayInputStream stream(bytes.data(), bytes.size());
        EXPECT_QV_ERROR_STARTS(stream >> header, "Unexpected box type '");
        // The failed read leaves the header exactly as it was before.
        EXPECT_EQ(WriteToBytes(header), before);
    }
}

// A file reports its end only after a read ran into it, so a header without
// an index, read from a file, ends with a failed read.
TEST(CMAFHeader, WithoutIndexFromAFileEndsWithAReadError)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "cmafunits_header_test.cmfv";
    {
        const ByteVector bytes = Concat({kFtyp, kMoov});
        std::ofstream file(path, std::ios::binary);
        // The inner scope closes the file so its bytes are written before they are read back.
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const auto stream = qv::common::io::FileInputStream::Create(path);
    CMAFHeader header;
    try {
        *stream >> header;
        ADD_FAILURE() << "no error at the end of the file";
    } catch (const QvException& error) {
        // The stream ran out where a box after 'moov' might have followed, and an absent 'sidx'
        // cannot be ruled out sooner.
        EXPECT_STREQ(error.message, "Read error: the input ends where a box was expected");
        EXPECT_EQ(error.code, 4);
    }
    std::filesystem::remove(path);
}

TEST(CMAFHeader, PrintsItsBoxes)
{
    CMAFHeader header = VideoHeader();
    header.SetSegmentIndexBox(Sidx());
    const std::string text = PrintedText(header);
    // The printed text reaches the sample entry, avc1, and the 'sidx' when present.
    for (const char* type : {"ftyp", "moov", "avc1", "sidx"}) {
        EXPECT_NE(text.find(type), std::string::npos) << type;
    }
}

// ---- CMAFFragment and CMAFSegment -------------------------------------------

std::vector<std::size_t> ChunkCounts(const CMAFSegment& segment)
{
    std::vector<std::size_t> counts;
    for (const CMAFFragment& fragment : segment.GetFragments()) {
        // Chunks per fragment, in order.
        counts.push_back(fragment.GetChunks().size());
    }
    return counts;
}

std::vector<uint32_t> Sequences(const CMAFSegment& segment)
{
    std::vector<uint32_t> sequences;
    for (const CMAFFragment& fragment : segment.GetFragments()) {
        for (const CMAFChunk& chunk : fragment.GetChunks()) {
            // Flattens sequence numbers across fragments. It also checks that each chunk's payload
            // matches its number and that each chunk kept its own 'styp'.
            sequences.push_back(SequenceOf(chunk));
            EXPECT_EQ(MdatPayload(chunk), Payload(SequenceOf(chunk)));
            EXPECT_TRUE(chunk.GetSegmentTypeBox().HasValue());
        }
    }
    return sequences;
}

class DirectorySegmentTest : public testing::TestWithParam<std::vector<int>> {};

TEST_P(DirectorySegmentTest, SplitsIntoItsFragmentsAndKeepsEveryChunk)
{
    const std::vector<int>& fragments = GetParam();
    uint32_t sequence = 1;
    // For {2, 1, 3}, this builds chunks 1 to 6 and leaves sequence at 7, so expected holds 1
    // through 6.
    const ByteVector bytes = DirectorySegment(fragments, sequence);

    const CMAFSegment segment = ReadUnit<CMAFSegment>(bytes);

    EXPECT_EQ(ChunkCounts(segment), std::vector<std::size_t>(fragments.begin(), fragments.end()));
    std::vector<uint32_t> expected(sequence - 1);
    std::iota(expected.begin(), expected.end(), 1u);
    EXPECT_EQ(Sequences(segment), expected);
    for (const CMAFFragment& fragment : segment.GetFragments()) {
        // The fragments are split by the cmff brand in a chunk's 'styp', but that box stays with
        // the chunk.
        EXPECT_FALSE(fragment.GetSegmentTypeBox().HasValue()) << "the 'styp' is the first chunk's own";
    }
    // The segment writes back byte-identical to the directory input.
    EXPECT_EQ(WriteToBytes(segment), bytes);
}

INSTANTIATE_TEST_SUITE_P(CMAFSegment, DirectorySegmentTest,
                         testing::Values(std::vector<int>{1}, std::vector<int>{3}, std::vector<int>{2, 1, 3},
                                         std::vector<int>{1, 1, 1, 1}));

TEST(CMAFSegment, AFragmentStypOfItsOwnLeadsTheFragment)
{
    // A standalone 'styp' with only cmff comes before the first chunk. It is taken as the first
    // fragment's own 'styp'.
    const ByteVector fragmentStyp = WriteToBytes(Styp({BrandType::cmff}));
    const ByteVector firstChunk =
        Concat({WriteToBytes(Styp({BrandType::cmfl})), WriteToBytes(Moof(1, {3})), MdatBytes(Payload(1))});
    const ByteVector secondFragment =
        Concat({WriteToBytes(Styp({BrandType::cmff, BrandType::cmfl})), WriteToBytes(Moof(2, {3})), MdatBytes(Payload(2))});
    const ByteVector bytes = Concat({fragmentStyp, firstChunk, secondFragment});

    const CMAFSegment segment = ReadUnit<CMAFSegment>(bytes);

    EXPECT_EQ(ChunkCounts(segment), (std::vector<std::size_t>{1, 1}));
    ASSERT_TRUE(segment.GetFragments()[0].GetSegmentTypeBox().HasValue());
    EXPECT_EQ(WriteToBytes(segment.GetFragments()[0].GetSegmentTypeBox().Value()), fragmentStyp);
    // The fragment's own 'styp' is written ahead of its chunks, which reproduces the input
    // exactly.
    EXPECT_EQ(WriteToBytes(segment), bytes);
}

TEST(CMAFSegment, LeadingBoxesGoToTheSegmentOrTheLatestFragment)
{
    uint32_t sequence = 1;
    // prft and emsg 1 come before any chunk, and emsg 2 comes after the last one.
    const ByteVector bytes = Concat({kPrft, kEmsg1, DirectorySegment({1}, sequence), kEmsg2});

    const CMAFSegment segment = ReadUnit<CMAFSegment>(bytes);

    EXPECT_TRUE(segment.GetProducerReferenceTimeBox().HasValue());
    // Only the event message before the first fragment is the segment's. The later one goes to the
    // latest fragment.
    EXPECT_EQ(segment.GetEventMessageBoxes().size(), 1u);
    ASSERT_EQ(segment.GetFragments().size(), 1u);
    EXPECT_EQ(segment.GetFragments()[0].GetEventMessageBoxes().size(), 1u);
}

TEST(CMAFSegment, ASecondSegmentInTheInputIsReadOnAsFragments)
{
    uint32_t sequence = 1;
    const ByteVector first = DirectorySegment({2, 1}, sequence);
    const ByteVector second = DirectorySegment({1}, sequence);

    const CMAFSegment segment = ReadUnit<CMAFSegment>(Concat({first, second}));

    // The second segment's cmfs brand does not end the read. Its chunk becomes a third fragment.
    EXPECT_EQ(ChunkCounts(segment), (std::vector<std::size_t>{2, 1, 1}));
}

TEST(CMAFFragment, ReadsEveryChunkLedByAChunkStyp)
{
    uint32_t sequence = 1;
    const ByteVector chunks = DirectorySegment({3}, sequence);
    // A chunk whose 'styp' carries only cmff, without cmfl.
    const ByteVector skipped = Concat({WriteToBytes(Styp({BrandType::cmff})), kMoof, kMdat});

    const CMAFFragment fragment = ReadUnit<CMAFFragment>(Concat({skipped, chunks}));

    ASSERT_EQ(fragment.GetChunks().size(), 3u);
    for (uint32_t index = 0; index < 3; ++index) {
        EXPECT_EQ(SequenceOf(fragment.GetChunks()[index]), index + 1);
    }
    // The cmff-only chunk and its 'styp' are not kept, so only the three directory chunks remain,
    // and the fragment has no 'styp' of its own.
    EXPECT_FALSE(fragment.GetSegmentTypeBox().HasValue());
    EXPECT_EQ(WriteToBytes(fragment), chunks);
}

TEST(CMAFFragment, ReadsToTheEndOfTheInput)
{
    uint32_t sequence = 1;
    const CMAFFragment fragment = ReadUnit<CMAFFragment>(DirectorySegment({2, 2}, sequence));
    // A fragment reader does not stop at the second fragment's cmff. It takes all four chunks.
    EXPECT_EQ(fragment.GetChunks().size(), 4u);
}

TEST(CMAFFragment, FromAFileEndsWithAReadError)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "cmafunits_fragment_test.cmfv";
    {
        uint32_t sequence = 1;
        const ByteVector bytes = DirectorySegment({2}, sequence);
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const auto stream = qv::common::io::FileInputStream::Create(path);
    CMAFFragment fragment;
    EXPECT_QV_ERROR(*stream >> fragment, "Read error: the input ends where a box was expected");
    // The error comes after the second chunk, and the chunks read before it are kept.
    EXPECT_EQ(fragment.GetChunks().size(), 2u) << "the chunks read before the failure stay";
    std::filesystem::remove(path);
}

TEST(CMAFSegment, PrintsItsFragmentsAndChunks)
{
    uint32_t sequence = 1;
    const std::string text = PrintedText(ReadUnit<CMAFSegment>(DirectorySegment({1, 1}, sequence)));
    // Printing reaches into each fragment's chunks, down to their 'styp' and 'mfhd'.
    EXPECT_NE(text.find("styp"), std::string::npos);
    EXPECT_NE(text.find("mfhd"), std::string::npos);
}

// Every byte of a small input flipped, and every prefix: each reader either
// returns or raises a clean error.
TEST(CMAFUnits, DamagedInputNeverFailsUncleanly)
{
    uint32_t sequence = 1;
    const ByteVector original = Concat({kFtyp, kMoov, DirectorySegment({2, 1}, sequence)});
    // Each of the four readers is run on the same bytes. A QvException counts as a clean failure,
    // while any other exception or crash fails the test.
    const auto readAll = [](const ByteVector& bytes) {
        for (int reader = 0; reader < 4; ++reader) {
            try {
                switch (reader) {
                case 0: ReadUnit<CMAFHeader>(bytes); break;
                case 1: ReadUnit<CMAFChunk>(bytes); break;
                case 2: ReadUnit<CMAFFragment>(bytes); break;
                default: ReadUnit<CMAFSegment>(bytes); break;
                }
            } catch (const QvException&) {
            }
        }
    };
    for (std::size_t index = 0; index < original.size(); ++index) {
        ByteVector damaged = original;
        // XOR with 0xFF changes every bit of one byte.
        damaged[index] ^= 0xFF;
        readAll(damaged);
        // Prefixes run from the empty input up to one byte short of the whole.
        readAll(ByteVector(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(index)));
    }
}

} // namespace
