#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/esdbox.h>

namespace cmaf::box::isobmff {

namespace {

constexpr const char* kSizeMessage = "Invalid size of ESDBox";

} // namespace

ESDBox::ESDBox() : FullBox(kType, 0, 0), esDescriptor_(0, 0, 0) {}

ESDBox::ESDBox(uint32_t size) : FullBox(kType, size), esDescriptor_(0, 0, 0) {}

ESDBox::~ESDBox() = default;

// The descriptor chain is read inside the box: its sizes are checked
// against the box, and bytes after it are skipped.
InputStream& ESDBox::Read(InputStream& stream)
{
    FullBox::Read(stream);
    fields::FieldReader reader(stream, *this, kSizeMessage);
    reader.GetStream() >> esDescriptor_;
    reader.Finish();
    return stream;
}

uint64_t ESDBox::GetContentSize() const
{
    return esDescriptor_.GetSize();
}

OutputStream& ESDBox::Write(OutputStream& stream) const
{
    FullBox::Write(stream);
    return stream << esDescriptor_;
}

Logger& ESDBox::Print(Logger& logger) const
{
    return logger << esDescriptor_;
}

} // namespace cmaf::box::isobmff
