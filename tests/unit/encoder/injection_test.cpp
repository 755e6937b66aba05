/*
 * Runs the encoder through set-up, a three-picture flow and destruction with one failure armed in
 * either the accelerator runtime or the encode API, one parameter case per failure. Each case
 * names the call, which occurrence of it fails and the stage at which the failure is armed, so
 * earlier occurrences and earlier stages run normally. Standard error is captured from set-up
 * through Destroy. The test checks that set-up succeeds or fails as the case says, that exactly
 * the expected report line appears or none at all, and that the context stack ends as it began.
 */
#include "encodertestfixture.h"

#include <qv/accel/encode.h>
#include <qv/accel/runtime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using encoder_test::EncoderTest;
using encoder_test::Settings;
using namespace qv::accel;

// Where the failure is armed: before set-up, after set-up and before the flow, or after the flow
// and before Destroy.
enum class Stage : uint8_t { SetUp, Flow, Destroy };

// One armed failure: of the runtime or of the encode API, where it strikes,
// and the one report line it gives (empty: the failure is not reported).
struct InjectedCase {
    const char* label;
    // Exactly one of runtimeCall and encodeCall is set, as Runtime and Encode below build them;
    // Arm uses the runtime call whenever it is present.
    std::optional<Call> runtimeCall;
    std::optional<EncodeCall> encodeCall;
    // Which occurrence of the call fails, counted from 1: MemFree with 2 lets the first free pass
    // and fails the second.
    uint32_t nth;
    Stage stage;
    // Set-up on a device ordinal, so that the runtime's own calls run.
    bool onDevice;
    // Codec number passed to set-up; every runtime case uses 0.
    int32_t codec;
    bool asyncMode;
    // Expected result of SetUpEncoder; a failure armed after set-up leaves it true.
    bool setUpSucceeds;
    // Prefix the single captured line must start with; an empty string means nothing may be
    // printed at all.
    const char* line;
};

class EncoderInjection : public EncoderTest, public ::testing::WithParamInterface<InjectedCase> {
protected:
    // Runtime failures return OutOfMemory, which gives the kRuntimeLine report; encode failures
    // return InvalidParameter.
    void Arm()
    {
        if (GetParam().runtimeCall) {
            InjectFailure(*GetParam().runtimeCall, GetParam().nth, Status::OutOfMemory);
        } else {
            InjectEncodeFailure(*GetParam().encodeCall, GetParam().nth, EncodeStatus::InvalidParameter);
        }
    }

    bool SetUpEncoder()
    {
        const InjectedCase& injected = GetParam();
        // The device path passes 0 where a context goes, so the encoder creates and later destroys
        // its own context; the runtime's context calls are reached only on this path.
        if (injected.onDevice) {
            return encoder_->Initialize(0, 0, 0, injected.codec, encoder_test::kWidth, encoder_test::kHeight,
                encoder_test::kFrameRate, 0, 1, 30, injected.asyncMode);
        }
        Settings settings;
        settings.codec = injected.codec;
        settings.asyncMode = injected.asyncMode;
        // A ring of two: the second picture collects the first.
        settings.videoProfile = injected.asyncMode ? 1 : 2;
        return Initialize(settings);
    }

    // True when every picture was taken and collected.
    bool RunFlow()
    {
        qv::codec::FrameVector frames;
        // Three pictures are enough for the second occurrence of the per-picture calls, such as
        // MapInput and EncodePicture with nth 2, to be reached. A refused picture returns at once
        // without EndEncode.
        for (uint32_t index = 0; index < 3; ++index) {
            if (!EncodeNext(index, frames)) {
                return false;
            }
        }
        return encoder_->EndEncode(frames);
    }
};

// Splits captured text at newlines; a trailing newline adds no empty line, and empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_P(EncoderInjection, GivesOneReportLineAndLeavesTheStack)
{
    const InjectedCase& injected = GetParam();
    // Snapshot of the current context stack, compared again after Destroy.
    const auto stack = accel_test::ContextStack();
    if (injected.stage == Stage::SetUp) {
        Arm();
    }
    // Capture spans set-up, flow and Destroy, so the one report line may come from any stage.
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetUpEncoder(), injected.setUpSucceeds);
    if (injected.stage == Stage::Flow) {
        Arm();
        // Every flow case arms a failure the flow must hit, so RunFlow has to fail.
        EXPECT_FALSE(RunFlow());
    }
    if (injected.stage == Stage::Destroy) {
        Arm();
    }
    // Destroy runs in every case, also after a failed set-up.
    encoder_->Destroy();
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(accel_test::ContextStack(), stack);
    if (std::string(injected.line).empty()) {
        // The streamed message is evaluated only when the expectation fails, that is when lines is
        // not empty, so front() is valid there.
        EXPECT_TRUE(lines.empty()) << lines.front();
        return;
    }
    ASSERT_EQ(lines.size(), 1U);
    // rfind with position 0 tests for a prefix: it returns 0 only when the line begins with the
    // expected text.
    EXPECT_EQ(lines[0].rfind(injected.line, 0), 0U) << lines[0];
    EXPECT_NE(lines[0].find(". at \""), std::string::npos) << lines[0];
}

constexpr const char* kRuntimeLine = "[ACCEL_ERROR_OUT_OF_MEMORY] out of memory. at \"";
constexpr const char* kInjectedLine = "[NVENC:8] injected failure. at \"";

// Runtime failures fail set-up only when armed at set-up; flow and destroy failures leave set-up
// true. All of them use codec 0 and kRuntimeLine.
InjectedCase Runtime(const char* label, Call call, uint32_t nth, Stage stage, bool onDevice, bool asyncMode)
{
    return {label, call, std::nullopt, nth, stage, onDevice, 0, asyncMode, stage != Stage::SetUp, kRuntimeLine};
}

// Encode failures never take the device path; codec and asyncMode default to 0 and synchronous.
InjectedCase Encode(const char* label, EncodeCall call, uint32_t nth, Stage stage, bool setUpSucceeds,
    const char* line, int32_t codec = 0, bool asyncMode = false)
{
    return {label, std::nullopt, call, nth, stage, false, codec, asyncMode, setUpSucceeds, line};
}

// GetEncodeCaps cases count its calls in order: with codec 0 the first query is look-ahead, then
// b-frame, LTR and intra refresh; with codec 2 the first is the alpha query. Set-up cases with nth
// 2 let the first call of that kind succeed.
const InjectedCase kInjectedCases[] = {
    Runtime("Init", Call::Init, 1, Stage::SetUp, true, false),
    Runtime("CtxCreate", Call::CtxCreate, 1, Stage::SetUp, true, false),
    Runtime("CtxPopCurrent", Call::CtxPopCurrent, 1, Stage::SetUp, true, false),
    Runtime("MemAllocPitch", Call::MemAllocPitch, 2, Stage::SetUp, false, false),
    Runtime("InputStream", Call::StreamCreate, 1, Stage::SetUp, false, true),
    Runtime("OutputStream", Call::StreamCreate, 2, Stage::SetUp, false, true),
    Runtime("StreamDestroy", Call::StreamDestroy, 1, Stage::Destroy, false, true),
    Runtime("MemFree", Call::MemFree, 2, Stage::Destroy, false, false),
    Runtime("CtxDestroy", Call::CtxDestroy, 1, Stage::Destroy, true, false),
    Encode("MaxVersion", EncodeCall::GetMaxSupportedVersion, 1, Stage::SetUp, false,
        "[NVENC:8] Cannot get max supported encode api version. at \""),
    Encode("CreateInstance", EncodeCall::CreateInstance, 1, Stage::SetUp, false,
        "[NVENC:8] Cannot create NvEncodeAPI instance. at \""),
    Encode("OpenSession", EncodeCall::OpenEncodeSession, 1, Stage::SetUp, false,
        "[NVENC:8] Cannot open encode session. at \""),
    Encode("AlphaCaps", EncodeCall::GetEncodeCaps, 1, Stage::SetUp, true,
        "[NVENC:8] Cannot get alpha layer encoding support caps. at \"", 2),
    Encode("LookaheadCaps", EncodeCall::GetEncodeCaps, 1, Stage::SetUp, true,
        "[NVENC:8] Cannot get look-ahead support caps. at \""),
    Encode("BFrameCaps", EncodeCall::GetEncodeCaps, 2, Stage::SetUp, true,
        "[NVENC:8] Cannot get b-frame ref mode caps. at \""),
    Encode("LtrCaps", EncodeCall::GetEncodeCaps, 3, Stage::SetUp, true,
        "[NVENC:8] Cannot get number of maximum LTR frames. at \""),
    Encode("IntraRefreshCaps", EncodeCall::GetEncodeCaps, 4, Stage::SetUp, true,
        "[NVENC:8] Cannot get intra refresh support caps. at \""),
    Encode("PresetConfig", EncodeCall::GetEncodePresetConfig, 1, Stage::SetUp, false, kInjectedLine),
    Encode("InitializeEncoder", EncodeCall::InitializeEncoder, 1, Stage::SetUp, false, kInjectedLine),
    Encode("RegisterResource", EncodeCall::RegisterResource, 2, Stage::SetUp, false, kInjectedLine),
    Encode("CreateBitstream", EncodeCall::CreateBitstreamBuffer, 2, Stage::SetUp, false, kInjectedLine),
    // A failed event registration ends the set-up without a report.
    Encode("RegisterEvent", EncodeCall::RegisterAsyncEvent, 2, Stage::SetUp, false, "", 0, true),
    Encode("SetIoStreams", EncodeCall::SetIoStreams, 1, Stage::SetUp, false,
        "[NVENC:8] set io stream error. at \"", 0, true),
    Encode("MapInput", EncodeCall::MapInputResource, 2, Stage::Flow, true, kInjectedLine),
    Encode("EncodePicture", EncodeCall::EncodePicture, 2, Stage::Flow, true, kInjectedLine),
    Encode("LockBitstream", EncodeCall::LockBitstream, 1, Stage::Flow, true, kInjectedLine),
    Encode("UnlockBitstream", EncodeCall::UnlockBitstream, 1, Stage::Flow, true, kInjectedLine),
    Encode("UnmapInput", EncodeCall::UnmapInputResource, 1, Stage::Flow, true, kInjectedLine),
    Encode("HevcEncodePicture", EncodeCall::EncodePicture, 1, Stage::Flow, true, kInjectedLine, 1),
    // Unregistering events ignores its result, as closing them does.
    Encode("UnregisterEvent", EncodeCall::UnregisterAsyncEvent, 1, Stage::Destroy, true, "", 0, true),
    Encode("UnregisterResource", EncodeCall::UnregisterResource, 1, Stage::Destroy, true, kInjectedLine),
    Encode("DestroyBitstream", EncodeCall::DestroyBitstreamBuffer, 1, Stage::Destroy, true, kInjectedLine),
    Encode("DestroyEncoder", EncodeCall::DestroyEncoder, 1, Stage::Destroy, true,
        "[NVENC:8] Cannot destroy encoder. at \""),
};

// Each case is named by its label, so each instance reports under the label's name.
INSTANTIATE_TEST_SUITE_P(Calls, EncoderInjection, ::testing::ValuesIn(kInjectedCases),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
