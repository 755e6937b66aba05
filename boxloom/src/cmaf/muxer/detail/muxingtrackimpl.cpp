#include <cmaf/box/isobmff/dataentryurlbox.h>
#include <cmaf/box/isobmff/dataentryurnbox.h>
#include <cmaf/box/isobmff/trackfragmentheaderbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/handler/io/callbackhandler.h>
#include <cmaf/muxer/detail/muxingtrackimpl.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace cmaf::muxer {

namespace {

using box::isobmff::BrandType;
using box::isobmff::DataEntryUrlBox;
using box::isobmff::DataEntryUrnBox;
using box::isobmff::DataReferenceBox;
using box::isobmff::MediaBox;
using box::isobmff::SampleFlags;
using box::isobmff::TrackFragmentBox;
using box::isobmff::TrackFragmentHeaderBox;
using box::isobmff::TrackRunBox;

constexpr uint32_t kTrackId = 1;
constexpr uint32_t kSampleDescriptionIndex = 1;

// 'mdhd' holds three lower-case letters; any other text leaves its "und".
bool IsLanguageCode(const std::string& text)
{
    return text.size() >= 3 && std::all_of(text.begin(), text.begin() + 3, [](char c) { return c >= 'a' && c <= 'z'; });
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
    return !flags.IsNonSyncSample();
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

} // namespace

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
        handler->SetProtected(protector_.Protects());
    }
    timeline_.SetHandler(handler.get());
    mediaHandler_ = std::move(handler);
}

void MuxingTrackImpl::SetUserData(void* userData)
{
    userData_ = userData;
}

void MuxingTrackImpl::SetCrypto(CryptoPtr crypto)
{
    protector_.SetCrypto(std::move(crypto));
    if (mediaHandler_) {
        mediaHandler_->SetProtected(protector_.Protects());
    }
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
    outputs_.Add(std::move(handler), !cutPolicy_.ChunkInProgress());
}

void MuxingTrackImpl::SetMuxer(const std::shared_ptr<Muxer>& muxer)
{
    muxer_ = muxer;
    timeline_.Reset();
    cutPolicy_.ResetDurations();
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
    return outputs_.Handlers();
}

bool MuxingTrackImpl::AddFrame(const std::shared_ptr<Frame>& frame)
{
    const ThreadClaim claim(owner_);
    if (closed_) {
        QV_THROW(-1, "Track is closed: it takes no frames after its Close (or its muxer's); build and add a new "
                     "track for more");
    }
    const std::shared_ptr<Muxer> muxer = muxer_.lock();
    if (!muxer) {
        QV_THROW(-1, MissingMuxerMessage(muxer_));
    }
    if (!frame) {
        QV_THROW(-1, kInvalidFramePointer);
    }
    if (!mediaHandler_) {
        QV_THROW(-1, "Media handler not available");
    }
    RefuseReentry();
    outputs_.ReleaseRemoved();
    if (outputs_.Empty()) {
        QV_THROW(-1, "Track has no output: give the muxer a segment or track-file directory, or add a callback");
    }
    const OutputSet::WalkScope walk(outputs_);
    const SampleFlags flags = SampleFlagsOf(*frame);
    // An output failing here has lost the chunk before the frame; the frame
    // goes on to every output all the same, and the failure is raised once
    // it is taken.
    OutputErrors outputErrors;
    Cut(cutPolicy_.BeforeSample(LimitsOf(*muxer), IsSync(flags), timeline_.FirstChunkAwaitsReorderedFrames()),
        outputErrors);
    try {
        TakeFrame(*frame, flags, *muxer, outputErrors);
    } catch (...) {
        if (outputErrors.Failed() && !unreportedFailure_) {
            unreportedFailure_ = OutputFailureOf(outputErrors);
        }
        throw;
    }
    if (outputErrors.Failed()) {
        std::rethrow_exception(OutputFailureOf(outputErrors));
    }
    if (unreportedFailure_) {
        std::rethrow_exception(std::exchange(unreportedFailure_, nullptr));
    }
    return true;
}

// A handler is set up before its first frame, since one may make its sample
// entry there and fill it from the frame. The outputs' headers are made only
// once the frame is taken, from what it told the codec (parameter sets,
// picture size, sampling frequency): a refused first frame leaves no output
// opened and the handler as it was, and the next first frame sets the
// handler up again.
void MuxingTrackImpl::TakeFrame(const Frame& frame, const SampleFlags& flags, const Muxer& muxer,
                                OutputErrors& outputErrors)
{
    if (!frameTaken_) {
        CMAFHeader beforeFirstFrame;
        DescribeTrack(beforeFirstFrame, muxer);
    }
    const FrameBytes bytes = frame.GetData();
    const uint64_t collected = mediaHandler_->GetSample().second;
    const uint32_t sampleSize = mediaHandler_->ProcessFrame(bytes.data, bytes.size);
    SampleTiming timing;
    std::optional<SampleEncryptionInfo> encryptionInfo;
    try {
        timing = timeline_.Convert(frame);
        encryptionInfo = protector_.Protect(*mediaHandler_, sampleSize);
        OutputErrors beforeSample;
        outputs_.ForEachActive([this, &muxer](IOHandler& output) { InitTrackHeader(output, muxer); }, beforeSample);
        outputs_.ForEachActive(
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
    frameTaken_ = true;
    AppendSample(sampleSize, timing, flags, encryptionInfo, outputErrors);
    Cut(cutPolicy_.AfterSample(LimitsOf(muxer), timeline_.FirstChunkAwaitsReorderedFrames()), outputErrors);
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
    const OutputSet::WalkScope walk(outputs_);
    OutputErrors errors;
    if (unreportedFailure_) {
        errors.Keep(std::exchange(unreportedFailure_, nullptr));
    }
    if (cutPolicy_.ChunkInProgress() && mediaHandler_) {
        Cut(CutKind::segment, errors);
    }
    outputs_.CloseAll(errors);
    closeFailure_ = errors.Error();
    errors.Rethrow();
}

bool MuxingTrackImpl::ResendHeader()
{
    const ThreadClaim claim(owner_);
    outputs_.ResendHeader();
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
    outputs_.Remove(handle);
}

// The host's key-frame flag, an intra picture or a random-access point the
// bitstream shows asks for the sync flags: a host that never flags its IDR
// pictures still gets a file that can be sought and cut into fragments. A
// flag the bitstream cannot judge (an open-GOP recovery point) stays. The
// media handler decides what the flags are (every audio sample is a sync
// sample).
SampleFlags MuxingTrackImpl::SampleFlagsOf(const Frame& frame) const
{
    const bool keyFrame = frame.IsKeyFrame() || frame.GetType() == 1 || ShowsRandomAccess(frame);
    return keyFrame ? mediaHandler_->GetSyncSampleFlags() : mediaHandler_->GetNonSyncSampleFlags();
}

bool MuxingTrackImpl::ShowsRandomAccess(const Frame& frame) const
{
    const FrameBytes bytes = frame.GetData();
    return bytes.data != nullptr && mediaHandler_->IsRandomAccessPoint(bytes.data, bytes.size);
}

// A header whose set-up failed part-way is made afresh.
void MuxingTrackImpl::InitTrackHeader(IOHandler& output, const Muxer& muxer)
{
    if (output.IsInitialized()) {
        return;
    }
    CMAFHeader& header = output.GetHeader();
    header = CMAFHeader();
    DescribeTrack(header, muxer);
    output.FinalizeHeader();
    protector_.ProtectHeader(header);
}

// The track's boxes, then the handler's.
void MuxingTrackImpl::DescribeTrack(CMAFHeader& header, const Muxer& muxer)
{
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
}

void MuxingTrackImpl::AppendSample(uint32_t sampleSize, const SampleTiming& timing, const SampleFlags& flags,
                                   const std::optional<SampleEncryptionInfo>& encryptionInfo, OutputErrors& errors)
{
    const TrackRunBox::Sample entry{
        .sample_duration = timing.constantDuration != 0 ? 0 : timing.duration,
        .sample_size = sampleSize,
        .sample_flags = flags,
        .sample_composition_time_offset = timing.compositionOffset,
    };
    outputs_.ForEachActive([&](IOHandler& output) { AppendSampleTo(output, entry, timing, encryptionInfo); }, errors);
    protector_.Count(encryptionInfo);
    timeline_.Advance(timing);
    cutPolicy_.AddSample(timing.duration);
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
        SampleProtector::Describe(fragment, *encryptionInfo);
    }
}

CutLimits MuxingTrackImpl::LimitsOf(const Muxer& muxer) const
{
    return CutLimits::Of(muxer, mediaHandler_->GetMediaTimescale());
}

// The track's own state moves on to the next chunk even when an output
// failed, so the outputs that did end their chunk stay in step with the
// media handler's emptied buffer. Outputs added since the chunk began take
// part from here.
void MuxingTrackImpl::Cut(CutKind cut, OutputErrors& errors)
{
    if (cut == CutKind::none) {
        return;
    }
    if (const int64_t shift = timeline_.Anchor(); shift > 0) {
        outputs_.ForEachActive([shift](IOHandler& output) { TrackTimeline::MoveDecodeTimesBack(output, shift); },
                               errors);
    }
    const auto [data, size] = mediaHandler_->GetSample();
    const auto duration = static_cast<uint32_t>(cutPolicy_.ChunkDuration());
    outputs_.ForEachActive(
        [data = data, size = size, duration](IOHandler& output) {
            output.SetChunkData(data, size);
            output.SetChunkDuration(duration);
        },
        errors);
    outputs_.ForEachActive([cut](IOHandler& output) { EndUnit(output, cut); }, errors);
    cutPolicy_.Cut(cut);
    mediaHandler_->Reset();
    outputs_.ActivateAll();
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

// A callback that adds a frame or closes the track would change the outputs
// and the chunk the track is in the middle of.
void MuxingTrackImpl::RefuseReentry() const
{
    if (outputs_.Busy()) {
        QV_THROW(-1, "Track is busy");
    }
}

} // namespace cmaf::muxer
