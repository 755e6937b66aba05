/*
 * Constructs the protection scheme information container; the sample description reads one from a
 * protected entry to learn its original format. CMAF_FIELD_BOX_OPERATIONS supplies its stream
 * operations.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/protectionschemeinformationbox.h>

namespace cmaf::box::isobmff {

ProtectionSchemeInformationBox::ProtectionSchemeInformationBox() : Box(kType) {}

ProtectionSchemeInformationBox::ProtectionSchemeInformationBox(uint32_t size) : Box(kType, size) {}

ProtectionSchemeInformationBox::~ProtectionSchemeInformationBox() = default;

CMAF_FIELD_BOX_OPERATIONS(ProtectionSchemeInformationBox, Box,
                          "Unexpected box size for ProtectionSchemeInformationBox")

} // namespace cmaf::box::isobmff
