/*
 * Provides the sample entry base shared by the audio, visual and extension entries. It reads the
 * six reserved bytes and the data reference index. It stores an optional protection scheme box and
 * reads or writes it as a child. Sizing counts both the entry fields and the protection field.
 * Attaching a scheme calls the subclass's SetProtectedType to rename the entry.
 */
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/box/fieldvisitors.h>

#include <array>

namespace cmaf::box::isobmff {

SampleEntry::SampleEntry(BoxType type) : Box(type) {}

SampleEntry::SampleEntry(BoxType type, uint32_t size) : Box(type, size) {}

SampleEntry::SampleEntry(const SampleEntry& other) = default;

SampleEntry::SampleEntry(SampleEntry&& other) noexcept = default;

SampleEntry& SampleEntry::operator=(const SampleEntry& other) = default;

SampleEntry& SampleEntry::operator=(SampleEntry&& other) = default;

SampleEntry::~SampleEntry() = default;

// Reads exactly the entry fields, so that a subclass reading by hand goes
// on from the first byte after them.
InputStream& SampleEntry::Read(InputStream& stream)
{
    Box::Read(stream);
    std::array<uint8_t, 6> reserved{};
    // The six reserved bytes are read and discarded, then written back by EntryFields.
    qv::common::io::ReadExactly(stream, reserved.data(), reserved.size());
    stream >> dataReferenceIndex_;
    return stream;
}

uint64_t SampleEntry::GetContentSize() const
{
    fields::FieldSizer sizer;
    EntryFields(*this, sizer);
    // The protection box is counted here, although Write emits only the entry fields. The box goes
    // out through WriteProtectionSchemeInformationBox.
    ProtectionField(*this, sizer);
    return sizer.GetBytes();
}

OutputStream& SampleEntry::Write(OutputStream& stream) const
{
    Box::Write(stream);
    fields::FieldWriter writer(stream);
    EntryFields(*this, writer);
    return stream;
}

Logger& SampleEntry::Print(Logger& logger) const
{
    Box::Print(logger);
    fields::FieldPrinter printer(logger);
    EntryFields(*this, printer);
    return logger;
}

void SampleEntry::SetProtectionSchemeInformationBox(const ProtectionSchemeInformationBox& box)
{
    // The scheme is stored first, then the virtual call renames the type, for example to 'enca' or
    // 'encv'.
    sinf_ = box;
    SetProtectedType();
}

void SampleEntry::ReadProtectionSchemeInformationBox(InputStream& window, const BoxHeader& header)
{
    // A child that is not 'sinf' is kept as an unknown box, not dropped.
    if (header.type != ProtectionSchemeInformationBox::kType) {
        AddUnknownBox(ReadUnknownBox(window, header));
        return;
    }
    ProtectionSchemeInformationBox box(header.size);
    ReadBoxInWindow(box, window, header);
    // A second 'sinf' replaces the first.
    sinf_ = std::move(box);
}

OutputStream& SampleEntry::WriteProtectionSchemeInformationBox(OutputStream& stream) const
{
    // When no scheme is held, nothing is written.
    if (sinf_.HasValue()) {
        stream << sinf_.Value();
    }
    return stream;
}

} // namespace cmaf::box::isobmff
