/*
 * Tests for CircularByteInputStream, a fixed-capacity ring that producers fill with Write and a
 * reader drains with ReadBytes, Peek or typed extraction. Write's third argument selects blocking.
 * A non-blocking push returns how many bytes fit. Close drops unread bytes and reads then report
 * status 4. EndWriting refuses pushes but lets the reader drain before the end is reported.
 * Threaded tests pair producer threads with a reader on the main thread. A CloseOnExit closes the
 * stream before the threads are joined, so a failed assertion leaves no side waiting.
 */
#include <qv/common/io/circularstream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using qv::common::exceptions::QvException;
using qv::common::io::CircularByteInputStream;
using qv::common::io::IoResult;

// Consecutive values starting at first, wrapping within uint8_t.
std::vector<uint8_t> Sequence(uint8_t first, std::size_t count)
{
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

uint8_t PatternByte(uint64_t index)
{
    // Multiplies the index by the constant and keeps the top eight bits, so that neighbouring
    // positions differ and a lost or reordered byte changes the result.
    return static_cast<uint8_t>((index * 0x9E3779B97F4A7C15ULL) >> 56);
}

// Sleeps only to make it likely that the other thread is already waiting;
// the assertions hold whichever side comes first.
void LetOtherThreadBlock()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Returns once a reader has taken every byte pushed so far.
void WaitUntilDrained(CircularByteInputStream& stream)
{
    uint8_t byte = 0;
    // A zero peek count means no unread bytes remain in the ring.
    while (stream.Peek(&byte, 1).count != 0) {
        std::this_thread::yield();
    }
}

// Closes the stream when a test leaves, before the threads declared ahead of
// it are joined, so that a failed assertion leaves no side waiting.
struct CloseOnExit {
    CircularByteInputStream& stream;
    // Declared after the threads, so it is destroyed first and Close runs before they are joined.
    ~CloseOnExit() { stream.Close(); }
};

// A push that stores less than asked fails the test and releases the reader.
void PushAll(CircularByteInputStream& stream, const uint8_t* bytes, uint64_t count)
{
    // The true argument makes the push block until every byte is stored or the stream closes.
    const uint64_t stored = stream.Write(bytes, count, true);
    if (stored != count) {
        ADD_FAILURE() << "push stored " << stored << " of " << count;
        // Closing stops the reader from waiting for bytes that will never come.
        stream.Close();
    }
}

TEST(CircularByteInputStream, NonBlockingPushWrapsAndStopsWhenFull)
{
    CircularByteInputStream stream(8);
    const std::vector<uint8_t> first = Sequence(1, 5);
    const std::vector<uint8_t> second = Sequence(10, 6);
    // With capacity 8: push 1..5, read 3, and the bytes 4 and 5 remain.
    ASSERT_EQ(stream.Write(first.data(), first.size(), true), 5U);
    std::vector<uint8_t> received(3);
    ASSERT_EQ(stream.ReadBytes(received.data(), 3), (IoResult{3, 0}));

    // Six more bytes fill the last six free slots across the wrap.
    EXPECT_EQ(stream.Write(second.data(), second.size(), false), 6U);
    const uint8_t extra = 99;
    // The ring is full, so a non-blocking push stores nothing.
    EXPECT_EQ(stream.Write(&extra, 1, false), 0U);

    received.resize(8);
    ASSERT_EQ(stream.ReadBytes(received.data(), 8), (IoResult{8, 0}));
    EXPECT_EQ(received, (std::vector<uint8_t>{4, 5, 10, 11, 12, 13, 14, 15}));
}

TEST(CircularByteInputStream, NonBlockingPushIntoFullRingStoresWhatFits)
{
    CircularByteInputStream stream(8);
    const std::vector<uint8_t> bytes = Sequence(0, 12);
    // Only the 8 bytes that fit in an empty ring of capacity 8 are stored.
    EXPECT_EQ(stream.Write(bytes.data(), bytes.size(), false), 8U);
}

TEST(CircularByteInputStream, CloseDropsUnreadBytesAndRefusesPushes)
{
    CircularByteInputStream stream(8);
    const std::vector<uint8_t> bytes = Sequence(1, 3);
    stream.Write(bytes.data(), bytes.size(), true);
    stream.Close();
    // Closing a second time is expected to be harmless.
    stream.Close();

    uint8_t byte = 0;
    // Status 4 with no bytes: the three unread bytes were dropped.
    EXPECT_EQ(stream.ReadBytes(&byte, 1), (IoResult{0, 4}));
    EXPECT_EQ(stream.Write(bytes.data(), bytes.size(), true), 0U);
    EXPECT_EQ(stream.Write(bytes.data(), bytes.size(), false), 0U);
    EXPECT_TRUE(stream.IsEof());
    EXPECT_FALSE(stream.IsOpen());
}

// After the end of writing the reader still gets every byte, then the end.
TEST(CircularByteInputStream, EndOfWritingDrainsThenEndsAndRefusesPushes)
{
    CircularByteInputStream stream(8);
    const std::vector<uint8_t> bytes = Sequence(1, 3);
    stream.Write(bytes.data(), bytes.size(), true);
    stream.EndWriting();
    // After EndWriting a push stores nothing, but IsEof stays false while the earlier bytes are
    // unread.
    EXPECT_EQ(stream.Write(bytes.data(), bytes.size(), true), 0U);
    EXPECT_FALSE(stream.IsEof());

    std::vector<uint8_t> received(4);
    // Asking for 4 returns the 3 remaining bytes with status 4. The stream is now at its end but
    // not closed.
    EXPECT_EQ(stream.ReadBytes(received.data(), 4), (IoResult{3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + 3), bytes);
    EXPECT_TRUE(stream.IsEof());
    EXPECT_FALSE(stream.IsClosed());
    EXPECT_EQ(stream.ReadBytes(received.data(), 1), (IoResult{0, 4}));
}

TEST(CircularByteInputStream, TypedReadAfterCloseLeavesTargetUnchanged)
{
    CircularByteInputStream stream(8);
    EXPECT_FALSE(stream.IsEof());
    stream.Close();
    uint32_t value = 7;
    // Extraction from a stream that is already closed leaves the value unchanged. A read that is
    // waiting when Close comes raises instead, as shown further below.
    stream >> value;
    EXPECT_EQ(value, 7U);
}

TEST(CircularByteInputStream, ReadWithoutDestinationSkipsBytes)
{
    CircularByteInputStream stream(8);
    const std::vector<uint8_t> bytes = Sequence(1, 6);
    stream.Write(bytes.data(), bytes.size(), true);
    // A null destination discards 4 bytes, so the next byte read is 5.
    EXPECT_EQ(stream.ReadBytes(nullptr, 4), (IoResult{4, 0}));
    uint8_t byte = 0;
    stream.ReadBytes(&byte, 1);
    EXPECT_EQ(byte, 5);
}

TEST(CircularByteInputStream, PeekCopiesAcrossTheWrapWithoutConsuming)
{
    CircularByteInputStream stream(8);
    const std::vector<uint8_t> first = Sequence(1, 6);
    const std::vector<uint8_t> second = Sequence(7, 4);
    stream.Write(first.data(), first.size(), true);
    // Pushing 1..6 and skipping 5 leaves only byte 6, in the ring's sixth slot. The next four
    // bytes (7..10) then wrap to the start.
    stream.ReadBytes(nullptr, 5);
    stream.Write(second.data(), second.size(), true);

    std::vector<uint8_t> peeked(8, 0);
    // Eight bytes are asked but five are held, so the result is {5, 1} and the slots after the
    // fifth stay zero.
    EXPECT_EQ(stream.Peek(peeked.data(), 8), (IoResult{5, 1}));
    EXPECT_EQ(peeked, (std::vector<uint8_t>{6, 7, 8, 9, 10, 0, 0, 0}));

    std::vector<uint8_t> received(5);
    EXPECT_EQ(stream.ReadBytes(received.data(), 5), (IoResult{5, 0}));
    EXPECT_EQ(received, (std::vector<uint8_t>{6, 7, 8, 9, 10}));
    EXPECT_TRUE(stream.CanPeek());

    stream.Write(first.data(), 1, true);
    stream.Close();
    // After Close the byte just pushed is dropped, so the peek gets nothing with status 4.
    EXPECT_EQ(stream.Peek(peeked.data(), 1), (IoResult{0, 4}));
}

TEST(CircularByteInputStream, ZeroCapacityIsRejected)
{
    EXPECT_THROW(CircularByteInputStream stream(0), std::invalid_argument);
    // The constructor and Create both reject a capacity of zero.
    EXPECT_THROW(CircularByteInputStream::Create(0), std::invalid_argument);
}

struct TransferCase {
    uint64_t capacity;
    uint64_t total;
};

// Lets gtest show a transfer case readably in its messages.
void PrintTo(const TransferCase& c, std::ostream* out)
{
    *out << c.total << " bytes through " << c.capacity;
}

class ConcurrentTransfer : public testing::TestWithParam<TransferCase> {};

// Piece sizes from one byte to several times the capacity, different on each side.
std::vector<uint64_t> PieceSizes(uint64_t capacity, bool writer)
{
    if (writer) {
        // For capacity 1, capacity - 1 would be zero, so 3 is used instead.
        return {1, 2, 7, capacity, capacity + 1, 3 * capacity + 5, 1000, 1, capacity > 1 ? capacity - 1 : 3};
    }
    return {5, 1, capacity + 3, 17, 2 * capacity, 1, 4096, capacity};
}

TEST_P(ConcurrentTransfer, BytesArriveCompleteAndInOrder)
{
    // Named variables rather than a structured binding: the writer's lambda captures them.
    const uint64_t capacity = GetParam().capacity;
    const uint64_t total = GetParam().total;
    auto stream = CircularByteInputStream::Create(capacity);
    std::vector<uint8_t> sent(total);
    for (uint64_t i = 0; i < total; ++i) {
        sent[i] = PatternByte(i);
    }

    // The jthread joins on destruction. The lambda captures capacity, total, stream and sent by
    // reference.
    const std::jthread writer([&] {
        const std::vector<uint64_t> sizes = PieceSizes(capacity, true);
        uint64_t done = 0;
        // The loop also stops once the stream is closed, whether by a failed push or by
        // CloseOnExit.
        for (std::size_t piece = 0; done < total && stream->IsOpen(); ++piece) {
            const uint64_t count = std::min(sizes[piece % sizes.size()], total - done);
            PushAll(*stream, sent.data() + done, count);
            done += count;
        }
    });
    // Declared after the writer, so it is destroyed first and the writer is released before the
    // join.
    const CloseOnExit closer{*stream};

    std::vector<uint8_t> received(total);
    const std::vector<uint64_t> sizes = PieceSizes(capacity, false);
    uint64_t done = 0;
    for (std::size_t piece = 0; done < total; ++piece) {
        const uint64_t count = std::min(sizes[piece % sizes.size()], total - done);
        // Each read must fill exactly count bytes with status 0, blocking until the writer
        // supplies them, even when count exceeds the capacity.
        ASSERT_EQ(stream->ReadBytes(received.data() + done, count), (IoResult{count, 0}));
        done += count;
    }
    EXPECT_TRUE(received == sent);
}

INSTANTIATE_TEST_SUITE_P(ConcurrentCapacities, ConcurrentTransfer,
                         testing::Values(TransferCase{1, 4096}, TransferCase{1000, 4 * 1024 * 1024},
                                         TransferCase{65536, 4 * 1024 * 1024}),
                         [](const testing::TestParamInfo<TransferCase>& info) {
                             return "Capacity" + std::to_string(info.param.capacity);
                         });

TEST(ConcurrentCircularByteInputStream, BlockedReadWakesOnData)
{
    CircularByteInputStream stream(8);
    const std::vector<uint8_t> bytes = Sequence(1, 10);
    stream.Write(bytes.data(), 4, true);

    std::vector<uint8_t> received(10);
    IoResult result{};
    // Four bytes are already in the ring, so the read of 10 takes them and then waits for the
    // rest.
    std::thread reader([&] { result = stream.ReadBytes(received.data(), 10); });
    LetOtherThreadBlock();
    // Six bytes fit in the capacity of 8 once the reader has taken the first four.
    EXPECT_EQ(stream.Write(bytes.data() + 4, 6, true), 6U);
    reader.join();

    EXPECT_EQ(result, (IoResult{10, 0}));
    EXPECT_EQ(received, bytes);
}

// Closing the ring and ending the writing both release a waiting reader with
// the bytes that had arrived.
struct ReleaseCase {
    const char* name;
    // The member function called to release the waiting reader: either Close or EndWriting.
    void (CircularByteInputStream::*release)();
};

class ConcurrentBlockedRead : public testing::TestWithParam<ReleaseCase> {};

TEST_P(ConcurrentBlockedRead, ReturnsWhatArrivedWhenReleased)
{
    CircularByteInputStream stream(8);
    const uint8_t byte = 42;
    stream.Write(&byte, 1, true);

    std::vector<uint8_t> received(4);
    IoResult result{};
    std::thread reader([&] { result = stream.ReadBytes(received.data(), 4); });
    // Waiting until the single byte has been taken ensures the reader is blocked for the other
    // three when the release comes.
    WaitUntilDrained(stream);
    LetOtherThreadBlock();
    (stream.*GetParam().release)();
    reader.join();

    // Both releases return the byte that arrived with status 4.
    EXPECT_EQ(result, (IoResult{1, 4}));
    EXPECT_EQ(received[0], 42);
}

INSTANTIATE_TEST_SUITE_P(ConcurrentReleases, ConcurrentBlockedRead,
                         testing::Values(ReleaseCase{"Close", &CircularByteInputStream::Close},
                                         ReleaseCase{"EndWriting", &CircularByteInputStream::EndWriting}),
                         [](const testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

TEST(ConcurrentCircularByteInputStream, TypedReadWaitingOnCloseRaisesReadError)
{
    CircularByteInputStream stream(8);
    const uint8_t byte = 1;
    stream.Write(&byte, 1, true);

    int code = 0;
    std::thread reader([&] {
        uint32_t value = 0;
        try {
            // The four-byte read takes the single byte and waits for more; Close must make it
            // raise.
            stream >> value;
        } catch (const QvException& error) {
            code = error.code;
        }
    });
    WaitUntilDrained(stream);
    stream.Close();
    reader.join();

    // The error code matches the status that reads report after Close.
    EXPECT_EQ(code, 4);
}

TEST(ConcurrentCircularByteInputStream, BlockedPushReturnsZeroOnClose)
{
    CircularByteInputStream stream(8);
    const std::vector<uint8_t> bytes = Sequence(0, 12);
    // Six of the eight slots are used, so the blocking 12-byte push cannot complete.
    ASSERT_EQ(stream.Write(bytes.data(), 6, false), 6U);

    uint64_t stored = 99;
    std::thread producer([&] { stored = stream.Write(bytes.data(), bytes.size(), true); });
    LetOtherThreadBlock();
    stream.Close();
    producer.join();

    // The test expects 0 from the interrupted push, not the two bytes that would have fit.
    EXPECT_EQ(stored, 0U);
}

TEST(ConcurrentCircularByteInputStream, PushesOfTwoProducersStayContiguous)
{
    constexpr uint64_t kPushSize = 100;
    constexpr int kPushesEach = 200;
    // Each 100-byte push passes through a 16-byte ring many times over.
    CircularByteInputStream stream(16);

    auto produce = [&](uint8_t mark) {
        const std::vector<uint8_t> push(kPushSize, mark);
        for (int i = 0; i < kPushesEach && stream.IsOpen(); ++i) {
            PushAll(stream, push.data(), push.size());
        }
    };
    const std::jthread first(produce, uint8_t{'A'});
    const std::jthread second(produce, uint8_t{'B'});
    const CloseOnExit closer{stream};

    int pushesOfA = 0;
    for (int i = 0; i < 2 * kPushesEach; ++i) {
        std::vector<uint8_t> push(kPushSize);
        // Every push has the same size, so each read lines up with exactly one push. Mixed marks
        // mean two producers' bytes were interleaved.
        ASSERT_EQ(stream.ReadBytes(push.data(), kPushSize), (IoResult{kPushSize, 0}));
        ASSERT_TRUE(std::all_of(push.begin(), push.end(), [&](uint8_t b) { return b == push[0]; }))
            << "push " << i << " is interleaved";
        pushesOfA += push[0] == 'A' ? 1 : 0;
    }

    // Each producer's 200 pushes must all arrive.
    EXPECT_EQ(pushesOfA, kPushesEach);
}

} // namespace
