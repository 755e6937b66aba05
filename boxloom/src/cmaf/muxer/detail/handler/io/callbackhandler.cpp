#include <cmaf/muxer/detail/chunkstorage.h>
#include <cmaf/muxer/detail/handler/io/callbackhandler.h>
#include <cmaf/muxer/detail/handler/io/chunkoutput.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <utility>

namespace cmaf::muxer {

using box::isobmff::BrandType;

CallbackHandler::CallbackHandler(MuxingTrackCallback callback, MuxingTrack* track)
    : track_(track), callback_(std::move(callback))
{
}

CallbackHandler::~CallbackHandler() = default;

void CallbackHandler::Close() {}

// One buffer serves the whole track: it is made once, not for every frame.
// It takes room only at the first delivery, when the first chunk is cut:
// room taken before that chunk is made would lie below its storage, where
// the room the storage grew out of, freed but holding its pages, could no
// longer serve the buffer.
void CallbackHandler::OpenOutput()
{
    if (callback_ && !buffer_) {
        buffer_ = qv::common::io::ByteArrayOutputStream::Create(0);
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

void CallbackHandler::SetChunkDuration(uint64_t) {}

void CallbackHandler::EndChunk()
{
    EndUnit(false);
}

void CallbackHandler::EndFragment()
{
    EndUnit(true);
}

void CallbackHandler::EndSegment()
{
    EndFragment();
}

// The chunk is done with before it is delivered: when the callback throws,
// the chunk is lost to it but the next one starts clean, its run listing
// only the samples its 'mdat' holds.
void CallbackHandler::EndUnit(bool fragmentEnd)
{
    const std::unique_ptr<CMAFChunk> chunk = std::move(currentChunk_);
    if (!chunk) {
        return;
    }
    const bool fragmentStart = std::exchange(fragmentStart_, fragmentEnd);
    ++chunkCount_;
    if (initialized_ && headerPending_ && fragmentStart) {
        DeliverHeader();
    }
    if (!headerPending_) {
        DeliverChunk(*chunk);
    }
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

void CallbackHandler::DeliverHeader()
{
    Deliver(header_, 0);
    headerPending_ = false;
}

void CallbackHandler::DeliverChunk(CMAFChunk& chunk)
{
    const uint64_t size = SetChunkDataOffset(chunk);
    Deliver(chunk, size);
}

// The buffer is emptied before writing, so a callback that threw last time
// leaves nothing behind in the next delivery. A unit its room does not hold
// (any unit, while it has none) has it take room for a quarter more first,
// kLeastChunkRoom at least, the old storage let go before: grown while
// writing, it would hold the last chunk's copy beside the new one and beside
// the chunk itself, and room taken to the byte would be taken afresh, pages
// and all, for every chunk a little larger than those before.
template <class Unit>
void CallbackHandler::Deliver(const Unit& unit, uint64_t size)
{
    if (!callback_) {
        return;
    }
    OpenOutput();
    if (size < room_) {
        buffer_->Restart(0);
    } else {
        room_ = std::max(kLeastChunkRoom, RoomAfter(size));
        buffer_->Restart(room_);
    }
    *buffer_ << unit;
    const auto bytes = buffer_->GetData();
    callback_(track_, bytes.data(), bytes.size());
}

} // namespace cmaf::muxer
