/*
 * Defines an audio sample entry whose constructors hand its kType to AudioSampleEntry. The shared
 * field macro supplies its box operations, with Box named as base and an error text for a bad
 * size. CreateMPEG4AudioSampleEntry builds one only for that type.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/mpeg/mpeg4audiosampleentry.h>

namespace cmaf::box::mpeg {

MPEG4AudioSampleEntry::MPEG4AudioSampleEntry() : AudioSampleEntry(kType) {}

MPEG4AudioSampleEntry::MPEG4AudioSampleEntry(uint32_t size) : AudioSampleEntry(kType, size) {}

MPEG4AudioSampleEntry::~MPEG4AudioSampleEntry() = default;

CMAF_FIELD_BOX_OPERATIONS(MPEG4AudioSampleEntry, Box, "Unexpected box size of MPEG4AudioSampleEntry")

std::unique_ptr<isobmff::SampleEntry> CreateMPEG4AudioSampleEntry(BoxType type, uint32_t size)
{
    // Any other box type gets nullptr rather than an entry of the wrong type.
    if (type != MPEG4AudioSampleEntry::kType) {
        return nullptr;
    }
    return std::make_unique<MPEG4AudioSampleEntry>(size);
}

} // namespace cmaf::box::mpeg
