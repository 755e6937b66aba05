#pragma once

#include <qv/common/io/bitstream.h>

#include <filesystem>
#include <fstream>
#include <memory>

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

// Reads a file; its end is reached only by a read that runs into it.
class FileInputStream : public InputStream {
public:
    explicit FileInputStream(const std::filesystem::path& path) : file_(path, std::ios::binary | std::ios::in) {}

    ~FileInputStream() override
    {
        if (file_.is_open()) {
            file_.close();
        }
    }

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
        file_.read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
        return Result(static_cast<uint64_t>(file_.gcount()), count);
    }

    void Close() override { file_.close(); }
    bool IsOpen() const override { return file_.is_open(); }
    bool CanPeek() const override { return false; }

    IoResult Peek(void*, uint64_t) override { QV_THROW(-1, "Unsupported method"); }

    bool IsEof() const override { return file_.eof(); }

private:
    IoResult Skip(uint64_t count)
    {
        uint64_t skipped = 0;
        char scratch[4096];
        while (skipped < count && file_) {
            const auto chunk = static_cast<std::streamsize>(std::min<uint64_t>(sizeof(scratch), count - skipped));
            file_.read(scratch, chunk);
            skipped += static_cast<uint64_t>(file_.gcount());
        }
        return Result(skipped, count);
    }

    IoResult Result(uint64_t transferred, uint64_t wanted) const
    {
        if (transferred == wanted) {
            return {wanted, kStatusOk};
        }
        return {transferred, file_.eof() ? int32_t{kStatusEndOfStream} : int32_t{kStatusShortRead}};
    }

    std::ifstream file_;
};

} // namespace qv::common::io
