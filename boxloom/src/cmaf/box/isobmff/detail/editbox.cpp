#include <cmaf/box/boundedstream.h>
#include <cmaf/box/boxfactory.h>
#include <cmaf/box/isobmff/editbox.h>

namespace cmaf::box::isobmff {

namespace {

constexpr const char* kSizeMessage = "Invalid size of EditBox";

} // namespace

EditBox::EditBox() : Box(kType) {}

EditBox::EditBox(uint32_t size) : Box(kType, size) {}

EditBox::~EditBox() = default;

// Written by hand: the box holds nothing or exactly one child, which must be
// an edit list; a child of any other type is an error, not an unknown box.
// Bytes after the edit list are skipped.
InputStream& EditBox::Read(InputStream& stream)
{
    Box::Read(stream);
    const uint64_t limit = GetDeclaredSize() == 0 ? BoundedInputStream::kUnbounded : GetPayloadSize();
    BoundedInputStream window(stream, limit, kSizeMessage);
    if (!window.IsEnd()) {
        editList_ = ReadSingleBox<EditListBox>(window);
    }
    window.SkipRest();
    return stream;
}

uint64_t EditBox::GetContentSize() const
{
    return editList_.HasValue() ? editList_.Value().GetSize() : 0;
}

OutputStream& EditBox::Write(OutputStream& stream) const
{
    Box::Write(stream);
    if (editList_.HasValue()) {
        stream << editList_.Value();
    }
    return stream;
}

Logger& EditBox::Print(Logger& logger) const
{
    Box::Print(logger);
    if (editList_.HasValue()) {
        logger << editList_.Value();
    }
    return logger;
}

} // namespace cmaf::box::isobmff
