/*
 * Implements the media information box. Its media header type depends on the handler, so the
 * header is created through the registered codec box factory. A header type the factory does not
 * know, or any header when no factory is registered, is kept as an unknown child instead.
 */
#include <cmaf/box/codecboxfactory.h>
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/mediainformationbox.h>

namespace cmaf::box::isobmff {

MediaInformationBox::MediaInformationBox() : Box(kType) {}

MediaInformationBox::MediaInformationBox(uint32_t size) : Box(kType, size) {}

MediaInformationBox::~MediaInformationBox() = default;

void MediaInformationBox::ReadMediaHeader(InputStream& window, const BoxHeader& header)
{
    const CodecBoxFactory* factory = GetCodecBoxFactory();
    std::shared_ptr<MediaHeader> created =
        factory != nullptr ? factory->CreateMediaTypeHeaderFromType(static_cast<uint32_t>(header.type), header.size)
                           : nullptr;
    if (!created) {
        AddUnknownBox(ReadUnknownBox(window, header));
        return;
    }
    // Stored before its payload is read, so the box keeps the header even if that read throws.
    mediaHeader_ = created;
    ReadBoxInWindow(*created, window, header);
}

const MediaHeader& MediaInformationBox::RequireMediaHeader() const
{
    // Throws rather than returning null, so callers always receive a usable reference.
    if (!mediaHeader_) {
        QV_THROW(-1, "No media header exists");
    }
    return *mediaHeader_;
}

CMAF_FIELD_BOX_OPERATIONS(MediaInformationBox, Box, "Unexpected box size for MediaInformationBox")

} // namespace cmaf::box::isobmff
