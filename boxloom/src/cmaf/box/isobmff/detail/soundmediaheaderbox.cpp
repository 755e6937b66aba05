/*
 * Defines the sound media header on the shared MediaHeader base. Construction and the macro-made
 * operations are its only code.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/soundmediaheaderbox.h>

namespace cmaf::box::isobmff {

SoundMediaHeaderBox::SoundMediaHeaderBox() : MediaHeader(kType) {}

SoundMediaHeaderBox::SoundMediaHeaderBox(uint32_t size) : MediaHeader(kType, size) {}

SoundMediaHeaderBox::~SoundMediaHeaderBox() = default;

CMAF_FIELD_BOX_OPERATIONS(SoundMediaHeaderBox, MediaHeader, "Invalid size of SoundMediaHeaderBox")

} // namespace cmaf::box::isobmff
