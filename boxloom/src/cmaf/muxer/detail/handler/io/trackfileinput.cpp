/*
 * Opens a track file and reads it as a header followed by chunks. OpenInput drops every reader of
 * the previous stream and opens a new one, ReadHeader builds a box lookahead and a chunk reader
 * over that stream and fills header_, and ReadChunk pulls chunks one at a time, so the calls go in
 * that order.
 */
#include <cmaf/muxer/detail/cmafunitreader.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/filestream.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace cmaf::muxer {

namespace {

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
    // The readers are released before the stream is replaced, as the lookahead reads from
    // *inputStream_ and the chunk reader reads from the lookahead.
    readChunk_.reset();
    currentChunk_ = nullptr;
    chunks_.reset();
    lookahead_.reset();
    inputStream_ = qv::common::io::FileInputStream::Create(path_);
}

void TrackFileHandler::ReadHeader()
{
    if (!inputStream_) {
        QV_THROW(-1, "Track file not found: " + MissingTrackFileDetail(path_));
    }
    lookahead_ = std::make_unique<BoxLookahead>(*inputStream_);
    chunks_ = std::make_unique<TrackChunks>(*lookahead_);
    chunks_->ReadHeader(header_, CMAFUnitReader::kNoLimit);
}

void TrackFileHandler::ReadChunk()
{
    std::unique_ptr<CMAFChunk> spent = std::move(readChunk_);
    currentChunk_ = nullptr;
    if (chunks_) {
        readChunk_ = chunks_->ReadNext(std::move(spent), CMAFUnitReader::kNoLimit);
        currentChunk_ = readChunk_.get();
    }
}

} // namespace cmaf::muxer
