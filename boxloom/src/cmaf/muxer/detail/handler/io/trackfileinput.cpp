#include <cmaf/muxer/detail/cmafunitreader.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/filestream.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace cmaf::muxer {

namespace {

using box::BoundedInputStream;

// The bytes from the end of the 'sidx' to the end of the last chunk it
// references. Counting bytes rather than references keeps a reference that
// spans several chunks whole; a forged sum stops short of the window's
// "unbounded" mark and fails at the end of the file instead.
uint64_t IndexedBytes(const SegmentIndexBox& index)
{
    constexpr uint64_t kMost = BoundedInputStream::kUnbounded - 1;
    uint64_t total = std::min(index.GetFirstOffset(), kMost);
    for (const SegmentIndexBox::Reference& reference : index.GetReferences()) {
        const uint64_t size = reference.referenced_size;
        if (total >= kMost - size) {
            return kMost;
        }
        total += size;
    }
    return total;
}

// Why the path could not be opened as a track file.
std::string MissingTrackFileDetail(const std::filesystem::path& path)
{
    std::string quoted = "\"";
    quoted.append(path.string()).append("\"");
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return quoted + " is a directory; a demuxing track reads one track file";
    }
    return quoted + " does not exist";
}

} // namespace

void TrackFileHandler::OpenInput()
{
    readChunk_.reset();
    currentChunk_ = nullptr;
    indexedChunks_.reset();
    lookahead_.reset();
    inputStream_ = qv::common::io::FileInputStream::Create(path_);
}

// A 'sidx' with references bounds the chunks to the bytes it indexes;
// without one, or with one that lists nothing (ffmpeg's fragmented files),
// the chunks run to the end of the file.
void TrackFileHandler::ReadHeader()
{
    if (!inputStream_) {
        QV_THROW(-1, "Track file not found: " + MissingTrackFileDetail(path_));
    }
    lookahead_ = std::make_unique<BoxLookahead>(*inputStream_);
    ReadHeaderBoxes(*lookahead_, header_);
    const SegmentIndexBox* index = header_.GetSegmentIndexBox().Get();
    const bool indexed = index != nullptr && !index->GetReferences().empty();
    const uint64_t limit = indexed ? IndexedBytes(*index) : BoundedInputStream::kUnbounded;
    indexedChunks_ = std::make_unique<BoundedInputStream>(*lookahead_, limit, "Chunk runs past the segment index");
}

// Every chunk is read into a new object, so nothing of one chunk (its event
// messages above all) piles up in the next; only the sample buffer goes on
// to the next chunk.
void TrackFileHandler::ReadChunk()
{
    const std::unique_ptr<CMAFChunk> spent = std::move(readChunk_);
    currentChunk_ = nullptr;
    if (!indexedChunks_ || indexedChunks_->IsEof()) {
        return;
    }
    if (indexedChunks_->IsUnbounded() && !SkipToChunk(*lookahead_)) {
        return;
    }
    readChunk_ = NextChunk(spent.get());
    currentChunk_ = readChunk_.get();
    readChunk_->ReadWithin(*indexedChunks_, CMAFUnitReader::kUnlimited, lookahead_.get());
}

} // namespace cmaf::muxer
