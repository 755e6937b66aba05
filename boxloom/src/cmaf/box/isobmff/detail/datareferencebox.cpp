/*
 * Implements the data reference box, which holds a list of URL or URN entries kept as a variant.
 * Read first checks the entry count against the payload. It then reads each child by its type, and
 * only URL and URN children join the list. The content size and Write both visit each entry, and
 * Write refuses a list that fails validation.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/datareferencebox.h>

#include <stdexcept>

namespace cmaf::box::isobmff {

namespace {

constexpr const char* kSizeMessage = "Invalid size of DataReferenceBox";

// Every child, known or not, takes at least a compact box header.
constexpr uint64_t kSmallestChild = 8;

template <class T>
uint64_t SizeOf(const T& entry)
{
    // Each entry reports its full box size, header included, so GetContentSize sums whole child
    // boxes.
    return std::visit([](const auto& box) { return box.GetSize(); }, entry);
}

} // namespace

using qv::common::util::Indent;
using qv::common::util::NewLine;
using qv::common::util::Unindent;

DataReferenceBox::DataReferenceBox() : FullBox(kType, 0, 0) {}

DataReferenceBox::DataReferenceBox(uint32_t size) : FullBox(kType, size) {}

DataReferenceBox::~DataReferenceBox() = default;

// Hand-written: the count covers children of any type, but only the known
// ones join the list, and an empty list must not be written.
InputStream& DataReferenceBox::Read(InputStream& stream)
{
    FullBox::Read(stream);
    fields::FieldReader reader(stream, *this, kSizeMessage);
    uint32_t entryCount = 0;
    reader("entry count", entryCount);
    // The count is checked against the payload at the smallest child size before anything is read,
    // so a count that the box cannot hold is rejected early.
    reader.CheckEntries(entryCount, kSmallestChild);
    AnyOfReader<DataEntryUrlBox, DataEntryUrnBox> readAnyOf(
        *this, kSizeMessage, [this](DataEntryUrlBox&& entry) { ReadBudget::Append(entries_, std::move(entry)); },
        [this](DataEntryUrnBox&& entry) { ReadBudget::Append(entries_, std::move(entry)); });
    for (uint32_t i = 0; i < entryCount; ++i) {
        // Each pass consumes one child of any type, and the remaining byte count keeps the child
        // within the box.
        readAnyOf.ReadNext(reader.GetStream(), reader.GetRemaining());
    }
    reader.Finish();
    return stream;
}

uint64_t DataReferenceBox::GetContentSize() const
{
    // Four bytes for the entry count, then the full size of each child.
    uint64_t size = sizeof(uint32_t);
    for (const Entry& entry : entries_) {
        size += SizeOf(entry);
    }
    return size;
}

OutputStream& DataReferenceBox::Write(OutputStream& stream) const
{
    FullBox::Write(stream);
    if (!entries_.IsValid()) {
        throw std::runtime_error("DataReferenceBox: Validation Failure");
    }
    // The count written is the number of stored entries, not the count that was read.
    stream << static_cast<uint32_t>(entries_.Size());
    for (const Entry& entry : entries_) {
        std::visit([&stream](const auto& box) { stream << box; }, entry);
    }
    return stream;
}

Logger& DataReferenceBox::Print(Logger& logger) const
{
    FullBox::Print(logger);
    logger << "entry count: " << entries_.Size() << NewLine << Indent;
    for (const Entry& entry : entries_) {
        std::visit([&logger](const auto& box) { logger << box; }, entry);
    }
    return logger << Unindent;
}

void DataReferenceBox::AddEntries(std::initializer_list<DataEntryUrlBox> entries)
{
    // Appends after the existing entries; the count is derived when writing, so nothing else needs
    // updating.
    entries_.insert(entries_.end(), entries.begin(), entries.end());
}

void DataReferenceBox::AddEntries(std::initializer_list<DataEntryUrnBox> entries)
{
    entries_.insert(entries_.end(), entries.begin(), entries.end());
}

} // namespace cmaf::box::isobmff
