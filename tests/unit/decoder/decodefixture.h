#pragma once

// The streams the decoder's tests feed, as a host would: access units with
// their presentation times, and the decoded pictures read back from the
// ring.

#include "../../../examples/annexb.h"
#include "../accel/acceltestfixture.h"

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

using Bytes = std::vector<uint8_t>;

inline const std::filesystem::path kDataDirectory = BOXLOOM_TEST_DATA_DIR;

struct Unit {
    Bytes bytes;
    int64_t pts = 0;
    bool key = false;
};

inline Bytes ReadFile(const std::string& name)
{
    std::ifstream file(kDataDirectory / name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The presentation times of <stem>.packets.txt, in decode order.
inline std::vector<int64_t> ReadPts(const std::string& stem)
{
    std::vector<int64_t> pts;
    std::ifstream file(kDataDirectory / (stem + ".packets.txt"));
    for (std::string line; std::getline(file, line);) {
        pts.push_back(std::stoll(line.substr(line.find("pts=") + 4)));
    }
    return pts;
}

// Access units in decode order; a stream with a packet list is timed by it,
// any other numbered in order.
inline std::vector<Unit> ReadUnits(const std::string& name, bool hevc)
{
    const Bytes stream = ReadFile(name);
    const std::string stem = std::filesystem::path(name).stem().string();
    const std::vector<int64_t> pts = std::filesystem::exists(kDataDirectory / (stem + ".packets.txt"))
        ? ReadPts(stem)
        : std::vector<int64_t>{};
    std::vector<Unit> units;
    for (const annexb::AccessUnit& unit : annexb::SplitAccessUnits(stream, hevc)) {
        const size_t k = units.size();
        units.push_back({Bytes(stream.begin() + static_cast<std::ptrdiff_t>(unit.begin),
                             stream.begin() + static_cast<std::ptrdiff_t>(unit.end)),
            k < pts.size() ? pts[k] : static_cast<int64_t>(k), unit.key});
    }
    return units;
}

inline std::vector<Unit> H264Units() { return ReadUnits("codec_h264.h264", false); }
inline std::vector<Unit> HevcUnits() { return ReadUnits("codec_hevc.hevc", true); }
// No B-frames: each picture is displayed as it is decoded.
inline std::vector<Unit> InOrderUnits() { return ReadUnits("decode_h264_ipp.h264", false); }

// The times of the units in display order.
inline std::vector<int64_t> DisplayOrder(const std::vector<Unit>& units)
{
    std::vector<int64_t> pts;
    for (const Unit& unit : units) {
        pts.push_back(unit.pts);
    }
    std::sort(pts.begin(), pts.end());
    return pts;
}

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

// The ring's oldest picture as NV12 rows without padding; the calling
// thread needs a current context.
inline Picture ReadPicture(const qv::codec::DecodedFrame& frame)
{
    Picture picture{frame.timestamp, Bytes(size_t{frame.widthInBytes} * (frame.height + frame.chromaHeight))};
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
