#include <cmaf/box/isobmff/dataentryurlbox.h>
#include <cmaf/box/isobmff/dataentryurnbox.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/box/isobmff/trackfragmentheaderbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/detail/demuxingtrackimpl.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/detail/handler/io/asynchandler.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <qv/common/exceptions/qvexception.h>

#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace cmaf::muxer {

namespace {

using qv::common::exceptions::QvException;
using box::isobmff::DataEntryUrnBox;
using box::isobmff::DataReferenceBox;
using box::isobmff::ProtectionSchemeInformationBox;
using box::isobmff::SampleDescriptionBox;
using box::isobmff::TrackFragmentBox;
using box::isobmff::TrackFragmentHeaderBox;
using box::isobmff::TrackRunBox;

constexpr const char* kNoMediaHandler = "Could not create media handler";

// Samples of size 0 take no bytes of the 'mdat', so only a few are allowed
// per chunk: enough for a gap in a real stream, too few to make frames out
// of nothing.
constexpr uint64_t kMostEmptySamples = 16;

const DataReferenceBox::Entries& DataEntriesOf(const CMAFHeader& header)
{
    return header.GetMovieBox()
        .GetTrackBox()
        .GetMediaBox()
        .GetMediaInformationBox()
        .GetDataInformationBox()
        .GetDataReferenceBox()
        .GetEntries();
}

// A 'url ' entry names its data by location, a 'urn ' entry by name.
std::string EntryName(const DataReferenceBox::Entry& entry)
{
    return std::visit(
        [](const auto& box) {
            if constexpr (std::is_same_v<std::decay_t<decltype(box)>, DataEntryUrnBox>) {
                return box.GetName();
            } else {
                return box.GetLocation();
            }
        },
        entry);
}

// Times come from the input: tfdt counts to 2^64 and offsets are signed, so
// the sums wrap as the unsigned values do instead of overflowing.
int64_t WrappingAdd(int64_t time, int64_t delta)
{
    return static_cast<int64_t>(static_cast<uint64_t>(time) + static_cast<uint64_t>(delta));
}

bool RunHas(const TrackRunBox& run, TrackRunBox::Flags flag)
{
    return TrackRunBox::HasFlags(TrackRunBox::ToFlags(run.GetFlags()), flag);
}

bool HeaderHas(const TrackFragmentHeaderBox& header, TrackFragmentHeaderBox::Flags flag)
{
    return TrackFragmentHeaderBox::HasFlags(TrackFragmentHeaderBox::ToFlags(header.GetFlags()), flag);
}

// A run read with records of no field holds none: each of its samples takes
// every value from the defaults.
const TrackRunBox::Sample& SampleAt(const TrackRunBox& run, uint32_t position)
{
    static const TrackRunBox::Sample kFromDefaults;
    const std::vector<TrackRunBox::Sample>& samples = run.GetSamples();
    return position < samples.size() ? samples[position] : kFromDefaults;
}

} // namespace

DemuxingTrackBuilder& DemuxingTrackBuilderImpl::SetTrackFilePath(std::filesystem::path path)
{
    trackFilePath_ = std::move(path);
    return *this;
}

DemuxingTrackBuilder& DemuxingTrackBuilderImpl::SetBufferSize(uint64_t size)
{
    bufferSize_ = size;
    return *this;
}

DemuxingTrackBuilder& DemuxingTrackBuilderImpl::SetUserData(void* userData)
{
    userData_ = userData;
    return *this;
}

DemuxingTrackBuilder& DemuxingTrackBuilderImpl::SetMemoryLimit(uint64_t bytes)
{
    memoryLimit_ = bytes;
    return *this;
}

std::shared_ptr<DemuxingTrack> DemuxingTrackBuilderImpl::Build()
{
    auto track = std::make_shared<DemuxingTrackImpl>();
    if (trackFilePath_.empty()) {
        if (bufferSize_ == 0 || bufferSize_ > std::numeric_limits<uint32_t>::max()) {
            throw std::out_of_range("Buffer size must be between 1 byte and 4 GiB");
        }
        if (bufferSize_ >= memoryLimit_) {
            throw std::out_of_range("Buffer size must be below the memory limit");
        }
        track->SetIOHandler(
            std::make_unique<AsyncHandler>(static_cast<uint32_t>(bufferSize_), memoryLimit_ - bufferSize_));
    } else {
        track->SetIOHandler(std::make_unique<TrackFileHandler>(trackFilePath_));
    }
    track->SetUserData(userData_);
    return track;
}

DemuxingTrackImpl::DemuxingTrackImpl() = default;

DemuxingTrackImpl::~DemuxingTrackImpl() = default;

CodecInfo DemuxingTrackImpl::GetCodec() const
{
    return mediaHandler_ ? mediaHandler_->GetCodec() : Codec::UNKNOWN;
}

const void* DemuxingTrackImpl::GetCodecData() const
{
    return mediaHandler_ ? mediaHandler_->GetCodecData() : nullptr;
}

uint32_t DemuxingTrackImpl::GetTrackId() const
{
    return input_->GetHeader().GetMovieBox().GetTrackBox().GetTrackHeaderBox().GetTrackId();
}

Timescale DemuxingTrackImpl::GetTimescale() const
{
    return {1, input_->GetHeader().GetMovieBox().GetTrackBox().GetMediaBox().GetMediaHeaderBox().GetTimescale()};
}

const char* DemuxingTrackImpl::GetLanguage()
{
    const char* letters =
        input_->GetHeader().GetMovieBox().GetTrackBox().GetMediaBox().GetMediaHeaderBox().GetLanguage();
    language_.assign(letters, strnlen(letters, 3));
    return language_.c_str();
}

const char* DemuxingTrackImpl::GetDataEntryLocation()
{
    dataEntryLocation_.clear();
    for (const DataReferenceBox::Entry& entry : DataEntriesOf(input_->GetHeader())) {
        if (const auto* urn = std::get_if<DataEntryUrnBox>(&entry)) {
            dataEntryLocation_ = urn->GetLocation();
        }
    }
    return dataEntryLocation_.c_str();
}

const char* DemuxingTrackImpl::GetDataEntryName()
{
    const DataReferenceBox::Entries& entries = DataEntriesOf(input_->GetHeader());
    dataEntryName_ = entries.empty() ? std::string() : EntryName(entries.back());
    return dataEntryName_.c_str();
}

bool DemuxingTrackImpl::Open()
{
    const std::lock_guard lock(readMutex_);
    return OpenLocked();
}

bool DemuxingTrackImpl::ReadFrame(const std::shared_ptr<Frame>& frame)
{
    const std::lock_guard lock(readMutex_);
    const std::shared_ptr<Demuxer> demuxer = RequireDemuxer();
    if (!frame) {
        QV_THROW(-1, "Invalid frame pointer");
    }
    if (IsClosed() || (!mediaHandler_ && !OpenLocked())) {
        return false;
    }
    ReportKeylessRead();
    CMAFChunk* chunk = ChunkWithNextSample();
    if (chunk == nullptr) {
        return false;
    }
    ReadSampleProtection(*chunk);
    const TrackFragmentBox& fragment = chunk->GetMovieFragmentBox().GetTrackFragmentBox();
    const uint32_t index = samplePosition_;
    const TrackRunBox::Sample& entry = SampleAt(fragment.GetTrackRunBox(), index);
    const SampleTiming timing = TimingOf(fragment, entry);
    const bool key = IsKeySample(fragment, entry);
    const uint32_t sampleSize = SampleSizeOf(fragment, entry);
    const uint8_t* sample = chunk->GetMediaDataBox().GetData().data() + sampleOffset_;

    // The sample is taken before its frame is built: a damaged one is passed
    // over, and the next read begins at the first byte of the next sample.
    decodeTime_ = WrappingAdd(decodeTime_, timing.duration);
    sampleOffset_ += sampleSize;
    ++samplePosition_;
    const std::span<const uint8_t> input = DecryptedSample({sample, sampleSize}, index);
    mediaHandler_->SetInput(input.data(), sampleSize);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    mediaHandler_->BuildFrame(data, size, sampleSize, key);

    // The host's frame changes only once the sample is whole.
    frame->SetPts(timing.pts);
    frame->SetDuration(timing.duration);
    frame->SetTimescale(GetTimescale());
    frame->SetKeyFrame(key);
    frame->SetData(data, size);
    return true;
}

bool DemuxingTrackImpl::Unsupported(uint64_t)
{
    return false;
}

uint64_t DemuxingTrackImpl::PushData(const uint8_t* data, uint64_t size)
{
    return pushedInput_ != nullptr ? pushedInput_->PushData(data, size) : 0;
}

void DemuxingTrackImpl::EndOfInput()
{
    if (pushedInput_ != nullptr) {
        pushedInput_->EndOfInput();
    }
}

void* DemuxingTrackImpl::GetUserData() const
{
    return userData_;
}

bool DemuxingTrackImpl::HasProtectionHeaders() const
{
    return !input_->GetHeader().GetMovieBox().GetProtectionSystemSpecificHeaderBoxes().empty();
}

CryptoInfo DemuxingTrackImpl::GetCryptoInfo() const
{
    CryptoInfo info;
    const ProtectionSchemeInformationBox* sinf = ProtectionScheme();
    if (sinf == nullptr) {
        return info;
    }
    info.scheme = sinf->GetSchemeTypeBox().GetSchemeType();
    for (const auto& pssh : input_->GetHeader().GetMovieBox().GetProtectionSystemSpecificHeaderBoxes()) {
        PsshInfo& system = info.pssh.emplace_back();
        system.systemId = pssh.GetSystemID().ToString();
        for (const qv::common::types::UUID& keyId : pssh.GetKIDs()) {
            system.keyIds.push_back(keyId.ToString());
        }
        system.data = pssh.GetData();
    }
    return info;
}

// A protected track whose scheme no loaded extension serves raises rather
// than hand out its samples as they are stored.
void DemuxingTrackImpl::SetDecryptionKey(const AesBlock& key, const AesBlock& iv)
{
    const std::lock_guard lock(readMutex_);
    const ProtectionSchemeInformationBox* sinf = ProtectionScheme();
    if (sinf == nullptr) {
        QV_THROW(-1, "Not protected track");
    }
    auto protection = std::make_unique<SampleProtection>(*sinf);
    std::shared_ptr<Crypto> context =
        ExtensionManager::GetInstance()->CreateCryptoContext(protection->DecryptionSettings(key, iv), false);
    if (!context) {
        throw std::runtime_error(ExtensionManager::GetInstance()->UnservedSchemeMessage(protection->DecryptionSettings(key, iv).scheme));
    }
    decryptionContext_ = std::move(context);
    sampleProtection_ = std::move(protection);
    protectionChunk_ = 0;
    hostIV_ = iv;
}

void DemuxingTrackImpl::SetDecryptionIV(const AesBlock& iv)
{
    const std::lock_guard lock(readMutex_);
    if (!decryptionContext_) {
        QV_THROW(-1, "No decryption key");
    }
    hostIV_ = iv;
}

void DemuxingTrackImpl::Close()
{
    const std::shared_ptr<Demuxer> demuxer = RequireDemuxer();
    {
        const std::lock_guard lock(inputMutex_);
        closed_ = true;
        input_->Close();
    }
    const std::lock_guard lock(readMutex_);
    if (mediaHandler_) {
        mediaHandler_->Reset();
    }
}

void DemuxingTrackImpl::SetDemuxer(const std::shared_ptr<Demuxer>& demuxer)
{
    demuxer_ = demuxer;
}

void DemuxingTrackImpl::SetIndex(int32_t index)
{
    index_ = index;
}

void DemuxingTrackImpl::SetIOHandler(std::unique_ptr<IOHandler> input)
{
    pushedInput_ = dynamic_cast<AsyncHandler*>(input.get());
    input_ = std::move(input);
}

void DemuxingTrackImpl::SetUserData(void* userData)
{
    userData_ = userData;
}

int32_t DemuxingTrackImpl::GetIndex() const
{
    return index_;
}

IOHandler* DemuxingTrackImpl::GetIOHandler() const
{
    return input_.get();
}

std::shared_ptr<Demuxer> DemuxingTrackImpl::RequireDemuxer() const
{
    std::shared_ptr<Demuxer> demuxer = demuxer_.lock();
    if (!demuxer) {
        throw std::runtime_error("Cannot access demuxer object");
    }
    return demuxer;
}

bool DemuxingTrackImpl::OpenLocked()
{
    if (!demuxer_.lock()) {
        return false;
    }
    if (mediaHandler_) {
        return true;
    }
    if (!OpenInput()) {
        return false;
    }
    CreateMediaHandler();
    return true;
}

bool DemuxingTrackImpl::OpenInput()
{
    const std::lock_guard lock(inputMutex_);
    if (closed_) {
        return false;
    }
    input_->OpenInput();
    return true;
}

void DemuxingTrackImpl::CreateMediaHandler()
{
    ReadHeaderOrExplain();
    const SampleDescriptionBox::Entries& entries = input_->GetHeader().GetSampleEntries();
    if (entries.empty() || !entries.front()) {
        throw std::runtime_error(kNoMediaHandler);
    }
    std::shared_ptr<MediaHandler> handler =
        ExtensionManager::GetInstance()->CreateMediaHandlerFromSampleEntry(entries.front().get());
    if (!handler) {
        throw std::runtime_error(kNoMediaHandler);
    }
    // Sample times count in 'mdhd' ticks. The 'mvhd' timescale, which is the
    // same in the files the muxing track writes, differs in those of other
    // writers (1000 against 12800 in ffmpeg's).
    handler->SetFrameTimescale(GetTimescale());
    sampleEntry_ = entries.front();
    mediaHandler_ = std::move(handler);
}

// The box readers name the box that failed; an input that is no CMAF track
// at all (empty, cut short, a raw elementary stream) also needs to be told
// so.
void DemuxingTrackImpl::ReadHeaderOrExplain()
{
    try {
        input_->ReadHeader();
    } catch (const QvException& error) {
        const std::string_view message = error.what();
        if (!message.starts_with("Read error") && !message.starts_with("Unexpected box type")) {
            throw;
        }
        throw QvException(error.code,
                          std::string(error.what()) +
                              " (reading the track's header: the input must begin with a CMAF header, 'ftyp' then "
                              "'moov', as a track file or a segment directory's init file does)",
                          error.file, error.line);
    }
}

bool DemuxingTrackImpl::IsClosed()
{
    const std::lock_guard lock(inputMutex_);
    return closed_;
}

// A chunk whose run lists no sample is passed over, and so is one refused
// by StartChunk, since its samples are not counted until it is accepted.
CMAFChunk* DemuxingTrackImpl::ChunkWithNextSample()
{
    if (inputFailure_) {
        std::rethrow_exception(inputFailure_);
    }
    CMAFChunk* chunk = input_->GetCurrentChunk();
    while (chunk == nullptr || samplePosition_ >= sampleCount_) {
        chunk = NextChunk();
        if (chunk == nullptr) {
            return nullptr;
        }
        StartChunk(*chunk);
    }
    return chunk;
}

// A chunk that fails to read leaves the input at an unknown place: what
// follows could be read as samples of the wrong chunk, so every later read
// raises the same error instead.
CMAFChunk* DemuxingTrackImpl::NextChunk()
{
    try {
        input_->ReadChunk();
    } catch (...) {
        inputFailure_ = std::current_exception();
        throw;
    }
    return input_->GetCurrentChunk();
}

void DemuxingTrackImpl::StartChunk(const CMAFChunk& chunk)
{
    samplePosition_ = 0;
    sampleCount_ = 0;
    sampleOffset_ = 0;
    ++chunkNumber_;
    const TrackFragmentBox& fragment = chunk.GetMovieFragmentBox().GetTrackFragmentBox();
    CheckRun(fragment, chunk.GetMediaDataBox().GetData().size());
    sampleCount_ = fragment.GetTrackRunBox().GetSampleCount();
    decodeTime_ = static_cast<int64_t>(fragment.GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime());
}

// A run must fit its chunk: every sample's duration known, and all its
// samples, those of size 0 too, within the bytes the 'mdat' holds. So the
// frames of a chunk, and the work of reading them, are bounded by its bytes
// however many samples a run of a few bytes declares.
void DemuxingTrackImpl::CheckRun(const TrackFragmentBox& fragment, uint64_t dataSize) const
{
    const TrackRunBox& run = fragment.GetTrackRunBox();
    const uint64_t count = run.GetSampleCount();
    if (count == 0) {
        return;
    }
    if (!RunHas(run, TrackRunBox::Flags::sampleDurationPresent) &&
        !HeaderHas(fragment.GetTrackFragmentHeaderBox(), TrackFragmentHeaderBox::Flags::defaultSampleDurationPresent)) {
        QV_THROW(-1, "No duration information");
    }
    uint64_t bytes = 0;
    uint64_t empty = 0;
    if (RunHas(run, TrackRunBox::Flags::sampleSizePresent)) {
        for (const TrackRunBox::Sample& sample : run.GetSamples()) {
            bytes += sample.sample_size;
            empty += sample.sample_size == 0 ? 1 : 0;
        }
    } else {
        const uint64_t size = SampleSizeOf(fragment, {});
        bytes = size != 0 && count > dataSize / size ? dataSize + 1 : count * size;
        empty = size == 0 ? count : 0;
    }
    if (bytes > dataSize) {
        QV_THROW(-1, "Sample runs past the chunk's media data");
    }
    if (empty > kMostEmptySamples) {
        QV_THROW(-1, "Too many empty samples in a chunk");
    }
}

DemuxingTrackImpl::SampleTiming DemuxingTrackImpl::TimingOf(const TrackFragmentBox& fragment,
                                                            const TrackRunBox::Sample& entry) const
{
    const TrackRunBox& run = fragment.GetTrackRunBox();
    const TrackFragmentHeaderBox& header = fragment.GetTrackFragmentHeaderBox();
    SampleTiming timing;
    // CheckRun made sure that one of the two is there.
    timing.duration = RunHas(run, TrackRunBox::Flags::sampleDurationPresent) ? entry.sample_duration
                                                                               : header.GetDefaultSampleDuration();
    const bool hasOffset = RunHas(run, TrackRunBox::Flags::sampleCompositionTimeOffsetsPresent);
    timing.pts = WrappingAdd(decodeTime_, hasOffset ? entry.sample_composition_time_offset : 0);
    return timing;
}

// A sample is a key frame when its flags do not mark it non-sync. Each
// sample's own flags decide, not only the first of a chunk: the fragment
// defaults make every audio sample a sync sample, which the AAC handler
// gives back behind an ADTS header, and every later video sample non-sync.
bool DemuxingTrackImpl::IsKeySample(const TrackFragmentBox& fragment, const TrackRunBox::Sample& entry) const
{
    return !static_cast<bool>(SampleFlagsOf(fragment, entry).sample_is_non_sync_sample);
}

// The run's first-sample flags for its first sample, the sample's own, the
// fragment's defaults, or else the track's.
SampleFlags DemuxingTrackImpl::SampleFlagsOf(const TrackFragmentBox& fragment, const TrackRunBox::Sample& entry) const
{
    const TrackRunBox& run = fragment.GetTrackRunBox();
    if (samplePosition_ == 0 && RunHas(run, TrackRunBox::Flags::firstSampleFlagsPresent)) {
        return run.GetFirstSampleFlags();
    }
    if (RunHas(run, TrackRunBox::Flags::sampleFlagsPresent)) {
        return entry.sample_flags;
    }
    const TrackFragmentHeaderBox& header = fragment.GetTrackFragmentHeaderBox();
    if (HeaderHas(header, TrackFragmentHeaderBox::Flags::defaultSampleFlagsPresent)) {
        return header.GetDefaultSampleFlags();
    }
    return SampleFlags(
        input_->GetHeader().GetMovieBox().GetMovieExtendsBox().GetTrackExtendsBox().GetDefaultSampleFlags());
}

// A run may leave the sizes to the defaults of 'tfhd' or 'trex', as other
// writers do when every sample has the same size.
uint32_t DemuxingTrackImpl::SampleSizeOf(const TrackFragmentBox& fragment, const TrackRunBox::Sample& entry) const
{
    if (RunHas(fragment.GetTrackRunBox(), TrackRunBox::Flags::sampleSizePresent)) {
        return entry.sample_size;
    }
    const TrackFragmentHeaderBox& header = fragment.GetTrackFragmentHeaderBox();
    if (HeaderHas(header, TrackFragmentHeaderBox::Flags::defaultSampleSizePresent)) {
        return header.GetDefaultSampleSize();
    }
    return input_->GetHeader().GetMovieBox().GetMovieExtendsBox().GetTrackExtendsBox().GetDefaultSampleSize();
}

// A chunk's auxiliary information is read with its first sample that is
// decrypted; when it is damaged the chunk is passed over.
void DemuxingTrackImpl::ReadSampleProtection(CMAFChunk& chunk)
{
    if (!sampleProtection_ || protectionChunk_ == chunkNumber_) {
        return;
    }
    try {
        sampleProtection_->ReadChunk(chunk, sampleCount_);
    } catch (...) {
        samplePosition_ = sampleCount_;
        throw;
    }
    protectionChunk_ = chunkNumber_;
}

// The chunk's bytes stay as they were read, so the sample is decrypted in a
// copy. An empty sample has nothing to decrypt.
std::span<const uint8_t> DemuxingTrackImpl::DecryptedSample(std::span<const uint8_t> sample, uint32_t index)
{
    if (!decryptionContext_ || sample.empty()) {
        return sample;
    }
    decryptedSample_.assign(sample.begin(), sample.end());
    sampleProtection_->DecryptSample(*decryptionContext_, decryptedSample_.data(),
                                     static_cast<uint32_t>(decryptedSample_.size()), index, hostIV_);
    return decryptedSample_;
}

// Frames of a protected track read without a key are ciphertext, which no
// decoder tells from a damaged stream: the first read says so instead.
void DemuxingTrackImpl::ReportKeylessRead()
{
    if (decryptionContext_ || keylessReadReported_ || ProtectionScheme() == nullptr) {
        return;
    }
    keylessReadReported_ = true;
    QV_THROW(-1, "Protected track read without a decryption key: call SetDecryptionKey before ReadFrame; a further "
                 "ReadFrame returns the samples encrypted, as stored");
}

// A track is protected when its first sample entry carries a 'sinf'.
const ProtectionSchemeInformationBox* DemuxingTrackImpl::ProtectionScheme() const
{
    const SampleDescriptionBox::Entries& entries = input_->GetHeader().GetSampleEntries();
    if (entries.empty() || !entries.front()) {
        return nullptr;
    }
    return entries.front()->GetProtectionSchemeInformationBox().Get();
}

} // namespace cmaf::muxer
