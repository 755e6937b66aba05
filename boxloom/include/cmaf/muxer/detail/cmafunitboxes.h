/*
 * Holds the boxes that may lead a CMAF unit: at most one 'styp', at most one 'prft', and any
 * number of 'emsg'. CMAFChunk, CMAFFragment and CMAFSegment inherit it, so each level keeps its
 * own leading boxes. Readers fill them through the mutable getters or the setters, and the
 * protected helpers let the derived classes write and print them.
 */
#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/dash/dasheventmessagebox.h>
#include <cmaf/box/isobmff/producerreferencetimebox.h>
#include <cmaf/box/isobmff/segmenttypebox.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/util/logger.h>

#include <utility>
#include <vector>

namespace cmaf::muxer {

using box::dash::DASHEventMessageBox;
using box::isobmff::ProducerReferenceTimeBox;
using box::isobmff::SegmentTypeBox;
using box::isobmff::ZeroOrOne;

// The boxes that may lead a chunk, a fragment or a segment: its brands, a
// producer reference time and event messages.
class CMAFUnitBoxes {
public:
    using EventMessageBoxes = std::vector<DASHEventMessageBox>;

    const ZeroOrOne<SegmentTypeBox>& GetSegmentTypeBox() const { return segmentType_; }
    ZeroOrOne<SegmentTypeBox>& GetSegmentTypeBox() { return segmentType_; }
    const ZeroOrOne<ProducerReferenceTimeBox>& GetProducerReferenceTimeBox() const { return producerReferenceTime_; }
    ZeroOrOne<ProducerReferenceTimeBox>& GetProducerReferenceTimeBox() { return producerReferenceTime_; }
    const EventMessageBoxes& GetEventMessageBoxes() const { return eventMessages_; }
    // The mutable list lets a read append each 'emsg' as it arrives, keeping those already held;
    // SetEventMessageBoxes instead replaces the whole list.
    EventMessageBoxes& GetEventMessageBoxes() { return eventMessages_; }

    // Each setter overwrites whatever box was held, and the rvalue overloads move it in.
    void SetSegmentTypeBox(const SegmentTypeBox& box) { segmentType_ = box; }
    void SetSegmentTypeBox(SegmentTypeBox&& box) { segmentType_ = std::move(box); }
    void SetProducerReferenceTimeBox(const ProducerReferenceTimeBox& box) { producerReferenceTime_ = box; }
    void SetProducerReferenceTimeBox(ProducerReferenceTimeBox&& box) { producerReferenceTime_ = std::move(box); }
    void SetEventMessageBoxes(const EventMessageBoxes& boxes) { eventMessages_ = boxes; }

protected:
    // The boxes held, in file order: 'styp', 'prft', each 'emsg'.
    void WriteLeadingBoxes(qv::common::io::OutputStream& stream) const;
    void PrintLeadingBoxes(qv::common::util::Logger& logger) const;

    // Stays empty until set or read, and only a box that is held is written.
    ZeroOrOne<SegmentTypeBox> segmentType_;
    ZeroOrOne<ProducerReferenceTimeBox> producerReferenceTime_;
    EventMessageBoxes eventMessages_;
};

} // namespace cmaf::muxer
