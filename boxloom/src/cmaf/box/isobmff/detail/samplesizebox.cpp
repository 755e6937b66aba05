/*
 * Constructs and moves the sample size full box, which holds one sample size, a sample count and a
 * list of entry sizes; CMAF_FIELD_BOX_READ_WRITE supplies its other operations and printing is by
 * hand.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/samplesizebox.h>

#include <utility>

namespace cmaf::box::isobmff {

using qv::common::util::NewLine;

SampleSizeBox::SampleSizeBox() : FullBox(kType, 0, 0) {}

SampleSizeBox::SampleSizeBox(uint32_t size) : FullBox(kType, size) {}

// The sample size is zeroed in the source, but the sample count is copied and stays as it was.
SampleSizeBox::SampleSizeBox(SampleSizeBox&& other) noexcept
    : FullBox(std::move(other)),
      sampleSize_(std::exchange(other.sampleSize_, 0u)),
      sampleCount_(other.sampleCount_),
      entries_(std::move(other.entries_))
{
}

SampleSizeBox& SampleSizeBox::operator=(SampleSizeBox&& other)
{
    FullBox::operator=(std::move(other));
    sampleSize_ = std::exchange(other.sampleSize_, 0u);
    sampleCount_ = other.sampleCount_;
    entries_ = std::move(other.entries_);
    return *this;
}

SampleSizeBox::~SampleSizeBox() = default;

CMAF_FIELD_BOX_READ_WRITE(SampleSizeBox, FullBox, "Invalid size of SampleSizeBox")

Logger& SampleSizeBox::Print(Logger& logger) const
{
    FullBox::Print(logger);
    logger << "sample size: " << sampleSize_ << NewLine;
    // Entry sizes print as their number only, not one by one.
    return logger << "entry sizes: " << uint64_t{entries_.size()} << NewLine;
}

} // namespace cmaf::box::isobmff
