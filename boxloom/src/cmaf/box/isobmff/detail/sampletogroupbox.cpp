/*
 * Constructs and moves the sample to group full box, which holds entries pairing a sample count
 * with a group description index under one grouping type; CMAF_FIELD_BOX_READ_WRITE supplies
 * reading and writing and printing is by hand.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/sampletogroupbox.h>
#include <cmaf/box/printlock.h>

#include <utility>

namespace cmaf::box::isobmff {

using qv::common::util::Flush;
using qv::common::util::Indent;
using qv::common::util::NewLine;
using qv::common::util::Unindent;

SampleToGroupBox::SampleToGroupBox() : FullBox(kType, 0, 0) {}

SampleToGroupBox::SampleToGroupBox(uint32_t size) : FullBox(kType, size) {}

// A move zeroes the source's grouping type and parameter and moves its entry list; assignment does
// the same after the base part.
SampleToGroupBox::SampleToGroupBox(SampleToGroupBox&& other) noexcept
    : FullBox(std::move(other)),
      groupingType_(std::exchange(other.groupingType_, 0u)),
      groupingTypeParameter_(std::exchange(other.groupingTypeParameter_, 0u)),
      entries_(std::move(other.entries_))
{
}

SampleToGroupBox& SampleToGroupBox::operator=(SampleToGroupBox&& other)
{
    FullBox::operator=(std::move(other));
    groupingType_ = std::exchange(other.groupingType_, 0u);
    groupingTypeParameter_ = std::exchange(other.groupingTypeParameter_, 0u);
    entries_ = std::move(other.entries_);
    return *this;
}

SampleToGroupBox::~SampleToGroupBox() = default;

CMAF_FIELD_BOX_READ_WRITE(SampleToGroupBox, FullBox, "Invalid size of SampleToGroupBox")

// Printed by hand: under the print lock, with each entry's index, and the
// record flushed before the lock is released.
Logger& SampleToGroupBox::Print(Logger& logger) const
{
    const PrintLock lock(logger);
    FullBox::Print(logger);
    logger << "grouping type: " << groupingType_ << NewLine;
    // Only version 1 prints the grouping type parameter; at other versions it is left out even if
    // set.
    if (GetVersion() == 1) {
        logger << "grouping type parameter: " << groupingTypeParameter_ << NewLine;
    }
    logger << "entry count: " << uint64_t{entries_.size()} << NewLine << Indent;
    // Entries are numbered from 0 and indented under the count; the Unindent on return closes that
    // level.
    for (uint64_t index = 0; index < entries_.size(); ++index) {
        logger << "entry: " << index << NewLine;
        logger << "sample count: " << entries_[index].sampleCount << NewLine;
        logger << "group description index: " << entries_[index].groupDescriptionIndex << NewLine;
    }
    return logger << Unindent << Flush;
}

} // namespace cmaf::box::isobmff
