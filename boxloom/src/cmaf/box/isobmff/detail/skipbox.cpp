#include <cmaf/box/isobmff/skipbox.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace cmaf::box::isobmff {

namespace {

constexpr uint64_t kPiece = uint64_t{1} << 16;
constexpr uint64_t kMaxDataSize = std::numeric_limits<uint32_t>::max();

void RejectOversizedPayload()
{
    QV_THROW(-1, "Invalid size of SkipBox");
}

// Discards count bytes in pieces: the declared size is never allocated.
void SkipBytes(InputStream& stream, uint64_t count)
{
    while (count != 0) {
        const uint64_t piece = std::min(count, kPiece);
        qv::common::io::ReadExactly(stream, nullptr, piece);
        count -= piece;
    }
}

// Discards everything up to the end of the stream and counts it.
uint64_t SkipToEnd(InputStream& stream)
{
    uint64_t skipped = 0;
    uint8_t byte = 0;
    while (!stream.IsEnd() && stream.ReadBytes(&byte, 1).count == 1) {
        if (++skipped > kMaxDataSize) {
            RejectOversizedPayload();
        }
    }
    return skipped;
}

} // namespace

SkipBox::SkipBox() : Box(kType) {}

SkipBox::SkipBox(uint32_t size) : Box(kType, size) {}

SkipBox::SkipBox(SkipBox&& other) noexcept : Box(std::move(other)), dataSize_(std::exchange(other.dataSize_, 0u)) {}

SkipBox& SkipBox::operator=(SkipBox&& other)
{
    Box::operator=(std::move(other));
    dataSize_ = std::exchange(other.dataSize_, 0u);
    return *this;
}

SkipBox::~SkipBox() = default;

// Hand-written: the payload is counted and dropped, never kept, and written
// back as zeros.
InputStream& SkipBox::Read(InputStream& stream)
{
    Box::Read(stream);
    if (GetDeclaredSize() == 0) {
        dataSize_ = static_cast<uint32_t>(SkipToEnd(stream));
        return stream;
    }
    const uint64_t payload = GetPayloadSize();
    // The size is held in 32 bits; a larger payload would be written back short.
    if (payload > kMaxDataSize) {
        RejectOversizedPayload();
    }
    SkipBytes(stream, payload);
    dataSize_ = static_cast<uint32_t>(payload);
    return stream;
}

uint64_t SkipBox::GetContentSize() const
{
    return dataSize_;
}

OutputStream& SkipBox::Write(OutputStream& stream) const
{
    static constexpr std::array<uint8_t, kPiece> kZeros{};
    Box::Write(stream);
    for (uint64_t left = dataSize_; left != 0;) {
        const uint64_t piece = std::min(left, kPiece);
        stream.WriteBytes(kZeros.data(), piece);
        left -= piece;
    }
    return stream;
}

Logger& SkipBox::Print(Logger& logger) const
{
    Box::Print(logger);
    return logger << "data size: " << dataSize_ << qv::common::util::NewLine;
}

} // namespace cmaf::box::isobmff
