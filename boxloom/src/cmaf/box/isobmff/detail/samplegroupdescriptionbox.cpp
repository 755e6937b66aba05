/*
 * Keeps a sample group description's entries as objects when CreateEntry yields one, or otherwise
 * as raw bytes, and reads, sizes, writes and prints them. Raw bytes stay one block at version 0,
 * are split into equal slices of the default length, or are split at recorded end offsets when
 * each entry carries its length. GetContentSize and Write must reproduce the layout ReadEntries
 * reads.
 */
#include <cmaf/box/boundedstream.h>
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/samplegroupdescriptionbox.h>
#include <cmaf/box/payload.h>
#include <cmaf/box/printlock.h>
#include <cmaf/box/readbudget.h>

#include <utility>

namespace cmaf::box::isobmff {

using qv::common::util::Indent;
using qv::common::util::NewLine;
using qv::common::util::Unindent;

namespace {

constexpr const char* kSizeMessage = "Invalid size of SampleGroupDescriptionBox";

} // namespace

SampleGroupDescriptionEntry::~SampleGroupDescriptionEntry() = default;

SampleGroupDescriptionBox::SampleGroupDescriptionBox() : FullBox(kType, 0, 0) {}

SampleGroupDescriptionBox::SampleGroupDescriptionBox(uint32_t size) : FullBox(kType, size) {}

SampleGroupDescriptionBox::SampleGroupDescriptionBox(SampleGroupDescriptionBox&& other) noexcept
    : FullBox(std::move(other)),
      groupingType_(std::exchange(other.groupingType_, 0u)),
      defaultLength_(std::exchange(other.defaultLength_, 0u)),
      defaultSampleDescriptionIndex_(std::exchange(other.defaultSampleDescriptionIndex_, 0u)),
      entries_(std::move(other.entries_)),
      rawCount_(std::exchange(other.rawCount_, 0u)),
      rawEntries_(std::move(other.rawEntries_)),
      rawEnds_(std::move(other.rawEnds_))
{
}

SampleGroupDescriptionBox& SampleGroupDescriptionBox::operator=(SampleGroupDescriptionBox&& other)
{
    FullBox::operator=(std::move(other));
    groupingType_ = std::exchange(other.groupingType_, 0u);
    defaultLength_ = std::exchange(other.defaultLength_, 0u);
    defaultSampleDescriptionIndex_ = std::exchange(other.defaultSampleDescriptionIndex_, 0u);
    entries_ = std::move(other.entries_);
    rawCount_ = std::exchange(other.rawCount_, 0u);
    rawEntries_ = std::move(other.rawEntries_);
    rawEnds_ = std::move(other.rawEnds_);
    return *this;
}

SampleGroupDescriptionBox::~SampleGroupDescriptionBox() = default;

// Returning null makes ReadEntries keep every entry as raw bytes; an object returned here would
// have each entry parsed into one instead.
std::shared_ptr<SampleGroupDescriptionEntry> SampleGroupDescriptionBox::CreateEntry() const
{
    return nullptr;
}

// Read, size, write and print are by hand: the entries are objects of their
// own or raw bytes, whose lengths the box may or may not carry, and printing
// holds the logger's print lock.
InputStream& SampleGroupDescriptionBox::Read(InputStream& stream)
{
    FullBox::Read(stream);
    fields::FieldReader reader(stream, *this, kSizeMessage);
    HeaderFields(*this, reader);
    ReadEntries(reader);
    reader.Finish();
    return stream;
}

void SampleGroupDescriptionBox::ReadEntries(fields::FieldReader& reader)
{
    uint32_t count = 0;
    reader("entry count", count);
    // Every store is cleared first, so reading into a used box replaces its entries rather than
    // adding to them.
    entries_.clear();
    rawCount_ = 0;
    rawEntries_.clear();
    rawEnds_.clear();
    // Each entry takes at least one byte, or its length field.
    reader.CheckEntries(count, GetVersion() == 0 ? 1 : (HasDescriptionLengths() ? 4 : defaultLength_));
    // With an entry type, each entry becomes an object and the raw stores stay empty.
    if (CreateEntry()) {
        for (uint32_t i = 0; i < count; ++i) {
            ReadBudget::Append(entries_, ReadEntry(reader, ReadLength(reader)));
        }
        return;
    }
    rawCount_ = count;
    if (GetVersion() == 0) {
        // Nothing on the wire delimits the entries: they stay one block.
        if (count != 0) {
            reader.Bytes("raw entries", rawEntries_, fields::ToEnd);
        }
    } else if (!HasDescriptionLengths()) {
        // The 64-bit product keeps the total from wrapping: 100 entries of default length 16 must
        // take exactly 1600 bytes.
        reader.Bytes("raw entries", rawEntries_, fields::Exactly(uint64_t{count} * defaultLength_));
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            // Each entry's bytes are appended to the one block and its end offset recorded:
            // lengths 3 then 5 give rawEnds_ of 3 and 8.
            ReadPayloadBytes(reader.GetStream(), rawEntries_, ReadLength(reader));
            ReadBudget::Append(rawEnds_, rawEntries_.size());
        }
    }
}

// The entry's length: the box's default, or the length before the entry,
// which must fit what is left of the box.
uint64_t SampleGroupDescriptionBox::ReadLength(fields::FieldReader& reader) const
{
    // Without per-entry lengths every entry has the default length, and no field is read.
    if (!HasDescriptionLengths()) {
        return defaultLength_;
    }
    uint32_t length = 0;
    reader("description length", length);
    reader.CheckEntries(1, length);
    return length;
}

std::shared_ptr<SampleGroupDescriptionEntry> SampleGroupDescriptionBox::ReadEntry(fields::FieldReader& reader,
                                                                                  uint64_t length) const
{
    std::shared_ptr<SampleGroupDescriptionEntry> entry = CreateEntry();
    // At version 0 the entry reads straight from the stream and decides its own length, so the
    // length passed in is not used.
    if (GetVersion() == 0) {
        reader.GetStream() >> *entry;
        return entry;
    }
    // From version 1 the entry is held to its length by a window, and SkipRest moves past any
    // bytes it left unread so the next entry starts where its length says.
    BoundedInputStream window(reader.GetStream(), length, kSizeMessage);
    window >> *entry;
    window.SkipRest();
    return entry;
}

std::span<const uint8_t> SampleGroupDescriptionBox::GetRawEntry(uint32_t index) const
{
    // Version 0 raw bytes are one undivided block, so no single entry can be cut from them; an
    // index past the raw count is refused too.
    if (index >= rawCount_ || GetVersion() == 0) {
        QV_THROW(-1, "No such raw entry in SampleGroupDescriptionBox");
    }
    const std::span<const uint8_t> all(rawEntries_);
    // Without end offsets the entries are equal slices: 12 bytes over 3 entries give length 4, so
    // index 1 is bytes 4 to 7. The index check above keeps rawCount_ nonzero here.
    if (rawEnds_.empty()) {
        const uint64_t length = rawEntries_.size() / rawCount_;
        return all.subspan(index * length, length);
    }
    // With end offsets 3 and 8, index 0 spans bytes 0 to 2 and index 1 starts at 3 with length 5.
    const uint64_t start = index == 0 ? 0 : rawEnds_[index - 1];
    return all.subspan(start, rawEnds_[index] - start);
}

uint32_t SampleGroupDescriptionBox::GetEntryCount() const
{
    // After a read only one of the two forms holds entries, so the sum is the count that was read.
    return static_cast<uint32_t>(entries_.size()) + rawCount_;
}

uint64_t SampleGroupDescriptionBox::GetContentSize() const
{
    fields::FieldSizer sizer;
    HeaderFields(*this, sizer);
    // Each entry, object or raw, gains a 4-byte length field when lengths are carried: two raw
    // entries of 3 and 5 bytes add 8 bytes of data plus 8 of lengths.
    const uint64_t lengthBytes = HasDescriptionLengths() ? 4 : 0;
    uint64_t size = sizer.GetBytes() + 4 + rawEntries_.size() + lengthBytes * rawCount_;
    for (const auto& entry : entries_) {
        size += uint64_t{entry->GetSize()} + lengthBytes;
    }
    return size;
}

OutputStream& SampleGroupDescriptionBox::Write(OutputStream& stream) const
{
    FullBox::Write(stream);
    fields::FieldWriter writer(stream);
    HeaderFields(*this, writer);
    stream << GetEntryCount();
    for (const auto& entry : entries_) {
        if (HasDescriptionLengths()) {
            stream << entry->GetSize();
        }
        stream << *entry;
    }
    // Without lengths the raw block goes out whole, which is how both version 0 and default-length
    // entries were read in.
    if (!HasDescriptionLengths()) {
        writer.Bytes("raw entries", rawEntries_, fields::ToEnd);
        return stream;
    }
    for (uint32_t index = 0; index < rawCount_; ++index) {
        const std::span<const uint8_t> entry = GetRawEntry(index);
        stream << static_cast<uint32_t>(entry.size());
        stream.WriteBytes(entry.data(), entry.size());
    }
    return stream;
}

Logger& SampleGroupDescriptionBox::Print(Logger& logger) const
{
    // The lock lives until return, so it covers every line this box prints.
    const PrintLock lock(logger);
    FullBox::Print(logger);
    fields::FieldPrinter printer(logger);
    HeaderFields(*this, printer);
    logger << "entry count: " << GetEntryCount() << NewLine;
    if (rawCount_ != 0) {
        logger << "raw entries: " << uint64_t{rawEntries_.size()} << " bytes" << NewLine;
    }
    logger << Indent;
    for (uint64_t index = 0; index < entries_.size(); ++index) {
        logger << "entry: " << index << NewLine << Indent;
        if (HasDescriptionLengths()) {
            logger << "description length: " << entries_[index]->GetSize() << NewLine;
        }
        logger << *entries_[index] << Unindent;
    }
    return logger << Unindent;
}

} // namespace cmaf::box::isobmff
