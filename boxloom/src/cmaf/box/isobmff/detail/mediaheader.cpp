#include <cmaf/box/isobmff/mediaheader.h>

namespace cmaf::box::isobmff {

MediaHeader::MediaHeader(BoxType type) : FullBox(type, 0, 0) {}

MediaHeader::MediaHeader(BoxType type, uint32_t size) : FullBox(type, size) {}

MediaHeader::MediaHeader(BoxType type, uint8_t version, uint32_t flags) : FullBox(type, version, flags) {}

MediaHeader::~MediaHeader() = default;

// These only pass to FullBox: the boxes derived from this one read their own
// fields right after the header, so nothing here may consume the payload.
InputStream& MediaHeader::Read(InputStream& stream)
{
    return FullBox::Read(stream);
}

uint64_t MediaHeader::GetContentSize() const
{
    return 0;
}

OutputStream& MediaHeader::Write(OutputStream& stream) const
{
    return FullBox::Write(stream);
}

Logger& MediaHeader::Print(Logger& logger) const
{
    return FullBox::Print(logger);
}

} // namespace cmaf::box::isobmff
