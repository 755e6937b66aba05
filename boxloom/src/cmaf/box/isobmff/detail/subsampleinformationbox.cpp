/*
 * Describes the sub-sample information box: a list of entries, each with a sample delta and its
 * own sub-samples. CheckSubSampleCount bounds a per-entry sub-sample count at 65535. Reading and
 * writing come from the field macro. Print is written out here and nests each entry's sub-samples
 * one indent deeper.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/subsampleinformationbox.h>
#include <cmaf/box/printlock.h>

#include <limits>

namespace cmaf::box::isobmff {

using qv::common::util::Flush;
using qv::common::util::Indent;
using qv::common::util::NewLine;
using qv::common::util::Unindent;

SubSampleInformationBox::SubSampleInformationBox() : FullBox(kType, 0, 0) {}

SubSampleInformationBox::SubSampleInformationBox(uint32_t size) : FullBox(kType, size) {}

SubSampleInformationBox::~SubSampleInformationBox() = default;

void SubSampleInformationBox::CheckSubSampleCount(uint64_t count)
{
    // A count that does not fit in 16 bits is refused. For example, 65536 throws and 65535 passes.
    if (count > std::numeric_limits<uint16_t>::max()) {
        QV_THROW(-1, "Too many sub-samples in an entry of SubSampleInformationBox");
    }
}

CMAF_FIELD_BOX_READ_WRITE(SubSampleInformationBox, FullBox, "Invalid size of SubSampleInformationBox")

// Printed by hand: under the print lock, with indices, the discardable flag
// in words, and the record flushed before the lock is released.
Logger& SubSampleInformationBox::Print(Logger& logger) const
{
    const PrintLock lock(logger);
    FullBox::Print(logger);
    // This Indent is undone by the Unindent in the return statement, after all entries are
    // printed.
    logger << "entry count: " << uint64_t{entries_.size()} << NewLine << Indent;
    for (uint64_t index = 0; index < entries_.size(); ++index) {
        const Entry& entry = entries_[index];
        logger << "entry: " << index << NewLine;
        logger << "sample delta: " << entry.sampleDelta << NewLine;
        // This Indent is undone at the end of each entry, so the sub-samples of entry 0 and entry
        // 1 start at the same depth.
        logger << "subsample count: " << uint64_t{entry.subsamples.size()} << NewLine << Indent;
        for (uint64_t subIndex = 0; subIndex < entry.subsamples.size(); ++subIndex) {
            const SubSample& subsample = entry.subsamples[subIndex];
            logger << "subsample: " << subIndex << NewLine;
            logger << "subsample size: " << subsample.subsampleSize << NewLine;
            logger << "subsample priority: " << subsample.subsamplePriority << NewLine;
            // Any nonzero discardable value prints as "not required", and only 0 prints as
            // "required".
            logger << "discardable: " << (subsample.discardable != 0 ? "not required" : "required") << NewLine;
            logger << "codec specific parameters: " << subsample.codecSpecificParameters << NewLine;
        }
        logger << Unindent;
    }
    return logger << Unindent << Flush;
}

} // namespace cmaf::box::isobmff
