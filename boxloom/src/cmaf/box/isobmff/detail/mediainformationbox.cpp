#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/mediainformationbox.h>
#include <cmaf/muxer/detail/extensionmanager.h>

namespace cmaf::box::isobmff {

MediaInformationBox::MediaInformationBox() : Box(kType) {}

MediaInformationBox::MediaInformationBox(uint32_t size) : Box(kType, size) {}

MediaInformationBox::~MediaInformationBox() = default;

void MediaInformationBox::ReadMediaHeader(InputStream& window, const BoxHeader& header)
{
    std::shared_ptr<MediaHeader> created = muxer::ExtensionManager::GetInstance()->CreateMediaTypeHeaderFromType(
        static_cast<uint32_t>(header.type), header.size);
    if (!created) {
        AddUnknownBox(ReadUnknownBox(window, header));
        return;
    }
    mediaHeader_ = created;
    ReadBoxInWindow(*created, window, header);
}

const MediaHeader& MediaInformationBox::RequireMediaHeader() const
{
    if (!mediaHeader_) {
        QV_THROW(-1, "No media header exists");
    }
    return *mediaHeader_;
}

CMAF_FIELD_BOX_OPERATIONS(MediaInformationBox, Box, "Unexpected box size for MediaInformationBox")

} // namespace cmaf::box::isobmff
