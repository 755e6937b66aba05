/*
 * Implements the HEVC visual sample entry. Entries built for writing carry the fixed compressor
 * name, and entries built while parsing take the declared size. The field macro generates the
 * stream operations. A factory maps each of the two sample-entry types to its concrete class.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/hevc/hevcsampleentry.h>

namespace cmaf::box::hevc {

namespace {

// The length byte 11, then the name.
constexpr const char* kCompressorName = "\vHEVC Coding";

} // namespace

HEVCSampleEntry::HEVCSampleEntry(BoxType type) : CodecVisualSampleEntry(type, kCompressorName) {}

HEVCSampleEntry::HEVCSampleEntry(BoxType type, uint32_t size) : CodecVisualSampleEntry(type, size) {}

HEVCSampleEntry::~HEVCSampleEntry() = default;

CMAF_FIELD_BOX_OPERATIONS(HEVCSampleEntry, Box, "Unexpected box size of HEVCSampleEntry")

std::unique_ptr<isobmff::SampleEntry> CreateHEVCSampleEntry(BoxType type, uint32_t size)
{
    switch (type) {
    case HVC1SampleEntry::kType:
        return std::make_unique<HVC1SampleEntry>(size);
    case HEV1SampleEntry::kType:
        return std::make_unique<HEV1SampleEntry>(size);
    // Any other type yields null, so the caller must check the result before using it.
    default:
        return nullptr;
    }
}

} // namespace cmaf::box::hevc
