#pragma once

#include "../../support/acceltestfixture.h"

#include <qv/accel/encode.h>
#include <qv/accel/runtime.h>
#include <qv/codec/iencoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace encoder_test {

inline constexpr uint32_t kWidth = 320;
inline constexpr uint32_t kHeight = 240;
inline constexpr uint32_t kFrameRate = 30;

struct Settings {
    int32_t inputFormat = 0;
    int32_t codec = 0;
    int32_t qualityLevel = 0;
    int32_t videoProfile = 1;
    uint32_t gopLength = 30;
    bool asyncMode = false;
    uint32_t width = kWidth;
    uint32_t height = kHeight;
};

// A collected frame with its bytes copied: a frame's data lasts only until
// its slot is collected again.
struct Output {
    int64_t pts = 0;
    uint32_t duration = 0;
    int32_t type = 0;
    uint32_t timescaleNumerator = 0;
    uint32_t timescaleDenominator = 0;
    std::vector<uint8_t> bytes;
};

inline void Append(const qv::codec::FrameVector& frames, std::vector<Output>& outputs)
{
    for (const auto& frame : frames) {
        const cmaf::muxer::FrameBytes data = frame->GetData();
        outputs.push_back(Output{frame->GetPts(), frame->GetDuration(), frame->GetType(),
            frame->GetTimescale().numerator, frame->GetTimescale().denominator,
            std::vector<uint8_t>(data.data, data.data + data.size)});
    }
}

// Writes a picture that moves with index into an input buffer: a luma ramp
// and flat chroma, or the packed equivalent.
inline void FillPicture(const qv::codec::InputFrame& frame, uint32_t index)
{
    std::vector<uint8_t> rows(static_cast<size_t>(frame.widthInBytes) * (frame.height + frame.chromaHeight));
    for (uint32_t y = 0; y < frame.height; ++y) {
        for (uint32_t x = 0; x < frame.widthInBytes; ++x) {
            rows[static_cast<size_t>(y) * frame.widthInBytes + x] = static_cast<uint8_t>(x + y + 4 * index);
        }
    }
    std::fill(rows.begin() + static_cast<ptrdiff_t>(frame.widthInBytes) * frame.height, rows.end(), uint8_t{128});
    qv::accel::Copy2D copy;
    copy.sourceHost = rows.data();
    copy.sourcePitch = frame.widthInBytes;
    copy.destinationKind = qv::accel::MemoryKind::Device;
    copy.destinationDevice = frame.devicePtr;
    copy.destinationPitch = frame.pitch;
    copy.widthInBytes = frame.widthInBytes;
    copy.height = frame.height;
    ASSERT_EQ(qv::accel::Memcpy2D(copy), qv::accel::Status::Success);
    // Chroma rows of any layout are flat grey, whatever their pitch.
    for (uint32_t plane = 0; plane < 2 && frame.chromaOffsets[plane] != 0; ++plane) {
        copy.destinationDevice = frame.devicePtr + frame.chromaOffsets[plane];
        copy.destinationPitch = frame.chromaPitch;
        copy.widthInBytes = static_cast<size_t>(std::min<uint64_t>(frame.widthInBytes, frame.chromaPitch));
        copy.height = frame.chromaHeight;
        ASSERT_EQ(qv::accel::Memcpy2D(copy), qv::accel::Status::Success);
    }
}

// An initialised runtime with the host's context current, an encoder made
// for each test and destroyed after it, and nothing armed.
class EncoderTest : public accel_test::AccelRuntime {
protected:
    void SetUp() override
    {
        AccelRuntime::SetUp();
        qv::accel::ClearInjectedEncodeFailures();
        qv::accel::SetMaxSupportedEncodeVersion(qv::accel::kEncodeApiVersion);
        encoder_ = qv::codec::IEncoder::Create();
    }

    void TearDown() override
    {
        encoder_->Destroy();
        qv::accel::ClearInjectedEncodeFailures();
        qv::accel::SetMaxSupportedEncodeVersion(qv::accel::kEncodeApiVersion);
        AccelRuntime::TearDown();
    }

    bool Initialize(const Settings& settings)
    {
        return encoder_->Initialize(context_, 0, settings.inputFormat, settings.codec, settings.width,
            settings.height, kFrameRate, settings.qualityLevel, settings.videoProfile, settings.gopLength,
            settings.asyncMode);
    }

    // Fills the next input slot and encodes it synchronously.
    bool EncodeNext(uint32_t index, qv::codec::FrameVector& frames)
    {
        qv::codec::InputFrame* input = encoder_->GetNextInputFrame();
        if (input == nullptr) {
            return false;
        }
        FillPicture(*input, index);
        return encoder_->Encode(index, frames);
    }

    // Encodes count pictures and ends; every output in coding order.
    std::vector<Output> EncodeAll(uint32_t count)
    {
        std::vector<Output> all;
        qv::codec::FrameVector frames;
        for (uint32_t index = 0; index < count; ++index) {
            EXPECT_TRUE(EncodeNext(index, frames));
            Append(frames, all);
        }
        EXPECT_TRUE(encoder_->EndEncode(frames));
        Append(frames, all);
        return all;
    }

    std::shared_ptr<qv::codec::IEncoder> encoder_;
};

}  // namespace encoder_test
