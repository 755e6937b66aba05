/*
 * Keeps a box of an unrecognised type whole: its payload is read as raw bytes and written back
 * unchanged. Only a size-taking constructor exists, so it is always built from a header while
 * reading.
 */
#include <cmaf/box/isobmff/unknownbox.h>
#include <cmaf/box/payload.h>

namespace cmaf::box::isobmff {

UnknownBox::UnknownBox(BoxType type, uint32_t size) : Box(type, size) {}

// The source is cleared after the move so it is left with an empty payload.
UnknownBox::UnknownBox(UnknownBox&& other) noexcept : Box(std::move(other)), payload_(std::move(other.payload_))
{
    other.payload_.clear();
}

UnknownBox& UnknownBox::operator=(UnknownBox&& other)
{
    Box::operator=(std::move(other));
    payload_ = std::move(other.payload_);
    other.payload_.clear();
    return *this;
}

UnknownBox::~UnknownBox() = default;

InputStream& UnknownBox::Read(InputStream& stream)
{
    Box::Read(stream);
    payload_.clear();
    // A declared size of 0 means the box runs to the end of the stream.
    if (GetDeclaredSize() == 0) {
        ReadBytesToEnd(stream, payload_);
    } else {
        // Otherwise exactly the payload size the header declared is read.
        ReadPayloadBytes(stream, payload_, GetPayloadSize());
    }
    return stream;
}

uint64_t UnknownBox::GetContentSize() const
{
    return payload_.size();
}

OutputStream& UnknownBox::Write(OutputStream& stream) const
{
    Box::Write(stream);
    stream.WriteBytes(payload_.data(), payload_.size());
    return stream;
}

Logger& UnknownBox::Print(Logger& logger) const
{
    Box::Print(logger);
    return logger << "payload size: " << uint64_t{payload_.size()} << qv::common::util::NewLine;
}

} // namespace cmaf::box::isobmff
