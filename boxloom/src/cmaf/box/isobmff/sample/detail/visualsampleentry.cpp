/*
 * Provides the visual sample entry on SampleEntry. SetProtectedType renames it to 'encv' when a
 * protection scheme is attached.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/sample/visualsampleentry.h>

namespace cmaf::box::isobmff {

VisualSampleEntry::VisualSampleEntry(BoxType type) : SampleEntry(type) {}

VisualSampleEntry::VisualSampleEntry(BoxType type, uint32_t size) : SampleEntry(type, size) {}

VisualSampleEntry::~VisualSampleEntry() = default;

void VisualSampleEntry::SetProtectedType()
{
    // Invoked from SampleEntry::SetProtectionSchemeInformationBox once the scheme is stored.
    SetType(BoxType::encv);
}

CMAF_FIELD_BOX_OPERATIONS(VisualSampleEntry, Box, "Invalid size of VisualSampleEntry")

} // namespace cmaf::box::isobmff
