#include <cmaf/muxer/detail/cmafsegment.h>
#include <cmaf/muxer/detail/cmafunitreader.h>

#include <utility>

namespace cmaf::muxer {

using box::isobmff::BrandType;
using qv::common::io::InputStream;
using qv::common::io::OutputStream;
using qv::common::util::Logger;

CMAFSegment::~CMAFSegment() = default;

// A 'styp' listing 'cmff' opens a fragment and, as the segment-directory
// output writes it, usually also leads that fragment's first chunk: the
// fragments are assembled here so that no chunk is lost and each fragment
// ends where the next begins.
InputStream& CMAFSegment::Read(InputStream& stream)
{
    fragments_.clear();
    eventMessages_.clear();
    const auto latestBoxes = [this]() -> CMAFUnitBoxes& {
        return fragments_.empty() ? static_cast<CMAFUnitBoxes&>(*this) : fragments_.back();
    };
    CMAFUnitReader reader;
    reader
        .On<ProducerReferenceTimeBox>([&latestBoxes](ProducerReferenceTimeBox&& box) {
            latestBoxes().SetProducerReferenceTimeBox(std::move(box));
        })
        .On<DASHEventMessageBox>([&latestBoxes](DASHEventMessageBox&& box) {
            box::ReadBudget::Append(latestBoxes().GetEventMessageBoxes(), std::move(box));
        })
        .On<SegmentTypeBox>([this, &stream](SegmentTypeBox&& box) {
            const bool startsFragment = HasCompatibleBrand(box, BrandType::cmff);
            const bool startsChunk = HasCompatibleBrand(box, BrandType::cmfl);
            if (startsFragment) {
                box::ReadBudget::Append(fragments_);
            }
            if (fragments_.empty()) {
                return;
            }
            if (startsChunk) {
                fragments_.back().ReadChunk(stream, std::move(box));
            } else if (startsFragment) {
                fragments_.back().SetSegmentTypeBox(std::move(box));
            }
        });
    while (!stream.IsEof()) {
        reader.ReadNext(stream);
    }
    return stream;
}

OutputStream& CMAFSegment::Write(OutputStream& stream) const
{
    WriteLeadingBoxes(stream);
    for (const CMAFFragment& fragment : fragments_) {
        stream << fragment;
    }
    return stream;
}

Logger& CMAFSegment::Print(Logger& logger) const
{
    PrintLeadingBoxes(logger);
    for (const CMAFFragment& fragment : fragments_) {
        logger << fragment;
    }
    return logger;
}

} // namespace cmaf::muxer
