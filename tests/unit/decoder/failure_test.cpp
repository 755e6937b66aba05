/*
 * Arms one runtime or decode call to fail with Status::Unknown on its nth use. It then runs an
 * initialise, decode or destroy phase and checks for a single report line, a failed operation and
 * an unchanged context stack. Further tests check that Destroy frees the streams, the ring memory
 * and a context it made itself. A null or destroyed context passed to Initialize is refused
 * without touching the caller's stack. Damaged or mismatched streams must give reports and failed
 * Decode calls.
 */
#include "decodefixture.h"

#include <qv/accel/decode.h>
#include <qv/accel/runtime.h>
#include <qv/codec/decoder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace decode_fixture;
using qv::accel::Call;
using qv::accel::DecodeCall;
using qv::accel::Status;

// The OnDevice phases initialise from a device ordinal instead of the fixture's context, so the
// decoder makes a context of its own and CtxCreate, CtxPopCurrent and CtxDestroy are reached.
enum class Phase { InitializeOnContext, InitializeOnDevice, Decode, Destroy, DestroyOnDevice };

// runtimeCall decides whether Arm uses call or decodeCall; the other field is ignored. nth is the
// use of that call that fails, counted from 1.
struct FailureCase {
    const char* label;
    Phase phase;
    bool runtimeCall;
    Call call;
    DecodeCall decodeCall;
    uint32_t nth;
    // The plain line that follows the call's report, if any.
    const char* plainReport;
};

// decodeCall gets CreateVideoParser only to fill the field; Arm never reads it when runtimeCall is
// true.
FailureCase RuntimeFailure(const char* label, Phase phase, Call call, uint32_t nth = 1, const char* plain = "")
{
    return {label, phase, true, call, DecodeCall::CreateVideoParser, nth, plain};
}

// Call::Init only fills the field, and decode calls always fail on their first use here.
FailureCase DecodeFailure(const char* label, Phase phase, DecodeCall call)
{
    return {label, phase, false, Call::Init, call, 1, ""};
}

class DecoderFailure : public DecoderTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    bool InitializeFor(Phase phase)
    {
        const bool onDevice = phase == Phase::InitializeOnDevice || phase == Phase::DestroyOnDevice;
        // The literal 0 as first argument takes the device ordinal path. The fixture's Initialize
        // passes context_ instead.
        return onDevice ? decoder_->Initialize(0, 0, 0, 320, 240, 4, true) : Initialize(0, 4, true, 320, 240);
    }

    void Arm() const
    {
        if (GetParam().runtimeCall) {
            // Failures go only to the call the case names; SetUp and TearDown clear both kinds of
            // injection.
            qv::accel::InjectFailure(GetParam().call, GetParam().nth, Status::Unknown);
        } else {
            qv::accel::InjectDecodeFailure(GetParam().decodeCall, GetParam().nth, Status::Unknown);
        }
    }
};

// Each failing call writes one report line of its form, makes the operation
// fail and leaves the thread's context stack as it was.
TEST_P(DecoderFailure, ReportsOnceFailsAndKeepsTheContextStack)
{
    const Phase phase = GetParam().phase;
    const bool initializing = phase == Phase::InitializeOnContext || phase == Phase::InitializeOnDevice;
    const std::vector<Unit> units = InOrderUnits();
    // Phases that fail during initialisation must start uninitialised, so their Initialize is the
    // armed one.
    if (!initializing) {
        ASSERT_TRUE(InitializeFor(phase));
    }
    if (phase == Phase::Destroy || phase == Phase::DestroyOnDevice) {
        // Decoding one unit first means Destroy has a decoder and parser to release, so cases such
        // as DestroyDecoder reach their call.
        ASSERT_EQ(decoder_->Decode(FrameOf(units[0])), 0);
    }
    // Taken before arming, so the check at the end shows the failing path pushed and popped in
    // balance.
    const auto stack = accel_test::ContextStack();
    Arm();
    testing::internal::CaptureStderr();
    if (initializing) {
        EXPECT_FALSE(InitializeFor(phase));
    } else if (phase == Phase::Decode) {
        EXPECT_NE(decoder_->Decode(FrameOf(units[0])), 0);
    } else {
        decoder_->Destroy();
    }
    const std::string reports = testing::internal::GetCapturedStderr();
    // Cleared before the checks, so no armed failure is left if an ASSERT below ends the test
    // early.
    qv::accel::ClearInjectedFailures();
    qv::accel::ClearInjectedDecodeFailures();
    const std::string plain = GetParam().plainReport;
    // The reports are the Unknown line followed by the plain line. Checking the size first keeps
    // the substr calls below in range when plain is not empty.
    ASSERT_GE(reports.size(), plain.size());
    EXPECT_TRUE(IsUnknownFailureReport(reports.substr(0, reports.size() - plain.size()))) << reports;
    EXPECT_EQ(reports.substr(reports.size() - plain.size()), plain);
    EXPECT_EQ(accel_test::ContextStack(), stack);
}

// The nth values follow the order of calls: StreamCreate 1 and 2 are the two streams.
// MemAllocPitch 4 is the last of the four buffers. Memcpy2DAsync 1 copies luma and 2 copies
// chroma.
const FailureCase kFailureCases[] = {
    RuntimeFailure("Init", Phase::InitializeOnDevice, Call::Init),
    RuntimeFailure("CtxCreate", Phase::InitializeOnDevice, Call::CtxCreate),
    RuntimeFailure("CtxPopCurrent", Phase::InitializeOnDevice, Call::CtxPopCurrent),
    RuntimeFailure("FirstStreamCreate", Phase::InitializeOnContext, Call::StreamCreate, 1),
    RuntimeFailure("SecondStreamCreate", Phase::InitializeOnContext, Call::StreamCreate, 2),
    DecodeFailure("CtxLockCreate", Phase::InitializeOnContext, DecodeCall::CtxLockCreate),
    DecodeFailure("CreateVideoParser", Phase::InitializeOnContext, DecodeCall::CreateVideoParser),
    RuntimeFailure("FirstMemAllocPitch", Phase::InitializeOnContext, Call::MemAllocPitch, 1,
        "Buffer generation failure\n"),
    RuntimeFailure("LastMemAllocPitch", Phase::InitializeOnContext, Call::MemAllocPitch, 4,
        "Buffer generation failure\n"),
    DecodeFailure("ParseVideoData", Phase::Decode, DecodeCall::ParseVideoData),
    DecodeFailure("CreateDecoder", Phase::Decode, DecodeCall::CreateDecoder),
    DecodeFailure("DecodePicture", Phase::Decode, DecodeCall::DecodePicture),
    DecodeFailure("MapVideoFrame", Phase::Decode, DecodeCall::MapVideoFrame),
    DecodeFailure("GetDecodeStatus", Phase::Decode, DecodeCall::GetDecodeStatus),
    DecodeFailure("UnmapVideoFrame", Phase::Decode, DecodeCall::UnmapVideoFrame),
    RuntimeFailure("LumaMemcpy2DAsync", Phase::Decode, Call::Memcpy2DAsync, 1),
    RuntimeFailure("ChromaMemcpy2DAsync", Phase::Decode, Call::Memcpy2DAsync, 2),
    RuntimeFailure("StreamSynchronize", Phase::Decode, Call::StreamSynchronize),
    DecodeFailure("DestroyVideoParser", Phase::Destroy, DecodeCall::DestroyVideoParser),
    DecodeFailure("DestroyDecoder", Phase::Destroy, DecodeCall::DestroyDecoder),
    DecodeFailure("CtxLockDestroy", Phase::Destroy, DecodeCall::CtxLockDestroy),
    RuntimeFailure("FirstStreamDestroy", Phase::Destroy, Call::StreamDestroy, 1),
    RuntimeFailure("SecondStreamDestroy", Phase::Destroy, Call::StreamDestroy, 2),
    RuntimeFailure("CtxDestroy", Phase::DestroyOnDevice, Call::CtxDestroy),
};

INSTANTIATE_TEST_SUITE_P(Calls, DecoderFailure, ::testing::ValuesIn(kFailureCases),
    [](const auto& info) { return std::string(info.param.label); });

// Destroy releases what Initialize made beyond the parser, the decoder and
// the context lock: the streams, the ring's memory and the context made on a
// device ordinal.
TEST_F(DecoderTest, DestroyReleasesStreamsRingMemoryAndTheContextItMade)
{
    ASSERT_TRUE(decoder_->Initialize(0, 0, 0, 320, 240, 2, true));
    const std::vector<Unit> units = InOrderUnits();
    ASSERT_EQ(decoder_->Decode(FrameOf(units[0])), 0);
    // Handles are read before Destroy, since afterwards the decoder's getters may no longer hold
    // them.
    const qv::accel::Context made = decoder_->GetContext();
    const qv::accel::Stream streams[] = {decoder_->GetInputStream(), decoder_->GetOutputStream()};
    const qv::accel::DevicePtr ring = decoder_->GetFrame()->devicePtr;
    decoder_->Destroy();

    for (const qv::accel::Stream stream : streams) {
        // Destroyed streams are refused as invalid handles, so both streams were released.
        EXPECT_EQ(qv::accel::StreamSynchronize(stream), Status::InvalidHandle);
    }
    // Freeing the ring again is refused, which shows Destroy already freed it.
    EXPECT_EQ(qv::accel::MemFree(ring), Status::InvalidValue);
    // The context made on the ordinal cannot be pushed any more, so Destroy destroyed it.
    EXPECT_EQ(qv::accel::CtxPushCurrent(made), Status::InvalidContext);
}

TEST_F(DecoderTest, DestroyReleasesTheRingMemoryOfAGivenContext)
{
    ASSERT_TRUE(Initialize(0, 2, true));
    const qv::accel::DevicePtr ring = decoder_->GetFrame()->devicePtr;
    decoder_->Destroy();
    // The ring is freed even though the context belongs to the caller and is not destroyed.
    EXPECT_EQ(qv::accel::MemFree(ring), Status::InvalidValue);
}

class DecoderDeadContext : public DecoderTest, public ::testing::WithParamInterface<bool> {};

// Null or destroyed, a context that cannot be pushed is reported and refused,
// the caller's context stays current and nothing is made on it.
TEST_P(DecoderDeadContext, IsRefusedAndLeavesTheCallersStack)
{
    qv::accel::Context dead = nullptr;
    // true tests a context created and destroyed at once; false tests null.
    if (GetParam()) {
        ASSERT_EQ(qv::accel::CtxCreate(&dead, 0, 0), Status::Success);
        ASSERT_EQ(qv::accel::CtxDestroy(dead), Status::Success);
    }
    const auto stack = accel_test::ContextStack();
    // Only the fixture's context is current, so any push left over would show as a longer stack.
    ASSERT_EQ(stack, std::vector{context_});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(decoder_->Initialize(dead, 0, 0, 320, 240, 2, true));
    const std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reports.rfind("[ACCEL_ERROR_INVALID_CONTEXT] ", 0), 0U) << reports;
    EXPECT_EQ(accel_test::ContextStack(), stack);
    // No stream and no ring were made, because the context was refused before anything was created
    // on it.
    EXPECT_EQ(decoder_->GetInputStream(), nullptr);
    EXPECT_EQ(decoder_->GetFrame(), nullptr);
    // Destroy after a refused Initialize must also leave the caller's stack untouched.
    decoder_->Destroy();
    EXPECT_EQ(accel_test::ContextStack(), stack);
}

INSTANTIATE_TEST_SUITE_P(Contexts, DecoderDeadContext, ::testing::Bool(),
    [](const auto& info) { return info.param ? std::string("Destroyed") : std::string("Null"); });

// Damage must reach the headers to be seen: HEVC's entropy-coded slice data
// decodes whatever it holds.
std::vector<Unit> Truncated(std::vector<Unit> units)
{
    for (Unit& unit : units) {
        // Keeps the first eighth of each unit; for example, a 400-byte unit keeps 50 bytes.
        unit.bytes.resize(unit.bytes.size() / 8);
    }
    return units;
}

// Every byte after the first NAL unit's header replaced by noise.
std::vector<Unit> Corrupted(std::vector<Unit> units)
{
    // A fixed seed makes the noise, and so the test, the same on every run.
    std::mt19937 noise(7);
    for (Unit& unit : units) {
        // Bytes before index 6 are kept, so the start of each unit stays intact and only what
        // follows is noise.
        for (size_t k = 6; k < unit.bytes.size(); ++k) {
            unit.bytes[k] = static_cast<uint8_t>(noise());
        }
    }
    return units;
}

struct HostileCase {
    const char* label;
    int32_t codec;
    std::vector<Unit> (*units)();
};

class DecoderHostileInput : public DecoderTest, public ::testing::WithParamInterface<HostileCase> {};

// Damaged or foreign access units give reports and failed Decode calls,
// never a crash or a hang.
TEST_P(DecoderHostileInput, ReportsAndFails)
{
    ASSERT_TRUE(Initialize(GetParam().codec, 64, false));
    testing::internal::CaptureStderr();
    const Decoded decoded = DecodeAll(*decoder_, GetParam().units());
    const std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(decoded.failures.empty());
    EXPECT_NE(reports, "");
}

// Lambdas without captures convert to the function pointer that units expects.
const HostileCase kHostileCases[] = {
    {"TruncatedH264", 0, [] { return Truncated(H264Units()); }},
    {"TruncatedHevc", 1, [] { return Truncated(HevcUnits()); }},
    {"CorruptH264", 0, [] { return Corrupted(H264Units()); }},
    {"CorruptHevc", 1, [] { return Corrupted(HevcUnits()); }},
    {"HevcToH264", 0, HevcUnits},
    {"H264ToHevc", 1, H264Units},
};

INSTANTIATE_TEST_SUITE_P(Inputs, DecoderHostileInput, ::testing::ValuesIn(kHostileCases),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
