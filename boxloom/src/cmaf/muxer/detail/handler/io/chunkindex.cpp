#include <cmaf/muxer/detail/handler/io/chunkindex.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace cmaf::muxer {

namespace {

constexpr uint64_t kMaxReferencedSize = (uint64_t{1} << 31) - 1;
constexpr uint64_t kMaxDuration = std::numeric_limits<uint32_t>::max();
constexpr uint8_t kSkippedLeadingSamples = 3;
constexpr uint64_t kMaxAccessPointDelta = (uint64_t{1} << 28) - 1;

// A reference states its size in 31 bits and its duration in 32, which it
// never wraps.
uint32_t IndexedSize(uint64_t size)
{
    if (size > kMaxReferencedSize) {
        QV_THROW(-1, "Chunk too large for the segment index");
    }
    return static_cast<uint32_t>(size);
}

uint32_t IndexedDuration(uint64_t duration)
{
    if (duration > kMaxDuration) {
        QV_THROW(-1, "Chunk duration too long for the segment index: " + std::to_string(duration) +
                         " ticks, more than a reference can state (2^32 - 1 ticks)");
    }
    return static_cast<uint32_t>(duration);
}

} // namespace

ChunkIndex::ChunkIndex(uint64_t maxReferences) : maxReferences_(maxReferences) {}

void ChunkIndex::Add(const CMAFChunk& indexed, uint64_t size, uint64_t duration)
{
    const PresentationTimes times = PresentationTimesOf(indexed);
    const uint32_t accessPointDelta = AccessPointDelta(times);
    const Reference chunk = MakeReference(size, duration, indexed.GetAccessPointType(), accessPointDelta);
    if (references_.empty()) {
        earliestPresentationTime_ = times.earliest;
    }
    if (!references_.empty() && chunksInLast_ == chunksPerReference_ && references_.size() >= maxReferences_) {
        MergePairs();
    }
    if (!references_.empty() && chunksInLast_ < chunksPerReference_) {
        Merge(references_.back(), chunk);
        ++chunksInLast_;
        if (indexed.IsSync()) {
            lastAccessPoint_.reset();
        }
        return;
    }
    references_.push_back(chunk);
    chunksInLast_ = 1;
    if (indexed.IsSync()) {
        lastAccessPoint_ = references_.size() - 1;
        lastAccessPointDelta_ = accessPointDelta;
    }
}

void ChunkIndex::SetLastAccessPointType(uint8_t type)
{
    if (!lastAccessPoint_) {
        return;
    }
    Reference& reference = references_[*lastAccessPoint_];
    reference.SetSAPType(type);
    reference.SetSAPDeltaTime(type == kSkippedLeadingSamples ? lastAccessPointDelta_ : 0);
}

void ChunkIndex::ExtendLast(uint64_t duration)
{
    if (references_.empty()) {
        return;
    }
    const uint64_t extended = uint64_t{references_.back().GetSubsegmentDuration()} + duration;
    references_.back().SetSubsegmentDuration(static_cast<uint32_t>(std::min(extended, kMaxDuration)));
}

void ChunkIndex::MoveInto(box::isobmff::SegmentIndexBox& index)
{
    if (references_.empty()) {
        return;
    }
    const uint64_t firstOffset = index.GetFirstOffset();
    index.SetVersion(earliestPresentationTime_ > std::numeric_limits<uint32_t>::max() ? 1 : 0);
    index.SetEarliestPresentationTime(earliestPresentationTime_);
    index.SetFirstOffset(firstOffset);
    index.SetReferences(std::exchange(references_, {}));
    lastAccessPoint_.reset();
}

// The lowest presentation time of the chunk's samples: with reordered
// frames it need not be the first one's. A time before 0 cannot be written
// and counts as 0; one past 32 bits needs the 64-bit version.
ChunkIndex::PresentationTimes ChunkIndex::PresentationTimesOf(const CMAFChunk& chunk)
{
    using box::isobmff::TrackRunBox;
    const auto& fragment = chunk.GetMovieFragmentBox().GetTrackFragmentBox();
    const TrackRunBox& run = fragment.GetTrackRunBox();
    const bool ownDurations =
        TrackRunBox::HasFlags(TrackRunBox::ToFlags(run.GetFlags()), TrackRunBox::Flags::sampleDurationPresent);
    const uint32_t defaultDuration = fragment.GetTrackFragmentHeaderBox().GetDefaultSampleDuration();
    __extension__ typedef __int128 Time;
    Time decodeTime = fragment.GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime();
    Time earliest = std::numeric_limits<uint64_t>::max();
    const auto& samples = run.GetSamples();
    for (const TrackRunBox::Sample& sample : samples) {
        earliest = std::min(earliest, decodeTime + sample.sample_composition_time_offset);
        decodeTime += ownDurations ? sample.sample_duration : defaultDuration;
    }
    if (samples.empty()) {
        return {};
    }
    const Time first = fragment.GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime() +
                       samples.front().sample_composition_time_offset;
    return {static_cast<uint64_t>(std::max<Time>(earliest, 0)), static_cast<uint64_t>(std::max<Time>(first, 0))};
}

// An access point whose leading samples need what came before it is one from
// which the samples presented from its own time on decode: the reference
// says how far after the chunk's earliest presentation that is.
uint32_t ChunkIndex::AccessPointDelta(const PresentationTimes& times)
{
    return static_cast<uint32_t>(std::min(times.first - std::min(times.first, times.earliest), kMaxAccessPointDelta));
}

ChunkIndex::Reference ChunkIndex::MakeReference(uint64_t size, uint64_t duration, uint8_t accessPointType,
                                                uint32_t accessPointDelta)
{
    Reference reference;
    reference.SetReferencedSize(IndexedSize(size));
    reference.SetSubsegmentDuration(IndexedDuration(duration));
    // A subsegment that does not start with an access point says nothing of
    // where its first one is.
    reference.SetStartsWithSAP(accessPointType != 0);
    reference.SetSAPType(accessPointType);
    reference.SetSAPDeltaTime(accessPointType == kSkippedLeadingSamples ? accessPointDelta : 0);
    return reference;
}

// The merged reference starts where the first one does, so it keeps that
// one's SAP fields.
void ChunkIndex::Merge(Reference& into, const Reference& next)
{
    const uint32_t size = IndexedSize(uint64_t{into.GetReferencedSize()} + next.GetReferencedSize());
    const uint32_t duration = IndexedDuration(uint64_t{into.GetSubsegmentDuration()} + next.GetSubsegmentDuration());
    into.SetReferencedSize(size);
    into.SetSubsegmentDuration(duration);
}

// Built aside and swapped in, so a merge that cannot be made leaves the
// index as it was.
void ChunkIndex::MergePairs()
{
    std::vector<Reference> merged;
    merged.reserve((references_.size() + 1) / 2);
    for (size_t i = 0; i < references_.size(); i += 2) {
        merged.push_back(references_[i]);
        if (i + 1 < references_.size()) {
            Merge(merged.back(), references_[i + 1]);
        }
    }
    chunksInLast_ = references_.size() % 2 == 0 ? 2 * chunksPerReference_ : chunksInLast_;
    chunksPerReference_ *= 2;
    references_ = std::move(merged);
    if (lastAccessPoint_) {
        lastAccessPoint_ = *lastAccessPoint_ % 2 == 0 ? std::optional<size_t>(*lastAccessPoint_ / 2) : std::nullopt;
    }
}

} // namespace cmaf::muxer
