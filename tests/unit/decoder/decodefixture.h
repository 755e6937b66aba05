#pragma once

// A decoder for each test, the units fed to it as a host would and the
// decoded pictures read back from the ring.

#include "../../support/acceltestfixture.h"
#include "../../support/decodestreams.h"

#include <cmaf/muxer/frame.h>
#include <qv/accel/decode.h>
#include <qv/codec/decoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace decode_fixture {

// The frame keeps pointing at the unit's bytes.
inline std::shared_ptr<cmaf::muxer::Frame> FrameOf(const Unit& unit)
{
    auto frame = cmaf::muxer::Frame::GetInstance();
    frame->SetData(unit.bytes.data(), static_cast<uint32_t>(unit.bytes.size()));
    frame->SetPts(unit.pts);
    return frame;
}

struct Picture {
    int64_t timestamp = 0;
    Bytes nv12;
};

// The ring's oldest picture as NV12 rows without padding, chroma rows of an
// odd width one byte longer; the calling thread needs a current context.
inline Picture ReadPicture(const qv::codec::DecodedFrame& frame)
{
    const size_t chromaBytes = frame.widthInBytes + (frame.widthInBytes & 1U);
    Picture picture{
        frame.timestamp, Bytes(size_t{frame.widthInBytes} * frame.height + chromaBytes * frame.chromaHeight)};
    qv::accel::Copy2D copy;
    copy.sourceKind = qv::accel::MemoryKind::Device;
    copy.sourceDevice = frame.devicePtr;
    copy.sourcePitch = frame.pitch;
    copy.destinationHost = picture.nv12.data();
    copy.destinationPitch = frame.widthInBytes;
    copy.widthInBytes = frame.widthInBytes;
    copy.height = frame.height;
    EXPECT_EQ(qv::accel::Memcpy2D(copy), qv::accel::Status::Success);
    copy.sourceDevice = frame.devicePtr + frame.chromaOffsets[0];
    copy.destinationHost = picture.nv12.data() + size_t{frame.widthInBytes} * frame.height;
    copy.destinationPitch = chromaBytes;
    copy.widthInBytes = chromaBytes;
    copy.height = frame.chromaHeight;
    EXPECT_EQ(qv::accel::Memcpy2D(copy), qv::accel::Status::Success);
    return picture;
}

// Takes every picture waiting in the ring.
inline void TakeAll(qv::codec::IDecoder& decoder, std::vector<Picture>& pictures)
{
    while (decoder.GetFrameCount() > 0) {
        pictures.push_back(ReadPicture(*decoder.GetFrame()));
        decoder.ReleaseFrame();
    }
}

struct Decoded {
    std::vector<Picture> pictures;
    // Results of the Decode calls that failed, the end of stream included.
    std::vector<int32_t> failures;
};

// Decodes the units and ends the stream on one thread, taking the pictures
// after each call.
inline Decoded DecodeAll(qv::codec::IDecoder& decoder, const std::vector<Unit>& units)
{
    Decoded decoded;
    for (const Unit& unit : units) {
        if (const int32_t result = decoder.Decode(FrameOf(unit)); result != 0) {
            decoded.failures.push_back(result);
        }
        TakeAll(decoder, decoded.pictures);
    }
    if (const int32_t result = decoder.Decode(nullptr); result != 0) {
        decoded.failures.push_back(result);
    }
    TakeAll(decoder, decoded.pictures);
    return decoded;
}

inline std::vector<int64_t> Timestamps(const std::vector<Picture>& pictures)
{
    std::vector<int64_t> timestamps;
    for (const Picture& picture : pictures) {
        timestamps.push_back(picture.timestamp);
    }
    return timestamps;
}

// The one line a call failing with the Unknown status reports.
inline bool IsUnknownFailureReport(const std::string& text)
{
    static const std::regex report(R"(\[ACCEL_ERROR_UNKNOWN\] unknown error\. at "[^"]+" [0-9]+\n)");
    return std::regex_match(text, report);
}

// An initialised runtime with a context current on the test's thread, no
// failure armed, and a decoder made for each test.
class DecoderTest : public accel_test::AccelRuntime {
protected:
    void SetUp() override
    {
        qv::accel::ClearInjectedDecodeFailures();
        AccelRuntime::SetUp();
    }

    void TearDown() override
    {
        qv::accel::ClearInjectedDecodeFailures();
        qv::accel::ClearInjectedFailures();
        decoder_->Destroy();
        AccelRuntime::TearDown();
    }

    // The fixture streams' 128x96, or the in-order stream's 320x240.
    bool Initialize(int32_t codec, uint32_t buffers, bool lowLatency, int32_t width = 128, int32_t height = 96)
    {
        return decoder_->Initialize(context_, 0, codec, width, height, buffers, lowLatency);
    }

    std::shared_ptr<qv::codec::IDecoder> decoder_ = qv::codec::IDecoder::Create();
};

}  // namespace decode_fixture
