/*
 * Reads a fragment from a stream into a list of chunks plus the leading 'prft' and 'emsg' boxes
 * held through CMAFUnitBoxes, and writes or prints them back in that order. Read drives a
 * CMAFUnitReader until the stream ends. Each 'styp' that lists 'cmfl' makes ReadChunk read one
 * chunk straight from the same stream.
 */
#include <cmaf/muxer/detail/cmaffragment.h>
#include <cmaf/muxer/detail/cmafunitreader.h>

#include <utility>

namespace cmaf::muxer {

using box::isobmff::BrandType;
using qv::common::io::InputStream;
using qv::common::io::OutputStream;
using qv::common::util::Logger;

CMAFFragment::~CMAFFragment() = default;

InputStream& CMAFFragment::Read(InputStream& stream)
{
    // Earlier contents are dropped, so a second Read holds only what it reads.
    chunks_.clear();
    eventMessages_.clear();
    CMAFUnitReader reader;
    reader
        .On<ProducerReferenceTimeBox>(
            [this](ProducerReferenceTimeBox&& box) { producerReferenceTime_ = std::move(box); })
        .On<DASHEventMessageBox>(
            [this](DASHEventMessageBox&& box) { box::ReadBudget::Append(eventMessages_, std::move(box)); })
        .On<SegmentTypeBox>([this, &stream](SegmentTypeBox&& box) {
            // A 'styp' that does not list 'cmfl' opens no chunk and is not kept.
            if (HasCompatibleBrand(box, BrandType::cmfl)) {
                ReadChunk(stream, std::move(box));
            }
        });
    while (!stream.IsEof()) {
        reader.ReadNext(stream);
    }
    return stream;
}

void CMAFFragment::ReadChunk(InputStream& stream, SegmentTypeBox&& segmentType)
{
    CMAFChunk chunk;
    chunk.Read(stream);
    chunk.SetSegmentTypeBox(std::move(segmentType));
    box::ReadBudget::Append(chunks_, std::move(chunk));
}

OutputStream& CMAFFragment::Write(OutputStream& stream) const
{
    WriteLeadingBoxes(stream);
    for (const CMAFChunk& chunk : chunks_) {
        stream << chunk;
    }
    return stream;
}

Logger& CMAFFragment::Print(Logger& logger) const
{
    PrintLeadingBoxes(logger);
    for (const CMAFChunk& chunk : chunks_) {
        logger << chunk;
    }
    return logger;
}

} // namespace cmaf::muxer
