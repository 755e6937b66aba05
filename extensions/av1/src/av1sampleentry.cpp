#include "av1sampleentry.h"

#include <cmaf/box/fieldvisitors.h>

namespace cmaf::box::av1 {

namespace {

// The length byte 10, then the name.
constexpr const char* kCompressorName = "\nAOM Coding";

} // namespace

AV1SampleEntry::AV1SampleEntry() : VisualSampleEntry(kType)
{
    SetCompressorName(kCompressorName);
}

AV1SampleEntry::AV1SampleEntry(uint32_t size) : VisualSampleEntry(kType, size) {}

AV1SampleEntry::~AV1SampleEntry() = default;

CMAF_FIELD_BOX_READ_WRITE(AV1SampleEntry, Box, "Unexpected box size of AV1SampleEntry")

// The visual fields print through the library's own entry: printing them
// here would reach printers that libboxloom.so keeps to itself.
Logger& AV1SampleEntry::Print(Logger& logger) const
{
    VisualSampleEntry::Print(logger);
    fields::FieldPrinter printer(logger);
    printer.Child("configuration", configuration_);
    return logger;
}

} // namespace cmaf::box::av1
