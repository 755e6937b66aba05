#pragma once

#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/detail/handler/io/posixfile.h>
#include <qv/common/io/bitstream.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cmaf::muxer {

// Where a track file's chunks collect until the file is put together: the
// track file's path plus ".mdat". Takes chunks whole or not at all: a chunk
// whose write fails is cut off again, so the chunks before it stay a valid
// sequence and the next chunk follows them directly.
class SideFile final : public qv::common::io::OutputStream {
public:
    static std::filesystem::path PathFor(const std::filesystem::path& trackFile);

    // Creates the file, or empties one that is there; "Write error" when it
    // cannot. Every "Write error" names the file as `description` says.
    SideFile(const std::filesystem::path& path, std::string description);
    ~SideFile() override;

    // "Write error" when the chunk cannot be written whole, or when an
    // earlier chunk could not be cut back.
    void Append(const CMAFChunk& chunk);
    // Takes back the last chunk appended.
    void CutBack();
    // The bytes of the whole chunks the file holds.
    uint64_t GetSize() const { return size_; }
    // Closes the file; "Write error" when that fails or a chunk could not
    // be cut back.
    void Finish();

    qv::common::io::IoResult WriteBytes(const void* source, uint64_t count) override;
    void Close() override;
    bool IsOpen() const override { return file_.IsOpen(); }
    bool IsEof() const override { return false; }

private:
    void Write(const uint8_t* bytes, size_t count);
    void Flush();

    PosixFile file_;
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
