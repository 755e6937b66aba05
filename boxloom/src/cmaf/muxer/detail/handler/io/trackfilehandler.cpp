#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/handler/io/chunkoutput.h>
#include <cmaf/muxer/detail/handler/io/pathcomponent.h>
#include <cmaf/muxer/detail/handler/io/posixfile.h>
#include <cmaf/muxer/detail/handler/io/sidefile.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <algorithm>
#include <cerrno>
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

namespace {

// Where an output writes the path: its links followed, so that the finished
// file replaces the file they lead to and they stay as they were. A link to
// something other than a regular file is written through instead, as the
// host meant, and fails where writing it would.
fs::path OutputTarget(const fs::path& path)
{
    fs::path resolved = ResolvedPath(path);
    struct stat status {};
    return ::stat(resolved.c_str(), &status) == 0 && !S_ISREG(status.st_mode) ? path : resolved;
}

// A path that names a folder ("out/x.cmfa/", "out/.") is no file's: writing
// it would make the folder and fail at Close.
void CheckNamesAFile(const fs::path& target, const fs::path& path)
{
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") {
        throw std::runtime_error("Output path is not writable: \"" + Printable(path.native()) +
                                 "\": it names a folder, not a file; give the track file's path, without a "
                                 "trailing '/'");
    }
}

} // namespace

// Two outputs writing one file would interleave their chunks, so a path is
// held by one track-file output of the process at a time; other processes
// are kept off by the side file's lock. The path is compared where it is
// written, absolute, so two spellings of one file (links, "." and "..")
// are one path.
class TrackFileHandler::PathClaim {
public:
    PathClaim(const fs::path& target, const fs::path& path)
    {
        std::error_code error;
        path_ = fs::absolute(target, error).lexically_normal();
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

TrackFileHandler::TrackFileHandler(fs::path path, uint64_t maxReferences)
    : path_(std::move(path)),
      target_(OutputTarget(path_)),
      sidePath_(SideFile::PathFor(target_)),
      maxReferences_(maxReferences),
      chunkIndex_(maxReferences)
{
}

TrackFileHandler::~TrackFileHandler() = default;

std::string TrackFileHandler::Describe() const
{
    return "track file " + path_.string();
}

// Judged as Close will meet it: where its links lead, and with the side
// file's lock, which another process writing the track file holds.
std::unique_ptr<TrackFileHandler> TrackFileHandler::ForOutput(fs::path path, uint64_t maxReferences)
{
    auto output = std::make_unique<TrackFileHandler>(std::move(path), maxReferences);
    const fs::path& given = output->path_;
    CheckNamesAFile(output->target_, given);
    CheckPathFits(given);
    CheckPathFits(output->target_);
    CheckPathFits(output->sidePath_, "the side file of track file \"" + Printable(given.native()) +
                                         "\", which holds its chunks until the track closes");
    CheckOutputFiles(output->target_, output->sidePath_, given);
    output->claim_ = std::make_unique<PathClaim>(output->target_, given);
    if (SideFile::IsHeldElsewhere(output->sidePath_)) {
        throw std::runtime_error("Track file already written by another process: \"" + Printable(given.native()) +
                                 "\" (its side file \"" + Printable(output->sidePath_.native()) +
                                 "\" is locked by that process); give another path, or close the other first");
    }
    return output;
}

// With no chunk written nothing is left behind; with no duration counted
// nothing is assembled and the side file keeps its chunks.
void TrackFileHandler::Close()
{
    const std::unique_ptr<SideFile> sideFile = std::move(sideFile_);
    if (!sideFile) {
        RefuseIfWrittenElsewhere();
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
    presentationLength_ = {};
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

void TrackFileHandler::SetChunkDuration(uint64_t duration)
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
    presentationLength_.Add(chunk);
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

// A chunk in progress that began with a sync sample began with the latest
// access point; otherwise that point's chunk has ended and been indexed.
void TrackFileHandler::SetAccessPointType(uint8_t type)
{
    if (currentChunk_ != nullptr && currentChunk_->IsSync()) {
        currentChunk_->SetAccessPointType(type);
        return;
    }
    chunkIndex_.SetLastAccessPointType(type);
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

std::string TrackFileHandler::DescribeSideFile() const
{
    return Describe() + ", side file " + sidePath_.string();
}

// A side file another process holds makes the track file theirs for good:
// every later chunk and Close raise, so this output never splices chunks
// into their file nor reports it as its own.
SideFile& TrackFileHandler::OpenSideFile()
{
    if (!sideFile_) {
        RefuseIfWrittenElsewhere();
        const fs::path directory = sidePath_.parent_path();
        std::error_code error;
        if (!directory.empty() && !fs::create_directories(directory, error) && error) {
            ThrowWriteError(DescribeSideFile(), error.value());
        }
        sideFile_ = SideFile::Take(sidePath_, DescribeSideFile());
        writtenElsewhere_ = !sideFile_;
        RefuseIfWrittenElsewhere();
    }
    return *sideFile_;
}

void TrackFileHandler::RefuseIfWrittenElsewhere() const
{
    if (writtenElsewhere_) {
        ThrowWriteError(DescribeSideFile(), "another process is writing this track file");
    }
}

// Every failure raises before the side file is deleted, so the chunks
// written so far are never lost.
void TrackFileHandler::AssembleTrackFile()
{
    presentationLength_.DeclareIn(header_);
    if (auto* index = header_.GetSegmentIndexBox().Get()) {
        chunkIndex_.MoveInto(*index);
    }
    if (CanReplace(target_)) {
        PutHeaderBeforeChunks();
        return;
    }
    WriteUnitFile(target_, header_, Describe());
    AppendFile(sidePath_, target_, Describe());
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
    const std::string sideFile = DescribeSideFile();
    {
        const PosixFile file(sidePath_, O_RDWR);
        if (!file.IsOpen()) {
            ThrowWriteError(sideFile, errno);
        }
        Grow(file.Get(), size, headerBytes.size(), sideFile);
        try {
            PutInFront(file.Get(), size, headerBytes, kMoveWindow, sideFile);
        } catch (...) {
            GiveBackRoom(file.Get(), size);
            throw;
        }
    }
    if (::rename(sidePath_.c_str(), target_.c_str()) != 0) {
        ThrowWriteError(Describe(), errno);
    }
}

} // namespace cmaf::muxer
