/*
 * Holds a single track reference: a box whose type, given by the caller, names the reference kind,
 * and whose payload is a list of track IDs. The field macro reads and writes it. Print lists the
 * IDs on one line under the print lock and flushes before the lock is released.
 */
#include <cmaf/box/fieldvisitors.h>

#include <cmaf/box/isobmff/trackreferencetypebox.h>
#include <cmaf/box/printlock.h>

namespace cmaf::box::isobmff {

using qv::common::util::Flush;
using qv::common::util::NewLine;

TrackReferenceTypeBox::TrackReferenceTypeBox(BoxType type) : Box(type) {}

TrackReferenceTypeBox::TrackReferenceTypeBox(BoxType type, uint32_t size) : Box(type, size) {}

TrackReferenceTypeBox::~TrackReferenceTypeBox() = default;

CMAF_FIELD_BOX_READ_WRITE(TrackReferenceTypeBox, Box, "Unexpected box size for TrackReferenceType")

Logger& TrackReferenceTypeBox::Print(Logger& logger) const
{
    const PrintLock lock(logger);
    Box::Print(logger);
    logger << "track IDs: ";
    for (const uint32_t trackId : trackIds_) {
        // Each ID is followed by a space, so a non-empty line ends with a trailing space before
        // the newline.
        logger << trackId << " ";
    }
    return logger << NewLine << Flush;
}

} // namespace cmaf::box::isobmff
