#include <cmaf/box/boxfactory.h>
#include <cmaf/muxer/detail/cmafunitreader.h>
#include <cmaf/muxer/detail/handler/io/asynchandler.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace cmaf::muxer {

using box::isobmff::BoxType;
using qv::common::io::CircularByteInputStream;
using qv::common::io::InputStream;
using qv::common::io::IoResult;
using qv::common::io::kStatusOk;

// Reads the pushed stream with room to look at the next box header before
// it is read: the header of a stream without 'sidx' has to end where the
// first chunk begins, and a close between chunks has to end the track.
class AsyncHandler::Lookahead final : public InputStream {
public:
    explicit Lookahead(std::shared_ptr<CircularByteInputStream> source) : source_(std::move(source)) {}

    // The type of the next box, waiting until its header has arrived; its
    // bytes stay to be read. Empty when the stream closes first.
    std::optional<BoxType> PeekBoxType()
    {
        if (held_ == 0) {
            const IoResult result = source_->ReadBytes(header_.data(), header_.size());
            if (result.status != kStatusOk) {
                return std::nullopt;
            }
            start_ = 0;
            held_ = header_.size();
        }
        uint32_t type = 0;
        std::memcpy(&type, header_.data() + start_ + 4, sizeof(type));
        return static_cast<BoxType>(qv::common::io::SwapEndian(type));
    }

    IoResult ReadBytes(void* destination, uint64_t count) override
    {
        auto* bytes = static_cast<uint8_t*>(destination);
        const uint64_t taken = std::min<uint64_t>(count, held_);
        if (bytes != nullptr) {
            std::memcpy(bytes, header_.data() + start_, taken);
        }
        start_ += taken;
        held_ -= taken;
        if (taken == count) {
            return {count, kStatusOk};
        }
        const IoResult rest = source_->ReadBytes(bytes == nullptr ? nullptr : bytes + taken, count - taken);
        return {taken + rest.count, rest.status};
    }

    void Close() override { source_->Close(); }
    bool IsOpen() const override { return source_->IsOpen(); }
    bool CanPeek() const override { return false; }
    IoResult Peek(void*, uint64_t) override { QV_THROW(-1, "Unsupported method"); }
    // A box once begun must arrive whole, so the stream never reports its
    // end between boxes: a close shows as a failed read instead of a chunk
    // cut short in silence.
    bool IsEof() const override { return false; }

    // Closed means ended, held bytes or not: a closed ring delivers nothing.
    bool IsClosed() const { return source_->IsEof(); }

private:
    std::shared_ptr<CircularByteInputStream> source_;
    std::array<uint8_t, 8> header_{};
    uint64_t start_ = 0;
    uint64_t held_ = 0;
};

namespace {

bool BeginsChunk(BoxType type)
{
    return type == BoxType::styp || type == BoxType::prft || type == BoxType::emsg || type == BoxType::moof ||
           type == BoxType::mdat;
}

} // namespace

AsyncHandler::AsyncHandler(uint32_t capacity)
    : stream_(CircularByteInputStream::Create(capacity)),
      input_(std::make_unique<Lookahead>(stream_))
{
}

AsyncHandler::~AsyncHandler() = default;

uint64_t AsyncHandler::PushData(const uint8_t* data, uint64_t size)
{
    return stream_->Write(data, size, true);
}

void AsyncHandler::Close()
{
    stream_->Close();
}

void AsyncHandler::OpenOutput() {}

void AsyncHandler::FinalizeHeader() {}

void AsyncHandler::BeginChunk() {}

void AsyncHandler::SetChunkData(const uint8_t*, uint64_t) {}

void AsyncHandler::SetChunkDuration(uint32_t) {}

void AsyncHandler::EndChunk() {}

void AsyncHandler::EndFragment() {}

void AsyncHandler::EndSegment() {}

void AsyncHandler::ResendHeader() {}

void AsyncHandler::OpenInput() {}

// Only a read that the close cut short gives up in silence.
void AsyncHandler::ReadHeader()
{
    try {
        ReadHeaderBoxes();
    } catch (...) {
        if (!input_->IsClosed()) {
            throw;
        }
    }
}

void AsyncHandler::ReadChunk()
{
    currentChunk_.reset();
    if (input_->IsClosed() || !input_->PeekBoxType()) {
        return;
    }
    currentChunk_ = std::make_unique<CMAFChunk>();
    currentChunk_->Read(*input_);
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

// 'moov' and 'sidx' in either order after 'ftyp', other boxes skipped; once
// 'moov' is in, a box that begins a chunk ends a header that has no 'sidx'.
void AsyncHandler::ReadHeaderBoxes()
{
    header_.SetFileTypeBox(box::isobmff::ReadSingleBox<FileTypeBox>(*input_));
    bool movieRead = false;
    bool indexRead = false;
    CMAFUnitReader reader;
    reader
        .On<MovieBox>([this, &movieRead](MovieBox&& box) {
            header_.SetMovieBox(std::move(box));
            movieRead = true;
        })
        .On<SegmentIndexBox>([this, &indexRead](SegmentIndexBox&& box) {
            header_.SetSegmentIndexBox(std::move(box));
            indexRead = true;
        });
    while (!(movieRead && indexRead) && !input_->IsClosed()) {
        if (movieRead) {
            const auto next = input_->PeekBoxType();
            if (!next || BeginsChunk(*next)) {
                return;
            }
        }
        reader.ReadNext(*input_);
    }
}

} // namespace cmaf::muxer
