/*
 * Implements the protection system specific header box. Its fields are read and written through
 * the field-visitor macro, and Print shows only the full-box header. The setters copy in the
 * key-identifier list and the opaque data.
 */
#include <cmaf/box/cenc/protectionsystemspecificheaderbox.h>
#include <cmaf/box/fieldvisitors.h>

namespace cmaf::box::cenc {

ProtectionSystemSpecificHeaderBox::ProtectionSystemSpecificHeaderBox() : FullBox(kType, 0, 0) {}

ProtectionSystemSpecificHeaderBox::ProtectionSystemSpecificHeaderBox(uint32_t size) : FullBox(kType, size) {}

ProtectionSystemSpecificHeaderBox::~ProtectionSystemSpecificHeaderBox() = default;

uint32_t ProtectionSystemSpecificHeaderBox::SetKIDs(const UUID* kids, uint32_t count)
{
    // Setting key identifiers switches the box to version 1, the version that carries them. The
    // count is returned unchanged.
    SetVersion(1);
    kids_.assign(kids, kids + count);
    return count;
}

void ProtectionSystemSpecificHeaderBox::SetData(const uint8_t* data, uint32_t length)
{
    data_.assign(data, data + length);
}

CMAF_FIELD_BOX_READ_WRITE(ProtectionSystemSpecificHeaderBox, FullBox,
                          "Invalid size of ProtectionSystemSpecificHeaderBox")

// The system identifier, key identifiers and data are not printed.
Logger& ProtectionSystemSpecificHeaderBox::Print(Logger& logger) const
{
    return FullBox::Print(logger);
}

} // namespace cmaf::box::cenc
