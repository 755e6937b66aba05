/*
 * FrameImpl keeps every property of a frame in one Fields value, read and written through plain
 * getters and setters, and Frame::GetInstance hands one out behind a shared_ptr. A move takes the
 * source's Fields and leaves the source holding default Fields, like a new frame. SetTimescale
 * also records that a timescale was given, which HasOwnTimescale reports. SetData and
 * SetSecondaryData build their FrameBytes from the pointer and size passed in.
 */
#include <cmaf/muxer/detail/frameimpl.h>

#include <memory>
#include <utility>

namespace cmaf::muxer {

std::shared_ptr<Frame> Frame::GetInstance()
{
    // The control block destroys the FrameImpl, which the non-virtual
    // destructor of Frame could not.
    return std::make_shared<FrameImpl>();
}

// The source is reset to default Fields, so it reads afterwards as a frame on which nothing was
// set.
FrameImpl::FrameImpl(FrameImpl&& other) noexcept : Frame(), fields_(std::exchange(other.fields_, Fields{})) {}

FrameImpl& FrameImpl::operator=(FrameImpl&& other) noexcept
{
    // A self-move leaves the frame as it was.
    if (this != &other) {
        fields_ = std::exchange(other.fields_, Fields{});
    }
    return *this;
}

int32_t FrameImpl::GetType() const
{
    return fields_.type;
}

Timescale FrameImpl::GetTimescale() const
{
    return fields_.timescale;
}

int64_t FrameImpl::GetPts() const
{
    return fields_.pts;
}

uint32_t FrameImpl::GetDuration() const
{
    return fields_.duration;
}

bool FrameImpl::IsKeyFrame() const
{
    return fields_.keyFrame;
}

FrameBytes FrameImpl::GetData() const
{
    return fields_.data;
}

FrameBytes FrameImpl::GetSecondaryData() const
{
    return fields_.secondaryData;
}

void* FrameImpl::GetUserData() const
{
    return fields_.userData;
}

void FrameImpl::SetType(int32_t type)
{
    fields_.type = type;
}

void FrameImpl::SetTimescale(Timescale timescale)
{
    fields_.timescale = timescale;
    // The flag lets HasOwnTimescale tell a timescale that was set from the default one, even when
    // the two values are equal.
    fields_.timescaleSet = true;
}

void FrameImpl::SetPts(int64_t pts)
{
    fields_.pts = pts;
}

void FrameImpl::SetDuration(uint32_t duration)
{
    fields_.duration = duration;
}

void FrameImpl::SetKeyFrame(bool keyFrame)
{
    fields_.keyFrame = keyFrame;
}

void FrameImpl::SetData(const uint8_t* data, uint32_t size)
{
    fields_.data = {data, size};
}

void FrameImpl::SetSecondaryData(const uint8_t* data, uint32_t size)
{
    fields_.secondaryData = {data, size};
}

void FrameImpl::SetUserData(void* userData)
{
    fields_.userData = userData;
}

bool FrameImpl::HasOwnTimescale() const
{
    return fields_.timescaleSet;
}

} // namespace cmaf::muxer
