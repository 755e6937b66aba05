#include "encodertestfixture.h"

#include "../../support/asyncencoding.h"
#include "../../support/boundedwait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using encoder_test::EncoderTest;
using encoder_test::Output;
using encoder_test::Settings;

class ConcurrentEncoder : public EncoderTest, public ::testing::WithParamInterface<int32_t> {
protected:
    void InitializeAsync(uint32_t width = encoder_test::kWidth, uint32_t height = encoder_test::kHeight)
    {
        Settings settings;
        settings.codec = GetParam();
        settings.asyncMode = true;
        settings.width = width;
        settings.height = height;
        ASSERT_TRUE(Initialize(settings));
    }
};

// A producer fills and submits while a consumer collects; the consumer ends
// with the end of encoding, and every picture comes out once.
TEST_P(ConcurrentEncoder, ProducerAndConsumerSeeEveryPictureOnce)
{
    InitializeAsync();
    constexpr uint32_t kPictures = 40;
    std::vector<Output> collected;
    const auto take = [&](const qv::codec::FrameVector& frames) { encoder_test::Append(frames, collected); };
    testing::internal::CaptureStdout();
    EXPECT_TRUE(async_encoding::Encode(*encoder_, kPictures, encoder_test::FillPicture, take));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.substr(printed.size() - 10), "Async end\n");
    std::set<int64_t> times;
    for (const Output& output : collected) {
        times.insert(output.pts);
    }
    EXPECT_EQ(collected.size(), kPictures);
    EXPECT_EQ(times.size(), kPictures);
}

// Waits end with the encoder, whenever the other thread gets to them.
TEST_P(ConcurrentEncoder, EndEncodeEndsAWaitForOutputs)
{
    InitializeAsync();
    testing::internal::CaptureStdout();
    bool returned = false;
    qv::codec::FrameVector frames;
    std::thread consumer([&] { returned = encoder_->GetPackets(frames); });
    qv::codec::FrameVector flushed;
    EXPECT_TRUE(encoder_->EndEncode(flushed));
    consumer.join();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(frames.empty());
}

TEST_P(ConcurrentEncoder, DestroyEndsAWaitForAFreeSlot)
{
    InitializeAsync();
    uint32_t index = 0;
    while (index < 5) {
        qv::codec::InputFrame* input = encoder_->GetNextInputFrame();
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(encoder_->EncodeFrame(index++));
    }
    const qv::codec::InputFrame* waited = nullptr;
    std::thread producer([&] { waited = encoder_->GetNextInputFrame(); });
    encoder_->Destroy();
    producer.join();
    EXPECT_EQ(waited, nullptr);
}

// A producer already waiting for a free slot when the encoder ends gets
// none, as one that asks after the end does: the end frees every slot, but
// for no further picture.
TEST_P(ConcurrentEncoder, EndEncodeGivesAProducerWaitingForASlotNone)
{
    InitializeAsync(32, 32);
    for (uint32_t index = 0; index < 5; ++index) {
        ASSERT_NE(encoder_->GetNextInputFrame(), nullptr);
        ASSERT_TRUE(encoder_->EncodeFrame(index));
    }
    std::promise<qv::codec::InputFrame*> given;
    std::future<qv::codec::InputFrame*> slot = given.get_future();
    // Holds the encoder, so that a producer still waiting after the limit
    // outlives the test safely; the fixture's Destroy then ends its wait.
    std::thread([encoder = encoder_, given = std::move(given)]() mutable {
        given.set_value(encoder->GetNextInputFrame());
    }).detach();
    // Lets the producer reach its wait; one that comes later is refused too.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    qv::codec::FrameVector flushed;
    EXPECT_TRUE(encoder_->EndEncode(flushed));
    EXPECT_EQ(flushed.size(), 5U);
    ASSERT_EQ(slot.wait_for(testing_support::kHangLimit), std::future_status::ready) << "the producer still waits";
    EXPECT_EQ(slot.get(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Concurrent, ConcurrentEncoder, ::testing::Values(0, 1),
    [](const auto& info) { return info.param == 0 ? std::string("H264") : std::string("Hevc"); });

}  // namespace
