#pragma once

#include <qv/common/io/bitstream.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <vector>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace qv::common::io {

// Writes to a file created (or truncated) at construction. A stream whose
// file failed to open exists all the same and fails every write.
class FileOutputStream : public OutputStream {
public:
    explicit FileOutputStream(const std::filesystem::path& path)
        : file_(path, std::ios::binary | std::ios::out | std::ios::trunc)
    {
    }

    // Empty when the path is empty or names an existing directory.
    static std::shared_ptr<FileOutputStream> Create(std::filesystem::path path)
    {
        if (path.empty() || std::filesystem::is_directory(path)) {
            return nullptr;
        }
        return std::make_shared<FileOutputStream>(path);
    }

    IoResult WriteBytes(const void* source, uint64_t count) override
    {
        file_.write(static_cast<const char*>(source), static_cast<std::streamsize>(count));
        if (file_.fail()) {
            return {0, kStatusWriteFailed};
        }
        return {count, kStatusOk};
    }

    void Close() override { file_.close(); }
    bool IsOpen() const override { return file_.is_open(); }
    bool IsEof() const override { return file_.eof(); }

    // True once a write or the close has failed; typed writes do not report it.
    bool HasFailed() const { return file_.fail(); }

private:
    std::ofstream file_;
};

// Reads a file; its end is reached only by a read that runs into it. Small
// reads (box headers and fields) come from a few bytes read ahead; a read as
// large as those (a chunk's media data) goes straight to its destination and
// reads ahead in the same call, so each chunk costs one system call.
class FileInputStream : public InputStream {
public:
    explicit FileInputStream(const std::filesystem::path& path) : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
    }

    FileInputStream(const FileInputStream&) = delete;
    FileInputStream& operator=(const FileInputStream&) = delete;

    ~FileInputStream() override { Close(); }

    // Empty when the path names a directory or nothing that exists.
    static std::shared_ptr<FileInputStream> Create(std::filesystem::path path)
    {
        const auto status = std::filesystem::status(path);
        if (!std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
            return nullptr;
        }
        return std::make_shared<FileInputStream>(path);
    }

    IoResult ReadBytes(void* destination, uint64_t count) override
    {
        if (destination == nullptr) {
            return Skip(count);
        }
        auto* bytes = static_cast<uint8_t*>(destination);
        uint64_t done = 0;
        while (true) {
            done += TakeAhead(bytes + done, count - done);
            if (done == count || failed_ || eof_) {
                return Result(done, count);
            }
            const uint64_t wanted = count - done;
            if (wanted < kAhead) {
                ReadAhead({});
            } else {
                done += ReadAhead({bytes + done, std::min(wanted, kMostPerRead)});
            }
        }
    }

    void Close() override
    {
        if (file_ >= 0) {
            ::close(file_);
            file_ = -1;
        }
    }

    bool IsOpen() const override { return file_ >= 0; }
    bool CanPeek() const override { return false; }

    IoResult Peek(void*, uint64_t) override { QV_THROW(-1, "Unsupported method"); }

    bool IsEof() const override { return eof_; }

private:
    static constexpr uint64_t kAhead = 4096;
    static constexpr uint64_t kSkipPiece = uint64_t{1} << 16;
    // Well below what one system call may transfer.
    static constexpr uint64_t kMostPerRead = uint64_t{1} << 30;

    // Moves up to count bytes read ahead into the destination.
    uint64_t TakeAhead(uint8_t* destination, uint64_t count)
    {
        std::memcpy(destination, ahead_.data() + start_, std::min(count, held_));
        return DropAhead(count);
    }

    // Consumes up to count bytes read ahead; returns how many.
    uint64_t DropAhead(uint64_t count)
    {
        const uint64_t taken = std::min(count, held_);
        start_ += taken;
        held_ -= taken;
        return taken;
    }

    // One read into the destination, if any, and behind it into the
    // read-ahead bytes, which must be empty; returns the bytes that went to
    // the destination. A read that returns nothing marks the end, a failed
    // one the stream, so that the caller's loop stops.
    uint64_t ReadAhead(std::span<uint8_t> destination)
    {
        std::array<iovec, 2> pieces{iovec{destination.data(), destination.size()},
                                    iovec{ahead_.data(), ahead_.size()}};
        const bool direct = !destination.empty();
        ssize_t got = -1;
        do {
            got = ::readv(file_, direct ? pieces.data() : pieces.data() + 1, direct ? 2 : 1);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            eof_ = got == 0;
            failed_ = got < 0;
            return 0;
        }
        const uint64_t received = static_cast<uint64_t>(got);
        const uint64_t delivered = std::min<uint64_t>(received, destination.size());
        start_ = 0;
        held_ = received - delivered;
        return delivered;
    }

    IoResult Skip(uint64_t count)
    {
        uint64_t skipped = 0;
        std::vector<uint8_t> scratch;
        while (true) {
            skipped += DropAhead(count - skipped);
            if (skipped == count || failed_ || eof_) {
                return Result(skipped, count);
            }
            scratch.resize(std::min(count - skipped, kSkipPiece));
            skipped += ReadAhead(scratch);
        }
    }

    IoResult Result(uint64_t transferred, uint64_t wanted) const
    {
        if (transferred == wanted) {
            return {wanted, kStatusOk};
        }
        return {transferred, eof_ ? int32_t{kStatusEndOfStream} : int32_t{kStatusShortRead}};
    }

    int file_;
    std::array<uint8_t, kAhead> ahead_{};
    uint64_t start_ = 0;
    uint64_t held_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

} // namespace qv::common::io
