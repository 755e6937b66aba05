#include <cmaf/box/isobmff/dataentryurlbox.h>
#include <cmaf/box/isobmff/dataentryurnbox.h>
#include <cmaf/box/isobmff/trackfragmentheaderbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/frameimpl.h>
#include <cmaf/muxer/detail/handler/io/callbackhandler.h>
#include <cmaf/muxer/detail/handler/io/segmenthandler.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <cmaf/muxer/detail/muxingtrackimpl.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace cmaf::muxer {

namespace {

using box::cenc::SampleEncryptionBox;
using box::isobmff::BrandType;
using box::isobmff::DataEntryUrlBox;
using box::isobmff::DataEntryUrnBox;
using box::isobmff::DataReferenceBox;
using box::isobmff::MediaBox;
using box::isobmff::SampleAuxiliaryInformationOffsetsBox;
using box::isobmff::SampleAuxiliaryInformationSizesBox;
using box::isobmff::SampleFlags;
using box::isobmff::TrackFragmentBox;
using box::isobmff::TrackFragmentHeaderBox;
using box::isobmff::TrackRunBox;

constexpr uint32_t kTrackId = 1;
constexpr uint32_t kSampleDescriptionIndex = 1;

// Marks the track busy for the length of a walk over its outputs.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : busy_(busy), previous_(std::exchange(busy, true)) {}
    ~BusyScope() { busy_ = previous_; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
    bool previous_;
};

// 'mdhd' holds three lower-case letters; any other text leaves its "und".
bool IsLanguageCode(const std::string& text)
{
    return text.size() >= 3 && std::all_of(text.begin(), text.begin() + 3, [](char c) { return c >= 'a' && c <= 'z'; });
}

bool IsAudio(MediaHandler& handler)
{
    return dynamic_cast<AudioHandler*>(&handler) != nullptr;
}

// Audio, and video whose parameter sets rule reordering out.
bool PresentsInDecodeOrder(MediaHandler& handler)
{
    const auto* video = dynamic_cast<VideoHandler*>(&handler);
    return IsAudio(handler) || (video != nullptr && video->PresentsInDecodeOrder());
}

std::string TickText(int64_t ticks, const Timescale& media)
{
    return std::to_string(ticks) + " x " + std::to_string(media.numerator) + "/" + std::to_string(media.denominator) +
           " s";
}

// A track never added has an empty handle; one whose muxer was released
// has an expired one.
std::string MissingMuxerMessage(const std::weak_ptr<Muxer>& muxer)
{
    const std::weak_ptr<Muxer> never;
    const bool added = muxer.owner_before(never) || never.owner_before(muxer);
    return added ? "Muxer not available: the track's muxer was released; keep its handle while adding frames"
                 : "Muxer not available: the track was not added to a muxer (Muxer::AddTrack)";
}

// Whole ticks per second; the media handler's timescale was checked to
// divide a second evenly when it was set.
uint32_t TicksPerSecond(const Timescale& media)
{
    return media.denominator / media.numerator;
}

void AddDataEntry(DataReferenceBox& references, const Muxer& muxer)
{
    const std::string location = muxer.GetDataEntryLocation();
    if (!location.empty()) {
        DataEntryUrnBox entry;
        entry.SetFlags(1);
        entry.SetName(muxer.GetDataEntryName());
        entry.SetLocation(location);
        references.AddEntries({entry});
    } else {
        // Self-contained: the media data is in this file and the entry
        // carries no location.
        DataEntryUrlBox entry;
        entry.SetFlags(1);
        references.AddEntries({entry});
    }
}

void StartFragmentHeader(TrackFragmentBox& fragment, MediaHandler& handler, uint32_t constantDuration,
                         int64_t decodeTime)
{
    using Flags = TrackFragmentHeaderBox::Flags;
    Flags flags = Flags::sampleDescriptionIndexPresent | Flags::defaultSampleFlagsPresent | Flags::defaultBaseIsMoof;
    if (constantDuration != 0) {
        flags = flags | Flags::defaultSampleDurationPresent;
    }
    TrackFragmentHeaderBox& header = fragment.GetTrackFragmentHeaderBox();
    header.SetFlags(static_cast<uint32_t>(flags));
    header.SetTrackId(kTrackId);
    header.SetDefaultSampleDuration(constantDuration);
    header.SetSampleDescriptionIndex(kSampleDescriptionIndex);
    header.SetDefaultSampleFlags(handler.GetDefaultSampleFlags());
    fragment.GetTrackFragmentBaseMediaDecodeTimeBox().SetBaseMediaDecodeTime(static_cast<uint64_t>(decodeTime));
}

bool IsSync(const SampleFlags& flags)
{
    return !static_cast<bool>(flags.sample_is_non_sync_sample);
}

void StartRun(CMAFChunk& chunk, uint32_t constantDuration, const SampleFlags& firstFlags)
{
    using Flags = TrackRunBox::Flags;
    Flags flags =
        Flags::firstSampleFlagsPresent | Flags::sampleSizePresent | Flags::sampleCompositionTimeOffsetsPresent;
    if (constantDuration == 0) {
        flags = flags | Flags::sampleDurationPresent;
    }
    TrackRunBox& run = chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox();
    run.SetVersion(1);
    run.SetFlags(TrackRunBox::FromFlags(flags));
    run.SetFirstSampleFlags(firstFlags);
    chunk.SetSync(IsSync(firstFlags));
}

// Every record already holds its own flags; from here on they are written
// instead of the first-sample flags and the defaults.
void WriteEverySampleFlags(TrackRunBox& run)
{
    const uint32_t flags = run.GetFlags() & ~TrackRunBox::FromFlags(TrackRunBox::Flags::firstSampleFlagsPresent);
    run.SetFlags(flags | TrackRunBox::FromFlags(TrackRunBox::Flags::sampleFlagsPresent));
}

bool SameTimescale(const Timescale& a, const Timescale& b)
{
    return a.numerator == b.numerator && a.denominator == b.denominator;
}

void CheckFrameTimescale(const Timescale& timescale)
{
    if (timescale.numerator == 0 && timescale.denominator == 0) {
        QV_THROW(-1, "Frame timescale must be set on the frame or in the codec data");
    }
    if (timescale.numerator == 0 || timescale.denominator == 0) {
        QV_THROW(-1, "Invalid frame timescale " + std::to_string(timescale.numerator) + "/" +
                         std::to_string(timescale.denominator) +
                         ": a tick lasts numerator/denominator seconds, so both must be above 0 (1/30 for 30 "
                         "frames a second)");
    }
}

// Whether a duration is a whole number of media ticks, so that one default
// duration can stand for every sample.
bool IsWholeTicks(const Timescale& media, const Timescale& from, uint32_t duration)
{
    const int64_t ticks = media.Rescale(from, duration);
    return from.Rescale(media, ticks) == duration;
}

int64_t CheckedSum(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        QV_THROW(-1, "Frame time out of range");
    }
    return sum;
}

// 'trun' holds composition offsets in 32 bits; a larger one cannot be
// written without moving the frame.
int32_t CompositionOffset(int64_t pts, int64_t decodeTime)
{
    int64_t offset = 0;
    if (__builtin_sub_overflow(pts, decodeTime, &offset) || offset < std::numeric_limits<int32_t>::min() ||
        offset > std::numeric_limits<int32_t>::max()) {
        QV_THROW(-1, "Composition offset out of range: pts too far from the decode time");
    }
    return static_cast<int32_t>(offset);
}

void MoveDecodeTimesBack(IOHandler& output, int64_t shift)
{
    CMAFChunk* chunk = output.GetCurrentChunk();
    if (chunk == nullptr) {
        return;
    }
    TrackFragmentBox& fragment = chunk->GetMovieFragmentBox().GetTrackFragmentBox();
    fragment.GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime() -= static_cast<uint64_t>(shift);
    for (TrackRunBox::Sample& sample : fragment.GetTrackRunBox().GetSamples()) {
        sample.sample_composition_time_offset = CompositionOffset(sample.sample_composition_time_offset + shift, 0);
    }
}

// 'saiz' holds each sample's size in one byte: its IV, the subsample count
// and six bytes per subsample.
uint8_t AuxiliaryInfoSize(uint8_t ivSize, size_t subsamples)
{
    const uint64_t size = ivSize + sizeof(uint16_t) + uint64_t{6} * subsamples;
    if (size > std::numeric_limits<uint8_t>::max()) {
        QV_THROW(-1, "Too many subsamples in a protected sample for its auxiliary information size");
    }
    return static_cast<uint8_t>(size);
}

// One default size while every sample's is the same; a list from the first
// that differs.
void AddAuxiliaryInfoSize(SampleAuxiliaryInformationSizesBox& sizes, uint8_t size)
{
    const uint32_t count = sizes.GetSampleCount();
    const uint8_t defaultSize = sizes.GetDefaultSampleInfoSize();
    if (count == 0 || defaultSize == size) {
        sizes.SetDefaultSampleInfoSize(size);
        sizes.SetSampleCount(count + 1);
        return;
    }
    if (defaultSize != 0) {
        sizes.SetSampleInfoSizes(std::vector<uint8_t>(count, defaultSize));
    }
    sizes.GetSampleInfoSizes().push_back(size);
}

// A protected chunk lists its samples' IVs and subsample maps in 'senc', and
// 'saiz' and 'saio' point at them; the offset is set when the chunk is
// written and its layout is final.
void AddSampleAuxiliaryInfo(TrackFragmentBox& fragment, const SampleEncryptionBox::SampleInfo& entry, uint8_t ivSize,
                            uint8_t auxiliaryInfoSize)
{
    auto& encryption = fragment.GetSampleEncryptionBox();
    if (!encryption.HasValue()) {
        SampleEncryptionBox box;
        box.SetUseSubSampleEncryption(true);
        box.SetPerSampleIVSize(ivSize);
        encryption = std::move(box);
        fragment.GetSampleAuxiliaryInformationSizesBoxes().emplace_back();
        SampleAuxiliaryInformationOffsetsBox offsets;
        offsets.SetOffsets({0});
        fragment.GetSampleAuxiliaryInformationOffsetsBoxes().push_back(std::move(offsets));
    }
    encryption.Value().GetSamples().push_back(entry);
    AddAuxiliaryInfoSize(fragment.GetSampleAuxiliaryInformationSizesBoxes().front(), auxiliaryInfoSize);
}

// Handlers count the ranges of their newest sample from its first byte, as
// 'senc' and the context do.
std::span<const Cryptable> RangesOfSample(MediaHandler& handler, const uint8_t* sample)
{
    const Cryptable* ranges = nullptr;
    uint32_t count = 0;
    const uint8_t* base = handler.GetCryptables(ranges, count);
    if (count != 0 && base != sample) {
        QV_THROW(-1, "Protected ranges do not count from the sample's first byte");
    }
    return {ranges, count};
}

// A media timescale whose seconds do not hold a whole number of ticks cannot
// be written as an 'mdhd' timescale without shifting every time.
void CheckMediaTimescale(MediaHandler& handler)
{
    const Timescale media = handler.GetMediaTimescale();
    if (media.numerator == 0 || media.denominator < media.numerator || media.denominator % media.numerator != 0) {
        throw std::runtime_error("Media timescale must be a whole number of ticks per second: " +
                                 std::to_string(media.numerator) + "/" + std::to_string(media.denominator) +
                                 " given; use 1/N for N ticks a second (1/90000 for video, 1/48000 for 48 kHz audio)");
    }
}

// How an error names the output that raised it.
std::string DescribeOutput(IOHandler* output)
{
    if (const auto* file = dynamic_cast<const TrackFileHandler*>(output)) {
        return "track file " + file->GetPath().string();
    }
    if (const auto* segments = dynamic_cast<const SegmentHandler*>(output)) {
        return "segment directory " + segments->GetTrackDirectory().string();
    }
    return dynamic_cast<const CallbackHandler*>(output) != nullptr ? "callback" : "output";
}

CallbackHandle CallbackHandleOf(IOHandler* output)
{
    return dynamic_cast<const CallbackHandler*>(output) != nullptr ? static_cast<CallbackHandle>(output) : nullptr;
}

// The output's error as an OutputFailure: a QvException keeps its code and
// message, any other error gives -1 and its text.
std::exception_ptr OutputFailureOf(const std::exception_ptr& error, IOHandler* output)
{
    qv::common::exceptions::QvException base(-1, "Output failed", __FILE__, __LINE__);
    try {
        std::rethrow_exception(error);
    } catch (const qv::common::exceptions::QvException& raised) {
        base = raised;
    } catch (const std::exception& raised) {
        base = qv::common::exceptions::QvException(-1, std::string(raised.what()), __FILE__, __LINE__);
    } catch (...) {
    }
    return std::make_exception_ptr(OutputFailure(base, DescribeOutput(output), CallbackHandleOf(output), error));
}

} // namespace

// One failing output must not leave the others' chunks out of step with the
// samples, so a walk goes on and the first error, with the output that
// raised it, is kept for afterwards.
class MuxingTrackImpl::FirstError {
public:
    template <class Operation>
    void Try(Operation&& operation, IOHandler* output = nullptr)
    {
        try {
            operation();
        } catch (...) {
            Keep(std::current_exception(), output);
        }
    }

    void Keep(std::exception_ptr error, IOHandler* output = nullptr)
    {
        if (!error_) {
            error_ = std::move(error);
            output_ = output;
        }
    }

    bool Failed() const { return static_cast<bool>(error_); }
    std::exception_ptr Error() const { return error_; }
    std::exception_ptr AsOutputFailure() const { return OutputFailureOf(error_, output_); }

    void Rethrow() const
    {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

private:
    std::exception_ptr error_;
    IOHandler* output_ = nullptr;
};

// A second thread entering while a call is under way would change the
// chunks under the first one's feet; it is refused rather than made to
// wait, since a track driven from two threads is a fault of the host. The
// thread already inside (a callback calling back) passes.
class MuxingTrackImpl::ThreadClaim {
public:
    explicit ThreadClaim(std::atomic<std::thread::id>& owner) : owner_(owner)
    {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id expected{};
        if (owner_.compare_exchange_strong(expected, self, std::memory_order_acquire)) {
            claimed_ = true;
        } else if (expected != self) {
            QV_THROW(-1, "Track is used by another thread");
        }
    }

    ~ThreadClaim()
    {
        if (claimed_) {
            owner_.store(std::thread::id{}, std::memory_order_release);
        }
    }

    ThreadClaim(const ThreadClaim&) = delete;
    ThreadClaim& operator=(const ThreadClaim&) = delete;

private:
    std::atomic<std::thread::id>& owner_;
    bool claimed_ = false;
};

MuxingTrackImpl::MuxingTrackImpl() = default;

MuxingTrackImpl::~MuxingTrackImpl()
{
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; the outputs are released all the same.
    }
}

CodecInfo MuxingTrackImpl::GetCodec() const
{
    return codec_;
}

int32_t MuxingTrackImpl::GetTrackId() const
{
    return trackId_;
}

const char* MuxingTrackImpl::GetLanguage() const
{
    return language_.c_str();
}

const char* MuxingTrackImpl::GetExtraText1() const
{
    return extraText1_.c_str();
}

const char* MuxingTrackImpl::GetExtraText2() const
{
    return extraText2_.c_str();
}

void* MuxingTrackImpl::GetUserData() const
{
    return userData_;
}

const char* MuxingTrackImpl::GetSelectionSetName() const
{
    return selectionSetName_.c_str();
}

const char* MuxingTrackImpl::GetSwitchingSetName() const
{
    return switchingSetName_.c_str();
}

const char* MuxingTrackImpl::GetTrackName() const
{
    return trackName_.c_str();
}

void MuxingTrackImpl::SetCodec(const CodecInfo& codec)
{
    codec_ = codec;
}

void MuxingTrackImpl::SetMediaHandler(std::shared_ptr<MediaHandler> handler)
{
    if (handler) {
        CheckMediaTimescale(*handler);
    }
    mediaHandler_ = std::move(handler);
}

void MuxingTrackImpl::SetUserData(void* userData)
{
    userData_ = userData;
}

void MuxingTrackImpl::SetCrypto(CryptoPtr crypto)
{
    crypto_ = std::move(crypto);
}

void MuxingTrackImpl::SetTrackId(int32_t trackId)
{
    trackId_ = trackId;
}

void MuxingTrackImpl::SetLanguage(const char* language)
{
    language_ = TextOrEmpty(language);
}

void MuxingTrackImpl::SetExtraText1(const char* text)
{
    extraText1_ = TextOrEmpty(text);
}

void MuxingTrackImpl::SetExtraText2(const char* text)
{
    extraText2_ = TextOrEmpty(text);
}

void MuxingTrackImpl::SetSelectionSetName(const char* name)
{
    selectionSetName_ = TextOrEmpty(name);
}

void MuxingTrackImpl::SetSwitchingSetName(const char* name)
{
    switchingSetName_ = TextOrEmpty(name);
}

void MuxingTrackImpl::SetTrackName(const char* name)
{
    trackName_ = TextOrEmpty(name);
}

void MuxingTrackImpl::AddIOHandler(std::unique_ptr<IOHandler> handler)
{
    outputs_.push_back({std::move(handler), chunkSamples_ == 0, false});
}

void MuxingTrackImpl::SetMuxer(const std::shared_ptr<Muxer>& muxer)
{
    muxer_ = muxer;
    decodeTime_ = 0;
    clock_ = {};
    started_ = false;
    firstChunk_ = {};
    chunkDuration_ = 0;
    fragmentDuration_ = 0;
    segmentDuration_ = 0;
}

std::shared_ptr<Muxer> MuxingTrackImpl::GetMuxer() const
{
    return muxer_.lock();
}

MediaHandler* MuxingTrackImpl::GetMediaHandler() const
{
    return mediaHandler_.get();
}

std::vector<IOHandler*> MuxingTrackImpl::GetIOHandlers() const
{
    std::vector<IOHandler*> handlers;
    for (const Output& output : outputs_) {
        if (!output.removed) {
            handlers.push_back(output.handler.get());
        }
    }
    return handlers;
}

bool MuxingTrackImpl::AddFrame(const std::shared_ptr<Frame>& frame)
{
    const ThreadClaim claim(owner_);
    if (closed_) {
        QV_THROW(-1, "Track is closed");
    }
    const std::shared_ptr<Muxer> muxer = muxer_.lock();
    if (!muxer) {
        QV_THROW(-1, MissingMuxerMessage(muxer_));
    }
    if (!frame) {
        QV_THROW(-1, "Invalid frame pointer");
    }
    if (!mediaHandler_) {
        QV_THROW(-1, "Media handler not available");
    }
    RefuseReentry();
    ReleaseRemovedOutputs();
    if (outputs_.empty()) {
        QV_THROW(-1, "Track has no output: give the muxer a segment or track-file directory, or add a callback");
    }
    const BusyScope busy(busy_);
    const SampleFlags flags = SampleFlagsOf(*frame);
    // An output failing here has lost the chunk before the frame; the frame
    // goes on to every output all the same, and the failure is raised once
    // it is taken.
    FirstError outputErrors;
    CutBeforeSample(*muxer, IsSync(flags), outputErrors);
    try {
        TakeFrame(*frame, flags, *muxer, outputErrors);
    } catch (...) {
        if (outputErrors.Failed() && !unreportedFailure_) {
            unreportedFailure_ = outputErrors.AsOutputFailure();
        }
        throw;
    }
    if (outputErrors.Failed()) {
        std::rethrow_exception(outputErrors.AsOutputFailure());
    }
    if (unreportedFailure_) {
        std::rethrow_exception(std::exchange(unreportedFailure_, nullptr));
    }
    return true;
}

// The first access unit tells the codec what the header describes (its
// parameter sets, picture size, sampling frequency), so it is taken in
// before any header is made; a refused one leaves no output opened and the
// handler as it was.
void MuxingTrackImpl::TakeFrame(const Frame& frame, const SampleFlags& flags, const Muxer& muxer,
                                FirstError& outputErrors)
{
    const FrameBytes bytes = frame.GetData();
    const uint64_t collected = mediaHandler_->GetSample().second;
    const uint32_t sampleSize = mediaHandler_->ProcessFrame(bytes.data, bytes.size);
    SampleTiming timing;
    std::optional<SampleEncryptionInfo> encryptionInfo;
    try {
        timing = ConvertTiming(frame);
        encryptionInfo = ProtectSample(sampleSize);
        FirstError beforeSample;
        ForEachActiveOutput([this, &muxer](IOHandler& output) { InitTrackHeader(output, muxer); }, beforeSample);
        ForEachActiveOutput(
            [](IOHandler& output) {
                output.BeginChunk();
                output.OpenOutput();
            },
            beforeSample);
        beforeSample.Rethrow();
    } catch (...) {
        mediaHandler_->DropSampleBytesFrom(collected);
        throw;
    }
    AddDuration(timing.duration);
    AppendSample(sampleSize, timing, flags, encryptionInfo, outputErrors);
    CutAfterSample(muxer, outputErrors);
}

// What could not be written now is lost to that output, so the failure
// stays: every later Close raises it again rather than report success.
void MuxingTrackImpl::Close()
{
    const ThreadClaim claim(owner_);
    RefuseReentry();
    if (std::exchange(closed_, true)) {
        if (closeFailure_) {
            std::rethrow_exception(closeFailure_);
        }
        return;
    }
    const BusyScope busy(busy_);
    FirstError errors;
    if (unreportedFailure_) {
        errors.Keep(std::exchange(unreportedFailure_, nullptr));
    }
    if (chunkSamples_ > 0 && mediaHandler_) {
        Cut(CutKind::segment, errors);
    }
    std::vector<Output> outputs = std::exchange(outputs_, {});
    for (Output& output : outputs) {
        if (!output.removed) {
            errors.Try([&output] { output.handler->Close(); });
        }
    }
    outputs.clear();
    closeFailure_ = errors.Error();
    errors.Rethrow();
}

bool MuxingTrackImpl::ResendHeader()
{
    const ThreadClaim claim(owner_);
    for (const Output& output : outputs_) {
        if (!output.removed) {
            output.handler->ResendHeader();
        }
    }
    return true;
}

CallbackHandle MuxingTrackImpl::AddCallback(MuxingTrackCallback callback)
{
    const ThreadClaim claim(owner_);
    auto handler = std::make_unique<CallbackHandler>(std::move(callback), this);
    const CallbackHandle handle = static_cast<IOHandler*>(handler.get());
    AddIOHandler(std::move(handler));
    return handle;
}

void MuxingTrackImpl::RemoveCallback(CallbackHandle handle)
{
    const ThreadClaim claim(owner_);
    for (Output& output : outputs_) {
        if (static_cast<CallbackHandle>(output.handler.get()) == handle) {
            output.removed = true;
        }
    }
    if (!busy_) {
        ReleaseRemovedOutputs();
    }
}

// A frame the host gave a timescale is timed in it; any other in its codec
// record's frame timescale. A frame of another implementation always
// carries its own.
Timescale MuxingTrackImpl::FrameTimescaleOf(const Frame& frame) const
{
    const auto* own = dynamic_cast<const FrameImpl*>(&frame);
    const Timescale timescale =
        own == nullptr || own->HasOwnTimescale() ? frame.GetTimescale() : mediaHandler_->GetFrameTimescale();
    CheckFrameTimescale(timescale);
    return timescale;
}

// Decode times are the host's summed durations rescaled as a whole, so that
// truncation never accumulates: each sample lasts the difference of two
// such times. The codec record's constant duration, when it has one, stands
// for every frame's own and counts in the record's frame timescale. Nothing
// changes here, so a refused frame leaves the track as it was.
MuxingTrackImpl::SampleTiming MuxingTrackImpl::ConvertTiming(const Frame& frame) const
{
    const Timescale media = mediaHandler_->GetMediaTimescale();
    const Timescale frameTimescale = FrameTimescaleOf(frame);
    const uint32_t constantDuration = mediaHandler_->GetFrameDuration();
    const Timescale durationTimescale =
        constantDuration != 0 ? mediaHandler_->GetFrameTimescale() : frameTimescale;
    const uint32_t duration = constantDuration != 0 ? constantDuration : frame.GetDuration();
    if (duration == 0) {
        QV_THROW(-1, "Frame duration is 0: set the frame's duration or the codec data's frame duration");
    }
    CheckFrameTimescale(durationTimescale);
    const int64_t pts = media.Rescale(frameTimescale, frame.GetPts());

    SampleTiming timing;
    if (!started_) {
        // A 'tfdt' cannot hold a negative time; frames before 0 keep their
        // presentation times through negative offsets.
        timing.clock = {std::max<int64_t>(pts, 0), durationTimescale, 0};
    } else if (!SameTimescale(clock_.timescale, durationTimescale)) {
        timing.clock = {decodeTime_, durationTimescale, 0};
    } else {
        timing.clock = clock_;
    }
    timing.decodeTime =
        CheckedSum(timing.clock.anchorTicks, media.Rescale(timing.clock.timescale, timing.clock.elapsed));
    timing.clock.elapsed = CheckedSum(timing.clock.elapsed, duration);
    timing.nextDecodeTime =
        CheckedSum(timing.clock.anchorTicks, media.Rescale(timing.clock.timescale, timing.clock.elapsed));
    const int64_t ticks = timing.nextDecodeTime - timing.decodeTime;
    if (ticks == 0) {
        QV_THROW(-1, "Frame duration is below one tick of the media timescale");
    }
    if (ticks > std::numeric_limits<uint32_t>::max()) {
        QV_THROW(-1, "Frame duration too long for the media timescale");
    }
    timing.duration = static_cast<uint32_t>(ticks);
    timing.pts = pts;
    const bool inOrder = PresentsInDecodeOrder(*mediaHandler_);
    if (inOrder && started_ && pts <= lastPts_) {
        QV_THROW(-1, "Frame presentation time " + TickText(pts, media) + " does not follow the previous frame's " +
                         TickText(lastPts_, media) +
                         ": this track's frames are presented in the order they are added, so each time must be "
                         "later than the last");
    }
    // Audio samples are presented as decoded: times the host rounded (an
    // AAC frame in milliseconds) must not become composition offsets.
    timing.compositionOffset = IsAudio(*mediaHandler_) ? 0 : CompositionOffset(pts, timing.decodeTime);
    if (constantDuration != 0 && IsWholeTicks(media, durationTimescale, constantDuration)) {
        timing.constantDuration = timing.duration;
    }
    return timing;
}

// The host's key-frame flag or an intra picture asks for the sync flags; the
// media handler decides what they are (every audio sample is a sync sample).
SampleFlags MuxingTrackImpl::SampleFlagsOf(const Frame& frame) const
{
    const bool keyFrame = frame.IsKeyFrame() || frame.GetType() == 1;
    return keyFrame ? mediaHandler_->GetSyncSampleFlags() : mediaHandler_->GetNonSyncSampleFlags();
}

void MuxingTrackImpl::InitTrackHeader(IOHandler& output, const Muxer& muxer)
{
    if (output.IsInitialized()) {
        return;
    }
    CMAFHeader& header = output.GetHeader();
    FileTypeBox& fileType = header.GetFileTypeBox();
    fileType.SetMajorBrand(BrandType::cmf2);
    fileType.SetMinorVersion(0);
    fileType.AddCompatibleBrand(BrandType::iso6);

    const uint32_t timescale = TicksPerSecond(mediaHandler_->GetMediaTimescale());
    MovieBox& movie = header.GetMovieBox();
    movie.GetMovieHeaderBox().SetTimescale(timescale);
    movie.GetMovieHeaderBox().SetDuration(0);
    movie.GetMovieHeaderBox().SetNextTrackId(kTrackId + 1);
    movie.GetTrackBox().GetTrackHeaderBox().SetTrackId(kTrackId);

    MediaBox& media = movie.GetTrackBox().GetMediaBox();
    media.GetMediaHeaderBox().SetTimescale(timescale);
    media.GetMediaHeaderBox().SetDuration(0);
    if (IsLanguageCode(language_)) {
        media.GetMediaHeaderBox().SetLanguage(language_.c_str());
    }
    AddDataEntry(media.GetMediaInformationBox().GetDataInformationBox().GetDataReferenceBox(), muxer);

    movie.GetMovieExtendsBox().GetTrackExtendsBox().SetTrackId(kTrackId);
    movie.GetMovieExtendsBox().GetTrackExtendsBox().SetDefaultSampleDescriptionIndex(kSampleDescriptionIndex);
    mediaHandler_->SetupTrack(header);
    output.FinalizeHeader();
    if (crypto_) {
        crypto_->ProtectHeader(header);
    }
}

// Encrypts the sample in place under the IV of its index and describes it
// for 'senc'; the index moves on once the sample is appended, so a refused
// frame leaves it for the next.
std::optional<MuxingTrackImpl::SampleEncryptionInfo> MuxingTrackImpl::ProtectSample(uint32_t sampleSize)
{
    if (!crypto_) {
        return std::nullopt;
    }
    const auto [buffer, collected] = mediaHandler_->GetSample();
    // The buffer is the handler's own; it is read-only only for the outputs.
    uint8_t* sample = const_cast<uint8_t*>(buffer) + (collected - sampleSize);
    const std::span<const Cryptable> ranges = RangesOfSample(*mediaHandler_, sample);
    const auto count = static_cast<uint32_t>(ranges.size());
    SampleEncryptionInfo encryptionInfo;
    encryptionInfo.entry.subsamples = crypto_->MapSubsamples(ranges.data(), count, sampleSize);
    encryptionInfo.ivSize = crypto_->GetPerSampleIVSize();
    const AesBlock iv = crypto_->GetSampleIV(protectedSamples_);
    encryptionInfo.entry.initializationVector.assign(iv.begin(), iv.begin() + encryptionInfo.ivSize);
    encryptionInfo.auxiliaryInfoSize = AuxiliaryInfoSize(encryptionInfo.ivSize, encryptionInfo.entry.subsamples.size());
    crypto_->EncryptSample(sample, ranges.data(), count, protectedSamples_);
    return encryptionInfo;
}

void MuxingTrackImpl::AddDuration(uint32_t duration)
{
    chunkDuration_ += duration;
    fragmentDuration_ += duration;
    segmentDuration_ += duration;
}

void MuxingTrackImpl::AppendSample(uint32_t sampleSize, const SampleTiming& timing, const SampleFlags& flags,
                                   const std::optional<SampleEncryptionInfo>& encryptionInfo, FirstError& errors)
{
    const TrackRunBox::Sample entry{
        .sample_duration = timing.constantDuration != 0 ? 0 : timing.duration,
        .sample_size = sampleSize,
        .sample_flags = flags,
        .sample_composition_time_offset = timing.compositionOffset,
    };
    ForEachActiveOutput([&](IOHandler& output) { AppendSampleTo(output, entry, timing, encryptionInfo); }, errors);
    if (encryptionInfo) {
        ++protectedSamples_;
    }
    if (!firstChunk_.anchored) {
        firstChunk_.Add(timing.decodeTime, timing.compositionOffset, timing.duration, !started_);
    }
    decodeTime_ = timing.nextDecodeTime;
    lastPts_ = timing.pts;
    clock_ = timing.clock;
    started_ = true;
    ++chunkSamples_;
}

// The chunk's first sample sets up its 'tfhd', 'tfdt' and 'trun' and carries
// the first-sample flags. A later sample whose sync state the defaults would
// misstate (a key frame inside a chunk) makes every sample carry its flags.
void MuxingTrackImpl::AppendSampleTo(IOHandler& output, const TrackRunBox::Sample& entry, const SampleTiming& timing,
                                     const std::optional<SampleEncryptionInfo>& encryptionInfo)
{
    CMAFChunk* chunk = output.GetCurrentChunk();
    if (chunk == nullptr) {
        QV_THROW(-1, "No chunk");
    }
    TrackFragmentBox& fragment = chunk->GetMovieFragmentBox().GetTrackFragmentBox();
    if (fragment.GetTrackFragmentHeaderBox().GetFlags() == 0) {
        StartFragmentHeader(fragment, *mediaHandler_, timing.constantDuration, timing.decodeTime);
    }
    TrackRunBox& run = fragment.GetTrackRunBox();
    if (run.GetFlags() == 0) {
        StartRun(*chunk, timing.constantDuration, entry.sample_flags);
    } else if (IsSync(entry.sample_flags) != IsSync(fragment.GetTrackFragmentHeaderBox().GetDefaultSampleFlags())) {
        WriteEverySampleFlags(run);
    }
    run.GetSamples().push_back(entry);
    if (encryptionInfo) {
        AddSampleAuxiliaryInfo(fragment, encryptionInfo->entry, encryptionInfo->ivSize,
                               encryptionInfo->auxiliaryInfoSize);
    }
}

MuxingTrackImpl::CutLimits MuxingTrackImpl::LimitsOf(const Muxer& muxer) const
{
    const Timescale media = mediaHandler_->GetMediaTimescale();
    return {
        .chunk = media.ToTicks(muxer.GetChunkDuration().count()),
        .fragment = media.ToTicks(muxer.GetFragmentDuration().count()),
        .segment = media.ToTicks(muxer.GetSegmentDuration().count()),
    };
}

MuxingTrackImpl::CutKind MuxingTrackImpl::DecideCut(const CutLimits& limits) const
{
    if (segmentDuration_ >= limits.segment) {
        return CutKind::segment;
    }
    if (fragmentDuration_ >= limits.fragment) {
        return CutKind::fragment;
    }
    if (chunkDuration_ >= limits.chunk) {
        return CutKind::chunk;
    }
    return CutKind::none;
}

// A fragment or segment that is due waits for a sync sample to begin the
// next one; until it comes, the chunks go on being cut by their duration.
void MuxingTrackImpl::CutBeforeSample(const Muxer& muxer, bool sync, FirstError& errors)
{
    if (chunkSamples_ == 0) {
        return;
    }
    const CutLimits limits = LimitsOf(muxer);
    const CutKind due = DecideCut(limits);
    if (due != CutKind::fragment && due != CutKind::segment) {
        return;
    }
    if (sync) {
        Cut(due, errors);
    } else if (chunkDuration_ >= limits.chunk && !FirstChunkAwaitsReorderedFrames()) {
        Cut(CutKind::chunk, errors);
    }
}

// Only a chunk cut is made right away: whether a fragment may end here is
// known when the next frame shows whether it is a sync sample.
void MuxingTrackImpl::CutAfterSample(const Muxer& muxer, FirstError& errors)
{
    if (DecideCut(LimitsOf(muxer)) == CutKind::chunk && !FirstChunkAwaitsReorderedFrames()) {
        Cut(CutKind::chunk, errors);
    }
}

// The track's own state moves on to the next chunk even when an output
// failed, so the outputs that did end their chunk stay in step with the
// media handler's emptied buffer. Outputs added since the chunk began take
// part from here.
void MuxingTrackImpl::Cut(CutKind cut, FirstError& errors)
{
    if (cut == CutKind::none) {
        return;
    }
    if (!firstChunk_.anchored) {
        AnchorTimeline(errors);
    }
    const auto [data, size] = mediaHandler_->GetSample();
    const auto duration = static_cast<uint32_t>(chunkDuration_);
    ForEachActiveOutput(
        [data = data, size = size, duration](IOHandler& output) {
            output.SetChunkData(data, size);
            output.SetChunkDuration(duration);
        },
        errors);
    ForEachActiveOutput([cut](IOHandler& output) { EndUnit(output, cut); }, errors);
    ResetDurations(cut);
    mediaHandler_->Reset();
    chunkSamples_ = 0;
    for (Output& output : outputs_) {
        output.active = true;
    }
}

// Readers mis-time negative composition offsets, so before the first chunk
// is written its decode times move back by the reordering it shows, as far
// as 0 allows; presentation times stay the host's.
void MuxingTrackImpl::AnchorTimeline(FirstError& errors)
{
    firstChunk_.anchored = true;
    const int64_t shift = std::min(firstChunk_.reorderLead, firstChunk_.firstDecodeTime);
    if (shift <= 0) {
        return;
    }
    ForEachActiveOutput([shift](IOHandler& output) { MoveDecodeTimesBack(output, shift); }, errors);
    decodeTime_ -= shift;
    clock_.anchorTicks -= shift;
}

void MuxingTrackImpl::FirstChunk::Add(int64_t decodeTime, int32_t compositionOffset, int64_t duration, bool first)
{
    const int64_t pts = decodeTime + compositionOffset;
    if (first) {
        firstDecodeTime = decodeTime;
        presentedStart = pts;
    }
    presentedStart = std::min(presentedStart, pts);
    presentedEnd = std::max(presentedEnd, pts + duration);
    presentedDuration += duration;
    reorderLead = std::max<int64_t>(reorderLead, -int64_t{compositionOffset});
}

bool MuxingTrackImpl::FirstChunk::AwaitsReorderedFrames() const
{
    return presentedEnd - presentedStart > presentedDuration;
}

// Frames shown before the last one decoded are still to come while the
// presentation span is longer than the durations it holds; the first chunk
// waits for them, so that the reordering it shows is the stream's.
bool MuxingTrackImpl::FirstChunkAwaitsReorderedFrames() const
{
    return !firstChunk_.anchored && firstChunk_.AwaitsReorderedFrames();
}

void MuxingTrackImpl::EndUnit(IOHandler& output, CutKind cut)
{
    switch (cut) {
    case CutKind::segment:
        output.EndSegment();
        break;
    case CutKind::fragment:
        output.EndFragment();
        break;
    case CutKind::chunk:
        output.EndChunk();
        break;
    case CutKind::none:
        break;
    }
}

void MuxingTrackImpl::ResetDurations(CutKind cut)
{
    chunkDuration_ = 0;
    if (cut == CutKind::fragment || cut == CutKind::segment) {
        fragmentDuration_ = 0;
    }
    if (cut == CutKind::segment) {
        segmentDuration_ = 0;
    }
}

// A callback that adds a frame or closes the track would change the outputs
// and the chunk the track is in the middle of.
void MuxingTrackImpl::RefuseReentry() const
{
    if (busy_) {
        QV_THROW(-1, "Track is busy");
    }
}

void MuxingTrackImpl::ReleaseRemovedOutputs()
{
    std::erase_if(outputs_, [](const Output& output) { return output.removed; });
}

template <class Operation>
void MuxingTrackImpl::ForEachActiveOutput(Operation operation, FirstError& errors)
{
    for (size_t index = 0; index < outputs_.size(); ++index) {
        if (outputs_[index].active && !outputs_[index].removed) {
            IOHandler* output = outputs_[index].handler.get();
            errors.Try([&operation, output] { operation(*output); }, output);
        }
    }
}

} // namespace cmaf::muxer
