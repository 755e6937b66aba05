/*
 * Tests the decode function table. Creating an instance must fill every entry, and a null table
 * must be rejected. An injected failure must hit only the chosen invocation of one call. A parser
 * fed a fixture H.264 stream must report one sequence format, one decode callback per unit and
 * display timestamps in display order, and a failing sequence callback must fail the parse. Each
 * test gets its own table from Table(), and the injection suite clears injected failures in
 * TearDown so that no case carries them into the next.
 */
#include "../../support/decodestreams.h"
#include "../../support/acceltestfixture.h"

#include <qv/accel/decode.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace qv::accel;

// Uses EXPECT rather than ASSERT, so a failed creation is recorded while the caller still gets
// whatever table was filled.
DecodeFunctions Table()
{
    DecodeFunctions functions;
    EXPECT_EQ(CreateDecodeInstance(&functions), Status::Success);
    return functions;
}

TEST(AccelDecode, InstanceFillsEveryCall)
{
    // A null out-pointer is refused with InvalidValue rather than filled.
    EXPECT_EQ(CreateDecodeInstance(nullptr), Status::InvalidValue);
    const DecodeFunctions functions = Table();
    // Casting each entry to a plain pointer lets one loop check all eleven entries for null.
    const void* calls[] = {reinterpret_cast<const void*>(functions.CreateVideoParser),
        reinterpret_cast<const void*>(functions.ParseVideoData),
        reinterpret_cast<const void*>(functions.DestroyVideoParser),
        reinterpret_cast<const void*>(functions.CreateDecoder),
        reinterpret_cast<const void*>(functions.DecodePicture),
        reinterpret_cast<const void*>(functions.GetDecodeStatus),
        reinterpret_cast<const void*>(functions.MapVideoFrame),
        reinterpret_cast<const void*>(functions.UnmapVideoFrame),
        reinterpret_cast<const void*>(functions.DestroyDecoder),
        reinterpret_cast<const void*>(functions.CtxLockCreate),
        reinterpret_cast<const void*>(functions.CtxLockDestroy)};
    for (const void* call : calls) {
        EXPECT_NE(call, nullptr);
    }
}

// Each call with arguments it refuses, so that only an injected failure
// changes its result.
struct InjectedDecodeCase {
    // Becomes the suffix of the instantiated test's name.
    const char* label;
    DecodeCall call;
    std::function<Status(const DecodeFunctions&)> run;
};

class AccelDecodeInjection : public ::testing::TestWithParam<InjectedDecodeCase> {
protected:
    void TearDown() override { ClearInjectedDecodeFailures(); }
};

TEST_P(AccelDecodeInjection, OnlyTheNthCallFails)
{
    const DecodeFunctions functions = Table();
    // The run with no injection gives the baseline refusal that the later runs are compared with;
    // it must not succeed, or the case would be doing real work.
    const Status refused = GetParam().run(functions);
    ASSERT_NE(refused, Status::Success);
    // The three runs below are the first, second and third calls after injection: only the second
    // returns Unknown, and the third shows that the failure is not sticky.
    InjectDecodeFailure(GetParam().call, 2, Status::Unknown);
    EXPECT_EQ(GetParam().run(functions), refused);
    EXPECT_EQ(GetParam().run(functions), Status::Unknown);
    EXPECT_EQ(GetParam().run(functions), refused);
}

// Every case passes null handles and pointers, so each call refuses without touching any device
// state.
const InjectedDecodeCase kInjectedDecodeCases[] = {
    {"CreateVideoParser", DecodeCall::CreateVideoParser,
        [](const DecodeFunctions& f) { return f.CreateVideoParser(nullptr, nullptr); }},
    {"ParseVideoData", DecodeCall::ParseVideoData,
        [](const DecodeFunctions& f) { return f.ParseVideoData(nullptr, nullptr); }},
    {"DestroyVideoParser", DecodeCall::DestroyVideoParser,
        [](const DecodeFunctions& f) { return f.DestroyVideoParser(nullptr); }},
    {"CreateDecoder", DecodeCall::CreateDecoder, [](const DecodeFunctions& f) { return f.CreateDecoder(nullptr, nullptr); }},
    {"DecodePicture", DecodeCall::DecodePicture, [](const DecodeFunctions& f) { return f.DecodePicture(nullptr, nullptr); }},
    {"GetDecodeStatus", DecodeCall::GetDecodeStatus,
        [](const DecodeFunctions& f) { return f.GetDecodeStatus(nullptr, 0, nullptr); }},
    {"MapVideoFrame", DecodeCall::MapVideoFrame,
        [](const DecodeFunctions& f) { return f.MapVideoFrame(nullptr, 0, nullptr, nullptr, nullptr); }},
    {"UnmapVideoFrame", DecodeCall::UnmapVideoFrame, [](const DecodeFunctions& f) { return f.UnmapVideoFrame(nullptr, 0); }},
    {"DestroyDecoder", DecodeCall::DestroyDecoder, [](const DecodeFunctions& f) { return f.DestroyDecoder(nullptr); }},
    {"CtxLockCreate", DecodeCall::CtxLockCreate, [](const DecodeFunctions& f) { return f.CtxLockCreate(nullptr, nullptr); }},
    {"CtxLockDestroy", DecodeCall::CtxLockDestroy, [](const DecodeFunctions& f) { return f.CtxLockDestroy(nullptr); }},
};

INSTANTIATE_TEST_SUITE_P(Calls, AccelDecodeInjection, ::testing::ValuesIn(kInjectedDecodeCases),
    [](const auto& info) { return std::string(info.param.label); });

// What the parser's callbacks saw.
struct Seen {
    // Each format is copied out, since the pointer is only valid inside the callback.
    std::vector<VideoFormat> sequences;
    uint32_t decoded = 0;
    // Timestamps in the order the display callback fired.
    std::vector<int64_t> displayed;
};

// The callbacks are captureless lambdas so they convert to plain function pointers; they reach
// Seen through userData, so `seen` must outlive the parser.
ParserParams ParamsFor(Seen& seen, VideoCodec codec, uint32_t delay)
{
    ParserParams params;
    params.codec = codec;
    params.maxNumDecodeSurfaces = 4;
    params.clockRate = 1000;
    params.maxDisplayDelay = delay;
    params.userData = &seen;
    params.sequenceCallback = [](void* user, VideoFormat* format) {
        static_cast<Seen*>(user)->sequences.push_back(*format);
        // The value returned to the parser is the stream's own minimum surface count.
        return static_cast<int32_t>(format->minNumDecodeSurfaces);
    };
    params.decodeCallback = [](void* user, PicParams*) {
        ++static_cast<Seen*>(user)->decoded;
        // A nonzero return lets parsing continue; the failing-callback test returns 0 instead.
        return 1;
    };
    params.displayCallback = [](void* user, ParserDispInfo* display) {
        static_cast<Seen*>(user)->displayed.push_back(display->timestamp);
        return 1;
    };
    return params;
}

// The packet points into unit.bytes without copying, so the unit must outlive the call; the
// timestamp flag makes unit.pts the value the display callback reports.
Status Parse(const DecodeFunctions& functions, VideoParser parser, const decode_fixture::Unit& unit)
{
    SourceDataPacket packet;
    packet.flags = kPacketTimestamp;
    packet.payload = unit.bytes.data();
    packet.payloadSize = static_cast<uint32_t>(unit.bytes.size());
    packet.timestamp = unit.pts;
    return functions.ParseVideoData(parser, &packet);
}

// One sequence of the stream's format, a picture to decode for each unit,
// and after the end of the stream every picture displayed in display order.
TEST(AccelDecode, ParserReportsSequencePicturesAndDisplayOrder)
{
    const DecodeFunctions functions = Table();
    Seen seen;
    ParserParams params = ParamsFor(seen, VideoCodec::H264, 1);
    VideoParser parser = nullptr;
    ASSERT_EQ(functions.CreateVideoParser(&parser, &params), Status::Success);
    const std::vector<decode_fixture::Unit> units = decode_fixture::H264Units();
    for (const auto& unit : units) {
        ASSERT_EQ(Parse(functions, parser, unit), Status::Success);
    }
    SourceDataPacket end;
    // An end-of-stream packet with no payload makes the parser flush the pictures it still holds
    // for display.
    end.flags = kPacketEndOfStream | kPacketTimestamp;
    EXPECT_EQ(functions.ParseVideoData(parser, &end), Status::Success);
    EXPECT_EQ(functions.DestroyVideoParser(parser), Status::Success);

    ASSERT_EQ(seen.sequences.size(), 1U);
    const VideoFormat& format = seen.sequences[0];
    EXPECT_EQ(format.codec, VideoCodec::H264);
    // Coded size may be padded above the picture, so only a lower bound is checked; the display
    // area must be exact.
    EXPECT_GE(format.codedWidth, 128U);
    EXPECT_GE(format.codedHeight, 96U);
    EXPECT_EQ(format.displayArea.right, 128);
    EXPECT_EQ(format.displayArea.bottom, 96);
    EXPECT_EQ(format.chromaFormat, ChromaFormat::Yuv420);
    EXPECT_EQ(format.bitDepthLumaMinus8, 0);
    EXPECT_TRUE(format.progressiveSequence);
    EXPECT_GT(format.minNumDecodeSurfaces, 1);
    EXPECT_EQ(seen.decoded, units.size());
    // Display order is derived from the units' presentation times by the fixture, so reordered
    // H.264 frames must come out sorted.
    EXPECT_EQ(seen.displayed, decode_fixture::DisplayOrder(units));
}

// A callback that fails ends the parse call with a failure.
TEST(AccelDecode, FailingCallbackFailsTheParse)
{
    const DecodeFunctions functions = Table();
    Seen seen;
    ParserParams params = ParamsFor(seen, VideoCodec::H264, 0);
    // Returning 0 from the sequence callback is the failure being tested.
    params.sequenceCallback = [](void*, VideoFormat*) { return 0; };
    VideoParser parser = nullptr;
    ASSERT_EQ(functions.CreateVideoParser(&parser, &params), Status::Success);
    EXPECT_NE(Parse(functions, parser, decode_fixture::InOrderUnits()[0]), Status::Success);
    // No picture reaches the decode callback once the sequence callback has failed.
    EXPECT_EQ(seen.decoded, 0U);
    EXPECT_EQ(functions.DestroyVideoParser(parser), Status::Success);
}

}  // namespace
