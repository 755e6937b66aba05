/*
 * Walks the samples of one track in a CMAF chunk, as its movie fragment describes them, and checks
 * each run against the chunk's media data before any sample is handed out. The constructor
 * resolves each track fragment's base data offset. AddFragment turns the fragment's non-empty runs
 * into Run records, each holding the run's offset from the start of the media data payload and,
 * for the fragment's first such run, the fragment's decode time. Next then steps through the runs
 * in order, carrying a byte offset and decode time from sample to sample, while SampleOf resolves
 * each field from the run, the fragment header or the track defaults. The TrackExtendsBox and the
 * chunk's boxes are referred to, not copied, so they must outlive the walk.
 */
#include <cmaf/box/boundedstream.h>
#include <cmaf/box/readbudget.h>
#include <cmaf/muxer/detail/fragmentsamples.h>
#include <qv/common/exceptions/qvexception.h>

#include <limits>
#include <string>

namespace cmaf::muxer {

namespace {

using box::isobmff::BoxType;
using box::isobmff::SampleFlags;
using box::isobmff::TrackExtendsBox;
using box::isobmff::TrackFragmentBox;
using box::isobmff::TrackFragmentHeaderBox;
using box::isobmff::TrackRunBox;

// Samples of size 0 take no bytes of the 'mdat', so only a few are allowed
// per chunk: enough for a gap in a real stream, too few to make frames out
// of nothing.
constexpr uint64_t kMostEmptySamples = 16;

bool RunHas(const TrackRunBox& run, TrackRunBox::Flags flag)
{
    return TrackRunBox::HasFlags(TrackRunBox::ToFlags(run.GetFlags()), flag);
}

bool HeaderHas(const TrackFragmentHeaderBox& header, TrackFragmentHeaderBox::Flags flag)
{
    return TrackFragmentHeaderBox::HasFlags(TrackFragmentHeaderBox::ToFlags(header.GetFlags()), flag);
}

// Times come from the input: tfdt counts to 2^64 and offsets are signed, so
// the sums wrap as the unsigned values do instead of overflowing.
int64_t WrappingAdd(int64_t time, int64_t delta)
{
    // Example: a decode time of INT64_MAX plus a duration of 1 gives INT64_MIN.
    return static_cast<int64_t>(static_cast<uint64_t>(time) + static_cast<uint64_t>(delta));
}

// A run read with records of no field holds none: each of its samples takes
// every value from the defaults.
const TrackRunBox::Sample& SampleAt(const TrackRunBox& run, uint32_t index)
{
    // Shared by every index past the records; SampleOf then takes each field from the defaults
    // whenever the run's flags mark it absent.
    static const TrackRunBox::Sample kFromDefaults;
    const std::vector<TrackRunBox::Sample>& samples = run.GetSamples();
    return index < samples.size() ? samples[index] : kFromDefaults;
}

[[noreturn]] void RefuseBefore()
{
    QV_THROW(-1, box::NamingBox("Sample data begins before the chunk's media data", BoxType::trun));
}

[[noreturn]] void RefusePast()
{
    QV_THROW(-1, "Sample runs past the chunk's media data");
}

// The base moved by a run's signed data offset.
uint64_t Displaced(uint64_t base, int32_t offset)
{
    if (offset < 0) {
        // The magnitude is taken in 64 bits so that -2^31 does not overflow on negation. Example:
        // base 100 with offset -40 gives 60, and base 30 with offset -40 is refused.
        const uint64_t back = uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(offset));
        if (back > base) {
            RefuseBefore();
        }
        return base - back;
    }
    // Refused where base plus offset would pass 2^64 - 1.
    if (base > std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(offset)) {
        RefusePast();
    }
    return base + static_cast<uint64_t>(offset);
}

uint32_t DefaultSize(const TrackFragmentHeaderBox& header, const TrackExtendsBox& defaults)
{
    // The fragment header's default size wins over the track's.
    return HeaderHas(header, TrackFragmentHeaderBox::Flags::defaultSampleSizePresent)
               ? header.GetDefaultSampleSize()
               : defaults.GetDefaultSampleSize();
}

} // namespace

FragmentSamples::FragmentSamples(const CMAFChunk& chunk, const TrackExtendsBox& defaults, uint32_t trackId,
                                 int64_t decodeTime)
    : defaults_(&defaults),
      dataPosition_(chunk.GetDataPosition()),
      dataSize_(chunk.GetMediaDataBox().GetData().size()),
      decodeTime_(decodeTime)
{
    const uint64_t moof = chunk.GetFragmentPosition();
    // dataEnd_ tracks where the previous fragment's data ended, for fragments that have no base of
    // their own.
    dataEnd_ = moof;
    bool first = true;
    for (const TrackFragmentBox& fragment : chunk.GetMovieFragmentBox().GetTrackFragmentBoxes()) {
        const TrackFragmentHeaderBox& header = fragment.GetTrackFragmentHeaderBox();
        // Samples of another track are never mixed into this one's.
        if (header.GetTrackId() != trackId) {
            QV_THROW(-1, box::NamingBox(("Track fragment of track " + std::to_string(header.GetTrackId()) +
                                         " in a file of track " + std::to_string(trackId))
                                            .c_str(),
                                        BoxType::traf));
        }
        // With neither base-data-offset-present nor default-base-is-moof set, the first fragment's
        // base is the start of the 'moof' and each later one's is the end of the previous
        // fragment's data; an explicit base data offset wins over both.
        uint64_t base = first ? moof : dataEnd_;
        if (HeaderHas(header, TrackFragmentHeaderBox::Flags::baseDataOffsetPresent)) {
            base = header.GetBaseDataOffset();
        } else if (HeaderHas(header, TrackFragmentHeaderBox::Flags::defaultBaseIsMoof)) {
            base = moof;
        }
        AddFragment(fragment, base);
        first = false;
    }
    // Counted over all fragments, so the limit holds per chunk, not per run.
    if (emptySamples_ > kMostEmptySamples) {
        QV_THROW(-1, "Too many empty samples in a chunk");
    }
}

// Each run must fit the chunk: every sample's duration known, and all its
// samples, those of size 0 too, within the bytes of the 'mdat' payload.
void FragmentSamples::AddFragment(const TrackFragmentBox& fragment, uint64_t base)
{
    const TrackFragmentHeaderBox& header = fragment.GetTrackFragmentHeaderBox();
    const auto& decodeTimeBox = fragment.GetTrackFragmentBaseMediaDecodeTimeBox();
    std::optional<int64_t> fragmentTime;
    // A 'tfdt' whose declared size is 0 is treated as absent, and the fragment's samples then
    // continue from the running decode time.
    if (decodeTimeBox.GetDeclaredSize() != 0) {
        fragmentTime = static_cast<int64_t>(decodeTimeBox.GetBaseMediaDecodeTime());
    }
    bool holdsSamples = false;
    // A run without a data offset starts where the previous run ended, and the first such run
    // starts at the fragment's base.
    uint64_t end = base;
    for (const TrackRunBox& run : fragment.GetTrackRunBoxes()) {
        const uint32_t count = run.GetSampleCount();
        // Empty runs get no Run record and do not move end.
        if (count == 0) {
            continue;
        }
        // Only the run's own durations or the fragment header's default count here; SampleOf reads
        // no track default duration.
        if (!RunHas(run, TrackRunBox::Flags::sampleDurationPresent) &&
            !HeaderHas(header, TrackFragmentHeaderBox::Flags::defaultSampleDurationPresent)) {
            QV_THROW(-1, "No duration information");
        }
        const uint64_t start =
            RunHas(run, TrackRunBox::Flags::dataOffsetPresent) ? Displaced(base, run.GetDataOffset()) : end;
        uint64_t bytes = 0;
        if (RunHas(run, TrackRunBox::Flags::sampleSizePresent)) {
            for (const TrackRunBox::Sample& sample : run.GetSamples()) {
                // Sizes are summed over the records held, and each record of size 0 counts toward
                // the empty-sample limit.
                bytes += sample.sample_size;
                emptySamples_ += sample.sample_size == 0 ? 1 : 0;
            }
        } else {
            const uint64_t size = DefaultSize(header, *defaults_);
            // A product larger than the payload is replaced by dataSize_ + 1, so the check below
            // refuses it. Example: with a payload of 1000 and a size of 300, a count of 4 exceeds
            // 1000 / 300 = 3 and gives 1001, which is refused, while a count of 3 gives 900.
            bytes = size != 0 && count > dataSize_ / size ? dataSize_ + 1 : count * size;
            emptySamples_ += size == 0 ? count : 0;
        }
        if (start < dataPosition_) {
            RefuseBefore();
        }
        // Written as a subtraction so that start + bytes is never formed. Example: for a payload
        // at 500 of 1000 bytes, a run at 1400 of 200 bytes gives 900, which exceeds 800 and is
        // refused.
        if (bytes > dataSize_ || start - dataPosition_ > dataSize_ - bytes) {
            RefusePast();
        }
        // Keeps the chunk's total sample count within 32 bits.
        if (count > std::numeric_limits<uint32_t>::max() - count_) {
            RefusePast();
        }
        box::ReadBudget::Append(
            runs_, Run{&fragment, &run, start - dataPosition_, holdsSamples ? std::nullopt : fragmentTime});
        count_ += count;
        end = start + bytes;
        holdsSamples = true;
    }
    fragmentsWithSamples_ += holdsSamples ? 1 : 0;
    // A fragment with no samples leaves dataEnd_ at its base.
    dataEnd_ = end;
}

bool FragmentSamples::Next(FragmentSample& sample)
{
    if (AtEnd()) {
        return false;
    }
    // A run is left once its samples are used; every recorded run has at least one sample, since
    // empty runs were never recorded.
    while (inRun_ >= runs_[runIndex_].run->GetSampleCount()) {
        ++runIndex_;
        inRun_ = 0;
    }
    const Run& run = runs_[runIndex_];
    if (inRun_ == 0) {
        // Each run restarts at its own offset, since runs need not be contiguous in the payload.
        offset_ = run.offset;
        if (run.decodeTime) {
            decodeTime_ = *run.decodeTime;
        }
    }
    sample = SampleOf(run, inRun_);
    sample.offset = offset_;
    sample.decodeTime = decodeTime_;
    // Example: a decode time of 1000 with a composition offset of -200 gives a presentation time
    // of 800.
    sample.pts = WrappingAdd(decodeTime_, sample.compositionOffset);
    // The next sample in the run follows right after this one's bytes, at this one's decode time
    // plus its duration.
    offset_ += sample.size;
    decodeTime_ = WrappingAdd(decodeTime_, sample.duration);
    ++inRun_;
    ++position_;
    return true;
}

// The run's first-sample flags for its first sample, the sample's own, the
// fragment's defaults, or else the track's.
FragmentSample FragmentSamples::SampleOf(const Run& run, uint32_t index) const
{
    const TrackRunBox::Sample& entry = SampleAt(*run.run, index);
    const TrackFragmentHeaderBox& header = run.fragment->GetTrackFragmentHeaderBox();
    FragmentSample sample;
    sample.size = RunHas(*run.run, TrackRunBox::Flags::sampleSizePresent) ? entry.sample_size
                                                                            : DefaultSize(header, *defaults_);
    sample.duration = RunHas(*run.run, TrackRunBox::Flags::sampleDurationPresent)
                          ? entry.sample_duration
                          : header.GetDefaultSampleDuration();
    sample.compositionOffset = RunHas(*run.run, TrackRunBox::Flags::sampleCompositionTimeOffsetsPresent)
                                   ? entry.sample_composition_time_offset
                                   : 0;
    if (index == 0 && RunHas(*run.run, TrackRunBox::Flags::firstSampleFlagsPresent)) {
        sample.flags = run.run->GetFirstSampleFlags();
    } else if (RunHas(*run.run, TrackRunBox::Flags::sampleFlagsPresent)) {
        sample.flags = entry.sample_flags;
    } else if (HeaderHas(header, TrackFragmentHeaderBox::Flags::defaultSampleFlagsPresent)) {
        sample.flags = header.GetDefaultSampleFlags();
    } else {
        // The track's default flags are raw bits, wrapped into SampleFlags.
        sample.flags = SampleFlags(defaults_->GetDefaultSampleFlags());
    }
    return sample;
}

} // namespace cmaf::muxer
