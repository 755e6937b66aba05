/*
 * Writes or prints the boxes that lead a segment or fragment: 'styp', then 'prft', each only when
 * held, then every 'emsg' in stored order. Both methods keep that same order.
 */
#include <cmaf/muxer/detail/cmafunitboxes.h>

namespace cmaf::muxer {

void CMAFUnitBoxes::WriteLeadingBoxes(qv::common::io::OutputStream& stream) const
{
    if (segmentType_.HasValue()) {
        stream << segmentType_.Value();
    }
    if (producerReferenceTime_.HasValue()) {
        stream << producerReferenceTime_.Value();
    }
    for (const DASHEventMessageBox& eventMessage : eventMessages_) {
        stream << eventMessage;
    }
}

void CMAFUnitBoxes::PrintLeadingBoxes(qv::common::util::Logger& logger) const
{
    if (segmentType_.HasValue()) {
        logger << segmentType_.Value();
    }
    if (producerReferenceTime_.HasValue()) {
        logger << producerReferenceTime_.Value();
    }
    for (const DASHEventMessageBox& eventMessage : eventMessages_) {
        logger << eventMessage;
    }
}

} // namespace cmaf::muxer
