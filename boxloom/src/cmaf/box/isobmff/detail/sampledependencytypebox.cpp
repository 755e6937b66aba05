/*
 * Constructs and moves the sample dependency type full box, which holds a sample count and a list
 * of entries; stream operations come from CMAF_FIELD_BOX_OPERATIONS.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/sampledependencytypebox.h>

#include <utility>

namespace cmaf::box::isobmff {

SampleDependencyTypeBox::SampleDependencyTypeBox() : FullBox(kType, 0, 0) {}

SampleDependencyTypeBox::SampleDependencyTypeBox(uint32_t size) : FullBox(kType, size) {}

// A move zeroes the source's sample count and moves its entry list; assignment below does the same
// after moving the base part.
SampleDependencyTypeBox::SampleDependencyTypeBox(SampleDependencyTypeBox&& other) noexcept
    : FullBox(std::move(other)),
      sampleCount_(std::exchange(other.sampleCount_, 0u)),
      entries_(std::move(other.entries_))
{
}

SampleDependencyTypeBox& SampleDependencyTypeBox::operator=(SampleDependencyTypeBox&& other)
{
    FullBox::operator=(std::move(other));
    sampleCount_ = std::exchange(other.sampleCount_, 0u);
    entries_ = std::move(other.entries_);
    return *this;
}

SampleDependencyTypeBox::~SampleDependencyTypeBox() = default;

CMAF_FIELD_BOX_OPERATIONS(SampleDependencyTypeBox, FullBox, "Invalid size of SampleDependencyTypeBox")

} // namespace cmaf::box::isobmff
