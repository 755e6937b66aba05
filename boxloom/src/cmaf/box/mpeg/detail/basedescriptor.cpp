/*
 * Frames MPEG-4 descriptors: a one-byte tag, then a size of 7 bits per byte in which a set top bit
 * means another byte follows, then the content. Read decodes the header, checks the size against
 * any enclosing window and hands subclasses a window of exactly that size through ReadContent.
 * Write always emits a four-byte size and then calls WriteContent. The two content hooks are empty
 * here.
 */
#include <cmaf/box/mpeg/basedescriptor.h>

#include <utility>

namespace cmaf::box::mpeg {

using qv::common::util::NewLine;

namespace {

// 28 bits, the most that four 7-bit size bytes can carry.
constexpr uint32_t kMaxContentSize = 0x0FFFFFFF;
constexpr int kMaxSizeBytes = 4;
constexpr uint8_t kMoreSizeBytes = 0x80;
constexpr uint8_t kSizeBits = 0x7F;

// The bytes a window still holds; a stream that is not a window holds
// whatever it holds.
bool Fits(const InputStream& stream, uint64_t size)
{
    // Only a bounded window can be checked. A plain stream passes, and a short read then fails
    // inside the window.
    const auto* window = dynamic_cast<const BoundedInputStream*>(&stream);
    return window == nullptr || window->IsUnbounded() || size <= window->GetRemaining();
}

} // namespace

uint32_t ReadDescriptorHeader(InputStream& stream, uint8_t& tag)
{
    qv::common::io::ReadExactly(stream, &tag, 1);
    uint32_t size = 0;
    // At most four size bytes are read, even if the fourth still has its top bit set.
    for (int i = 0; i < kMaxSizeBytes; ++i) {
        uint8_t byte = 0;
        qv::common::io::ReadExactly(stream, &byte, 1);
        // For example, 0x81 then 0x10 gives (1 << 7) | 0x10 = 144.
        size = (size << 7) | (byte & kSizeBits);
        if ((byte & kMoreSizeBytes) == 0) {
            break;
        }
    }
    return size;
}

void WriteDescriptorHeader(OutputStream& stream, uint8_t tag, uint32_t size)
{
    stream << tag;
    if (size > kMaxContentSize) {
        QV_THROW(-1, "Invalid TAG size > 28bit");
    }
    // Always four size bytes. Shifts 21, 14 and 7 carry the continuation bit, so size 5 becomes
    // 0x80 0x80 0x80 0x05.
    for (int shift = 21; shift > 0; shift -= 7) {
        stream << static_cast<uint8_t>(((size >> shift) & kSizeBits) | kMoreSizeBytes);
    }
    stream << static_cast<uint8_t>(size & kSizeBits);
}

void RequireContent(const BoundedInputStream& window, uint64_t bytes)
{
    if (window.GetRemaining() < bytes) {
        QV_THROW(-1, kDescriptorSizeMessage);
    }
}

BaseDescriptor::BaseDescriptor(DescriptorTag tag) : tag_(tag) {}

// The tag is taken, and the source's tag is reset to a value-initialised DescriptorTag.
BaseDescriptor::BaseDescriptor(BaseDescriptor&& other) noexcept : tag_(std::exchange(other.tag_, DescriptorTag{})) {}

BaseDescriptor& BaseDescriptor::operator=(BaseDescriptor&& other) noexcept
{
    tag_ = std::exchange(other.tag_, DescriptorTag{});
    return *this;
}

BaseDescriptor::~BaseDescriptor() = default;

// The content is read through a window of the declared size: what the class
// does not read is skipped, and nothing it reads can reach past it.
InputStream& BaseDescriptor::Read(InputStream& stream)
{
    uint8_t tag = 0;
    const uint32_t size = ReadDescriptorHeader(stream, tag);
    if (!Fits(stream, size)) {
        QV_THROW(-1, kDescriptorSizeMessage);
    }
    // The tag is stored only after the size has been checked.
    tag_ = static_cast<DescriptorTag>(tag);
    BoundedInputStream window(stream, size, kDescriptorSizeMessage);
    ReadContent(window);
    // Skips what ReadContent left unread, so the outer stream ends up just past this descriptor.
    window.SkipRest();
    return stream;
}

OutputStream& BaseDescriptor::Write(OutputStream& stream) const
{
    // The size written comes from GetContentSize, which has to match what WriteContent then emits.
    WriteDescriptorHeader(stream, static_cast<uint8_t>(tag_), GetContentSize());
    WriteContent(stream);
    return stream;
}

Logger& BaseDescriptor::Print(Logger& logger) const
{
    logger << "tag: " << static_cast<uint8_t>(tag_) << NewLine;
    return logger << "size: " << GetSize() << NewLine;
}

void BaseDescriptor::ReadContent(BoundedInputStream&) {}

void BaseDescriptor::WriteContent(OutputStream&) const {}

} // namespace cmaf::box::mpeg
