/*
 * Tests the three boxes whose payload is opaque. A 'skip' keeps only its length and writes zeros,
 * a 'free' keeps and rewrites its bytes, and an 'mdat' owns bytes it reads but writes
 * caller-supplied external bytes instead once SetData is given them. The cases cover size 0 (the
 * box runs to the end of the stream), 64-bit sizes, payloads cut short, moves and copies, and
 * storage reused between reads. They also check that a size-0 payload of over a megabyte is read
 * and skipped in few stream calls, from memory and from a file.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/isobmff/freespacebox.h>
#include <cmaf/box/isobmff/mediadatabox.h>
#include <cmaf/box/isobmff/skipbox.h>

#include <qv/common/io/bytearraystream.h>
#include <qv/common/io/filestream.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace {

using namespace cmaf::box::isobmff;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// ---- skip -------------------------------------------------------------------

TEST(SkipBox, KeepsOnlyTheSizeAndWritesZeros)
{
    const ByteVector payload(20, 0xAB);
    // The 20 bytes of 0xAB are dropped and only their count is kept, so the write is 0x1c = 28 = 8
    // header + 20 zero bytes.
    const SkipBox box = ReadFromBytes<SkipBox>(Concat({HexBytes("0000001c 736b6970"), payload}));
    EXPECT_EQ(box.GetDataSize(), 20u);
    EXPECT_EQ(box.GetContentSize(), 20u);
    EXPECT_EQ(WriteToBytes(box), Concat({HexBytes("0000001c 736b6970"), ByteVector(20, 0)}));
}

TEST(SkipBox, BuiltInMemoryWritesStably)
{
    SkipBox box;
    box.SetDataSize(70000);  // more than one piece of zeros
    const ByteVector bytes = ExpectStableWrite(box);
    // 70000 payload bytes + 8 header = 70008.
    EXPECT_EQ(bytes.size(), 70008u);
}

TEST(SkipBox, SizeZeroRunsToTheEndOfTheStream)
{
    // Size 0 takes the rest of the stream: here the 3 bytes after the header.
    const SkipBox box = ReadFromBytes<SkipBox>(HexBytes("00000000 736b6970 010203"));
    EXPECT_EQ(box.GetDataSize(), 3u);
}

TEST(SkipBox, PayloadBeyondThirtyTwoBitsIsRejected)
{
    // 2^32 + 16 bytes in all: a 2^32-byte payload that 32 bits cannot count.
    const ByteVector bytes = HexBytes("00000001 736b6970 0000000100000010 00");
    // Size 1 selects the 64-bit form, and 0x100000010 - 16 = 2^32 payload bytes. The size check
    // raises its own error here, not a read error, even though one byte follows.
    EXPECT_QV_ERROR(ReadFromBytes<SkipBox>(bytes), "Invalid size of SkipBox");
}

TEST(SkipBox, PayloadCutShortRaisesReadError)
{
    // Claims almost 4 GiB and holds 3 bytes: fails at the end of the data.
    EXPECT_QV_ERROR(ReadFromBytes<SkipBox>(HexBytes("fffffff0 736b6970 010203")), "Read error");
}

// A move leaves the source with data size 0.
TEST(SkipBox, MoveLeavesTheSourceEmpty)
{
    SkipBox source;
    source.SetDataSize(5);
    const SkipBox target(std::move(source));
    EXPECT_EQ(target.GetDataSize(), 5u);
    EXPECT_EQ(source.GetDataSize(), 0u);
}

// ---- free -------------------------------------------------------------------

struct FreeCase {
    const char* name;
    ByteVector bytes;
    // The payload length the read box must report as both its data size and its content size.
    uint64_t dataSize;
};

class FreeSpaceRoundTrip : public testing::TestWithParam<FreeCase> {};

TEST_P(FreeSpaceRoundTrip, KeepsItsBytes)
{
    const FreeSpaceBox box = ExpectRoundTrip<FreeSpaceBox>(GetParam().bytes);
    EXPECT_EQ(box.GetDataSize(), GetParam().dataSize);
    EXPECT_EQ(box.GetContentSize(), GetParam().dataSize);
}

// 'LargeForm' has size 1 and a 64-bit total of 0x12 = 18 = 16 header bytes + 2 payload bytes.
INSTANTIATE_TEST_SUITE_P(RawPayload, FreeSpaceRoundTrip,
                         testing::Values(FreeCase{"Empty", HexBytes("00000008 66726565"), 0},
                                         FreeCase{"ThreeBytes", HexBytes("0000000b 66726565 0a0b0c"), 3},
                                         FreeCase{"LargeForm", HexBytes("00000001 66726565 0000000000000012 0102"), 2}),
                         [](const auto& info) { return info.param.name; });

TEST(FreeSpaceBox, SetDataWritesACopy)
{
    // The box writes its own copy of the data: 0x0c = 12 = 8 + 4.
    FreeSpaceBox box;
    const ByteVector data = HexBytes("01 02 03 04");
    box.SetData(data);
    EXPECT_EQ(ExpectStableWrite(box), HexBytes("0000000c 66726565 01020304"));
}

TEST(FreeSpaceBox, PayloadCutShortRaisesReadError)
{
    // 0x7ffffff0 claims about 2 GiB with only 2 bytes present, so the payload read hits the end of
    // the data.
    EXPECT_QV_ERROR(ReadFromBytes<FreeSpaceBox>(HexBytes("7ffffff0 66726565 0102")), "Read error");
}

// ---- mdat -------------------------------------------------------------------

TEST(MediaDataBox, ReadsItsBytes)
{
    const MediaDataBox box = ExpectRoundTrip<MediaDataBox>(HexBytes("0000000d 6d646174 0102030405"));
    EXPECT_EQ(ByteVector(box.GetData().begin(), box.GetData().end()), HexBytes("0102030405"));
    // External data is set only through SetData with a pointer, so a read leaves it empty.
    EXPECT_TRUE(box.GetExternalData().empty());
}

TEST(MediaDataBox, ExternalBytesWinOverOwnedOnes)
{
    // After the read owns 3 bytes, SetData points the box at 1000 external ones. They set the
    // content size and the write, 0x3f0 = 1008 = 8 + 1000, and the box holds the caller's pointer,
    // so samples must outlive the write.
    MediaDataBox box = ReadFromBytes<MediaDataBox>(HexBytes("0000000b 6d646174 aabbcc"));
    ByteVector samples(1000);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<uint8_t>(i);
    }
    box.SetData(samples.data(), samples.size());
    EXPECT_EQ(box.GetContentSize(), 1000u);
    EXPECT_EQ(box.GetExternalData().data(), samples.data());
    EXPECT_EQ(ExpectStableWrite(box), Concat({HexBytes("000003f0 6d646174"), samples}));
}

TEST(MediaDataBox, CopyAssignmentKeepsTheTargetsExternalBytes)
{
    const ByteVector external = HexBytes("0102");
    const MediaDataBox source = ReadFromBytes<MediaDataBox>(HexBytes("0000000b 6d646174 aabbcc"));
    MediaDataBox target;
    target.SetData(external.data(), external.size());
    // Copy assignment takes the source's 3 owned bytes but the target keeps its external pointer,
    // and external bytes win on write: 0x0a = 10 = 8 + 2.
    target = source;
    EXPECT_EQ(target.GetData().size(), 3u);
    EXPECT_EQ(target.GetExternalData().data(), external.data());
    EXPECT_EQ(WriteToBytes(target), HexBytes("0000000a 6d646174 0102"));
}

// A reused buffer holds a longer read's bytes behind a shorter one's: only
// the bytes read belong to the box.
TEST(MediaDataBox, ReadIntoReusedStorageHoldsOnlyItsOwnBytes)
{
    // spent owns 6 bytes, more than the next read's 3, so its storage has leftovers that next must
    // not show.
    MediaDataBox spent = ReadFromBytes<MediaDataBox>(HexBytes("0000000e 6d646174 aabbccddee ff"));
    const ByteVector bytes = HexBytes("0000000b 6d646174 010203");
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    const BoxHeader header = ReadBoxHeader(stream);
    MediaDataBox next(static_cast<uint32_t>(header.size));
    // Taking spent's storage empties both boxes until the body read; only the 3 bytes read then
    // belong to next.
    next.ReuseStorageOf(spent);
    EXPECT_TRUE(spent.GetData().empty());
    EXPECT_TRUE(next.GetData().empty());
    ReadBoxBody(next, stream, header);
    EXPECT_EQ(ByteVector(next.GetData().begin(), next.GetData().end()), HexBytes("010203"));
    EXPECT_EQ(WriteToBytes(next), HexBytes("0000000b 6d646174 010203"));
}

TEST(MediaDataBox, CopySharesAndMoveTakesTheExternalBytes)
{
    const ByteVector external = HexBytes("0102");
    MediaDataBox source;
    source.SetData(external.data(), external.size());
    // A copy points at the same external bytes; a move takes the pointer and leaves the source
    // null with size 0.
    const MediaDataBox copy(source);
    EXPECT_EQ(copy.GetExternalData().data(), external.data());
    const MediaDataBox moved(std::move(source));
    EXPECT_EQ(moved.GetExternalData().data(), external.data());
    EXPECT_EQ(source.GetExternalData().data(), nullptr);
    EXPECT_EQ(source.GetExternalData().size(), 0u);
}

TEST(MediaDataBox, PayloadCutShortRaisesReadError)
{
    EXPECT_QV_ERROR(ReadFromBytes<MediaDataBox>(HexBytes("7ffffff0 6d646174 0102")), "Read error");
}

TEST(MediaDataBox, SizeZeroRunsToTheEndOfTheStream)
{
    const MediaDataBox box = ReadFromBytes<MediaDataBox>(HexBytes("00000000 6d646174 010203"));
    EXPECT_EQ(box.GetData().size(), 3u);
}

// Counts the byte reads made of a stream.
class CountingInputStream : public qv::common::io::ByteArrayInputStream {
public:
    using ByteArrayInputStream::ByteArrayInputStream;

    // Counts each call and then reads as the base stream does, so tests can bound the number of
    // reads.
    qv::common::io::IoResult ReadBytes(void* destination, uint64_t count) override
    {
        ++reads;
        return ByteArrayInputStream::ReadBytes(destination, count);
    }

    uint64_t reads = 0;
};

// A box of size 0 (to the end of the stream) a little over 1 MiB long.
ByteVector BoxToTheEnd(const char* typeHex, ByteVector& payload)
{
    // One MiB plus 5 bytes, so the length is not a power of two. The low byte of i × 7 varies with
    // position, so a piece landing in the wrong place changes the comparison.
    payload.resize((std::size_t{1} << 20) + 5);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 7);
    }
    // A size field of 0 makes the box run to the end of the stream.
    return Concat({HexBytes("00000000"), HexBytes(typeHex), payload});
}

TEST(MediaDataBox, SizeZeroIsReadAndSkippedInLargePieces)
{
    ByteVector payload;
    const ByteVector bytes = BoxToTheEnd("6d646174", payload);
    CountingInputStream stream(bytes.data(), bytes.size());
    const auto box = ReadSingleBox<MediaDataBox>(stream);
    EXPECT_EQ(ByteVector(box.GetData().begin(), box.GetData().end()), payload);
    EXPECT_TRUE(stream.IsEof());
    // Fewer than 64 calls for over a million bytes shows the payload is read, and skipped by
    // SkipBoxBody, in large pieces rather than small ones.
    EXPECT_LT(stream.reads, 64u);

    CountingInputStream skipped(bytes.data(), bytes.size());
    SkipBoxBody(skipped, ReadBoxHeader(skipped));
    EXPECT_TRUE(skipped.IsEof());
    EXPECT_LT(skipped.reads, 64u);
}

TEST(MediaDataBox, SizeZeroFromAFileKeepsEveryByte)
{
    ByteVector payload;
    const ByteVector bytes = BoxToTheEnd("6d646174", payload);
    // The process id in the name keeps concurrent test runs from sharing the file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
        ("rawpayload_" + std::to_string(::getpid()) + ".mp4");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    {
        // The inner scope closes the stream before the file is removed.
        qv::common::io::FileInputStream stream(path);
        const auto box = ReadSingleBox<MediaDataBox>(stream);
        EXPECT_EQ(ByteVector(box.GetData().begin(), box.GetData().end()), payload);
        EXPECT_TRUE(stream.IsEof());
    }
    std::filesystem::remove(path);
}

// The printed 'data size: 3' is the size the 'mdat' owns, not the 33 external bytes set on it.
TEST(RawPayload, PrintsTheSizes)
{
    SkipBox skip;
    skip.SetDataSize(20);
    EXPECT_NE(testing_support::PrintedText(skip).find("20"), std::string::npos);
    FreeSpaceBox space;
    space.SetData(ByteVector(17));
    EXPECT_NE(testing_support::PrintedText(space).find("17"), std::string::npos);
    // External bytes are not counted: only what the box owns.
    const ByteVector external(33);
    MediaDataBox media = ReadFromBytes<MediaDataBox>(HexBytes("0000000b 6d646174 aabbcc"));
    media.SetData(external.data(), external.size());
    const std::string text = testing_support::PrintedText(media);
    EXPECT_NE(text.find("mdat"), std::string::npos);
    EXPECT_NE(text.find("data size: 3\n"), std::string::npos);
}

} // namespace
