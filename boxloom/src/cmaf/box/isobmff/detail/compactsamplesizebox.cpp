/*
 * Implements the compact sample size box, whose entry sizes are packed at a field size of 4, 8 or
 * 16 bits. The same predicate guards a field size set in code, through SetFieldSize, and one found
 * in a stream, through CheckReadFieldSize. The field macro generates reading and writing. Printing
 * is written by hand and shows only the field size and the number of entries.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/compactsamplesizebox.h>

#include <utility>

namespace cmaf::box::isobmff {

namespace {

bool IsFieldSize(uint8_t fieldSize)
{
    return fieldSize == 4 || fieldSize == 8 || fieldSize == 16;
}

} // namespace

using qv::common::util::NewLine;

CompactSampleSizeBox::CompactSampleSizeBox() : FullBox(kType, 0, 0) {}

CompactSampleSizeBox::CompactSampleSizeBox(uint32_t size) : FullBox(kType, size) {}

// The source's field size resets to 0, a value IsFieldSize does not accept.
CompactSampleSizeBox::CompactSampleSizeBox(CompactSampleSizeBox&& other) noexcept
    : FullBox(std::move(other)),
      fieldSize_(std::exchange(other.fieldSize_, uint8_t{0})),
      entries_(std::move(other.entries_))
{
}

CompactSampleSizeBox& CompactSampleSizeBox::operator=(CompactSampleSizeBox&& other)
{
    FullBox::operator=(std::move(other));
    fieldSize_ = std::exchange(other.fieldSize_, uint8_t{0});
    entries_ = std::move(other.entries_);
    return *this;
}

CompactSampleSizeBox::~CompactSampleSizeBox() = default;

void CompactSampleSizeBox::SetFieldSize(uint8_t fieldSize)
{
    // Example: 12 throws here and leaves the previous field size unchanged.
    if (!IsFieldSize(fieldSize)) {
        QV_THROW(-1, "Invalid field size");
    }
    fieldSize_ = fieldSize;
}

// Changes no state; it only throws when a value taken from the stream is not 4, 8 or 16.
void CompactSampleSizeBox::CheckReadFieldSize(uint8_t fieldSize)
{
    if (!IsFieldSize(fieldSize)) {
        QV_THROW(-1, "Unexpected field size");
    }
}

CMAF_FIELD_BOX_READ_WRITE(CompactSampleSizeBox, FullBox, "Invalid size of CompactSampleSizeBox")

Logger& CompactSampleSizeBox::Print(Logger& logger) const
{
    FullBox::Print(logger);
    logger << "field size: " << fieldSize_ << NewLine;
    return logger << "entry sizes: " << uint64_t{entries_.size()} << NewLine;
}

} // namespace cmaf::box::isobmff
