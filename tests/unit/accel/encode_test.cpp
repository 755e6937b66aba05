/*
 * Exercises the encode API table on top of the accel runtime: the versioned entry point,
 * capability queries, output ordering, map and unmap rules, injected failures, closed sessions and
 * last-error reads from two threads. The AccelEncode fixture opens a session on the fixture's
 * context in SetUp. Tests then initialise H.264 and add registered pitched pictures and bitstream
 * buffers through its helpers. Submit maps a picture and encodes it, keeping each mapped handle so
 * a test can unmap it later. TearDown destroys the session and frees every allocation, and
 * injected encode failures are cleared on both sides of each test so that none reaches another
 * test.
 */
#include "../../support/acceltestfixture.h"

#include <qv/accel/encode.h>
#include <qv/accel/runtime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using accel_test::AccelRuntime;
using namespace qv::accel;

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

// An open session on the fixture's context with the table filled.
class AccelEncode : public AccelRuntime {
protected:
    void SetUp() override
    {
        AccelRuntime::SetUp();
        // Cleared before the table and session are made, so that a failure still armed from an
        // earlier test cannot hit this setup.
        ClearInjectedEncodeFailures();
        // The table must carry this version before it is filled; without it
        // EncodeApiCreateInstance returns InvalidParameter and fills nothing, as the entry test
        // checks.
        api_.version = kEncodeApiTableVersion;
        ASSERT_EQ(EncodeApiCreateInstance(&api_), EncodeStatus::Success);
        const OpenSessionParams params{.device = context_};
        ASSERT_EQ(api_.openEncodeSession(&params, &session_), EncodeStatus::Success);
    }

    void TearDown() override
    {
        // The status is ignored because a test may already have destroyed the session, and then
        // this second destroy returns InvalidPointer.
        api_.destroyEncoder(session_);
        // Freed only after the session is gone, so no registered resource still refers to the
        // memory.
        for (DevicePtr address : memory_) {
            MemFree(address);
        }
        ClearInjectedEncodeFailures();
        AccelRuntime::TearDown();
    }

    // Two B-frames and a look-ahead of one: a ring of five.
    void InitializeH264()
    {
        // An interval of three makes every third input a P picture, so inputs 1 and 2 are B
        // pictures that are coded after input 3.
        config_.frameIntervalP = 3;
        config_.rateControl.enableLookahead = true;
        config_.rateControl.lookaheadDepth = 1;
        config_.codec.bFrameReference = BFrameReference::Middle;
        // Fields not named here keep their defaults.
        const InitializeParams params{.encodeWidth = kWidth, .encodeHeight = kHeight, .frameRateNumerator = 25,
            .config = &config_};
        ASSERT_EQ(api_.initializeEncoder(session_, &params), EncodeStatus::Success);
    }

    RegisteredResource RegisterPicture()
    {
        DevicePtr address = 0;
        size_t pitch = 0;
        // 48 * 3 / 2 = 72 rows of 64 bytes each; the pitch the runtime chooses is passed on to the
        // registration.
        EXPECT_EQ(MemAllocPitch(&address, &pitch, kWidth, kHeight * 3 / 2, 16), Status::Success);
        // Recorded before registering, so TearDown frees the memory even if registration fails.
        memory_.push_back(address);
        RegisterResourceParams params{.width = kWidth, .height = kHeight, .pitch = pitch, .resource = address};
        EXPECT_EQ(api_.registerResource(session_, &params), EncodeStatus::Success);
        // registerResource writes the handle back into params.
        return params.registeredResource;
    }

    OutputBuffer CreateOutput()
    {
        CreateBitstreamParams params;
        EXPECT_EQ(api_.createBitstreamBuffer(session_, &params), EncodeStatus::Success);
        return params.bitstreamBuffer;
    }

    // Returns the map status if mapping fails, and then nothing is recorded; once mapping succeeds
    // the handle goes into mapped_ whatever encodePicture returns, so the test can still unmap it.
    EncodeStatus Submit(RegisteredResource resource, OutputBuffer output, uint32_t index)
    {
        MapInputParams map{.registeredResource = resource};
        if (const EncodeStatus status = api_.mapInputResource(session_, &map); status != EncodeStatus::Success) {
            return status;
        }
        // The time stamp is the submission index, so the output time stamps show the coding order.
        const PictureParams picture{.inputWidth = kWidth, .inputHeight = kHeight, .inputTimeStamp = index,
            .inputDuration = 1, .inputBuffer = map.mappedResource, .outputBitstream = output,
            .bufferFormat = map.mappedBufferFormat};
        const EncodeStatus status = api_.encodePicture(session_, &picture);
        mapped_.push_back(map.mappedResource);
        return status;
    }

    EncodeApi api_;
    EncodeSession session_ = nullptr;
    EncodeConfig config_;
    std::vector<DevicePtr> memory_;
    std::vector<MappedResource> mapped_;
};

// A test without the fixture, because it needs only the entry points and no session.
TEST(AccelEncodeEntry, TheTableNeedsItsVersionAndTheDriverVersionCanBeLowered)
{
    EncodeApi api;
    // A table whose version field was never set is refused and left unfilled.
    EXPECT_EQ(EncodeApiCreateInstance(&api), EncodeStatus::InvalidParameter);
    EXPECT_EQ(api.encodePicture, nullptr);
    api.version = kEncodeApiTableVersion;
    EXPECT_EQ(EncodeApiCreateInstance(&api), EncodeStatus::Success);
    EXPECT_NE(api.destroyEncoder, nullptr);
    uint32_t version = 0;
    EXPECT_EQ(EncodeApiGetMaxSupportedVersion(&version), EncodeStatus::Success);
    EXPECT_EQ(version, 192U);
    SetMaxSupportedEncodeVersion(176);
    EXPECT_EQ(EncodeApiGetMaxSupportedVersion(&version), EncodeStatus::Success);
    EXPECT_EQ(version, 176U);
    // The supported version is process-wide, so it is set back to kEncodeApiVersion and later
    // tests do not see 176.
    SetMaxSupportedEncodeVersion(kEncodeApiVersion);
}

struct CapCase {
    EncodeCodec codec;
    EncodeCap cap;
    int32_t value;
};

class AccelEncodeCaps : public AccelEncode, public ::testing::WithParamInterface<CapCase> {};

// What the codec libraries offer: no alpha layer, no long-term reference
// control through libavcodec, B-frames as references only in libx264's
// pyramid of this layer.
TEST_P(AccelEncodeCaps, ReportsWhatTheCodecLibraryOffers)
{
    // Starting at -1 makes the check fail when the call writes nothing, even where the expected
    // value is 0.
    int32_t value = -1;
    EXPECT_EQ(api_.getEncodeCaps(session_, GetParam().codec, GetParam().cap, &value), EncodeStatus::Success);
    EXPECT_EQ(value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Caps, AccelEncodeCaps,
    ::testing::Values(CapCase{EncodeCodec::Hevc, EncodeCap::AlphaLayer, 0},
        CapCase{EncodeCodec::H264, EncodeCap::LookAhead, 1}, CapCase{EncodeCodec::Hevc, EncodeCap::LookAhead, 1},
        CapCase{EncodeCodec::H264, EncodeCap::BFrameReferenceMode, 1},
        CapCase{EncodeCodec::Hevc, EncodeCap::BFrameReferenceMode, 0},
        CapCase{EncodeCodec::H264, EncodeCap::MaxLongTermReferences, 0},
        CapCase{EncodeCodec::H264, EncodeCap::IntraRefresh, 1}));

TEST_F(AccelEncode, LockingAnOutputNotThereYetFailsInsteadOfWaiting)
{
    InitializeH264();
    const RegisteredResource picture = RegisterPicture();
    const OutputBuffer submitted = CreateOutput();
    const OutputBuffer unused = CreateOutput();
    // Look-ahead and B-frames hold back the first picture, so the submit returns NeedMoreInput and
    // its output is not filled yet.
    EXPECT_EQ(Submit(picture, submitted, 0), EncodeStatus::NeedMoreInput);
    LockBitstreamParams lock{.outputBitstream = submitted};
    EXPECT_EQ(api_.lockBitstream(session_, &lock), EncodeStatus::OutputPending);
    EXPECT_EQ(std::string(api_.getLastErrorString(session_)), "the output waits for pictures not submitted yet");
    lock.outputBitstream = unused;
    // A buffer that was never given to encodePicture cannot be locked at all.
    EXPECT_EQ(api_.lockBitstream(session_, &lock), EncodeStatus::InvalidCall);
}

// Outputs fill the buffers in submission order with the codec's coding
// order: time stamps come out reordered around B pictures.
TEST_F(AccelEncode, OutputsComeInCodingOrderWithTheirTypesAfterTheEnd)
{
    InitializeH264();
    constexpr uint32_t kPictures = 5;
    std::vector<RegisteredResource> pictures;
    std::vector<OutputBuffer> outputs;
    for (uint32_t index = 0; index < kPictures; ++index) {
        pictures.push_back(RegisterPicture());
        outputs.push_back(CreateOutput());
        const EncodeStatus status = Submit(pictures.back(), outputs.back(), index);
        // Each submit may be held back or coded at once, so both statuses are accepted.
        EXPECT_TRUE(status == EncodeStatus::Success || status == EncodeStatus::NeedMoreInput);
    }
    // A picture that carries only the end-of-stream flag flushes every held picture, after which
    // each output can be locked without waiting.
    const PictureParams endOfStream{.pictureFlags = kPictureFlagEndOfStream};
    EXPECT_EQ(api_.encodePicture(session_, &endOfStream), EncodeStatus::Success);
    std::vector<uint64_t> times;
    std::vector<PictureType> types;
    for (OutputBuffer output : outputs) {
        LockBitstreamParams lock{.outputBitstream = output};
        ASSERT_EQ(api_.lockBitstream(session_, &lock), EncodeStatus::Success);
        EXPECT_GT(lock.bitstreamSizeInBytes, 0U);
        EXPECT_EQ(lock.outputDuration, 1U);
        times.push_back(lock.outputTimeStamp);
        types.push_back(lock.pictureType);
        EXPECT_EQ(api_.unlockBitstream(session_, output), EncodeStatus::Success);
    }
    // Input 0 is the IDR picture, input 3 is the P picture that inputs 1 and 2 refer to, so it is
    // coded before them, and input 4 comes last as a P picture once the stream ends.
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 3, 1, 2, 4}));
    EXPECT_EQ(types, (std::vector<PictureType>{PictureType::Idr, PictureType::P, PictureType::B, PictureType::B,
                         PictureType::P}));
    // Every mapping is undone before unregistering, because a mapped resource cannot be
    // unregistered.
    for (MappedResource mapped : mapped_) {
        EXPECT_EQ(api_.unmapInputResource(session_, mapped), EncodeStatus::Success);
    }
    for (RegisteredResource picture : pictures) {
        EXPECT_EQ(api_.unregisterResource(session_, picture), EncodeStatus::Success);
    }
}

TEST_F(AccelEncode, AMappedResourceIsNotMappedOrUnregisteredAgain)
{
    InitializeH264();
    const RegisteredResource picture = RegisterPicture();
    MapInputParams map{.registeredResource = picture};
    ASSERT_EQ(api_.mapInputResource(session_, &map), EncodeStatus::Success);
    // Mapping the same registered resource a second time is refused while the first mapping
    // stands.
    EXPECT_EQ(api_.mapInputResource(session_, &map), EncodeStatus::InvalidParameter);
    EXPECT_EQ(api_.unregisterResource(session_, picture), EncodeStatus::InvalidParameter);
    EXPECT_EQ(api_.unmapInputResource(session_, map.mappedResource), EncodeStatus::Success);
    EXPECT_EQ(api_.unregisterResource(session_, picture), EncodeStatus::Success);
}

TEST_F(AccelEncode, AnInjectedFailureHitsOnlyTheNthCallAndNamesItselfTheLastError)
{
    // Arms a failure for the second createBitstreamBuffer call only; the first and third calls
    // succeed, so it fires once.
    InjectEncodeFailure(EncodeCall::CreateBitstreamBuffer, 2, EncodeStatus::InvalidParameter);
    CreateBitstreamParams params;
    EXPECT_EQ(api_.createBitstreamBuffer(session_, &params), EncodeStatus::Success);
    EXPECT_EQ(api_.createBitstreamBuffer(session_, &params), EncodeStatus::InvalidParameter);
    EXPECT_EQ(std::string(api_.getLastErrorString(session_)), "injected failure");
    EXPECT_EQ(api_.createBitstreamBuffer(session_, &params), EncodeStatus::Success);
}

TEST_F(AccelEncode, AClosedSessionIsRefused)
{
    ASSERT_EQ(api_.destroyEncoder(session_), EncodeStatus::Success);
    int32_t value = 0;
    // Once destroyed, the handle is refused with InvalidPointer, and a second destroy is refused
    // the same way.
    EXPECT_EQ(api_.getEncodeCaps(session_, EncodeCodec::H264, EncodeCap::LookAhead, &value),
        EncodeStatus::InvalidPointer);
    EXPECT_EQ(api_.destroyEncoder(session_), EncodeStatus::InvalidPointer);
}

using ConcurrentAccelEncode = AccelEncode;

// Two threads fail on one session and read its last error at once: each read
// is one whole text, never one being rewritten.
TEST_F(ConcurrentAccelEncode, TheLastErrorIsReadWholeWhileAnotherThreadFails)
{
    // The texts that the three failing calls leave as the last error; a read torn between two of
    // them would fall outside this set.
    const std::set<std::string> texts{"no event", "the resource is not mapped",
        "the encoder is not initialised or has ended"};
    constexpr int kRounds = 20000;
    const auto failAndRead = [&](bool shortFirst) {
        std::set<std::string> read;
        const PictureParams picture;
        for (int round = 0; round < kRounds; ++round) {
            // The two threads use opposite parity, so in the same round one thread calls
            // registerAsyncEvent while the other calls encodePicture and texts of different
            // lengths overwrite each other.
            if ((round % 2 == 0) == shortFirst) {
                api_.registerAsyncEvent(session_, nullptr);
            } else {
                api_.encodePicture(session_, &picture);
            }
            read.insert(api_.getLastErrorString(session_));
            // A third failure between the two reads, so the last error changes again before the
            // second read.
            api_.unmapInputResource(session_, nullptr);
            read.insert(api_.getLastErrorString(session_));
        }
        return read;
    };
    std::set<std::string> other;
    std::thread second([&] { other = failAndRead(false); });
    std::set<std::string> read = failAndRead(true);
    second.join();
    // Both threads' reads are checked together after the join.
    read.merge(other);
    for (const std::string& text : read) {
        EXPECT_TRUE(texts.contains(text)) << text;
    }
}

}  // namespace
