#pragma once

#include <cmaf/muxer/frame.h>

#include <cstdint>

namespace cmaf::muxer {

class FrameImpl final : public Frame {
public:
    FrameImpl() = default;
    FrameImpl(const FrameImpl&) = default;
    FrameImpl& operator=(const FrameImpl&) = default;
    // A move leaves the source as a new frame.
    FrameImpl(FrameImpl&& other) noexcept;
    FrameImpl& operator=(FrameImpl&& other) noexcept;
    ~FrameImpl() = default;

    int32_t GetType() const override;
    Timescale GetTimescale() const override;
    int64_t GetPts() const override;
    uint32_t GetDuration() const override;
    bool IsKeyFrame() const override;
    FrameBytes GetData() const override;
    FrameBytes GetSecondaryData() const override;
    void* GetUserData() const override;
    void SetType(int32_t type) override;
    void SetTimescale(Timescale timescale) override;
    void SetPts(int64_t pts) override;
    void SetDuration(uint32_t duration) override;
    void SetKeyFrame(bool keyFrame) override;
    void SetData(const uint8_t* data, uint32_t size) override;
    void SetSecondaryData(const uint8_t* data, uint32_t size) override;
    void SetUserData(void* userData) override;

    // Whether the host gave the frame a timescale; until then the frame's
    // times are in its codec record's frame timescale.
    bool HasOwnTimescale() const;

private:
    // One aggregate, so a move can hand the fields over and restore the
    // defaults in one step.
    struct Fields {
        int32_t type = 0;
        Timescale timescale{1, 90000};
        bool timescaleSet = false;
        int64_t pts = 0;
        uint32_t duration = 0;
        FrameBytes data;
        bool keyFrame = false;
        FrameBytes secondaryData;
        void* userData = nullptr;
    };

    Fields fields_;
};

} // namespace cmaf::muxer
