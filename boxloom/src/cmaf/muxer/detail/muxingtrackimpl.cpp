#include <cmaf/box/isobmff/dataentryurlbox.h>
#include <cmaf/box/isobmff/dataentryurnbox.h>
#include <cmaf/box/isobmff/trackfragmentheaderbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/detail/chunkstorage.h>
#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/handler/io/callbackhandler.h>
#include <cmaf/muxer/detail/muxingtrackimpl.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <exception>
#include <optional>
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

// Every codec reads its frame's data, a V3C frame's descriptor included,
// so data without an address is refused for all, whatever its size. An
// empty vector's data() may be null: without a size it is empty data.
std::string MissingDataMessage(uint32_t size)
{
    if (size == 0) {
        return std::string(kEmptyFrameData) +
               ": the frame has no data; give Frame::SetData the frame's bytes, or leave the frame out";
    }
    return "Frame data is null: the frame states " + std::to_string(size) +
           " bytes at no address; give Frame::SetData the frame's bytes";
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

// Where the chunk's first sample moves when the retiming takes every sample
// of the chunk (the first chunk's, once its reordering is known).
std::optional<int64_t> RetimedChunkStart(const ChunkRetiming& retiming)
{
    if (retiming.decodeTimes.empty() || retiming.previousDuration) {
        return std::nullopt;
    }
    return retiming.decodeTimes.front();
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

void StartRun(CMAFChunk& chunk, uint32_t constantDuration, const SampleFlags& firstFlags, uint8_t accessPointType)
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
    chunk.SetAccessPointType(IsSync(firstFlags) ? accessPointType : 0);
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
    cutLimits_.Reset();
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
    RefuseReentry();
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
    if (const FrameBytes data = frame->GetData(); data.data == nullptr) {
        QV_THROW(-1, MissingDataMessage(data.size));
    }
    if (!mediaHandler_) {
        QV_THROW(-1, "Media handler not available");
    }
    outputs_.ReleaseRemoved();
    if (outputs_.Empty()) {
        QV_THROW(-1, "Track has no output: give the muxer a segment or track-file directory, or add a callback");
    }
    const OutputSet::WalkScope walk(outputs_);
    OutputErrors outputErrors;
    TakeFrame(*frame, *muxer, outputErrors);
    if (outputErrors.Failed()) {
        std::rethrow_exception(OutputFailureOf(outputErrors));
    }
    return true;
}

// The headers an output still lacks are set up before the handler sees the
// frame, on the outputs' own headers, since a handler may keep its sample
// entry or a part of the header from SetupTrack and fill it from the frame.
// Everything else waits until the frame is taken: the cut it asks for, so
// that a frame refused at a fragment or segment boundary leaves the
// fragment or segment going on and the next key frame begins the next one;
// and the outputs' headers completed and chunks opened, so that a refused
// first frame leaves no output opened and its headers unset. A cut hands
// the outputs the handler's whole buffer, and the frame begins a buffer of
// its own, so no byte of the chunk is moved, nor of the frame unless the
// chunk's storage is long (chunkstorage.h).
void MuxingTrackImpl::TakeFrame(const Frame& frame, const Muxer& muxer, OutputErrors& outputErrors)
{
    const PictureAccess access = AccessOf(frame);
    const SampleFlags flags = SampleFlagsOf(frame, access);
    const CutKind cut = CutBefore(frame, muxer, IsSync(flags));
    // The spare takes its room before anything changes, so that a failure to
    // take it leaves no state; being empty, it leaves nothing collected
    // before the frame once exchanged.
    const uint64_t held = CollectedBytes();
    if (cut != CutKind::none) {
        GiveSpareRoomFor(chunkBytes_, held);
    }
    const std::vector<IOHandler*> setUp = outputs_.WithoutHeader(BeginsFragment(cut));
    if (!setUp.empty()) {
        SetUpHeaders(setUp, muxer);
    }
    if (cut != CutKind::none) {
        mediaHandler_->ExchangeSampleBuffer(chunkBytes_);
    }
    const uint64_t collected = cut == CutKind::none ? held : 0;
    uint32_t sampleSize = 0;
    try {
        const FrameBytes bytes = frame.GetData();
        sampleSize = mediaHandler_->ProcessFrame(bytes.data, bytes.size);
    } catch (...) {
        Refuse(cut, setUp);
        throw;
    }
    SampleTiming timing;
    std::optional<SampleEncryptionInfo> encryptionInfo;
    try {
        timing = timeline_.Convert(frame);
        CheckChunkSpan(timing);
        encryptionInfo = protector_.Protect(*mediaHandler_, sampleSize);
    } catch (...) {
        mediaHandler_->DropSampleBytesFrom(collected);
        Refuse(cut, setUp);
        throw;
    }
    if (timing.retiming) {
        Retime(*timing.retiming, outputErrors);
    }
    Cut(cut, timing.decodeTime, outputErrors);
    for (IOHandler* output : setUp) {
        outputErrors.Try([this, output] { CompleteTrackHeader(*output); }, output);
    }
    outputs_.ForEachActive(
        [](IOHandler& output) {
            output.BeginChunk();
            output.OpenOutput();
        },
        outputErrors);
    AppendSample(sampleSize, timing, flags, access, encryptionInfo, outputErrors);
}

// The cut is decided before the handler sees the frame, so that the frame's
// bytes begin a buffer of their own, with the decode time the reordering
// stated so far gives it; a frame that changes the stated reordering moves
// only its own decode time.
CutKind MuxingTrackImpl::CutBefore(const Frame& frame, const Muxer& muxer, bool sync)
{
    if (!cutPolicy_.ChunkInProgress()) {
        return CutKind::none;
    }
    const std::optional<int64_t> decodeTime = timeline_.PredictDecodeTime(frame);
    return decodeTime ? cutPolicy_.BeforeSample(LimitsOf(muxer), *decodeTime, sync) : CutKind::none;
}

// The chunk in progress lasts at least until the frame's decode time, as
// the held frames will settle. Its duration is the host's only should the
// track end after it, and a later frame replaces it: Close gives a last
// sample that would make its chunk too long a chunk of its own.
void MuxingTrackImpl::CheckChunkSpan(const SampleTiming& timing) const
{
    if (timing.settledChunkStart || !cutPolicy_.MayLastUntil(timing.decodeTime)) {
        cutPolicy_.CheckChunkLastsUntil(timing.decodeTime, timing.settledChunkStart, timing.pts);
    }
}

// A refused frame leaves the chunk's bytes as the handler's buffer and the
// headers set up for it unset.
void MuxingTrackImpl::Refuse(CutKind cut, const std::vector<IOHandler*>& setUp)
{
    if (cut != CutKind::none) {
        mediaHandler_->ExchangeSampleBuffer(chunkBytes_);
        chunkBytes_.clear();
    }
    ForgetHeaders(setUp);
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
    if (cutPolicy_.ChunkInProgress() && mediaHandler_) {
        EndLastChunk(errors);
    }
    outputs_.CloseAll(errors);
    closeFailure_ = errors.Error();
    errors.Rethrow();
}

// The track's last sample keeps the host's duration, which no frame after
// it replaces.
void MuxingTrackImpl::EndLastChunk(OutputErrors& errors)
{
    mediaHandler_->ExchangeSampleBuffer(chunkBytes_);
    if (!cutPolicy_.MayLastUntil(timeline_.End())) {
        SplitOffLastSample(errors);
    }
    Cut(CutKind::segment, timeline_.End(), errors);
    chunkBytes_.shrink_to_fit();
}

// Where the last sample's duration would make its chunk last longer than a
// 'sidx' reference states, it goes in a chunk of its own, which a sample's
// duration fits: every frame taken keeps its times. Each output ends its
// chunk without it and begins the next with it.
void MuxingTrackImpl::SplitOffLastSample(OutputErrors& errors)
{
    const int64_t decodeTime = timeline_.LastDecodeTime();
    const auto duration = static_cast<uint64_t>(cutPolicy_.ChunkDurationUntil(decodeTime));
    uint64_t lastSize = 0;
    outputs_.ForEachActive(
        [&](IOHandler& output) {
            CMAFChunk* chunk = output.GetCurrentChunk();
            if (chunk == nullptr) {
                QV_THROW(-1, "No chunk");
            }
            TrackFragmentBox& fragment = chunk->GetMovieFragmentBox().GetTrackFragmentBox();
            std::vector<TrackRunBox::Sample>& samples = fragment.GetTrackRunBox().GetSamples();
            const TrackRunBox::Sample last = samples.back();
            samples.pop_back();
            const std::optional<SampleEncryptionInfo> encryptionInfo = SampleProtector::TakeLast(fragment);
            SampleTiming timing;
            timing.decodeTime = decodeTime;
            timing.constantDuration = fragment.GetTrackFragmentHeaderBox().GetDefaultSampleDuration();
            lastSize = last.sample_size;
            output.SetChunkData(chunkBytes_.data(), chunkBytes_.size() - lastSize);
            output.SetChunkDuration(duration);
            output.EndChunk();
            output.BeginChunk();
            output.OpenOutput();
            AppendSampleTo(output, last, timing, IsSync(last.sample_flags) ? 1 : 0, encryptionInfo);
            TrackTimeline::Retime(output, ChunkRetiming{{}, last.sample_duration, std::nullopt});
        },
        errors);
    cutPolicy_.Cut(CutKind::chunk);
    cutPolicy_.AddSample(decodeTime);
    chunkBytes_.erase(chunkBytes_.begin(), chunkBytes_.end() - static_cast<std::ptrdiff_t>(lastSize));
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

// The host's key-frame flag, an intra picture or an access point the
// bitstream shows asks for the sync flags: a host that never flags its IDR
// pictures still gets a file that can be sought and cut into fragments. An
// open one (a CRA picture) is a sync sample too, as readers take it, and
// the 'sidx' says when its leading pictures make it one of type 3. A flag
// the bitstream cannot judge (an open-GOP recovery point) stays. The media
// handler decides what the flags are (every audio sample is a sync sample).
SampleFlags MuxingTrackImpl::SampleFlagsOf(const Frame& frame, PictureAccess access) const
{
    const bool showsAccessPoint = access == PictureAccess::closedPoint || access == PictureAccess::openPoint;
    const bool keyFrame = frame.IsKeyFrame() || frame.GetType() == 1 || showsAccessPoint;
    return keyFrame ? mediaHandler_->GetSyncSampleFlags() : mediaHandler_->GetNonSyncSampleFlags();
}

PictureAccess MuxingTrackImpl::AccessOf(const Frame& frame) const
{
    const FrameBytes bytes = frame.GetData();
    return mediaHandler_->GetPictureAccess(bytes.data, bytes.size);
}

// Each of the outputs without a header gets one, set up once, in list
// order. A set-up that fails leaves none of them set up.
void MuxingTrackImpl::SetUpHeaders(const std::vector<IOHandler*>& outputs, const Muxer& muxer)
{
    try {
        for (IOHandler* output : outputs) {
            output->GetHeader() = CMAFHeader();
            DescribeTrack(output->GetHeader(), muxer);
        }
    } catch (...) {
        ForgetHeaders(outputs);
        throw;
    }
}

// The next frame sets these headers up afresh.
void MuxingTrackImpl::ForgetHeaders(const std::vector<IOHandler*>& outputs)
{
    for (IOHandler* output : outputs) {
        output->GetHeader() = CMAFHeader();
    }
}

// A header set up before the track's first frame was taken states what the
// handler learnt from that frame: the stream's own media timescale (an AAC
// stream's sampling frequency) and, where the set-up knew none yet, the
// picture size. A header whose completion failed is set up afresh.
void MuxingTrackImpl::CompleteTrackHeader(IOHandler& output)
{
    CMAFHeader& header = output.GetHeader();
    DescribeTimescale(header);
    box::isobmff::TrackHeaderBox& trackHeader = header.GetMovieBox().GetTrackBox().GetTrackHeaderBox();
    const auto* video = dynamic_cast<const VideoHandler*>(mediaHandler_.get());
    if (video != nullptr && trackHeader.GetWidth() == 0 && trackHeader.GetHeight() == 0) {
        const auto [width, height] = video->GetPictureSize();
        trackHeader.SetWidth(width);
        trackHeader.SetHeight(height);
    }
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

    DescribeTimescale(header);
    MovieBox& movie = header.GetMovieBox();
    movie.GetMovieHeaderBox().SetDuration(0);
    movie.GetMovieHeaderBox().SetNextTrackId(kTrackId + 1);
    movie.GetTrackBox().GetTrackHeaderBox().SetTrackId(kTrackId);
    movie.GetTrackBox().GetTrackHeaderBox().SetFlags(box::isobmff::TrackHeaderBox::kTrackEnabled |
                                                     box::isobmff::TrackHeaderBox::kTrackInMovie);

    MediaBox& media = movie.GetTrackBox().GetMediaBox();
    media.GetMediaHeaderBox().SetDuration(0);
    if (IsLanguageCode(language_)) {
        media.GetMediaHeaderBox().SetLanguage(language_.c_str());
    }
    AddDataEntry(media.GetMediaInformationBox().GetDataInformationBox().GetDataReferenceBox(), muxer);

    movie.GetMovieExtendsBox().GetTrackExtendsBox().SetTrackId(kTrackId);
    movie.GetMovieExtendsBox().GetTrackExtendsBox().SetDefaultSampleDescriptionIndex(kSampleDescriptionIndex);
    mediaHandler_->SetupTrack(header);
}

void MuxingTrackImpl::DescribeTimescale(CMAFHeader& header) const
{
    const uint32_t timescale = TicksPerSecond(mediaHandler_->GetMediaTimescale());
    header.GetMovieBox().GetMovieHeaderBox().SetTimescale(timescale);
    header.GetMovieBox().GetTrackBox().GetMediaBox().GetMediaHeaderBox().SetTimescale(timescale);
}

// A sample that settles the type of an access point whose chunk has ended
// has the outputs amend what they index.
void MuxingTrackImpl::AppendSample(uint32_t sampleSize, const SampleTiming& timing, const SampleFlags& flags,
                                   PictureAccess access, const std::optional<SampleEncryptionInfo>& encryptionInfo,
                                   OutputErrors& errors)
{
    const bool beginsChunk = !cutPolicy_.ChunkInProgress();
    const AccessPointTypes::Step step = accessPoints_.Take(IsSync(flags), access, timing.pts, beginsChunk);
    const TrackRunBox::Sample entry{
        .sample_duration = timing.duration,
        .sample_size = sampleSize,
        .sample_flags = flags,
        .sample_composition_time_offset = timing.compositionOffset,
    };
    outputs_.ForEachActive(
        [&](IOHandler& output) {
            AppendSampleTo(output, entry, timing, step.type, encryptionInfo);
            if (step.raised) {
                output.SetAccessPointType(*step.raised);
            }
        },
        errors);
    protector_.Count(encryptionInfo);
    timeline_.Advance(timing, beginsChunk);
    cutPolicy_.AddSample(timing.decodeTime);
}

// The chunk's first sample sets up its 'tfhd', 'tfdt' and 'trun' and carries
// the first-sample flags. A later sample whose sync state the defaults would
// misstate (a key frame inside a chunk) makes every sample carry its flags.
void MuxingTrackImpl::AppendSampleTo(IOHandler& output, const TrackRunBox::Sample& entry, const SampleTiming& timing,
                                     uint8_t accessPointType, const std::optional<SampleEncryptionInfo>& encryptionInfo)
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
        StartRun(*chunk, timing.constantDuration, entry.sample_flags, accessPointType);
    } else if (IsSync(entry.sample_flags) != IsSync(fragment.GetTrackFragmentHeaderBox().GetDefaultSampleFlags())) {
        WriteEverySampleFlags(run);
    }
    run.GetSamples().push_back(entry);
    if (encryptionInfo) {
        SampleProtector::Describe(fragment, *encryptionInfo);
    }
}

const CutLimits& MuxingTrackImpl::LimitsOf(const Muxer& muxer)
{
    return cutLimits_.Of(muxer, mediaHandler_->GetMediaTimescale());
}

uint64_t MuxingTrackImpl::CollectedBytes() const
{
    return mediaHandler_->GetSample().second;
}

// The chunk's media data is the buffer the handler made its samples in,
// which the cut took from it. The track's own state moves on to the next
// chunk even when an output failed, so the outputs that did end their chunk
// stay in step with the samples. Outputs added since the last fragment began
// take part from the fragment the cut begins, with a header of their own.
void MuxingTrackImpl::Cut(CutKind cut, int64_t end, OutputErrors& errors)
{
    if (cut == CutKind::none) {
        return;
    }
    const auto duration = static_cast<uint64_t>(cutPolicy_.ChunkDurationUntil(end));
    outputs_.ForEachActive(
        [this, duration](IOHandler& output) {
            output.SetChunkData(chunkBytes_.data(), chunkBytes_.size());
            output.SetChunkDuration(duration);
        },
        errors);
    outputs_.ForEachActive([cut](IOHandler& output) { EndUnit(output, cut); }, errors);
    cutPolicy_.Cut(cut);
    ReuseWritten(chunkBytes_, *mediaHandler_);
    if (BeginsFragment(cut)) {
        outputs_.ActivateAll();
    }
}

// The chunk in progress takes the times the next frame settled, in every
// output and in the durations the cuts follow, which start anew where the
// chunk's first sample moved.
void MuxingTrackImpl::Retime(const ChunkRetiming& retiming, OutputErrors& errors)
{
    outputs_.ForEachActive([&retiming](IOHandler& output) { TrackTimeline::Retime(output, retiming); }, errors);
    if (const std::optional<int64_t> start = RetimedChunkStart(retiming)) {
        cutPolicy_.Rebase(*start);
    }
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
