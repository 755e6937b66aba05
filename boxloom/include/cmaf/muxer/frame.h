#pragma once

#include <cmaf/export.h>
#include <cmaf/muxer/timescale.h>

#include <cstdint>
#include <memory>

namespace cmaf::muxer {

// A block of bytes a frame refers to without owning it.
struct FrameBytes {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// One access unit, shared by the host and the library. Frames come only from
// GetInstance, whose handle destroys the implementation; the destructor is
// protected because it is not virtual, so a plain Frame pointer cannot be
// deleted by mistake.
class BOXLOOM_API Frame {
public:
    // A new frame: type 0, timescale {1, 90000}, times 0, no data, not a key
    // frame, no user pointer.
    static std::shared_ptr<Frame> GetInstance();

    // 1 = intra or IDR picture, 2 = P picture, 3 = B picture, 0 = unset.
    virtual int32_t GetType() const = 0;
    virtual Timescale GetTimescale() const = 0;
    virtual int64_t GetPts() const = 0;
    virtual uint32_t GetDuration() const = 0;
    virtual bool IsKeyFrame() const = 0;
    virtual FrameBytes GetData() const = 0;
    // Kept for the host; the library neither reads nor writes it.
    virtual FrameBytes GetSecondaryData() const = 0;
    virtual void* GetUserData() const = 0;
    virtual void SetType(int32_t type) = 0;
    // The unit of this frame's pts and duration when muxing; a frame whose
    // timescale was never set is timed in its codec record's frame timescale.
    virtual void SetTimescale(Timescale timescale) = 0;
    virtual void SetPts(int64_t pts) = 0;
    virtual void SetDuration(uint32_t duration) = 0;
    virtual void SetKeyFrame(bool keyFrame) = 0;
    // The bytes stay with whoever set them: the frame never copies or frees them.
    virtual void SetData(const uint8_t* data, uint32_t size) = 0;
    virtual void SetSecondaryData(const uint8_t* data, uint32_t size) = 0;
    virtual void SetUserData(void* userData) = 0;

protected:
    Frame() = default;
    Frame(const Frame&) = default;
    Frame(Frame&&) = default;
    Frame& operator=(const Frame&) = default;
    Frame& operator=(Frame&&) = default;
    ~Frame() = default;
};

} // namespace cmaf::muxer
