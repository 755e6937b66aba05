/*
 * Sets up the base of the V3C sample entries: both constructors give every entry the same
 * compressor name, and protecting an entry changes its type to 'enc3'.
 */
#include "volumetricvisualsampleentry.h"

namespace cmaf::box::v3c {

namespace {

// The length byte 10, then the name.
constexpr const char* kCompressorName = "\nV3C Coding";

} // namespace

VolumetricVisualSampleEntry::VolumetricVisualSampleEntry(BoxType type)
    : SampleEntry(type), compressorName_(kCompressorName)
{
}

VolumetricVisualSampleEntry::VolumetricVisualSampleEntry(BoxType type, uint32_t size)
    : SampleEntry(type, size), compressorName_(kCompressorName)
{
}

VolumetricVisualSampleEntry::~VolumetricVisualSampleEntry() = default;

void VolumetricVisualSampleEntry::SetProtectedType()
{
    // Every derived entry gets this same protected type, whatever its own type was.
    SetType(BoxType::enc3);
}

} // namespace cmaf::box::v3c
