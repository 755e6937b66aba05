/*
 * Tests that decode calls refuse handles they do not know (null, made-up or destroyed) with
 * InvalidHandle, and that a decoder keeps working after the lock it was created with is destroyed.
 * The AccelDecodeHandles fixture adds a function table to AccelRuntime's context. It makes a lock,
 * a parser and a decoder together and destroys them together. The parameterized suite runs each
 * call through a lambda given valid other arguments. The last test drives a real parse whose
 * callbacks create the decoder, destroy its lock and then decode through it.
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

using accel_test::AccelRuntime;
using namespace qv::accel;

struct Handles {
    VideoParser parser = nullptr;
    VideoDecoder decoder = nullptr;
    CtxLock lock = nullptr;
};

// Parser callbacks that succeed and record nothing; userData is left unset because none of them
// read it.
ParserParams QuietParserParams()
{
    ParserParams params;
    params.maxNumDecodeSurfaces = 2;
    params.sequenceCallback = [](void*, VideoFormat* format) {
        return static_cast<int32_t>(format->minNumDecodeSurfaces);
    };
    params.decodeCallback = [](void*, PicParams*) { return 1; };
    params.displayCallback = [](void*, ParserDispInfo*) { return 1; };
    return params;
}

// The smallest decoder setup here: a 16 by 16 picture with one decode and one output surface, tied
// to `lock`.
DecoderCreateInfo SmallDecoder(CtxLock lock)
{
    DecoderCreateInfo info;
    info.width = info.maxWidth = info.targetWidth = 16;
    info.height = info.maxHeight = info.targetHeight = 16;
    info.numDecodeSurfaces = 1;
    info.numOutputSurfaces = 1;
    info.ctxLock = lock;
    return info;
}

// A lock, a parser and a decoder on the fixture's context.
class AccelDecodeHandles : public AccelRuntime {
protected:
    // Runs the base setup first; `context_`, which Make passes to CtxLockCreate, comes from
    // AccelRuntime.
    void SetUp() override
    {
        AccelRuntime::SetUp();
        ASSERT_EQ(CreateDecodeInstance(&functions_), Status::Success);
    }

    // Creates the lock first because the decoder's create info needs it. A failed creation is only
    // EXPECTed, so that handle stays null and the test continues.
    Handles Make()
    {
        Handles made;
        EXPECT_EQ(functions_.CtxLockCreate(&made.lock, context_), Status::Success);
        ParserParams params = QuietParserParams();
        EXPECT_EQ(functions_.CreateVideoParser(&made.parser, &params), Status::Success);
        DecoderCreateInfo info = SmallDecoder(made.lock);
        EXPECT_EQ(functions_.CreateDecoder(&made.decoder, &info), Status::Success);
        return made;
    }

    // Releases in reverse dependency order: the parser and decoder before the lock the decoder was
    // given.
    void Destroy(const Handles& made)
    {
        EXPECT_EQ(functions_.DestroyVideoParser(made.parser), Status::Success);
        EXPECT_EQ(functions_.DestroyDecoder(made.decoder), Status::Success);
        EXPECT_EQ(functions_.CtxLockDestroy(made.lock), Status::Success);
    }

    DecodeFunctions functions_;
};

// A decode call whose other arguments would serve, so that only its handle
// decides.
struct HandleCase {
    const char* label;
    std::function<Status(const DecodeFunctions&, const Handles&)> run;
};

class AccelDecodeHandle : public AccelDecodeHandles, public ::testing::WithParamInterface<HandleCase> {};

// Null, made-up and destroyed handles (the last with live objects made after
// them) are each refused with the invalid-handle status, and nothing crashes.
TEST_P(AccelDecodeHandle, AnUnknownHandleIsRefused)
{
    const Handles destroyed = Make();
    Destroy(destroyed);
    // Made after the destroyed set and kept until the end, so the stale handles are checked while
    // live objects of every kind exist.
    const Handles live = Make();
    // An arbitrary nonzero address, cast below to each handle type.
    const uintptr_t madeUp = 0x7f5e0000;
    const Handles unknown[] = {Handles{}, destroyed,
        Handles{reinterpret_cast<VideoParser>(madeUp), reinterpret_cast<VideoDecoder>(madeUp),
            reinterpret_cast<CtxLock>(madeUp)}};
    for (const Handles& handles : unknown) {
        EXPECT_EQ(GetParam().run(functions_, handles), Status::InvalidHandle);
    }
    Destroy(live);
}

// CreateVideoParser and CtxLockCreate have no case, since neither takes an existing handle.
// CreateDecoder's handle is the lock, carried in its create info.
const HandleCase kHandleCases[] = {
    {"ParseVideoData",
        [](const DecodeFunctions& f, const Handles& h) {
            SourceDataPacket end;
            // An end-of-stream packet needs no payload, so only the parser handle can make it
            // fail.
            end.flags = kPacketEndOfStream;
            return f.ParseVideoData(h.parser, &end);
        }},
    {"DestroyVideoParser", [](const DecodeFunctions& f, const Handles& h) { return f.DestroyVideoParser(h.parser); }},
    {"CreateDecoder",
        [](const DecodeFunctions& f, const Handles& h) {
            DecoderCreateInfo info = SmallDecoder(h.lock);
            VideoDecoder decoder = nullptr;
            return f.CreateDecoder(&decoder, &info);
        }},
    {"DecodePicture",
        [](const DecodeFunctions& f, const Handles& h) {
            PicParams picture;
            return f.DecodePicture(h.decoder, &picture);
        }},
    {"GetDecodeStatus",
        [](const DecodeFunctions& f, const Handles& h) {
            // Preset so the out-value is defined even if the call returns without writing it.
            DecodeStatus status = DecodeStatus::Invalid;
            return f.GetDecodeStatus(h.decoder, 0, &status);
        }},
    {"MapVideoFrame",
        [](const DecodeFunctions& f, const Handles& h) {
            DevicePtr address = 0;
            uint32_t pitch = 0;
            ProcParams params;
            return f.MapVideoFrame(h.decoder, 0, &address, &pitch, &params);
        }},
    {"UnmapVideoFrame", [](const DecodeFunctions& f, const Handles& h) { return f.UnmapVideoFrame(h.decoder, 0); }},
    {"DestroyDecoder", [](const DecodeFunctions& f, const Handles& h) { return f.DestroyDecoder(h.decoder); }},
    {"CtxLockDestroy", [](const DecodeFunctions& f, const Handles& h) { return f.CtxLockDestroy(h.lock); }},
};

INSTANTIATE_TEST_SUITE_P(Calls, AccelDecodeHandle, ::testing::ValuesIn(kHandleCases),
    [](const auto& info) { return std::string(info.param.label); });

// What the parser's callbacks need: the table, and a decoder made at the
// sequence with a lock destroyed before.
struct Decoding {
    const DecodeFunctions* functions = nullptr;
    // Destroyed inside the sequence callback, right after the decoder is created with it.
    CtxLock lock = nullptr;
    VideoDecoder decoder = nullptr;
    // The result of every DecodePicture made from the decode callback.
    std::vector<Status> decoded;
};

// A lock destroyed while its decoder lives stays whole for the decoder.
TEST_F(AccelDecodeHandles, ADecoderOutlivesItsDestroyedLock)
{
    Decoding decoding;
    decoding.functions = &functions_;
    ASSERT_EQ(functions_.CtxLockCreate(&decoding.lock, context_), Status::Success);
    ParserParams params = QuietParserParams();
    params.maxDisplayDelay = 0;
    params.userData = &decoding;
    params.sequenceCallback = [](void* user, VideoFormat* format) {
        auto& decoding = *static_cast<Decoding*>(user);
        DecoderCreateInfo info = SmallDecoder(decoding.lock);
        info.numDecodeSurfaces = format->minNumDecodeSurfaces;
        EXPECT_EQ(decoding.functions->CreateDecoder(&decoding.decoder, &info), Status::Success);
        // The lock goes away before any picture is decoded, so the DecodePicture below runs with a
        // decoder whose lock handle no longer exists.
        EXPECT_EQ(decoding.functions->CtxLockDestroy(decoding.lock), Status::Success);
        return static_cast<int32_t>(format->minNumDecodeSurfaces);
    };
    params.decodeCallback = [](void* user, PicParams* picture) {
        auto& decoding = *static_cast<Decoding*>(user);
        decoding.decoded.push_back(decoding.functions->DecodePicture(decoding.decoder, picture));
        return 1;
    };
    VideoParser parser = nullptr;
    ASSERT_EQ(functions_.CreateVideoParser(&parser, &params), Status::Success);
    const decode_fixture::Unit unit = decode_fixture::InOrderUnits()[0];
    SourceDataPacket packet;
    // A single unit without the timestamp flag; timestamps play no part in this test.
    packet.payload = unit.bytes.data();
    packet.payloadSize = static_cast<uint32_t>(unit.bytes.size());
    EXPECT_EQ(functions_.ParseVideoData(parser, &packet), Status::Success);
    SourceDataPacket end;
    end.flags = kPacketEndOfStream;
    EXPECT_EQ(functions_.ParseVideoData(parser, &end), Status::Success);
    EXPECT_EQ(functions_.DestroyVideoParser(parser), Status::Success);
    // Exactly one decode for the one unit, and it succeeded despite the destroyed lock.
    EXPECT_EQ(decoding.decoded, std::vector<Status>{Status::Success});
    // The lock handle itself is already invalid: the decoder's use of the lock does not keep its
    // handle alive, so a second destroy is refused.
    EXPECT_EQ(functions_.CtxLockDestroy(decoding.lock), Status::InvalidHandle);
    EXPECT_EQ(functions_.DestroyDecoder(decoding.decoder), Status::Success);
}

}  // namespace
