#include <cmaf/box/isobmff/movieextendsheaderbox.h>
#include <cmaf/muxer/detail/handler/io/chunkoutput.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <qv/common/exceptions/qvexception.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace cmaf::muxer {

namespace fs = std::filesystem;
using box::isobmff::BrandType;
using box::isobmff::MovieExtendsHeaderBox;
using qv::common::io::kStatusOk;
using qv::common::io::kStatusShortRead;
using qv::common::io::kStatusWriteFailed;

namespace {

constexpr size_t kCopyPiece = size_t{1} << 20;

fs::path SidePathOf(const fs::path& path)
{
    fs::path side = path;
    side += ".mdat";
    return side;
}

// A file descriptor closed on every way out.
class Descriptor {
public:
    Descriptor(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int Get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void ThrowReadError()
{
    QV_THROW(kStatusShortRead, "Read error");
}

[[noreturn]] void ThrowWriteError()
{
    QV_THROW(kStatusWriteFailed, "Write error");
}

void WriteAll(int fd, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            ThrowWriteError();
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

// Through user space, for files the kernel cannot copy between (another
// file system on an old kernel, a device).
void CopyThroughBuffer(int from, int to)
{
    std::vector<uint8_t> piece(kCopyPiece);
    while (true) {
        const ssize_t count = ::read(from, piece.data(), piece.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            ThrowReadError();
        }
        if (count == 0) {
            return;
        }
        WriteAll(to, piece.data(), static_cast<size_t>(count));
    }
}

// Appends the whole of one file to another. The kernel copies the bytes
// itself where it can, so the media data never passes through this process
// a second time.
void AppendFile(const fs::path& from, const fs::path& to)
{
    const Descriptor source(from, O_RDONLY);
    if (source.Get() < 0) {
        ThrowReadError();
    }
    // Not O_APPEND, which copy_file_range refuses.
    const Descriptor target(to, O_WRONLY);
    if (target.Get() < 0 || ::lseek(target.Get(), 0, SEEK_END) < 0) {
        ThrowWriteError();
    }
    while (true) {
        const ssize_t copied = ::copy_file_range(source.Get(), nullptr, target.Get(), nullptr, kCopyPiece << 6, 0);
        if (copied > 0) {
            continue;
        }
        if (copied == 0) {
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            CopyThroughBuffer(source.Get(), target.Get());
            return;
        }
        ThrowWriteError();
    }
}

} // namespace

TrackFileHandler::TrackFileHandler(fs::path path, uint64_t maxReferences)
    : path_(std::move(path)), sidePath_(SidePathOf(path_)), maxReferences_(maxReferences), chunkIndex_(maxReferences)
{
}

TrackFileHandler::~TrackFileHandler() = default;

// With no duration counted nothing is assembled: the files are only closed,
// and the side file keeps whatever chunks it holds.
void TrackFileHandler::Close()
{
    if (!trackFileStream_) {
        return;
    }
    if (totalDuration_ == 0) {
        CloseOutputFile(*sideFileStream_);
        CloseOutputFile(*trackFileStream_);
    } else {
        AssembleTrackFile();
    }
    trackFileStream_.reset();
    sideFileStream_.reset();
}

// Called for every frame: once both files are open it touches no file system.
void TrackFileHandler::OpenOutput()
{
    if (trackFileStream_ && sideFileStream_) {
        return;
    }
    const fs::path directory = path_.parent_path();
    if (!directory.empty() && !fs::exists(directory)) {
        fs::create_directories(directory);
    }
    if (!trackFileStream_) {
        trackFileStream_ = OpenOutputFile(path_);
    }
    if (!sideFileStream_) {
        sideFileStream_ = OpenOutputFile(sidePath_);
    }
}

void TrackFileHandler::FinalizeHeader()
{
    header_.GetFileTypeBox().AddCompatibleBrand(BrandType::iso6);
    header_.GetMovieBox().GetMovieExtendsBox().GetTrackExtendsBox().SetTrackId(1);
    box::isobmff::SegmentIndexBox index;
    index.SetReferenceId(1);
    index.SetTimescale(header_.GetMovieBox().GetMovieHeaderBox().GetTimescale());
    index.SetEarliestPresentationTime(0);
    index.SetFirstOffset(0);
    header_.SetSegmentIndexBox(std::move(index));
    chunkCount_ = 0;
    totalDuration_ = 0;
    chunkIndex_ = ChunkIndex(maxReferences_);
    currentFragment_ = std::make_unique<CMAFFragment>();
    currentChunk_ = nullptr;
    BeginChunk();
    initialized_ = true;
}

void TrackFileHandler::BeginChunk()
{
    if (!currentFragment_) {
        currentFragment_ = std::make_unique<CMAFFragment>();
    }
    if (currentChunk_ == nullptr) {
        currentChunk_ = &currentFragment_->GetChunks().emplace_back();
        currentChunk_->GetMovieFragmentBox().GetMovieFragmentHeaderBox().SetSequenceNumber(
            static_cast<uint32_t>(chunkCount_ + 1));
    }
}

void TrackFileHandler::SetChunkData(const uint8_t* data, uint64_t size)
{
    RequireChunk().GetMediaDataBox().SetData(data, size);
}

void TrackFileHandler::SetChunkDuration(uint32_t duration)
{
    RequireChunk();
    chunkDuration_ = duration;
}

// The index takes the chunk before it is written, so a chunk the index
// cannot take never reaches the side file.
void TrackFileHandler::EndChunk()
{
    CMAFChunk& chunk = RequireChunk();
    auto* index = header_.GetSegmentIndexBox().Get();
    if (index == nullptr) {
        QV_THROW(-1, "TrackFile but sidx not exists");
    }
    SetChunkDataOffset(chunk);
    chunkIndex_.Add(*index, chunk, GetChunkMediaSize(chunk), chunkDuration_);
    OpenOutput();
    *sideFileStream_ << chunk;
    CheckWritten(*sideFileStream_);
    ++chunkCount_;
    totalDuration_ += chunkDuration_;
    currentChunk_ = nullptr;
}

void TrackFileHandler::EndFragment()
{
    EndChunk();
    currentFragment_.reset();
}

void TrackFileHandler::EndSegment()
{
    EndFragment();
}

void TrackFileHandler::ResendHeader() {}

bool TrackFileHandler::IsInitialized() const
{
    return initialized_;
}

CMAFChunk* TrackFileHandler::GetCurrentChunk()
{
    return currentChunk_;
}

CMAFFragment* TrackFileHandler::GetCurrentFragment()
{
    return currentFragment_.get();
}

CMAFSegment* TrackFileHandler::GetCurrentSegment()
{
    return nullptr;
}

CMAFChunk& TrackFileHandler::RequireChunk()
{
    if (currentChunk_ == nullptr) {
        QV_THROW(-1, "No chunk");
    }
    return *currentChunk_;
}

// Every failure raises before the side file is deleted, so the chunks
// written so far are never lost.
void TrackFileHandler::AssembleTrackFile()
{
    MovieExtendsHeaderBox movieExtendsHeader;
    movieExtendsHeader.SetFragmentDuration(totalDuration_);
    header_.GetMovieBox().GetMovieExtendsBox().SetMovieExtendsHeaderBox(movieExtendsHeader);
    CloseOutputFile(*sideFileStream_);
    *trackFileStream_ << header_;
    CloseOutputFile(*trackFileStream_);
    AppendFile(sidePath_, path_);
    fs::remove(sidePath_);
}

} // namespace cmaf::muxer
