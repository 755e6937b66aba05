/*
 * Implements the media box, which holds a media header, a handler, media information and an
 * optional extended language. Copy assignment copies the base first and then each part.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/mediabox.h>

namespace cmaf::box::isobmff {

MediaBox::MediaBox() : Box(kType) {}

MediaBox::MediaBox(uint32_t size) : Box(kType, size) {}

MediaBox& MediaBox::operator=(const MediaBox& other)
{
    // Runs first, so a type mismatch throws before any member changes.
    Box::operator=(other);
    mediaHeader_ = other.mediaHeader_;
    handler_ = other.handler_;
    mediaInformation_ = other.mediaInformation_;
    if (other.extendedLanguage_.HasValue()) {
        extendedLanguage_ = other.extendedLanguage_.Value();
    }
    return *this;
}

MediaBox::~MediaBox() = default;

CMAF_FIELD_BOX_OPERATIONS(MediaBox, Box, "Unexpected box size")

} // namespace cmaf::box::isobmff
