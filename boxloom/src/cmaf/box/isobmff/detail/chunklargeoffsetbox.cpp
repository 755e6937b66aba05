/*
 * Implements the 64-bit chunk offset box. The field macro generates reading and writing, while
 * printing is written by hand. The print logs the full-box header and then only the number of
 * offsets, all under the logger's lock.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/chunklargeoffsetbox.h>

namespace cmaf::box::isobmff {

namespace {

// Holds the logger's lock for a whole print, also when printing raises.
class PrintLock {
public:
    explicit PrintLock(Logger& logger) : logger_(logger) { logger_.Lock(); }
    ~PrintLock() { logger_.Unlock(); }
    PrintLock(const PrintLock&) = delete;
    PrintLock& operator=(const PrintLock&) = delete;

private:
    Logger& logger_;
};

} // namespace

using qv::common::util::Flush;
using qv::common::util::NewLine;

ChunkLargeOffsetBox::ChunkLargeOffsetBox() : FullBox(kType, 0, 0) {}

ChunkLargeOffsetBox::ChunkLargeOffsetBox(uint32_t size) : FullBox(kType, size) {}

ChunkLargeOffsetBox::~ChunkLargeOffsetBox() = default;

CMAF_FIELD_BOX_READ_WRITE(ChunkLargeOffsetBox, FullBox, "Invalid size of ChunkLargeOffsetBox")

Logger& ChunkLargeOffsetBox::Print(Logger& logger) const
{
    // The lock is held across the base header, the count and the Flush, so one box's lines form a
    // single record.
    const PrintLock lock(logger);
    FullBox::Print(logger);
    return logger << "chunk offsets: " << uint64_t{entries_.size()} << NewLine << Flush;
}

} // namespace cmaf::box::isobmff
