/*
 * Provides the audio sample entry on SampleEntry. SetProtectedType renames it to 'enca' once a
 * protection scheme is attached.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/sample/audiosampleentry.h>

namespace cmaf::box::isobmff {

AudioSampleEntry::AudioSampleEntry(BoxType type) : SampleEntry(type) {}

AudioSampleEntry::AudioSampleEntry(BoxType type, uint32_t size) : SampleEntry(type, size) {}

AudioSampleEntry::~AudioSampleEntry() = default;

void AudioSampleEntry::SetProtectedType()
{
    // Called by SampleEntry::SetProtectionSchemeInformationBox after it stores the scheme.
    SetType(BoxType::enca);
}

CMAF_FIELD_BOX_OPERATIONS(AudioSampleEntry, Box, "Invalid size of AudioSampleEntry")

} // namespace cmaf::box::isobmff
