/*
 * Reads ISO BMFF box headers and confines each box body to a bounded window, so a box cannot read
 * past its declared size. ReadBoxHeader yields either the compact 32-bit size or the 64-bit size.
 * ReadBoxBody and SkipBoxBody wrap the body in a window, read or skip it, and then skip whatever
 * remains. ChildReader walks a container's payload and sends each child to the first handler
 * registered for its type, then to the fallback, and otherwise stores it in the container as an
 * UnknownBox.
 */
#include <cmaf/box/boxfactory.h>
#include <cmaf/box/payload.h>
#include <cmaf/box/readbudget.h>

namespace cmaf::box::isobmff {

namespace {

// The size and type fields, 4 bytes each. The large form adds the 8-byte size that follows a size
// of 1.
constexpr uint64_t kCompactHeader = 8;
constexpr uint64_t kLargeHeader = 16;

// A child must be a whole box that fits in what is left of its container.
void CheckChild(const BoxHeader& header, uint64_t remaining, const char* sizeMessage)
{
    // Rejects a child that runs to the end, is smaller than its own header, or claims more than
    // remains. For example, a declared 100 with 80 bytes remaining throws.
    if (header.RunsToEnd() || header.declaredSize < header.headerBytes || header.declaredSize > remaining) {
        throw qv::common::exceptions::QvException(-1, sizeMessage, __FILE__, __LINE__);
    }
}

// A stream at its very end leaves a field as it was instead of failing, so a
// header cut off there would pass for a whole one.
template <class T>
void ReadHeaderField(InputStream& stream, T& field)
{
    if (stream.IsEnd()) {
        throw qv::common::exceptions::QvException(qv::common::io::kStatusShortRead, "Read error", __FILE__, __LINE__);
    }
    stream >> field;
}

} // namespace

BoxHeader ReadBoxHeader(InputStream& stream)
{
    BoxHeader header;
    ReadHeaderField(stream, header.size);
    ReadHeaderField(stream, header.type);
    header.declaredSize = header.size;
    header.headerBytes = kCompactHeader;
    // A size of 1 means the real size is in the 64-bit field that follows. For example, size 1
    // followed by 0x100000010 gives a declaredSize of 0x100000010 and a 16-byte header.
    if (header.size == 1) {
        ReadHeaderField(stream, header.declaredSize);
        header.headerBytes = kLargeHeader;
    }
    return header;
}

namespace {

// The window over a box's body, refusing a size below its header.
BoundedInputStream BodyWindow(InputStream& stream, const BoxHeader& header)
{
    if (!header.RunsToEnd() && header.declaredSize < header.headerBytes) {
        throw qv::common::exceptions::QvException(-1, NamingBox("Box size below its header size", header.type),
                                                  __FILE__, __LINE__);
    }
    // A box that runs to the end gets an unbounded window. Any other box is limited to its body
    // size.
    const uint64_t limit = header.RunsToEnd() ? BoundedInputStream::kUnbounded : header.GetBodySize();
    return BoundedInputStream(stream, limit, "Box content runs past its declared size", header.type);
}

} // namespace

void ReadBoxBody(Box& box, InputStream& stream, const BoxHeader& header)
{
    BoundedInputStream window = BodyWindow(stream, header);
    ReadBoxInWindow(box, window, header);
    // Skipping the rest leaves the outer stream at the next box, even when Read consumed less than
    // the body.
    window.SkipRest();
}

void SkipBoxBody(InputStream& stream, const BoxHeader& header)
{
    BoundedInputStream window = BodyWindow(stream, header);
    // A box that runs to the end is skipped by reading through to the end of the stream.
    if (window.IsUnbounded()) {
        SkipToEnd(window);
    }
    window.SkipRest();
}

void ReadBoxInWindow(Box& box, InputStream& window, const BoxHeader& header)
{
    // The box was constructed with the 32-bit size, which is 1 here. AdoptLargeSize gives it the
    // 64-bit size before Read.
    if (header.size == 1) {
        box.AdoptLargeSize(header.declaredSize);
    }
    box.Read(window);
}

// The box and its share count are one allocation.
std::shared_ptr<UnknownBox> ReadUnknownBox(InputStream& stream, const BoxHeader& header)
{
    // Charges the budget for the box plus the shared-pointer bookkeeping before make_shared
    // allocates.
    ReadBudget::Allocate(sizeof(UnknownBox) + 2 * sizeof(void*) + sizeof(uint64_t));
    auto box = std::make_shared<UnknownBox>(header.type, header.size);
    ReadBoxInWindow(*box, stream, header);
    return box;
}

uint64_t ChildReader::ReadNext(InputStream& stream, uint64_t remaining)
{
    // Fewer than 8 bytes cannot hold a header, so a trailing fragment throws instead of being read
    // as a box.
    if (remaining < kCompactHeader) {
        throw qv::common::exceptions::QvException(-1, sizeMessage_, __FILE__, __LINE__);
    }
    const BoxHeader header = ReadBoxHeader(stream);
    CheckChild(header, remaining, sizeMessage_);
    BoundedInputStream window(stream, header.GetBodySize(), sizeMessage_);
    bool handled = false;
    // The first entry that matches wins, so later entries with the same type are never reached.
    for (const Entry& entry : handlers_) {
        if (entry.type == header.type) {
            entry.read(window, header);
            handled = true;
            break;
        }
    }
    if (!handled) {
        if (fallback_) {
            fallback_(window, header);
        } else {
            owner_.AddUnknownBox(ReadUnknownBox(window, header));
        }
    }
    window.SkipRest();
    // Returns the declared size rather than the bytes consumed, so ReadAll advances by whole
    // children.
    return header.declaredSize;
}

void ChildReader::ReadAll(InputStream& stream, uint64_t payload)
{
    uint64_t consumed = 0;
    // CheckChild keeps each child within payload minus consumed, and every child is at least 8
    // bytes, so consumed lands exactly on payload. A zero payload reads nothing.
    while (consumed < payload) {
        consumed += ReadNext(stream, payload - consumed);
    }
}

} // namespace cmaf::box::isobmff
