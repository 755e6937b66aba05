#include <cmaf/muxer/detail/handler/io/sidefile.h>
#include <qv/common/io/filestream.h>

#include <cerrno>
#include <utility>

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

SideFile::SideFile(const std::filesystem::path& path, std::string description)
    : file_(path, O_WRONLY | O_CREAT | O_TRUNC, 0666), description_(std::move(description))
{
    if (!file_.IsOpen()) {
        ThrowWriteError(description_, errno);
    }
}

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
