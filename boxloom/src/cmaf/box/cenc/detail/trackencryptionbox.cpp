/*
 * Implements the track encryption box, whose fields go through the field-visitor macro. The
 * constant IV setter refuses any IV whose length cannot fit the one-byte size field, for example
 * 256 bytes.
 */
#include <cmaf/box/cenc/trackencryptionbox.h>
#include <cmaf/box/fieldvisitors.h>

#include <limits>

namespace cmaf::box::cenc {

TrackEncryptionBox::TrackEncryptionBox() : FullBox(kType, 0, 0) {}

TrackEncryptionBox::TrackEncryptionBox(uint32_t size) : FullBox(kType, size) {}

TrackEncryptionBox::~TrackEncryptionBox() = default;

void TrackEncryptionBox::SetDefaultConstantIV(const uint8_t* iv, uint64_t length)
{
    if (length > std::numeric_limits<uint8_t>::max()) {
        QV_THROW(-1, "Constant IV longer than 255 bytes");
    }
    defaultConstantIV_.assign(iv, iv + length);
}

CMAF_FIELD_BOX_OPERATIONS(TrackEncryptionBox, FullBox, "Invalid size of TrackEncryptionBox")

} // namespace cmaf::box::cenc
