#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/cmafunitreader.h>
#include <cmaf/muxer/detail/handler/io/trackchunks.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace cmaf::muxer {

using box::isobmff::BoxType;
using box::isobmff::SegmentIndexBox;

void TrackChunks::ReadHeader(CMAFHeader& header, CMAFUnitReader::Limit limit)
{
    const uint64_t indexEnd = ReadHeaderBoxes(input_, header, limit);
    if (const SegmentIndexBox* index = header.GetSegmentIndexBox().Get()) {
        Promise(*index, indexEnd);
    }
}

std::unique_ptr<CMAFChunk> TrackChunks::ReadNext(std::unique_ptr<CMAFChunk> spent, CMAFUnitReader::Limit limit)
{
    std::optional<BoxType> next = SkipToChunk(input_, SegmentIndexBox::kType, promisedEnd_);
    while (next == SegmentIndexBox::kType) {
        ReadIndex(limit);
        next = SkipToChunk(input_, SegmentIndexBox::kType, promisedEnd_);
    }
    if (!next) {
        return nullptr;
    }
    auto chunk = std::make_unique<CMAFChunk>();
    if (spent) {
        chunk->GetMediaDataBox().ReuseStorageOf(spent->GetMediaDataBox());
    }
    spent.reset();
    chunk->ReadWithin(input_, limit, &input_);
    return chunk;
}

// Indexes may stand before every fragment, or index other indexes: the
// bytes promised reach as far as the furthest. A forged sum saturates and
// fails where the input ends.
void TrackChunks::Promise(const SegmentIndexBox& index, uint64_t end)
{
    constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
    const auto add = [](uint64_t a, uint64_t b) { return a > kMost - b ? kMost : a + b; };
    uint64_t reach = add(end, index.GetFirstOffset());
    for (const SegmentIndexBox::Reference& reference : index.GetReferences()) {
        reach = add(reach, reference.GetReferencedSize());
    }
    promisedEnd_ = std::max(promisedEnd_, reach);
}

// An index begun promises chunks behind it, so it must arrive whole.
void TrackChunks::ReadIndex(CMAFUnitReader::Limit limit)
{
    CMAFUnitReader reader("Segment index");
    reader.Over(input_).Within(limit).On<SegmentIndexBox>(
        [this](SegmentIndexBox&& index) { Promise(index, input_.GetPosition()); });
    reader.ReadNext(input_);
}

} // namespace cmaf::muxer
