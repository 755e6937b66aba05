/*
 * Implements the media data box. Its content is either bytes it owns, filled by Read, or an
 * external view set by SetData and written straight from the caller's memory. A non-zero external
 * size takes priority in both sizing and writing. ReuseStorageOf and KeepStorageFor let a box keep
 * its allocated buffer between reads, measured against ReadBudget.
 */
#include <cmaf/box/isobmff/mediadatabox.h>
#include <cmaf/box/payload.h>
#include <cmaf/box/readbudget.h>

#include <utility>

namespace cmaf::box::isobmff {

MediaDataBox::MediaDataBox() : Box(kType) {}

MediaDataBox::MediaDataBox(uint32_t size) : Box(kType, size) {}

MediaDataBox::MediaDataBox(MediaDataBox&& other) noexcept
    : Box(std::move(other)),
      ownedData_(std::move(other.ownedData_)),
      externalData_(std::exchange(other.externalData_, nullptr)),
      externalSize_(std::exchange(other.externalSize_, 0u))
{
    other.ownedData_.clear();
}

MediaDataBox& MediaDataBox::operator=(const MediaDataBox& other)
{
    ownedData_ = other.ownedData_;
    return *this;
}

MediaDataBox& MediaDataBox::operator=(MediaDataBox&& other)
{
    if (this != &other) {
        ownedData_ = std::move(other.ownedData_);
        other.ownedData_.clear();
    }
    return *this;
}

MediaDataBox::~MediaDataBox() = default;

// Hand-written: the content is either the owned bytes or the external view,
// which is written from where it lies without a copy.
InputStream& MediaDataBox::Read(InputStream& stream)
{
    Box::Read(stream);
    ownedData_.clear();
    // A declared size of 0 means the box runs to the end of the stream, so all remaining bytes are
    // read.
    if (GetDeclaredSize() == 0) {
        ReadBytesToEnd(stream, ownedData_);
    } else {
        ReadPayloadBytes(stream, ownedData_, GetPayloadSize());
    }
    return stream;
}

uint64_t MediaDataBox::GetContentSize() const
{
    // External data wins whenever its size is non-zero; an empty view falls back to the owned
    // bytes.
    return externalSize_ != 0 ? externalSize_ : ownedData_.size();
}

OutputStream& MediaDataBox::Write(OutputStream& stream) const
{
    Box::Write(stream);
    if (externalSize_ != 0) {
        stream.WriteBytes(externalData_, externalSize_);
    } else if (!ownedData_.empty()) {
        stream.WriteBytes(ownedData_.data(), ownedData_.size());
    }
    return stream;
}

Logger& MediaDataBox::Print(Logger& logger) const
{
    Box::Print(logger);
    return logger << "data size: " << uint64_t{ownedData_.size()} << qv::common::util::NewLine;
}

void MediaDataBox::SetData(const uint8_t* data, uint64_t size)
{
    // Only the pointer is stored, so the caller's bytes must stay alive through every Write of
    // this box.
    externalData_ = data;
    externalSize_ = size;
}

std::span<const uint8_t> MediaDataBox::GetExternalData() const
{
    return {externalData_, externalSize_};
}

void MediaDataBox::ReuseStorageOf(MediaDataBox& other)
{
    if (this != &other) {
        ownedData_ = std::move(other.ownedData_);
        other.ownedData_.clear();
    }
    // Clearing keeps the capacity, so the emptied buffer can be refilled by the next Read without
    // a new allocation.
    ownedData_.clear();
}

void MediaDataBox::KeepStorageFor(uint64_t bytes)
{
    const uint64_t kept = ownedData_.capacity();
    // The buffer is kept only when it is large enough, no more than twice the need, and within the
    // budget. Example: a capacity of 1000 is kept for a 600-byte read and released for a 400-byte
    // read.
    if (kept >= bytes && kept / 2 <= bytes && ReadBudget::Fits(kept)) {
        ReadBudget::Allocate(kept);
    } else {
        // Swapping with an empty buffer frees the memory, which clear alone would not do.
        ByteBuffer().swap(ownedData_);
    }
}

} // namespace cmaf::box::isobmff
