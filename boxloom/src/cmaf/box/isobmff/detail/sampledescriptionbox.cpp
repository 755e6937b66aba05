#include <cmaf/box/boundedstream.h>
#include <cmaf/box/boxfactory.h>
#include <cmaf/box/codecboxfactory.h>
#include <cmaf/box/isobmff/protectionschemeinformationbox.h>
#include <cmaf/box/isobmff/sampledescriptionbox.h>
#include <cmaf/box/payload.h>
#include <qv/common/io/bytearraystream.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

namespace cmaf::box::isobmff {

namespace {

constexpr const char* kSizeMessage = "Invalid size of SampleDescriptionBox";

constexpr uint64_t kCountBytes = 4;
constexpr uint64_t kEntryHeaderBytes = 8;
// More than any entry class takes, its configuration boxes held by value.
constexpr uint64_t kMostEntryObjectBytes = 4096;
constexpr uint64_t kSizeFieldBytes = 4;
constexpr std::array<uint8_t, 4> kSinfCode{'s', 'i', 'n', 'f'};

bool IsProtectedType(BoxType type)
{
    switch (type) {
    case BoxType::encv:
    case BoxType::enca:
    case BoxType::enc3:
    case BoxType::encf:
    case BoxType::encp:
    case BoxType::encm:
    case BoxType::encu:
    case BoxType::encs:
    case BoxType::enct:
        return true;
    default:
        return false;
    }
}

// An entry must be a whole box inside what is left of the description.
void CheckEntry(const BoxHeader& header, const BoundedInputStream& window)
{
    if (header.RunsToEnd() || header.declaredSize < header.headerBytes ||
        header.GetBodySize() > window.GetRemaining()) {
        QV_THROW(-1, kSizeMessage);
    }
}

std::unique_ptr<SampleEntry> CreateEntry(uint32_t type, uint32_t size)
{
    const CodecBoxFactory* factory = GetCodecBoxFactory();
    std::unique_ptr<SampleEntry> entry = factory != nullptr ? factory->CreateSampleEntryFromType(type, size) : nullptr;
    if (!entry) {
        QV_THROW(-1, "Could not read sample entry or unsupported sample entry" +
                         (factory != nullptr ? factory->ExplainUnservedSampleEntry(type) : std::string()));
    }
    return entry;
}

// The format named by the first 'sinf' in the payload. A box type needs its
// size field before it, so a match in the first four bytes is no 'sinf'.
uint32_t ReadOriginalFormat(const std::vector<uint8_t>& payload)
{
    const auto searchStart = payload.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(payload.size(), kSizeFieldBytes));
    const auto found = std::search(searchStart, payload.end(),
                                   std::boyer_moore_searcher(kSinfCode.begin(), kSinfCode.end()));
    if (found == payload.end()) {
        QV_THROW(-1, "Encrypted sample entry found but no OriginalFormatBox");
    }
    const uint64_t sinfStart = static_cast<uint64_t>(found - payload.begin()) - kSizeFieldBytes;
    qv::common::io::ByteArrayInputStream sinfStream(payload.data() + sinfStart, payload.size() - sinfStart);
    const auto sinf = ReadSingleBox<ProtectionSchemeInformationBox>(sinfStream);
    return static_cast<uint32_t>(sinf.GetOriginalFormatBox().GetDataFormat());
}

// The payload is copied once; the 'sinf' and then the entry, as the format
// the 'sinf' names, are read from streams over that copy.
std::unique_ptr<SampleEntry> ReadProtectedEntry(InputStream& window, const BoxHeader& header)
{
    std::vector<uint8_t> payload;
    ReadPayloadBytes(window, payload, header.GetBodySize());
    std::unique_ptr<SampleEntry> entry = CreateEntry(ReadOriginalFormat(payload), header.size);
    qv::common::io::ByteArrayInputStream entryStream(payload.data(), payload.size());
    ReadBoxInWindow(*entry, entryStream, header);
    return entry;
}

std::unique_ptr<SampleEntry> ReadPlainEntry(InputStream& window, const BoxHeader& header)
{
    std::unique_ptr<SampleEntry> entry = CreateEntry(static_cast<uint32_t>(header.type), header.size);
    ReadBoxBody(*entry, window, header);
    return entry;
}

} // namespace

SampleDescriptionBox::SampleDescriptionBox() : FullBox(kType, 0, 0) {}

SampleDescriptionBox::SampleDescriptionBox(uint32_t size) : FullBox(kType, size) {}

SampleDescriptionBox::~SampleDescriptionBox() = default;

// Written by hand: the entries are created by the registry from their codes,
// and a protected entry is read as the format its 'sinf' names.
InputStream& SampleDescriptionBox::Read(InputStream& stream)
{
    FullBox::Read(stream);
    const uint64_t limit = GetDeclaredSize() == 0 ? BoundedInputStream::kUnbounded : GetPayloadSize();
    BoundedInputStream window(stream, limit, kSizeMessage);
    if (window.GetRemaining() < kCountBytes) {
        QV_THROW(-1, kSizeMessage);
    }
    uint32_t count = 0;
    window >> count;
    if (!window.IsUnbounded() && count > window.GetRemaining() / kEntryHeaderBytes) {
        QV_THROW(-1, kSizeMessage);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const BoxHeader header = ReadBoxHeader(window);
        CheckEntry(header, window);
        // A provider's entry class is of a size only it knows.
        ReadBudget::Allocate(kMostEntryObjectBytes);
        ReadBudget::Append(entries_, IsProtectedType(header.type) ? ReadProtectedEntry(window, header)
                                                                  : ReadPlainEntry(window, header));
    }
    window.SkipRest();
    return stream;
}

uint64_t SampleDescriptionBox::GetContentSize() const
{
    uint64_t size = kCountBytes;
    for (const auto& entry : entries_) {
        size += entry->GetSize();
    }
    return size;
}

OutputStream& SampleDescriptionBox::Write(OutputStream& stream) const
{
    FullBox::Write(stream);
    stream << static_cast<uint32_t>(entries_.size());
    for (const auto& entry : entries_) {
        stream << *entry;
    }
    return stream;
}

Logger& SampleDescriptionBox::Print(Logger& logger) const
{
    FullBox::Print(logger);
    logger << "entry count: " << uint64_t{entries_.size()} << qv::common::util::NewLine << qv::common::util::Indent;
    for (const auto& entry : entries_) {
        logger << *entry;
    }
    return logger << qv::common::util::Unindent;
}

} // namespace cmaf::box::isobmff
