#include <cmaf/muxer/detail/handler/io/sidefile.h>
#include <qv/common/io/filestream.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace cmaf::muxer {

namespace {

// Box fields are written a few bytes at a time; they are gathered up to this
// size, and larger writes (the media data) go to the file directly.
constexpr size_t kGatherLimit = size_t{1} << 16;

// A name that goes on leading to another file than the one just opened is
// given up on after this many tries.
constexpr int kTakeTries = 16;

// An exclusive lock on the whole file, however far it grows. Open file
// description locks: held by the open file rather than the process, so a
// second open of the side file (the move at Close) does not drop it, and
// dropped by the kernel with the last descriptor, when a process ends too.
struct flock WholeFileLock()
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return lock;
}

bool IsSameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

} // namespace

std::filesystem::path SideFile::PathFor(const std::filesystem::path& trackFile)
{
    std::filesystem::path side = trackFile;
    side += ".boxloom.mdat";
    return side;
}

bool SideFile::IsHeldElsewhere(const std::filesystem::path& path)
{
    const PosixFile file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct flock lock = WholeFileLock();
    return file.IsOpen() && ::fcntl(file.Get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// The file is emptied only once it is locked and still the one its name
// leads to: the process that held it may have renamed it to its track
// file in between. A file system that keeps no locks is written unlocked.
std::unique_ptr<SideFile> SideFile::Take(const std::filesystem::path& path, std::string description)
{
    for (int tried = 0; tried < kTakeTries; ++tried) {
        PosixFile file(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
        if (!file.IsOpen()) {
            ThrowWriteError(description, errno == ELOOP ? "a symbolic link, not a regular file" : std::strerror(errno));
        }
        struct flock lock = WholeFileLock();
        if (::fcntl(file.Get(), F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
            return nullptr;
        }
        struct stat opened {};
        struct stat named {};
        if (::fstat(file.Get(), &opened) != 0) {
            ThrowWriteError(description, errno);
        }
        if (::lstat(path.c_str(), &named) != 0 || !IsSameFile(opened, named)) {
            continue;
        }
        if (!S_ISREG(opened.st_mode)) {
            ThrowWriteError(description, "not a regular file");
        }
        // A side file this library made has one name; a file of more is
        // another's, which taking over would overwrite.
        if (opened.st_nlink > 1) {
            ThrowWriteError(description, "a file with other names too (a hard link), not one a run left behind");
        }
        PosixFile lockHolder(::fcntl(file.Get(), F_DUPFD_CLOEXEC, 0));
        if (!lockHolder.IsOpen() || ::ftruncate(file.Get(), 0) != 0) {
            ThrowWriteError(description, errno);
        }
        return std::unique_ptr<SideFile>(new SideFile(file.Release(), lockHolder.Release(), std::move(description)));
    }
    ThrowWriteError(description, "its name went on leading to another file");
}

SideFile::SideFile(int fd, int lockHolder, std::string description)
    : file_(fd), lock_(lockHolder), description_(std::move(description))
{}

SideFile::~SideFile() = default;

void SideFile::Append(const CMAFChunk& chunk)
{
    if (broken_) {
        ThrowWriteError(description_, error_);
    }
    try {
        *this << chunk;
        Flush();
    } catch (...) {
        CutBack();
        throw;
    }
    if (failed_) {
        const int error = error_;
        CutBack();
        ThrowWriteError(description_, error);
    }
    size_ = written_;
}

void SideFile::CutBack()
{
    gathered_.clear();
    failed_ = false;
    written_ = size_;
    if (!broken_ && !file_.CutTo(size_)) {
        broken_ = true;
        error_ = errno;
    }
}

void SideFile::Finish()
{
    if (!file_.Close()) {
        ThrowWriteError(description_, errno);
    }
    if (broken_) {
        ThrowWriteError(description_, error_);
    }
}

qv::common::io::IoResult SideFile::WriteBytes(const void* source, uint64_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(source);
    if (gathered_.size() + count > kGatherLimit) {
        Flush();
    }
    if (count >= kGatherLimit) {
        Write(bytes, count);
    } else {
        gathered_.insert(gathered_.end(), bytes, bytes + count);
    }
    written_ += count;
    return {count, failed_ ? int32_t{qv::common::io::kStatusWriteFailed} : int32_t{qv::common::io::kStatusOk}};
}

void SideFile::Close()
{
    file_.Close();
}

// After a failed write the chunk is lost: nothing more is written until it
// is cut back, and the first failure's reason is the one reported.
void SideFile::Write(const uint8_t* bytes, size_t count)
{
    if (!failed_ && !file_.WriteFully(bytes, count)) {
        failed_ = true;
        error_ = errno;
    }
}

void SideFile::Flush()
{
    Write(gathered_.data(), gathered_.size());
    gathered_.clear();
}

} // namespace cmaf::muxer
