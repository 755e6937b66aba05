/*
 * Defines the AVC visual sample entry and a factory that builds the avc1 or avc3 variant for a box
 * type taken from the stream. Any other type yields nullptr, so the caller can try another
 * factory.
 */
#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/fieldvisitors.h>

namespace cmaf::box::avc {

namespace {

// The length byte 10, then the name.
constexpr const char* kCompressorName = "\nAVC Coding";

} // namespace

// Only this constructor sets the compressor name. The sized constructor leaves it to be read from
// the stream.
AVCSampleEntry::AVCSampleEntry(BoxType type) : CodecVisualSampleEntry(type, kCompressorName) {}

AVCSampleEntry::AVCSampleEntry(BoxType type, uint32_t size) : CodecVisualSampleEntry(type, size) {}

AVCSampleEntry::~AVCSampleEntry() = default;

CMAF_FIELD_BOX_OPERATIONS(AVCSampleEntry, Box, "Unexpected box size of AVCSampleEntry")

std::unique_ptr<isobmff::SampleEntry> CreateAVCSampleEntry(BoxType type, uint32_t size)
{
    switch (type) {
    case AVC1SampleEntry::kType:
        return std::make_unique<AVC1SampleEntry>(size);
    case AVC3SampleEntry::kType:
        return std::make_unique<AVC3SampleEntry>(size);
    default:
        return nullptr;
    }
}

} // namespace cmaf::box::avc
