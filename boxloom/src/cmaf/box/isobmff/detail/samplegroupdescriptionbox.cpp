#include <cmaf/box/boundedstream.h>
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/samplegroupdescriptionbox.h>
#include <cmaf/box/payload.h>
#include <cmaf/box/printlock.h>

#include <utility>

namespace cmaf::box::isobmff {

using qv::common::util::Indent;
using qv::common::util::NewLine;
using qv::common::util::Unindent;

namespace {

constexpr const char* kSizeMessage = "Invalid size of SampleGroupDescriptionBox";

// An entry of a grouping type no entry class knows, kept byte for byte.
class RawGroupEntry final : public SampleGroupDescriptionEntry {
public:
    explicit RawGroupEntry(uint64_t length) : length_(length) {}

    InputStream& Read(InputStream& stream) override
    {
        bytes_.clear();
        ReadPayloadBytes(stream, bytes_, length_);
        return stream;
    }

    OutputStream& Write(OutputStream& stream) const override
    {
        if (!bytes_.empty()) {
            stream.WriteBytes(bytes_.data(), bytes_.size());
        }
        return stream;
    }

    Logger& Print(Logger& logger) const override
    {
        return logger << "raw bytes: " << uint64_t{bytes_.size()} << NewLine;
    }

    uint32_t GetSize() const override { return static_cast<uint32_t>(bytes_.size()); }

private:
    uint64_t length_;
    std::vector<uint8_t> bytes_;
};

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
      undelimitedCount_(std::exchange(other.undelimitedCount_, 0u)),
      undelimitedEntries_(std::move(other.undelimitedEntries_))
{
}

SampleGroupDescriptionBox& SampleGroupDescriptionBox::operator=(SampleGroupDescriptionBox&& other)
{
    FullBox::operator=(std::move(other));
    groupingType_ = std::exchange(other.groupingType_, 0u);
    defaultLength_ = std::exchange(other.defaultLength_, 0u);
    defaultSampleDescriptionIndex_ = std::exchange(other.defaultSampleDescriptionIndex_, 0u);
    entries_ = std::move(other.entries_);
    undelimitedCount_ = std::exchange(other.undelimitedCount_, 0u);
    undelimitedEntries_ = std::move(other.undelimitedEntries_);
    return *this;
}

SampleGroupDescriptionBox::~SampleGroupDescriptionBox() = default;

std::shared_ptr<SampleGroupDescriptionEntry> SampleGroupDescriptionBox::CreateEntry() const
{
    return nullptr;
}

// Read, size, write and print are by hand: the entries are objects of their
// own whose lengths the box may or may not carry, and printing holds the
// logger's print lock.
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
    undelimitedCount_ = 0;
    undelimitedEntries_.clear();
    if (GetVersion() == 0) {
        // Nothing on the wire delimits the entries: each takes at least one
        // byte, and without an entry object they stay one block of bytes.
        reader.CheckEntries(count, 1);
        if (count != 0 && !CreateEntry()) {
            undelimitedCount_ = count;
            reader.Bytes("undelimited entries", undelimitedEntries_, fields::ToEnd);
            return;
        }
    } else {
        reader.CheckEntries(count, HasDescriptionLengths() ? 4 : defaultLength_);
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t length = defaultLength_;
        if (HasDescriptionLengths()) {
            uint32_t descriptionLength = 0;
            reader("description length", descriptionLength);
            length = descriptionLength;
            // One entry of that length must fit what is left of the box.
            reader.CheckEntries(1, length);
        }
        entries_.push_back(ReadEntry(reader.GetStream(), length));
    }
}

std::shared_ptr<SampleGroupDescriptionEntry> SampleGroupDescriptionBox::ReadEntry(InputStream& stream,
                                                                                  uint64_t length) const
{
    std::shared_ptr<SampleGroupDescriptionEntry> entry = CreateEntry();
    if (GetVersion() == 0) {
        stream >> *entry;
        return entry;
    }
    if (!entry) {
        entry = std::make_shared<RawGroupEntry>(length);
    }
    BoundedInputStream window(stream, length, kSizeMessage);
    window >> *entry;
    window.SkipRest();
    return entry;
}

uint32_t SampleGroupDescriptionBox::GetEntryCount() const
{
    return static_cast<uint32_t>(entries_.size()) + undelimitedCount_;
}

uint64_t SampleGroupDescriptionBox::GetContentSize() const
{
    fields::FieldSizer sizer;
    HeaderFields(*this, sizer);
    uint64_t size = sizer.GetBytes() + 4 + undelimitedEntries_.size();
    for (const auto& entry : entries_) {
        size += uint64_t{entry->GetSize()} + (HasDescriptionLengths() ? 4 : 0);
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
    if (!undelimitedEntries_.empty()) {
        stream.WriteBytes(undelimitedEntries_.data(), undelimitedEntries_.size());
    }
    return stream;
}

Logger& SampleGroupDescriptionBox::Print(Logger& logger) const
{
    const PrintLock lock(logger);
    FullBox::Print(logger);
    fields::FieldPrinter printer(logger);
    HeaderFields(*this, printer);
    logger << "entry count: " << GetEntryCount() << NewLine;
    if (undelimitedCount_ != 0) {
        logger << "undelimited entries: " << uint64_t{undelimitedEntries_.size()} << " bytes" << NewLine;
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
