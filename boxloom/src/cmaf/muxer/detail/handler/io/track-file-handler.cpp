#include <cmaf/box/isobmff/movieextendsheaderbox.h>
#include <cmaf/muxer/detail/handler/io/chunkoutput.h>
#include <cmaf/muxer/detail/handler/io/pathcomponent.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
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
// Box fields are written a few bytes at a time; they are gathered up to this
// size, and larger writes (the media data) go to the file directly.
constexpr size_t kGatherLimit = size_t{1} << 16;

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

bool WriteFully(int fd, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

void WriteAll(int fd, const uint8_t* bytes, size_t count)
{
    if (!WriteFully(fd, bytes, count)) {
        ThrowWriteError();
    }
}

// Where a path is the same file however it was written: absolute, with
// "." and ".." and the links of the part that exists resolved.
fs::path NormalisedPath(const fs::path& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error).lexically_normal();
    const fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? absolute : canonical;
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

// Whether the side file can become the track file by a rename: a path
// that names nothing yet, or a writable regular file of its own. A link, a
// device, a file with other names or one we may not write is written
// through instead, as the host meant, and fails where writing it would.
bool CanReplace(const fs::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT;
    }
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && ::access(path.c_str(), W_OK) == 0;
}

// Room for `count` more bytes at the end of the file, taken before anything
// moves so that a full disk fails while the chunks are still whole.
void Grow(int fd, uint64_t size, uint64_t count)
{
    const auto grown = static_cast<off_t>(size + count);
    if (::fallocate(fd, 0, static_cast<off_t>(size), static_cast<off_t>(count)) == 0) {
        return;
    }
    if (errno == EOPNOTSUPP && ::ftruncate(fd, grown) == 0) {
        return;
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ThrowWriteError();
    }
    ThrowWriteError();
}

// Calls transfer(bytes, count, offset) (pread or pwrite) until every byte
// has gone; false when it stops short.
template <class Byte, class Transfer>
bool TransferAt(std::span<Byte> bytes, uint64_t offset, Transfer transfer)
{
    while (!bytes.empty()) {
        const ssize_t count = transfer(bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(count));
        offset += static_cast<uint64_t>(count);
    }
    return true;
}

bool ReadFrom(int fd, std::span<uint8_t> bytes, uint64_t offset)
{
    return TransferAt(bytes, offset,
                      [fd](uint8_t* data, size_t count, off_t at) { return ::pread(fd, data, count, at); });
}

bool WriteTo(PositionedWrite write, int fd, std::span<const uint8_t> bytes, uint64_t offset)
{
    return TransferAt(bytes, offset,
                      [write, fd](const uint8_t* data, size_t count, off_t at) { return write(fd, data, count, at); });
}

// The way back of PutInFront's move for the windows from `from` to `size`, lowest
// first, so that none lands on one still to move. False when a window
// cannot be put back; the ones after it stay where they are.
bool MoveDown(int fd, uint64_t from, uint64_t size, uint64_t shift, std::span<uint8_t> window, PositionedWrite write)
{
    for (uint64_t begin = from; begin < size; begin += window.size()) {
        const std::span<uint8_t> bytes = window.first(static_cast<size_t>(std::min<uint64_t>(window.size(), size - begin)));
        if (!ReadFrom(fd, bytes, begin + shift) || !WriteTo(write, fd, bytes, begin)) {
            return false;
        }
    }
    return true;
}

// Takes back the room Grow took; the error that made us give it back is
// the one raised, so a failure here goes unreported.
void GiveBackRoom(int fd, uint64_t size)
{
    while (::ftruncate(fd, static_cast<off_t>(size)) != 0 && errno == EINTR) {
    }
}

} // namespace

void PutInFront(int fd, uint64_t size, std::span<const uint8_t> header, uint64_t window, PositionedWrite write)
{
    const uint64_t shift = header.size();
    const auto storage = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(window));
    const std::span<uint8_t> buffer{storage.get(), static_cast<size_t>(window)};
    uint64_t end = size;
    while (end > 0) {
        const uint64_t begin = end > window ? end - window : 0;
        const std::span<uint8_t> bytes = buffer.first(static_cast<size_t>(end - begin));
        if (!ReadFrom(fd, bytes, begin)) {
            MoveDown(fd, end, size, shift, buffer, write);
            ThrowReadError();
        }
        if (!WriteTo(write, fd, bytes, begin + shift)) {
            // A window moved by less than its length has written over part
            // of itself: it goes back from the buffer first.
            if (WriteTo(write, fd, bytes, begin)) {
                MoveDown(fd, end, size, shift, buffer, write);
            }
            ThrowWriteError();
        }
        end = begin;
    }
    // Every chunk has its moved copy, so a header written in part is undone
    // by moving them all back.
    if (!WriteTo(write, fd, header, 0)) {
        MoveDown(fd, 0, size, shift, buffer, write);
        ThrowWriteError();
    }
}

// Two outputs writing one file would interleave their chunks, so a path is
// held by one track-file output of the process at a time.
class TrackFileHandler::PathClaim {
public:
    explicit PathClaim(const fs::path& path) : path_(NormalisedPath(path))
    {
        const std::lock_guard lock(Mutex());
        if (!Claimed().insert(path_).second) {
            throw std::runtime_error("Track file already written by another output: \"" + path.string() + "\"");
        }
    }
    PathClaim(const PathClaim&) = delete;
    PathClaim& operator=(const PathClaim&) = delete;
    ~PathClaim()
    {
        const std::lock_guard lock(Mutex());
        Claimed().erase(path_);
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    static std::set<fs::path>& Claimed()
    {
        static std::set<fs::path> claimed;
        return claimed;
    }

    fs::path path_;
};

// Takes chunks whole or not at all: a chunk whose write fails is cut off
// again, so the chunks before it stay a valid sequence and the next chunk
// follows them directly.
class TrackFileHandler::SideFile final : public qv::common::io::OutputStream {
public:
    explicit SideFile(const fs::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
    {
        if (fd_ < 0) {
            ThrowWriteError();
        }
    }
    ~SideFile() override { CloseDescriptor(); }

    void Append(const CMAFChunk& chunk)
    {
        if (broken_) {
            ThrowWriteError();
        }
        try {
            *this << chunk;
            Flush();
        } catch (...) {
            CutBack();
            throw;
        }
        if (failed_) {
            CutBack();
            ThrowWriteError();
        }
        size_ = written_;
    }

    // Takes back the last chunk appended.
    void CutBack()
    {
        gathered_.clear();
        failed_ = false;
        written_ = size_;
        const auto size = static_cast<off_t>(size_);
        broken_ = broken_ || ::ftruncate(fd_, size) != 0 || ::lseek(fd_, size, SEEK_SET) != size;
    }

    uint64_t GetSize() const { return size_; }

    void Finish()
    {
        if (!CloseDescriptor() || broken_) {
            ThrowWriteError();
        }
    }

    qv::common::io::IoResult WriteBytes(const void* source, uint64_t count) override
    {
        const auto* bytes = static_cast<const uint8_t*>(source);
        if (gathered_.size() + count > kGatherLimit) {
            Flush();
        }
        if (count >= kGatherLimit) {
            failed_ = failed_ || !WriteFully(fd_, bytes, count);
        } else {
            gathered_.insert(gathered_.end(), bytes, bytes + count);
        }
        written_ += count;
        return {count, failed_ ? int32_t{kStatusWriteFailed} : int32_t{kStatusOk}};
    }

    void Close() override { CloseDescriptor(); }
    bool IsOpen() const override { return fd_ >= 0; }
    bool IsEof() const override { return false; }

private:
    void Flush()
    {
        failed_ = failed_ || !WriteFully(fd_, gathered_.data(), gathered_.size());
        gathered_.clear();
    }

    bool CloseDescriptor()
    {
        if (fd_ < 0) {
            return true;
        }
        return ::close(std::exchange(fd_, -1)) == 0;
    }

    int fd_;
    std::vector<uint8_t> gathered_;
    // Bytes the file holds in whole chunks, and bytes given to it so far.
    uint64_t size_ = 0;
    uint64_t written_ = 0;
    bool failed_ = false;
    // The file could not be cut back: it takes no more chunks.
    bool broken_ = false;
};

TrackFileHandler::TrackFileHandler(fs::path path, uint64_t maxReferences)
    : path_(std::move(path)), sidePath_(SidePathOf(path_)), maxReferences_(maxReferences), chunkIndex_(maxReferences)
{
}

TrackFileHandler::~TrackFileHandler() = default;

std::unique_ptr<TrackFileHandler> TrackFileHandler::ForOutput(fs::path path, uint64_t maxReferences)
{
    CheckPathFits(path);
    CheckPathFits(SidePathOf(path));
    auto output = std::make_unique<TrackFileHandler>(std::move(path), maxReferences);
    output->claim_ = std::make_unique<PathClaim>(output->path_);
    return output;
}

// With no chunk written nothing is left behind; with no duration counted
// nothing is assembled and the side file keeps its chunks.
void TrackFileHandler::Close()
{
    const std::unique_ptr<SideFile> sideFile = std::move(sideFile_);
    if (!sideFile) {
        return;
    }
    sideFile->Finish();
    if (sideFile->GetSize() == 0) {
        fs::remove(sidePath_);
    } else if (totalDuration_ != 0) {
        AssembleTrackFile();
    }
}

// Opens nothing: the side file is made with the first chunk, so a track
// whose first frame is refused leaves no file behind.
void TrackFileHandler::OpenOutput() {}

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

// A chunk that cannot be written, or that the index cannot take, is dropped
// whole: the side file is cut back to the chunks before it, and its time is
// added to the reference before it so the index still covers the timeline.
// Only the chunk's packed reference stays once it has ended, so memory does
// not grow with a fragment however long it runs.
void TrackFileHandler::EndChunk()
{
    CMAFChunk& current = RequireChunk();
    if (!header_.GetSegmentIndexBox().HasValue()) {
        QV_THROW(-1, "TrackFile but sidx not exists");
    }
    CMAFChunk chunk = std::move(current);
    currentChunk_ = nullptr;
    if (currentFragment_) {
        currentFragment_->GetChunks().clear();
    }
    totalDuration_ += chunkDuration_;
    try {
        SetChunkDataOffset(chunk);
        SideFile& sideFile = OpenSideFile();
        sideFile.Append(chunk);
        try {
            chunkIndex_.Add(chunk, GetChunkMediaSize(chunk), chunkDuration_);
        } catch (...) {
            sideFile.CutBack();
            throw;
        }
    } catch (...) {
        chunkIndex_.ExtendLast(chunkDuration_);
        throw;
    }
    ++chunkCount_;
}

void TrackFileHandler::EndFragment()
{
    const std::unique_ptr<CMAFFragment> fragment = std::move(currentFragment_);
    EndChunk();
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

TrackFileHandler::SideFile& TrackFileHandler::OpenSideFile()
{
    if (!sideFile_) {
        const fs::path directory = path_.parent_path();
        if (!directory.empty()) {
            fs::create_directories(directory);
        }
        sideFile_ = std::make_unique<SideFile>(sidePath_);
    }
    return *sideFile_;
}

// Every failure raises before the side file is deleted, so the chunks
// written so far are never lost.
void TrackFileHandler::AssembleTrackFile()
{
    MovieExtendsHeaderBox movieExtendsHeader;
    movieExtendsHeader.SetFragmentDuration(totalDuration_);
    header_.GetMovieBox().GetMovieExtendsBox().SetMovieExtendsHeaderBox(movieExtendsHeader);
    if (auto* index = header_.GetSegmentIndexBox().Get()) {
        chunkIndex_.MoveInto(*index);
    }
    if (CanReplace(path_)) {
        PutHeaderBeforeChunks();
        return;
    }
    WriteUnitFile(path_, header_);
    AppendFile(sidePath_, path_);
    fs::remove(sidePath_);
}

// The side file becomes the track file: its chunks move up behind room for
// the header, which is written in front of them, and it takes the track
// file's name. Whatever fails before the header is in front leaves the
// side file as it was; after that only the rename can fail, and leaves the
// whole track file under the side file's name.
void TrackFileHandler::PutHeaderBeforeChunks()
{
    qv::common::io::ByteArrayOutputStream header(0);
    header << header_;
    const std::span<const uint8_t> headerBytes = header.GetData();
    const uint64_t size = fs::file_size(sidePath_);
    {
        const Descriptor file(sidePath_, O_RDWR);
        if (file.Get() < 0) {
            ThrowWriteError();
        }
        Grow(file.Get(), size, headerBytes.size());
        try {
            PutInFront(file.Get(), size, headerBytes, kMoveWindow);
        } catch (...) {
            GiveBackRoom(file.Get(), size);
            throw;
        }
    }
    if (::rename(sidePath_.c_str(), path_.c_str()) != 0) {
        ThrowWriteError();
    }
}

} // namespace cmaf::muxer
