#include <cmaf/muxer/detail/handler/io/posixfile.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/filestream.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace cmaf::muxer {

namespace fs = std::filesystem;
using qv::common::io::kStatusShortRead;
using qv::common::io::kStatusWriteFailed;

namespace {

constexpr size_t kCopyPiece = size_t{1} << 20;

// Through user space, for files the kernel cannot copy between (another
// file system on an old kernel, a device).
void CopyThroughBuffer(int from, PosixFile& to, const std::string& written)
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
        to.WriteAll(piece.data(), static_cast<size_t>(count), written);
    }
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

} // namespace

void ThrowReadError()
{
    QV_THROW(kStatusShortRead, "Read error");
}

void ThrowWriteError(const WrittenName& written, int error)
{
    ThrowWriteError(written, error != 0 ? std::strerror(error) : "the system gave no reason");
}

void ThrowWriteError(const WrittenName& written, const std::string& reason)
{
    QV_THROW(kStatusWriteFailed, "Write error: " + written.Text() + ": " + reason);
}

PosixFile::PosixFile(const fs::path& path, int flags, mode_t mode) : fd_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {}

PosixFile::~PosixFile()
{
    Close();
}

bool PosixFile::WriteFully(const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd_, bytes, count);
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

void PosixFile::WriteAll(const uint8_t* bytes, size_t count, const std::string& written)
{
    if (!WriteFully(bytes, count)) {
        ThrowWriteError(written, errno);
    }
}

bool PosixFile::CutTo(uint64_t size)
{
    const auto at = static_cast<off_t>(size);
    return ::ftruncate(fd_, at) == 0 && ::lseek(fd_, at, SEEK_SET) == at;
}

bool PosixFile::Close()
{
    if (fd_ < 0) {
        return true;
    }
    return ::close(std::exchange(fd_, -1)) == 0;
}

// The kernel copies the bytes itself where it can, so the media data never
// passes through this process a second time.
void AppendFile(const fs::path& from, const fs::path& to, const std::string& written)
{
    const PosixFile source(from, O_RDONLY);
    if (!source.IsOpen()) {
        ThrowReadError();
    }
    // Not O_APPEND, which copy_file_range refuses.
    PosixFile target(to, O_WRONLY);
    if (!target.IsOpen() || ::lseek(target.Get(), 0, SEEK_END) < 0) {
        ThrowWriteError(written, errno);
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
            CopyThroughBuffer(source.Get(), target, written);
            return;
        }
        ThrowWriteError(written, errno);
    }
}

// A link, a device, a file with other names or one we may not write is
// written through instead, as the host meant, and fails where writing it
// would.
bool CanReplace(const fs::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT;
    }
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && ::access(path.c_str(), W_OK) == 0;
}

void Grow(int fd, uint64_t size, uint64_t count, const std::string& written)
{
    const auto grown = static_cast<off_t>(size + count);
    if (::fallocate(fd, 0, static_cast<off_t>(size), static_cast<off_t>(count)) == 0) {
        return;
    }
    if (errno == EOPNOTSUPP && ::ftruncate(fd, grown) == 0) {
        return;
    }
    const int error = errno;
    GiveBackRoom(fd, size);
    ThrowWriteError(written, error);
}

void GiveBackRoom(int fd, uint64_t size)
{
    while (::ftruncate(fd, static_cast<off_t>(size)) != 0 && errno == EINTR) {
    }
}

void PutInFront(int fd, uint64_t size, std::span<const uint8_t> header, uint64_t window, const std::string& written,
                PositionedWrite write)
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
            const int error = errno;
            // A window moved by less than its length has written over part
            // of itself: it goes back from the buffer first.
            if (WriteTo(write, fd, bytes, begin)) {
                MoveDown(fd, end, size, shift, buffer, write);
            }
            ThrowWriteError(written, error);
        }
        end = begin;
    }
    // Every chunk has its moved copy, so a header written in part is undone
    // by moving them all back.
    if (!WriteTo(write, fd, header, 0)) {
        const int error = errno;
        MoveDown(fd, 0, size, shift, buffer, write);
        ThrowWriteError(written, error);
    }
}

} // namespace cmaf::muxer
