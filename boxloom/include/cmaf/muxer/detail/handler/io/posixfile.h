#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

namespace cmaf::muxer {

// pwrite, or in the tests a stand-in that fails when told to.
using PositionedWrite = ssize_t (*)(int fd, const void* bytes, size_t count, off_t offset);

// The bytes a track file's chunks move at a time when they make room for
// the header: a window that stays in the core's own cache between its read
// and its write moves them faster than a larger one.
inline constexpr uint64_t kMoveWindow = uint64_t{512} << 10;

// What a write error names: the text, or a function that makes it, called
// only when a write fails, so that an output writing a file a chunk does not
// build for every chunk a text it almost never reads. It refers to what it
// was made from, so it lives as a parameter only.
class WrittenName {
public:
    WrittenName(const std::string& text) : source_(&text), make_(&Copy) {}

    template <std::invocable Make>
    WrittenName(const Make& make)
        : source_(&make), make_([](const void* source) { return (*static_cast<const Make*>(source))(); })
    {}

    std::string Text() const { return make_(source_); }

private:
    static std::string Copy(const void* text) { return *static_cast<const std::string*>(text); }

    const void* source_;
    std::string (*make_)(const void* source);
};

// Raised by the file layer: QvException with the stream's status. A write
// error names what was written (the output, and its file where that is not
// the output's own path) and the system's reason for the failed call:
// "Write error: track file /x/y.cmfv: No space left on device".
[[noreturn]] void ThrowReadError();
[[noreturn]] void ThrowWriteError(const WrittenName& written, int error);
[[noreturn]] void ThrowWriteError(const WrittenName& written, const std::string& reason);

// A POSIX file descriptor, closed on every way out. Opening does not raise:
// the caller says what a file it cannot open means.
class PosixFile {
public:
    PosixFile(const std::filesystem::path& path, int flags, mode_t mode = 0);
    // Takes over a descriptor (none when it is negative).
    explicit PosixFile(int fd) : fd_(fd) {}
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;
    ~PosixFile();

    bool IsOpen() const { return fd_ >= 0; }
    int Get() const { return fd_; }

    // Writes every byte at the current position, going on after a signal;
    // false when the write stops short.
    bool WriteFully(const uint8_t* bytes, size_t count);
    // The same, raising "Write error" naming what is written.
    void WriteAll(const uint8_t* bytes, size_t count, const std::string& written);
    // Cuts the file to `size` bytes and goes on writing there.
    bool CutTo(uint64_t size);
    // False when the kernel reports a write it had held back as failed.
    bool Close();
    // Hands the descriptor over to the caller, who closes it.
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Appends the whole of one file to another: "Read error" when the first
// cannot be read, "Write error" naming what is written when the second
// cannot be written.
void AppendFile(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& written);

// Whether a file can be replaced by a rename: a path that names nothing
// yet, or a writable regular file of its own.
bool CanReplace(const std::filesystem::path& path);

// Room for `count` more bytes at the end of a file of `size` bytes, taken
// before anything moves so that a full disk fails while the file is whole;
// "Write error" naming what is written when there is none.
void Grow(int fd, uint64_t size, uint64_t count, const std::string& written);

// Cuts the file back to `size` bytes after Grow, reporting nothing: the
// error that made us give the room back is the one raised.
void GiveBackRoom(int fd, uint64_t size);

// Moves the file's first `size` bytes further in by the header's size,
// `window` bytes at a time from the end, each window read whole before it
// is written back (no new pages beyond the header's, none to free after),
// then writes the header in front. A read or write that fails moves back
// what had moved, lowest window first, so the first `size` bytes are as
// before, and raises "Read error" or "Write error" naming what is written.
void PutInFront(int fd, uint64_t size, std::span<const uint8_t> header, uint64_t window, const std::string& written,
                PositionedWrite write = ::pwrite);

} // namespace cmaf::muxer
