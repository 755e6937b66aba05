#include <cmaf/muxer/detail/cmafunitreader.h>
#include <cmaf/muxer/detail/handler/io/asynchandler.h>
#include <qv/common/exceptions/qvexception.h>

namespace cmaf::muxer {

using qv::common::io::CircularByteInputStream;

AsyncHandler::AsyncHandler(uint32_t capacity, CMAFUnitReader::Limit limit)
    : stream_(CircularByteInputStream::Create(capacity)),
      input_(std::make_unique<BoxLookahead>(*stream_)),
      chunks_(*input_),
      limit_(limit)
{
}

AsyncHandler::~AsyncHandler() = default;

uint64_t AsyncHandler::PushData(const uint8_t* data, uint64_t size)
{
    return stream_->Write(data, size, true);
}

void AsyncHandler::EndOfInput()
{
    stream_->EndWriting();
}

void AsyncHandler::Close()
{
    stream_->Close();
}

void AsyncHandler::OpenOutput() {}

void AsyncHandler::FinalizeHeader() {}

void AsyncHandler::BeginChunk() {}

void AsyncHandler::SetChunkData(const uint8_t*, uint64_t) {}

void AsyncHandler::SetChunkDuration(uint64_t) {}

void AsyncHandler::EndChunk() {}

void AsyncHandler::EndFragment() {}

void AsyncHandler::EndSegment() {}

void AsyncHandler::ResendHeader() {}

void AsyncHandler::OpenInput() {}

// Only a read that the close cut short gives up in silence. A failed read
// leaves the stream at an unknown place, so a later one raises the same
// error instead of reading a header out of the middle of a box.
void AsyncHandler::ReadHeader()
{
    if (headerFailure_) {
        std::rethrow_exception(headerFailure_);
    }
    try {
        chunks_.ReadHeader(header_, limit_);
    } catch (...) {
        if (!stream_->IsClosed()) {
            headerFailure_ = std::current_exception();
            throw;
        }
    }
}

void AsyncHandler::ReadChunk()
{
    std::unique_ptr<CMAFChunk> spent = std::move(currentChunk_);
    if (!stream_->IsClosed()) {
        currentChunk_ = chunks_.ReadNext(std::move(spent), limit_);
    }
}

bool AsyncHandler::IsInitialized() const
{
    return false;
}

CMAFChunk* AsyncHandler::GetCurrentChunk()
{
    return currentChunk_.get();
}

CMAFFragment* AsyncHandler::GetCurrentFragment()
{
    return nullptr;
}

CMAFSegment* AsyncHandler::GetCurrentSegment()
{
    return nullptr;
}

} // namespace cmaf::muxer
