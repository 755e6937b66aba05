#pragma once

#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/detail/handler/io/posixfile.h>
#include <qv/common/io/bitstream.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace cmaf::muxer {

// Where a track file's chunks collect until the file is put together: the
// track file's path plus ".boxloom.mdat", a name the library keeps for its
// own. Takes chunks whole or not at all: a chunk whose write fails is cut
// off again, so the chunks before it stay a valid sequence and the next
// chunk follows them directly.
//
// A process writing a side file holds a lock on it until the file is gone
// (renamed to the track file or removed), so a second process given the
// same track file is refused rather than interleave its chunks. The kernel
// drops the lock of a process that ends, so a side file left by a run that
// stopped is taken over by the next.
class SideFile final : public qv::common::io::OutputStream {
public:
    static std::filesystem::path PathFor(const std::filesystem::path& trackFile);

    // Whether another process holds the side file at `path`: false when
    // nothing is there or no one writes it. Opens it only to read.
    static bool IsHeldElsewhere(const std::filesystem::path& path);

    // Creates the file, or takes over one no process holds, and locks it;
    // nullptr when another process holds it. "Write error" when it cannot
    // be made or emptied; every "Write error" names the file as
    // `description` says.
    static std::unique_ptr<SideFile> Take(const std::filesystem::path& path, std::string description);
    ~SideFile() override;

    // "Write error" when the chunk cannot be written whole, or when an
    // earlier chunk could not be cut back.
    void Append(const CMAFChunk& chunk);
    // Takes back the last chunk appended.
    void CutBack();
    // The bytes of the whole chunks the file holds.
    uint64_t GetSize() const { return size_; }
    // Closes the file, whose lock is held until this is destroyed; "Write
    // error" when that fails or a chunk could not be cut back.
    void Finish();

    qv::common::io::IoResult WriteBytes(const void* source, uint64_t count) override;
    void Close() override;
    bool IsOpen() const override { return file_.IsOpen(); }
    bool IsEof() const override { return false; }

private:
    SideFile(int fd, int lockHolder, std::string description);
    void Write(const uint8_t* bytes, size_t count);
    void Flush();

    PosixFile file_;
    // The same open file as file_, which keeps its lock after Finish has
    // closed file_ (to hear of a write the kernel held back) until the side
    // file is gone.
    PosixFile lock_;
    std::string description_;
    std::vector<uint8_t> gathered_;
    // Bytes the file holds in whole chunks, and bytes given to it so far.
    uint64_t size_ = 0;
    uint64_t written_ = 0;
    bool failed_ = false;
    // The file could not be cut back: it takes no more chunks.
    bool broken_ = false;
    // The system's reason for the write or cut that failed.
    int error_ = 0;
};

} // namespace cmaf::muxer
