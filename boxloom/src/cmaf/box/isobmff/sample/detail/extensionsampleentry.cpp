/*
 * Holds a sample entry of a type with no dedicated class. After the common entry fields, every
 * remaining byte is kept as a raw payload, which is counted in its size. It can only be read.
 * Write and Print both throw.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/sample/extensionsampleentry.h>

namespace cmaf::box::isobmff {

namespace {

constexpr const char* kSizeMessage = "Invalid size of ExtensionSampleEntry";

} // namespace

ExtensionSampleEntry::ExtensionSampleEntry(BoxType type) : SampleEntry(type) {}

ExtensionSampleEntry::ExtensionSampleEntry(BoxType type, uint32_t size) : SampleEntry(type, size) {}

ExtensionSampleEntry::~ExtensionSampleEntry() = default;

// Everything after the data reference index is kept raw, a 'sinf' included.
InputStream& ExtensionSampleEntry::Read(InputStream& stream)
{
    Box::Read(stream);
    // Raises kSizeMessage when a field would not fit in the box.
    fields::FieldReader reader(stream, *this, kSizeMessage);
    EntryFields(*this, reader);
    // fields::ToEnd takes all bytes up to the end of the box, so any child boxes end up in
    // payload_ unparsed.
    reader.Bytes("payload", payload_, fields::ToEnd);
    reader.Finish();
    return stream;
}

// The payload is counted on top of the base size, which also includes the protection field.
uint64_t ExtensionSampleEntry::GetContentSize() const
{
    return SampleEntry::GetContentSize() + payload_.size();
}

// Always throws, so an entry of this class can never be serialised.
OutputStream& ExtensionSampleEntry::Write(OutputStream&) const
{
    QV_THROW(-1, "ExtensionSampleEntry not support write operation.ExtensionSampleEntry is temporal object for read");
}

Logger& ExtensionSampleEntry::Print(Logger&) const
{
    QV_THROW(-1, "ExtensionSampleEntry not support print operationExtensionSampleEntry is temporal object for read");
}

} // namespace cmaf::box::isobmff
