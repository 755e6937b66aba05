#include <cmaf/box/boundedstream.h>
#include <cmaf/box/isobmff/dataentryurlbox.h>
#include <cmaf/box/isobmff/dataentryurnbox.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/demuxingtrackimpl.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/detail/framebudget.h>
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
using box::isobmff::BoxType;

constexpr const char* kNoMediaHandler = "Could not create media handler";

// How a refusal names the limit that the ring leaves the rest of: a host
// that never set one learns there is one, and how to raise it.
constexpr std::string_view kLimitSetByHost = "the limit set with SetMemoryLimit";
constexpr std::string_view kDefaultLimit = "the default limit of 64 MiB (SetMemoryLimit raises it)";
static_assert(DemuxingTrackBuilderImpl::kDefaultMemoryLimit == uint64_t{64} << 20);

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

// What is made from the chunk's boxes after they are read (the list of its
// runs, its auxiliary information) is charged as part of the chunk, within
// its bounds, and stays charged to it. Returns the room the chunk leaves.
template <class Read>
uint64_t ReadAsPartOf(CMAFChunk& chunk, Read&& read)
{
    box::ReadBudget budget("Chunk");
    chunk.ResumeBudget(budget);
    read();
    chunk.KeepCharges(budget);
    return budget.GetRoom();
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

// An empty path (a host's unset path variable, say) would otherwise make a
// pushed track, whose Open waits for ever for bytes nobody pushes.
std::shared_ptr<DemuxingTrack> DemuxingTrackBuilderImpl::Build()
{
    if (trackFilePath_ && trackFilePath_->empty()) {
        throw std::invalid_argument("Track file path is empty: give SetTrackFilePath the path of the track file to "
                                    "read, or leave it uncalled for a track that reads bytes pushed with PushData");
    }
    auto track = std::make_shared<DemuxingTrackImpl>();
    if (!trackFilePath_) {
        if (bufferSize_ == 0 || bufferSize_ > std::numeric_limits<uint32_t>::max()) {
            throw std::out_of_range("Buffer size must be between 1 byte and 4 GiB");
        }
        const uint64_t memoryLimit = memoryLimit_.value_or(kDefaultMemoryLimit);
        if (bufferSize_ >= memoryLimit) {
            throw std::out_of_range("Buffer size must be below the memory limit, " +
                                    std::string(memoryLimit_ ? kLimitSetByHost : kDefaultLimit));
        }
        const CMAFUnitReader::Limit left = {memoryLimit - bufferSize_, memoryLimit_ ? kLimitSetByHost : kDefaultLimit};
        track->SetIOHandler(std::make_unique<AsyncHandler>(static_cast<uint32_t>(bufferSize_), left));
    } else {
        track->SetIOHandler(std::make_unique<TrackFileHandler>(*trackFilePath_));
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
        QV_THROW(-1, kInvalidFramePointer);
    }
    if (IsClosed() || (!mediaHandler_ && !OpenLocked())) {
        LetGoOfFrame();
        return false;
    }
    ReportKeylessRead();
    CMAFChunk* chunk = ChunkWithNextSample();
    if (chunk == nullptr) {
        return false;
    }
    ReadSampleProtection(*chunk);
    const uint32_t index = samples_.GetPosition();
    FragmentSample entry;
    samples_.Next(entry);
    const std::span<uint8_t> sample = chunk->GetMediaDataBox().GetData().subspan(entry.offset, entry.size);
    // Each sample's own flags decide: the fragment defaults make every audio
    // sample a sync sample, and every later video sample non-sync.
    const bool key = !entry.flags.IsNonSyncSample();

    // The sample is taken before its frame is built: a damaged one is passed
    // over, and the next read begins with the next sample.
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    BuildFrame(*chunk, sample, index, key, data, size);

    // The host's frame changes only once the sample is whole.
    frame->SetPts(entry.pts);
    frame->SetDuration(entry.duration);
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
    if (const auto* tenc = sinf->GetSchemeInformationBox().GetTrackEncryptionBox().Get()) {
        info.cryptByteBlock = tenc->GetDefaultCryptByteBlock();
        info.skipByteBlock = tenc->GetDefaultSkipByteBlock();
        info.perSampleIVSize = tenc->GetDefaultPerSampleIVSize();
        info.constantIV = tenc->GetDefaultConstantIV();
        info.defaultKeyId = tenc->GetDefaultKID().ToString();
    }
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

// The frame handed out last is left alone: the reader, on its own thread,
// may still be reading it, and lets it go with its next ReadFrame.
void DemuxingTrackImpl::Close()
{
    const std::shared_ptr<Demuxer> demuxer = RequireDemuxer();
    const std::lock_guard lock(inputMutex_);
    closed_ = true;
    input_->Close();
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
    // The host cannot name one of several tracks, and reading one of them
    // in silence would hide the others.
    const size_t tracks = input_->GetHeader().GetMovieBox().GetTrackBoxes().size();
    if (tracks > 1) {
        QV_THROW(-1, box::NamingBox(("File holds " + std::to_string(tracks) + " tracks; a track file holds one").c_str(),
                                    BoxType::moov));
    }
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
    while (chunk == nullptr || samples_.AtEnd()) {
        LetGoOfFrame();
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

// A chunk whose runs do not fit it leaves the last one's samples, all
// taken, in place, so the chunk is passed over.
void DemuxingTrackImpl::StartChunk(CMAFChunk& chunk)
{
    ++chunkNumber_;
    const box::isobmff::MovieBox& movie = input_->GetHeader().GetMovieBox();
    frameRoom_ = ReadAsPartOf(chunk, [&] {
        samples_ = FragmentSamples(chunk, movie.GetMovieExtendsBox().GetTrackExtendsBox(),
                                   movie.GetTrackBox().GetTrackHeaderBox().GetTrackId(), samples_.GetDecodeTime());
    });
}

// A chunk's auxiliary information is read with its first sample that is
// decrypted; when it is damaged the chunk is passed over. A key set after
// frames of the chunk were read finds their storage held within the room
// the chunk left without it, so that storage goes first.
void DemuxingTrackImpl::ReadSampleProtection(CMAFChunk& chunk)
{
    if (!sampleProtection_ || protectionChunk_ == chunkNumber_) {
        return;
    }
    LetGoOfFrame();
    try {
        // The auxiliary information read is that of the first track fragment.
        if (samples_.GetFragmentsWithSamples() > 1) {
            QV_THROW(-1, box::NamingBox("Protected samples in more than one track fragment", BoxType::moof));
        }
        frameRoom_ = ReadAsPartOf(chunk, [&] { sampleProtection_->ReadChunk(chunk, samples_.GetCount()); });
    } catch (...) {
        samples_.PassOver();
        throw;
    }
    protectionChunk_ = chunkNumber_;
}

// The frame's storage is held within what the chunk it comes from leaves of
// the chunk's bounds, so that the two keep them together; a frame that
// would pass them is refused before it is made, and the handler is told the
// room it has.
void DemuxingTrackImpl::BuildFrame(const CMAFChunk& chunk, std::span<uint8_t> sample, uint32_t index, bool key,
                                   const uint8_t*& data, uint32_t& size)
{
    DecryptInPlace(sample, index);
    const auto sampleSize = static_cast<uint32_t>(sample.size());
    const FrameBudget budget(chunk, frameRoom_);
    mediaHandler_->SetFrameSizeLimit(frameRoom_);
    mediaHandler_->SetInput(sample.data(), sampleSize);
    mediaHandler_->BuildFrame(data, size, sampleSize, key);
}

// The storage of the frame handed out last goes before a chunk is read for
// the next, and on a closed track.
void DemuxingTrackImpl::LetGoOfFrame()
{
    if (mediaHandler_) {
        mediaHandler_->Reset();
    }
}

// Each sample is taken once, so it is decrypted where it lies in the chunk,
// without a copy. An empty sample has nothing to decrypt.
void DemuxingTrackImpl::DecryptInPlace(std::span<uint8_t> sample, uint32_t index)
{
    if (decryptionContext_ && !sample.empty()) {
        sampleProtection_->DecryptSample(*decryptionContext_, sample.data(), static_cast<uint32_t>(sample.size()),
                                         index, hostIV_);
    }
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
