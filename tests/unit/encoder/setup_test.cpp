/*
 * Checks the encoder's set-up: the message each adjusted or refused setting prints, the layout of
 * the input buffers per input format, how many ring slots each video profile gives, which
 * resources Destroy releases and when streams exist. It also covers how a zero frame rate, odd
 * sizes, sizes the codec refuses and unusable contexts are refused. Most tests go through the
 * fixture's Initialize with a Settings record; others call the encoder's own Initialize with a
 * context or a device ordinal first. Tests of messages capture standard error around set-up, and
 * several compare the context stack before and after.
 */
#include "encodertestfixture.h"

#include <qv/accel/encode.h>
#include <qv/accel/runtime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace {

using encoder_test::EncoderTest;
using encoder_test::Output;
using encoder_test::Settings;
using namespace qv::accel;

// One set-up whose only output must be the report line; driverVersion is what the faked maximum
// supported encode API version reports.
struct MessageCase {
    const char* label;
    Settings settings;
    uint32_t driverVersion;
    bool initialised;
    const char* report;
};

class EncoderSetupMessage : public EncoderTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(EncoderSetupMessage, PrintsItsLineAndLeavesTheStack)
{
    // Set before Initialize so the version check sees it; only Driver176 lowers it enough to make
    // set-up fail.
    SetMaxSupportedEncodeVersion(GetParam().driverVersion);
    const auto stack = accel_test::ContextStack();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Initialize(GetParam().settings), GetParam().initialised);
    // The whole of standard error must be the report and one newline, so any second line fails the
    // case.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(GetParam().report) + "\n");
    EXPECT_EQ(accel_test::ContextStack(), stack);
}

// Builds the fixture's default Settings with only these three fields changed.
Settings With(int32_t qualityLevel, int32_t videoProfile, bool asyncMode)
{
    Settings settings;
    settings.qualityLevel = qualityLevel;
    settings.videoProfile = videoProfile;
    settings.asyncMode = asyncMode;
    return settings;
}

// Quality level 9 and profile 7 are accepted with a notice; async with profile 2 or 3 and the
// older driver are refused.
const MessageCase kMessageCases[] = {
    {"QualityLevel9", With(9, 1, false), kEncodeApiVersion, true,
        "No quality level specified. Set quality level to 5"},
    {"Profile7", With(0, 7, false), kEncodeApiVersion, true, "No profile specified. Set tuning info to 'undefined'"},
    {"AsyncLowLatency", With(0, 2, true), kEncodeApiVersion, false,
        "Async mode not supported in LOW_LATENCY and ULTRA_LOW_LATENCY video profile"},
    {"AsyncUltraLowLatency", With(0, 3, true), kEncodeApiVersion, false,
        "Async mode not supported in LOW_LATENCY and ULTRA_LOW_LATENCY video profile"},
    {"Driver176", With(0, 1, false), 176, false, "Current driver does not support this NvEncodeAPI version(192 > 176)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EncoderSetupMessage, ::testing::ValuesIn(kMessageCases),
    [](const auto& info) { return std::string(info.param.label); });

// A quality level out of range encodes as level 3 does: the same preset.
TEST_F(EncoderTest, QualityLevel9EncodesAsLevel3)
{
    // Twelve pictures at level 3 are the reference output.
    Settings settings;
    settings.qualityLevel = 3;
    ASSERT_TRUE(Initialize(settings));
    const std::vector<Output> level3 = EncodeAll(12);
    encoder_->Destroy();
    // A fresh encoder, since the destroyed one is not set up again.
    encoder_ = qv::codec::IEncoder::Create();
    settings.qualityLevel = 9;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Initialize(settings));
    // The notice printed for level 9 is discarded; only the encoded bytes are compared.
    testing::internal::GetCapturedStderr();
    const std::vector<Output> level9 = EncodeAll(12);
    ASSERT_EQ(level9.size(), level3.size());
    for (size_t index = 0; index < level3.size(); ++index) {
        // Byte-for-byte equal pictures show that level 9 selects the same preset as level 3.
        EXPECT_EQ(level9[index].bytes, level3[index].bytes) << index;
    }
}

// Expected input layout per format: widthInBytes is the length of a luma row, chromaHeight the
// rows of each chroma plane and chromaPlanes how many planes, 0, 1 or 2, follow the luma.
struct GeometryCase {
    uint32_t width;
    uint32_t height;
    int32_t inputFormat;
    uint32_t widthInBytes;
    uint32_t chromaHeight;
    uint32_t chromaPlanes;
};

class EncoderGeometry : public EncoderTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(EncoderGeometry, InputBuffersFollowTheFormat)
{
    const GeometryCase& geometry = GetParam();
    Settings settings;
    settings.width = geometry.width;
    settings.height = geometry.height;
    settings.inputFormat = geometry.inputFormat;
    ASSERT_TRUE(Initialize(settings));
    // Set-up alone fills the description of the first input slot; no picture is encoded.
    const qv::codec::InputFrame* frame = encoder_->GetNextInputFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, geometry.width);
    EXPECT_EQ(frame->widthInBytes, geometry.widthInBytes);
    // The pitch may pad each row, so it is only bounded below.
    EXPECT_GE(frame->pitch, geometry.widthInBytes);
    EXPECT_EQ(frame->height, geometry.height);
    EXPECT_EQ(frame->chromaHeight, geometry.chromaHeight);
    EXPECT_EQ(frame->bufferFormat, static_cast<uint32_t>(geometry.inputFormat));
    // Two chroma planes use half the pitch, rounded up; one plane uses the full pitch; no chroma
    // gives 0. For 1920 by 1080 with pitch P, the offsets come to 1080·P and 1080·P +
    // 540·((P+1)/2).
    const uint64_t chromaPitch = geometry.chromaPlanes == 2 ? (frame->pitch + 1) / 2
        : geometry.chromaPlanes == 1                     ? frame->pitch
                                                         : 0;
    EXPECT_EQ(frame->chromaPitch, chromaPitch);
    const uint64_t first = geometry.chromaPlanes > 0 ? geometry.height * frame->pitch : 0;
    EXPECT_EQ(frame->chromaOffsets[0], first);
    EXPECT_EQ(frame->chromaOffsets[1], geometry.chromaPlanes == 2 ? geometry.chromaHeight * chromaPitch + first : 0);

    // The allocation holds luma and chroma rows and not one row more.
    std::vector<uint8_t> host(static_cast<size_t>(geometry.widthInBytes) * (geometry.height + geometry.chromaHeight + 1));
    Copy2D copy;
    copy.sourceKind = MemoryKind::Device;
    copy.sourceDevice = frame->devicePtr;
    copy.sourcePitch = frame->pitch;
    copy.destinationHost = host.data();
    copy.destinationPitch = geometry.widthInBytes;
    copy.widthInBytes = geometry.widthInBytes;
    copy.height = geometry.height + geometry.chromaHeight;
    EXPECT_EQ(Memcpy2D(copy), Status::Success);
    copy.height += 1;
    EXPECT_EQ(Memcpy2D(copy), Status::InvalidValue);
}

// Format 2 has 5120 bytes per 1280-pixel row, four per pixel, and no chroma; formats 0 and 1 have
// half-height chroma in two planes and one plane.
INSTANTIATE_TEST_SUITE_P(Formats, EncoderGeometry,
    ::testing::Values(GeometryCase{1920, 1080, 0, 1920, 540, 2}, GeometryCase{1280, 720, 2, 5120, 0, 0},
        GeometryCase{320, 240, 1, 320, 120, 1}));

// Video profile and the number of input slots its ring must hold.
struct SlotCase {
    int32_t videoProfile;
    uint32_t slots;
};

class EncoderSlots : public EncoderTest, public ::testing::WithParamInterface<SlotCase> {};

// Submitting without collecting takes every slot of the ring once; then a
// synchronous host has no slot left and is told so at once.
TEST_P(EncoderSlots, TheRingHoldsIntervalPlusLookaheadPlusOne)
{
    Settings settings;
    settings.videoProfile = GetParam().videoProfile;
    ASSERT_TRUE(Initialize(settings));
    std::vector<const qv::codec::InputFrame*> taken;
    // GetNextInputFrame returns null once every slot holds a submitted picture.
    while (const qv::codec::InputFrame* frame = encoder_->GetNextInputFrame()) {
        // Checked before the push, so a ring that never runs out stops the test after one slot too
        // many.
        ASSERT_LE(taken.size(), GetParam().slots);
        taken.push_back(frame);
        // Pictures are submitted by slot index and never collected.
        ASSERT_TRUE(encoder_->EncodeFrame(static_cast<uint32_t>(taken.size() - 1)));
    }
    EXPECT_EQ(taken.size(), GetParam().slots);
    // Distinct pointers show that every slot is a separate input buffer.
    EXPECT_EQ(std::set<const qv::codec::InputFrame*>(taken.begin(), taken.end()).size(), GetParam().slots);
}

// Profile 0 gives 33 slots, profile 1 five, profiles 2 and 3 two each.
INSTANTIATE_TEST_SUITE_P(Profiles, EncoderSlots,
    ::testing::Values(SlotCase{0, 33}, SlotCase{1, 5}, SlotCase{2, 2}, SlotCase{3, 2}));

TEST_F(EncoderTest, DestroyReleasesTheInputMemoryAndTheContextItCreated)
{
    // A device ordinal of 0 instead of a context, in asynchronous mode, so the encoder creates its
    // own context.
    ASSERT_TRUE(encoder_->Initialize(0, 0, 0, 0, encoder_test::kWidth, encoder_test::kHeight,
        encoder_test::kFrameRate, 0, 1, 30, true));
    const Context created = encoder_->GetContext();
    ASSERT_NE(created, context_);
    const DevicePtr input = encoder_->GetNextInputFrame()->devicePtr;
    encoder_->Destroy();
    // Both calls fail here only because Destroy already released the context and the input memory.
    EXPECT_EQ(CtxPushCurrent(created), Status::InvalidContext);
    EXPECT_EQ(MemFree(input), Status::InvalidValue);
}

TEST_F(EncoderTest, StreamsExistInAsynchronousModeOnly)
{
    Settings settings;
    // Synchronous by default: no streams, and the caller's context is used.
    ASSERT_TRUE(Initialize(settings));
    EXPECT_EQ(encoder_->GetInputStream(), nullptr);
    EXPECT_EQ(encoder_->GetOutputStream(), nullptr);
    EXPECT_EQ(encoder_->GetContext(), context_);
    encoder_->Destroy();
    encoder_ = qv::codec::IEncoder::Create();
    settings.asyncMode = true;
    ASSERT_TRUE(Initialize(settings));
    EXPECT_NE(encoder_->GetInputStream(), nullptr);
    EXPECT_NE(encoder_->GetOutputStream(), nullptr);
    // Asynchronous mode creates two separate streams, one for input and one for output.
    EXPECT_NE(encoder_->GetInputStream(), encoder_->GetOutputStream());
}

// Outside the contract, yet the ultra-low-latency set-up divides by it.
TEST_F(EncoderTest, AZeroFrameRateIsRefusedInsteadOfDividedBy)
{
    testing::internal::CaptureStderr();
    // Frame rate 0 with profile 3, the ultra-low-latency profile of the message cases; only the
    // report prefix is checked.
    EXPECT_FALSE(encoder_->Initialize(context_, 0, 0, 0, encoder_test::kWidth, encoder_test::kHeight, 0, 0, 3, 30,
        false));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[NVENC:8] ", 0), 0U);
}

// The codec libraries code 4:2:0 in whole chroma pairs; the refusal says so.
TEST_F(EncoderTest, AnOddSizeIsRefusedNamingTheEvenSizeItNeeds)
{
    // Each size is odd in one dimension only, so width and height are each checked alone.
    for (const auto& [width, height] : {std::pair{321U, 240U}, std::pair{320U, 241U}}) {
        // A new encoder per size, destroyed at the end of the iteration.
        encoder_ = qv::codec::IEncoder::Create();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(encoder_->Initialize(context_, 0, 0, 0, width, height, encoder_test::kFrameRate, 0, 1, 30,
            false));
        const std::string reports = testing::internal::GetCapturedStderr();
        EXPECT_EQ(reports.rfind("[NVENC:8] odd picture sizes are not supported: width and height must be even. at ",
                      0),
            0U)
            << reports;
        encoder_->Destroy();
    }
}

// libx265 refuses pictures this small. The refusal is the encoder's one
// report; the codec libraries' own log stays out of the error stream.
TEST_F(EncoderTest, ARefusedSizePrintsOnlyTheEncodersReport)
{
    Settings settings;
    // Codec 1 at 2 by 2 pixels: even, so the encoder's own size check passes and the codec's
    // refusal is what fails set-up.
    settings.codec = 1;
    settings.width = 2;
    settings.height = 2;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Initialize(settings));
    const std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reports.rfind("[NVENC:8] the codec refused its settings: ", 0), 0U) << reports;
    // The only newline is the last character, so exactly one line was printed.
    EXPECT_EQ(reports.find('\n'), reports.size() - 1) << reports;
}

}  // namespace

namespace {

using encoder_test::EncoderTest;
using namespace qv::accel;

// The parameter picks the dead context: false for null, true for one created and then destroyed.
class EncoderDeadContext : public EncoderTest, public ::testing::WithParamInterface<bool> {};

// Null or destroyed, a context that cannot be pushed is reported and refused,
// the caller's context stays current and no buffer is made.
TEST_P(EncoderDeadContext, IsRefusedAndLeavesTheCallersStack)
{
    Context dead = nullptr;
    if (GetParam()) {
        // Created and destroyed at once, so the handle no longer names a live context.
        ASSERT_EQ(CtxCreate(&dead, 0, 0), Status::Success);
        ASSERT_EQ(CtxDestroy(dead), Status::Success);
    }
    const auto stack = accel_test::ContextStack();
    // The fixture's context is the only one current before set-up.
    ASSERT_EQ(stack, std::vector{context_});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(encoder_->Initialize(dead, 0, 0, 0, encoder_test::kWidth, encoder_test::kHeight,
        encoder_test::kFrameRate, 0, 1, 30, false));
    const std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reports.rfind("[ACCEL_ERROR_INVALID_CONTEXT] ", 0), 0U) << reports;
    EXPECT_EQ(accel_test::ContextStack(), stack);
    // A refused set-up leaves no input buffer to hand out.
    EXPECT_EQ(encoder_->GetNextInputFrame(), nullptr);
    encoder_->Destroy();
    // Destroy after a refused set-up also leaves the stack as it was.
    EXPECT_EQ(accel_test::ContextStack(), stack);
}

INSTANTIATE_TEST_SUITE_P(Contexts, EncoderDeadContext, ::testing::Bool(),
    [](const auto& info) { return info.param ? std::string("Destroyed") : std::string("Null"); });

}  // namespace
