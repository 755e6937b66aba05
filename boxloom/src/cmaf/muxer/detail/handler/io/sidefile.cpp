#include <cmaf/muxer/detail/handler/io/sidefile.h>
#include <qv/common/io/filestream.h>

#include <fcntl.h>

namespace cmaf::muxer {

namespace {

// Box fields are written a few bytes at a time; they are gathered up to this
// size, and larger writes (the media data) go to the file directly.
constexpr size_t kGatherLimit = size_t{1} << 16;

} // namespace

std::filesystem::path SideFile::PathFor(const std::filesystem::path& trackFile)
{
    std::filesystem::path side = trackFile;
    side += ".mdat";
    return side;
}

SideFile::SideFile(const std::filesystem::path& path) : file_(path, O_WRONLY | O_CREAT | O_TRUNC, 0666)
{
    if (!file_.IsOpen()) {
        ThrowWriteError();
    }
}

SideFile::~SideFile() = default;

void SideFile::Append(const CMAFChunk& chunk)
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

void SideFile::CutBack()
{
    gathered_.clear();
    failed_ = false;
    written_ = size_;
    broken_ = broken_ || !file_.CutTo(size_);
}

void SideFile::Finish()
{
    if (!file_.Close() || broken_) {
        ThrowWriteError();
    }
}

qv::common::io::IoResult SideFile::WriteBytes(const void* source, uint64_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(source);
    if (gathered_.size() + count > kGatherLimit) {
        Flush();
    }
    if (count >= kGatherLimit) {
        failed_ = failed_ || !file_.WriteFully(bytes, count);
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

void SideFile::Flush()
{
    failed_ = failed_ || !file_.WriteFully(gathered_.data(), gathered_.size());
    gathered_.clear();
}

} // namespace cmaf::muxer
