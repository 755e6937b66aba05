#include "encodertestfixture.h"

#include "../../support/asyncencoding.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using encoder_test::EncoderTest;
using encoder_test::Settings;
using qv::codec::FrameVector;
using qv::codec::InputFrame;

// The ring of profile 1: P-frame interval 3 + look-ahead 1 + 1.
constexpr int64_t kProfileOneSlots = 5;
// Two rings and one: the last output goes to the first slot, whose buffer the
// key picture made the largest, so a frame whose slot is collected again has
// its bytes overwritten in place rather than moved away.
constexpr auto kAsyncPictures = static_cast<uint32_t>(2 * kProfileOneSlots + 1);

std::vector<uint8_t> BytesOf(const cmaf::muxer::Frame& frame)
{
    const cmaf::muxer::FrameBytes data = frame.GetData();
    return {data.data, data.data + data.size};
}

// Forwards to a real encoder and follows both threads: how many pictures were
// submitted and collected, whether the producer is asking for a slot or has
// ended, and every frame's bytes as they were when it was collected.
class HookedEncoder : public qv::codec::IEncoder {
public:
    explicit HookedEncoder(std::shared_ptr<IEncoder> inner) : inner_(std::move(inner)) {}

    bool Initialize(qv::accel::Context context, int32_t inputBufferMode, int32_t inputFormat, int32_t codec,
        uint32_t width, uint32_t height, uint32_t frameRate, int32_t qualityLevel, int32_t videoProfile,
        uint32_t gopLength, bool asyncMode) override
    {
        return inner_->Initialize(context, inputBufferMode, inputFormat, codec, width, height, frameRate,
            qualityLevel, videoProfile, gopLength, asyncMode);
    }
    bool Initialize(int32_t deviceOrdinal, int32_t inputBufferMode, int32_t inputFormat, int32_t codec,
        uint32_t width, uint32_t height, uint32_t frameRate, int32_t qualityLevel, int32_t videoProfile,
        uint32_t gopLength, bool asyncMode) override
    {
        return inner_->Initialize(deviceOrdinal, inputBufferMode, inputFormat, codec, width, height, frameRate,
            qualityLevel, videoProfile, gopLength, asyncMode);
    }
    void Destroy() override { inner_->Destroy(); }
    InputFrame* GetNextInputFrame() override
    {
        Update([this] { askingForSlot_ = true; });
        InputFrame* input = inner_->GetNextInputFrame();
        Update([this] { askingForSlot_ = false; });
        return input;
    }
    bool Encode(uint32_t frameIndex, FrameVector& frames) override { return inner_->Encode(frameIndex, frames); }
    bool EncodeFrame(uint32_t frameIndex) override
    {
        const bool submitted = inner_->EncodeFrame(frameIndex);
        Update([this, submitted] { submitted_ += submitted ? 1 : 0; });
        return submitted;
    }
    bool GetPackets(FrameVector& frames) override
    {
        if (collectionsFail_) {
            frames.clear();
            return false;
        }
        const bool collected = inner_->GetPackets(frames);
        Update([this, &frames] {
            collected_ += static_cast<int64_t>(frames.size());
            Record(frames);
        });
        return collected;
    }
    bool Flush(FrameVector& frames) override { return inner_->Flush(frames); }
    bool EndEncode(FrameVector& frames) override
    {
        const bool flushed = inner_->EndEncode(frames);
        Update([this, &frames] {
            ended_ = true;
            Record(frames);
        });
        return flushed;
    }
    bool IsEnded() override { return inner_->IsEnded(); }
    qv::accel::Stream GetInputStream() override { return inner_->GetInputStream(); }
    qv::accel::Stream GetOutputStream() override { return inner_->GetOutputStream(); }
    qv::accel::Context GetContext() override { return inner_->GetContext(); }

    // Holds the consumer until the producer can go no further without it:
    // ended, or asking for a slot while the ring is full.
    void WaitForTheProducerToStop()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ended_ || (askingForSlot_ && submitted_ - collected_ >= kProfileOneSlots); });
    }

    // Every later GetPackets fails before it collects anything.
    void FailCollections() { collectionsFail_ = true; }

    std::vector<uint8_t> CollectedBytes(const cmaf::muxer::Frame& frame)
    {
        const std::lock_guard lock(mutex_);
        return collectedBytes_.at(&frame);
    }

private:
    template <typename Change>
    void Update(Change change)
    {
        {
            const std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    void Record(const FrameVector& frames)
    {
        for (const auto& frame : frames) {
            collectedBytes_[frame.get()] = BytesOf(*frame);
        }
    }

    std::shared_ptr<IEncoder> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t submitted_ = 0;
    int64_t collected_ = 0;
    bool askingForSlot_ = false;
    bool ended_ = false;
    bool collectionsFail_ = false;
    std::map<const cmaf::muxer::Frame*, std::vector<uint8_t>> collectedBytes_;
};

// An encoder started in asynchronous mode for the codec. Its "Async end"
// lines are captured, and TearDown drops them however the test ends.
class AsyncEncoderTest : public EncoderTest {
protected:
    void StartAsync(int32_t codec)
    {
        testing::internal::CaptureStdout();
        Settings settings;
        settings.codec = codec;
        settings.asyncMode = true;
        ASSERT_TRUE(Initialize(settings));
    }

    void TearDown() override
    {
        testing::internal::GetCapturedStdout();
        EncoderTest::TearDown();
    }
};

class AsyncEncoding : public AsyncEncoderTest, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override
    {
        AsyncEncoderTest::SetUp();
        StartAsync(GetParam());
    }
};

// The consumer takes each output as late as it can: only once the producer
// has ended or waits for it. Every output still arrives once with the bytes
// it was collected with; an end that collected again the slot of the frame
// being taken would have overwritten them.
TEST_P(AsyncEncoding, AConsumerThatTakesLateStillGetsTheBytesItCollected)
{
    HookedEncoder hooked(encoder_);
    std::multiset<int64_t> times;
    const auto take = [&](const FrameVector& frames) {
        hooked.WaitForTheProducerToStop();
        for (const auto& frame : frames) {
            times.insert(frame->GetPts());
            EXPECT_EQ(BytesOf(*frame), hooked.CollectedBytes(*frame)) << "picture " << frame->GetPts();
        }
    };
    EXPECT_TRUE(async_encoding::Encode(hooked, kAsyncPictures, encoder_test::FillPicture, take));
    std::multiset<int64_t> expected;
    for (uint32_t index = 0; index < kAsyncPictures; ++index) {
        expected.insert(index);
    }
    EXPECT_EQ(times, expected);
}

// The producer waits for a slot that only the consumer's collections free;
// when a collection fails, the consumer ends the encoding and lets it go.
TEST_P(AsyncEncoding, AFailedCollectionEndsTheProducerToo)
{
    HookedEncoder hooked(encoder_);
    hooked.FailCollections();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(async_encoding::Encode(hooked, kAsyncPictures, encoder_test::FillPicture, [](const FrameVector&) {}));
    testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(Concurrent, AsyncEncoding, ::testing::Values(0, 1),
    [](const auto& info) { return info.param == 0 ? std::string("H264") : std::string("Hevc"); });

// Which of the host's callbacks raises, on its third call.
enum class Raising { fill, take };

class AsyncEncodingHostError : public AsyncEncoderTest, public ::testing::WithParamInterface<Raising> {
protected:
    void SetUp() override
    {
        AsyncEncoderTest::SetUp();
        StartAsync(0);
    }
};

// The exception ends the encoding, so the other thread is not left waiting,
// and reaches the caller once both threads have stopped.
TEST_P(AsyncEncodingHostError, IsRaisedOnceBothThreadsHaveStopped)
{
    int calls = 0;
    const auto raiseOnThirdCall = [&calls](Raising side) {
        if (GetParam() == side && ++calls == 3) {
            throw std::runtime_error("host error");
        }
    };
    const async_encoding::Fill fill = [&](const InputFrame& input, uint32_t index) {
        raiseOnThirdCall(Raising::fill);
        encoder_test::FillPicture(input, index);
    };
    const async_encoding::Take take = [&](const FrameVector&) { raiseOnThirdCall(Raising::take); };
    // Submissions after the end are refused, and say so.
    testing::internal::CaptureStderr();
    try {
        async_encoding::Encode(*encoder_, kAsyncPictures, fill, take);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "host error");
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(encoder_->IsEnded());
}

INSTANTIATE_TEST_SUITE_P(Concurrent, AsyncEncodingHostError, ::testing::Values(Raising::fill, Raising::take),
    [](const auto& info) { return info.param == Raising::fill ? std::string("Fill") : std::string("Take"); });

}  // namespace
