#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/detail/handler/io/callbackhandler.h>
#include <qv/common/exceptions/qvexception.h>

#include <cstdint>
#include <limits>
#include <utility>

namespace cmaf::muxer {

namespace {

using box::isobmff::BrandType;
using box::isobmff::TrackRunBox;

uint64_t SampleBytesListed(const TrackRunBox& run)
{
    uint64_t total = 0;
    for (const TrackRunBox::Sample& sample : run.GetSamples()) {
        total += sample.sample_size;
    }
    return total;
}

// The distance from the first byte of the 'moof' to the first byte of the
// 'mdat' payload, with the data offset present in the 'trun'.
void SetDataOffset(CMAFChunk& chunk)
{
    TrackRunBox& run = chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox();
    run.SetFlags(run.GetFlags() | TrackRunBox::FromFlags(TrackRunBox::Flags::dataOffsetPresent));
    const MediaDataBox& data = chunk.GetMediaDataBox();
    const uint64_t offset = chunk.GetMovieFragmentBox().GetSize() + (data.GetSize() - data.GetContentSize());
    if (offset > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        QV_THROW(-1, "Data offset does not fit the track run");
    }
    run.SetDataOffset(static_cast<int32_t>(offset));
}

} // namespace

CallbackHandler::CallbackHandler(MuxingTrackCallback callback, MuxingTrack* track)
    : track_(track), callback_(std::move(callback))
{
}

CallbackHandler::~CallbackHandler() = default;

void CallbackHandler::Close() {}

// One buffer serves the whole track: it is made once, not for every frame.
void CallbackHandler::OpenOutput()
{
    if (callback_ && !buffer_) {
        buffer_ = qv::common::io::ByteArrayOutputStream::Create(kBufferCapacity);
    }
}

void CallbackHandler::FinalizeHeader()
{
    header_.GetFileTypeBox().AddCompatibleBrand(BrandType::iso6);
    header_.GetMovieBox().GetMovieExtendsBox().GetTrackExtendsBox().SetTrackId(1);
    initialized_ = true;
}

void CallbackHandler::BeginChunk()
{
    if (!currentChunk_) {
        currentChunk_ = std::make_unique<CMAFChunk>();
        currentChunk_->GetMovieFragmentBox().GetMovieFragmentHeaderBox().SetSequenceNumber(
            static_cast<uint32_t>(chunkCount_ + 1));
    }
}

void CallbackHandler::SetChunkData(const uint8_t* data, uint64_t size)
{
    if (currentChunk_) {
        currentChunk_->GetMediaDataBox().SetData(data, size);
    }
}

void CallbackHandler::SetChunkDuration(uint32_t) {}

void CallbackHandler::EndChunk()
{
    if (!currentChunk_) {
        return;
    }
    if (JoinedDuringChunk()) {
        currentChunk_.reset();
        return;
    }
    if (initialized_ && headerPending_ && fragmentStart_) {
        DeliverHeader();
    }
    if (!headerPending_) {
        DeliverChunk();
    }
    currentChunk_.reset();
    ++chunkCount_;
    fragmentStart_ = false;
}

void CallbackHandler::EndFragment()
{
    EndChunk();
    fragmentStart_ = true;
}

void CallbackHandler::EndSegment()
{
    EndFragment();
}

void CallbackHandler::ResendHeader()
{
    headerPending_ = true;
}

void CallbackHandler::OpenInput()
{
    QV_THROW(-1, "Unsupported method");
}

void CallbackHandler::ReadHeader()
{
    QV_THROW(-1, "Unsupported method");
}

void CallbackHandler::ReadChunk()
{
    QV_THROW(-1, "Unsupported method");
}

bool CallbackHandler::IsInitialized() const
{
    return initialized_;
}

CMAFChunk* CallbackHandler::GetCurrentChunk()
{
    return currentChunk_.get();
}

CMAFFragment* CallbackHandler::GetCurrentFragment()
{
    return nullptr;
}

CMAFSegment* CallbackHandler::GetCurrentSegment()
{
    return nullptr;
}

// The track hands every output the media handler's whole buffer at a cut; an
// output added after the chunk began lists only the samples it saw, which
// then account for fewer bytes than the buffer holds.
bool CallbackHandler::JoinedDuringChunk() const
{
    const TrackRunBox& run = currentChunk_->GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox();
    return SampleBytesListed(run) < currentChunk_->GetMediaDataBox().GetContentSize();
}

void CallbackHandler::DeliverHeader()
{
    Deliver(header_);
    headerPending_ = false;
}

void CallbackHandler::DeliverChunk()
{
    SetDataOffset(*currentChunk_);
    Deliver(*currentChunk_);
}

// The buffer is emptied before writing as well, so a callback that threw
// last time leaves nothing behind in the next delivery.
template <class Unit>
void CallbackHandler::Deliver(const Unit& unit)
{
    if (!callback_) {
        return;
    }
    OpenOutput();
    buffer_->Close();
    *buffer_ << unit;
    const auto bytes = buffer_->GetData();
    callback_(track_, bytes.data(), bytes.size());
    buffer_->Close();
}

} // namespace cmaf::muxer
