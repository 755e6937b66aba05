#include <cmaf/box/mpeg/esdescriptor.h>

namespace cmaf::box::mpeg {

using qv::common::util::Indent;
using qv::common::util::Unindent;

namespace {

constexpr uint32_t kFixedContentSize = 3;
constexpr uint8_t kStreamDependenceFlag = 0x80;
constexpr uint8_t kUrlFlag = 0x40;
constexpr uint8_t kOcrStreamFlag = 0x20;
constexpr uint32_t kSLConfigSizeBytes = 0x80808001;
constexpr uint8_t kSLConfigPredefined = 2;
// ES_ID, flags, then the SL configuration descriptor (tag, size, one byte).
constexpr uint32_t kOwnContentSize = kFixedContentSize + 6;

void Skip(BoundedInputStream& window, uint64_t bytes)
{
    RequireContent(window, bytes);
    qv::common::io::ReadExactly(window, nullptr, bytes);
}

// The fields the flags announce before the decoder configuration.
void SkipOptionalFields(BoundedInputStream& window, uint8_t flags)
{
    if ((flags & kStreamDependenceFlag) != 0) {
        Skip(window, sizeof(uint16_t));
    }
    if ((flags & kUrlFlag) != 0) {
        RequireContent(window, 1);
        uint8_t urlLength = 0;
        window >> urlLength;
        Skip(window, urlLength);
    }
    if ((flags & kOcrStreamFlag) != 0) {
        Skip(window, sizeof(uint16_t));
    }
}

} // namespace

ESDescriptor::ESDescriptor(uint32_t bufferSizeDB, uint32_t maxBitrate, uint32_t avgBitrate)
    : BaseDescriptor(DescriptorTag::ESDescriptor), decoderConfigDescriptor_(bufferSizeDB, maxBitrate, avgBitrate)
{
}

ESDescriptor::~ESDescriptor() = default;

uint32_t ESDescriptor::GetContentSize() const
{
    return kOwnContentSize + static_cast<uint32_t>(decoderConfigDescriptor_.GetSize());
}

// ES_ID and flags are dropped; the SL configuration and anything after it
// are skipped with the rest of the window.
void ESDescriptor::ReadContent(BoundedInputStream& window)
{
    RequireContent(window, kFixedContentSize);
    uint16_t esId = 0;
    uint8_t flags = 0;
    window >> esId >> flags;
    SkipOptionalFields(window, flags);
    window >> decoderConfigDescriptor_;
}

void ESDescriptor::WriteContent(OutputStream& stream) const
{
    stream << uint16_t{0} << uint8_t{0} << decoderConfigDescriptor_;
    stream << static_cast<uint8_t>(DescriptorTag::SLConfigDescriptor) << kSLConfigSizeBytes << kSLConfigPredefined;
}

Logger& ESDescriptor::Print(Logger& logger) const
{
    BaseDescriptor::Print(logger);
    return logger << Indent << decoderConfigDescriptor_ << Unindent;
}

} // namespace cmaf::box::mpeg
