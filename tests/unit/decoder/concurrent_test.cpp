#include "decodefixture.h"

#include <qv/codec/decoder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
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

TEST_F(ConcurrentDecoder, TakesPicturesWhileAnotherThreadDecodes)
{
    ASSERT_TRUE(Initialize(0, 4, false));
    const std::vector<Unit> units = H264Units();
    DecodeOnThread(units, units.size(), true);
    std::vector<Picture> pictures;
    while (!finished_ || decoder_->GetFrameCount() > 0) {
        TakeAll(*decoder_, pictures);
        std::this_thread::yield();
    }
    decoding_.join();
    EXPECT_EQ(failed_, 0U);
    EXPECT_EQ(Timestamps(pictures), DisplayOrder(units));
}

}  // namespace
