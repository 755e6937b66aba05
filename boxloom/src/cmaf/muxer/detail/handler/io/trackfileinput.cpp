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

void TrackFileHandler::ReadHeader()
{
    if (!inputStream_) {
        QV_THROW(-1, "Track file not found: " + MissingTrackFileDetail(path_));
    }
    lookahead_ = std::make_unique<BoxLookahead>(*inputStream_);
    ReadHeaderBoxes(*lookahead_, header_);
    BoundChunksBy(header_.GetSegmentIndexBox().Get());
}

// Every chunk is read into a new object, so nothing of one chunk (its event
// messages above all) piles up in the next; only the sample buffer goes on
// to the next chunk.
void TrackFileHandler::ReadChunk()
{
    std::unique_ptr<CMAFChunk> spent = std::move(readChunk_);
    currentChunk_ = nullptr;
    qv::common::io::InputStream* chunks = NextChunkInput();
    if (chunks == nullptr) {
        return;
    }
    readChunk_ = NextChunk(std::move(spent));
    currentChunk_ = readChunk_.get();
    readChunk_->ReadWithin(*chunks, CMAFUnitReader::kUnlimited, lookahead_.get());
}

// The file goes on where the bytes an index covers end: with the next
// fragment's own 'sidx' (ffmpeg's dash layout, packagers' index per
// segment), with chunks no index covers, or with boxes that begin none
// ('mfra'). So every chunk to the end of the file is read, each within the
// index in front of it when there is one. Bytes too few for a box header
// behind indexed chunks are left unread, as padding.
qv::common::io::InputStream* TrackFileHandler::NextChunkInput()
{
    if (!lookahead_) {
        return nullptr;
    }
    while (!indexedChunks_ || indexedChunks_->IsEof()) {
        if (indexedChunks_ && !lookahead_->PeekWholeBoxType()) {
            return nullptr;
        }
        const std::optional<box::isobmff::BoxType> next = SkipToChunk(*lookahead_, SegmentIndexBox::kType);
        if (!next) {
            return nullptr;
        }
        if (*next != SegmentIndexBox::kType) {
            indexedChunks_.reset();
            return lookahead_.get();
        }
        CMAFUnitReader reader;
        reader.Over(*lookahead_).On<SegmentIndexBox>([this](SegmentIndexBox&& index) { BoundChunksBy(&index); });
        reader.ReadNext(*lookahead_);
    }
    return indexedChunks_.get();
}

// A 'sidx' with references bounds the chunks behind it to the bytes it
// indexes; one that lists nothing (ffmpeg's fragmented files) bounds none.
void TrackFileHandler::BoundChunksBy(const SegmentIndexBox* index)
{
    if (index == nullptr || index->GetReferences().empty()) {
        indexedChunks_.reset();
        return;
    }
    indexedChunks_ =
        std::make_unique<BoundedInputStream>(*lookahead_, IndexedBytes(*index), "Chunk runs past the segment index");
}

} // namespace cmaf::muxer
