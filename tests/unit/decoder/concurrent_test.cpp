#include "decodefixture.h"

#include "../../support/asyncdecoding.h"

#include <qv/codec/decoder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace decode_fixture;

class ConcurrentDecoder : public DecoderTest {
protected:
    // Decodes the first count units on a thread of its own, counting the
    // calls that returned and those that failed.
    void DecodeOnThread(const std::vector<Unit>& units, size_t count, bool endStream)
    {
        decoding_ = std::thread([this, &units, count, endStream] {
            for (size_t k = 0; k < count; ++k) {
                failed_ += decoder_->Decode(FrameOf(units[k])) != 0 ? 1 : 0;
                ++returned_;
            }
            if (endStream) {
                failed_ += decoder_->Decode(nullptr) != 0 ? 1 : 0;
            }
            finished_ = true;
        });
    }

    // Yields until the ring holds count pictures or the decoding thread
    // ended without filling it.
    void WaitForPictures(uint64_t count) const
    {
        while (decoder_->GetFrameCount() < count && !finished_) {
            std::this_thread::yield();
        }
    }

    std::thread decoding_;
    std::atomic<size_t> returned_ = 0;
    std::atomic<size_t> failed_ = 0;
    std::atomic<bool> finished_ = false;
};

TEST_F(ConcurrentDecoder, FifthDisplayWaitsUntilOnePictureIsReleased)
{
    ASSERT_TRUE(Initialize(0, 4, true, 320, 240));
    const std::vector<Unit> units = InOrderUnits();
    DecodeOnThread(units, 5, false);
    WaitForPictures(4);
    EXPECT_EQ(decoder_->GetFrameCount(), 4U);
    EXPECT_LT(returned_, 5U);
    decoder_->ReleaseFrame();
    decoding_.join();
    EXPECT_EQ(returned_, 5U);
    EXPECT_EQ(failed_, 0U);
    EXPECT_EQ(decoder_->GetFrameCount(), 4U);
    EXPECT_EQ(decoder_->GetFrame()->timestamp, units[1].pts);
}

TEST_F(ConcurrentDecoder, DestroyEndsADisplayWaitingForABuffer)
{
    ASSERT_TRUE(Initialize(0, 1, true, 320, 240));
    const std::vector<Unit> units = InOrderUnits();
    testing::internal::CaptureStderr();
    DecodeOnThread(units, 2, false);
    WaitForPictures(1);
    decoder_->Destroy();
    decoding_.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed_, 1U);
}

// One thread alone fills the ring and nobody takes: the display waiting for
// a buffer gives up with a report and its Decode call fails, instead of
// waiting for ever. The second thread only keeps a hung decode from hanging
// the suite.
TEST_F(ConcurrentDecoder, AFullRingThatNobodyEmptiesFailsTheDisplayWithAReport)
{
    ASSERT_TRUE(Initialize(0, 1, true, 320, 240));
    const std::vector<Unit> units = InOrderUnits();
    testing::internal::CaptureStderr();
    DecodeOnThread(units, 2, false);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!finished_ && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool hung = !finished_;
    if (hung) {
        decoder_->Destroy();
    }
    decoding_.join();
    const std::string reports = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(hung) << "the display waited for ever";
    EXPECT_EQ(failed_, 1U);
    EXPECT_EQ(reports.rfind("The ring stayed full: ", 0), 0U) << reports;
    EXPECT_EQ(decoder_->GetFrameCount(), 1U);
    EXPECT_EQ(decoder_->GetFrame()->timestamp, units[0].pts);
}

// Hands out the units in order, then an empty handle; counts the calls, which
// the taking thread may watch.
class Feed {
public:
    explicit Feed(const std::vector<Unit>& units) : units_(units) {}

    std::shared_ptr<cmaf::muxer::Frame> operator()()
    {
        const size_t at = calls_++;
        return at < units_.size() ? FrameOf(units_[at]) : nullptr;
    }

    size_t Calls() const { return calls_; }

private:
    const std::vector<Unit>& units_;
    std::atomic<size_t> calls_ = 0;
};

TEST_F(ConcurrentDecoder, TakesPicturesWhileAnotherThreadDecodes)
{
    ASSERT_TRUE(Initialize(0, 4, false));
    const std::vector<Unit> units = H264Units();
    std::vector<Picture> pictures;
    Feed feed(units);
    const auto take = [&](const qv::codec::DecodedFrame& picture) { pictures.push_back(ReadPicture(picture)); };
    EXPECT_EQ(async_decoding::Decode(*decoder_, std::ref(feed), take), 0U);
    EXPECT_EQ(Timestamps(pictures), DisplayOrder(units));
}

// With one buffer, the second unit's display needs the buffer of the first
// picture, whose take fails once that unit is fed. The buffer is released all
// the same, and the feeding stops after that unit instead of waiting for ever.
TEST_F(ConcurrentDecoder, ATakeThatThrowsStopsTheFeedingAndIsRaised)
{
    ASSERT_TRUE(Initialize(0, 1, true, 320, 240));
    const std::vector<Unit> units = InOrderUnits();
    Feed feed(units);
    const auto take = [&feed](const qv::codec::DecodedFrame&) {
        while (feed.Calls() < 2) {
            std::this_thread::yield();
        }
        throw std::runtime_error("cannot write");
    };
    EXPECT_THROW(
        {
            try {
                async_decoding::Decode(*decoder_, std::ref(feed), take);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "cannot write");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(feed.Calls(), 2U);
    EXPECT_EQ(decoder_->GetFrameCount(), 0U);
}

// The demuxer refuses the fourth unit: the three pictures shown before it are
// still taken, and the refusal is raised once the taking thread has stopped.
TEST_F(ConcurrentDecoder, AFeedThatThrowsIsRaisedAfterThePicturesBeforeIt)
{
    ASSERT_TRUE(Initialize(0, 4, true, 320, 240));
    const std::vector<Unit> units = InOrderUnits();
    Feed feed(units);
    const auto next = [&]() -> std::shared_ptr<cmaf::muxer::Frame> {
        if (feed.Calls() == 3) {
            throw std::runtime_error("malformed chunk");
        }
        return feed();
    };
    std::vector<Picture> pictures;
    const auto take = [&](const qv::codec::DecodedFrame& picture) { pictures.push_back(ReadPicture(picture)); };
    EXPECT_THROW(async_decoding::Decode(*decoder_, next, take), std::runtime_error);
    EXPECT_EQ(Timestamps(pictures), (std::vector<int64_t>{units[0].pts, units[1].pts, units[2].pts}));
}

}  // namespace
