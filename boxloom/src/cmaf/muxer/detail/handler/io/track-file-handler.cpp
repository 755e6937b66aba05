#include <cmaf/box/isobmff/movieextendsheaderbox.h>
#include <cmaf/muxer/detail/handler/io/chunkoutput.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <qv/common/exceptions/qvexception.h>

#include <fstream>
#include <utility>
#include <vector>

namespace cmaf::muxer {

namespace fs = std::filesystem;
using box::isobmff::BrandType;
using box::isobmff::MovieExtendsHeaderBox;
using qv::common::io::kStatusOk;
using qv::common::io::kStatusShortRead;
using qv::common::io::kStatusWriteFailed;

namespace {

constexpr std::streamsize kCopyPiece = 1 << 20;

fs::path SidePathOf(const fs::path& path)
{
    fs::path side = path;
    side += ".mdat";
    return side;
}

} // namespace

TrackFileHandler::TrackFileHandler(fs::path path, uint64_t maxReferences)
    : path_(std::move(path)), sidePath_(SidePathOf(path_)), maxReferences_(maxReferences), chunkIndex_(maxReferences)
{
}

TrackFileHandler::~TrackFileHandler() = default;

// With no duration counted nothing is assembled: the files are only closed,
// and the side file keeps whatever chunks it holds.
void TrackFileHandler::Close()
{
    if (!trackFileStream_) {
        return;
    }
    if (totalDuration_ == 0) {
        CloseOutputFile(*sideFileStream_);
        CloseOutputFile(*trackFileStream_);
    } else {
        AssembleTrackFile();
    }
    trackFileStream_.reset();
    sideFileStream_.reset();
}

// Called for every frame: once both files are open it touches no file system.
void TrackFileHandler::OpenOutput()
{
    if (trackFileStream_ && sideFileStream_) {
        return;
    }
    const fs::path directory = path_.parent_path();
    if (!directory.empty() && !fs::exists(directory)) {
        fs::create_directories(directory);
    }
    if (!trackFileStream_) {
        trackFileStream_ = OpenOutputFile(path_);
    }
    if (!sideFileStream_) {
        sideFileStream_ = OpenOutputFile(sidePath_);
    }
}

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

void TrackFileHandler::SetChunkDuration(uint32_t duration)
{
    RequireChunk();
    chunkDuration_ = duration;
}

// The index takes the chunk before it is written, so a chunk the index
// cannot take never reaches the side file.
void TrackFileHandler::EndChunk()
{
    CMAFChunk& chunk = RequireChunk();
    auto* index = header_.GetSegmentIndexBox().Get();
    if (index == nullptr) {
        QV_THROW(-1, "TrackFile but sidx not exists");
    }
    SetChunkDataOffset(chunk);
    chunkIndex_.Add(*index, GetChunkMediaSize(chunk), chunkDuration_, chunk.IsSync());
    OpenOutput();
    *sideFileStream_ << chunk;
    CheckWritten(*sideFileStream_);
    ++chunkCount_;
    totalDuration_ += chunkDuration_;
    currentChunk_ = nullptr;
}

void TrackFileHandler::EndFragment()
{
    EndChunk();
    currentFragment_.reset();
}

void TrackFileHandler::EndSegment()
{
    EndFragment();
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

// Every failure raises before the side file is deleted, so the chunks
// written so far are never lost.
void TrackFileHandler::AssembleTrackFile()
{
    MovieExtendsHeaderBox movieExtendsHeader;
    movieExtendsHeader.SetFragmentDuration(totalDuration_);
    header_.GetMovieBox().GetMovieExtendsBox().SetMovieExtendsHeaderBox(movieExtendsHeader);
    CloseOutputFile(*sideFileStream_);
    *trackFileStream_ << header_;
    CheckWritten(*trackFileStream_);
    AppendSideFile();
    CloseOutputFile(*trackFileStream_);
    fs::remove(sidePath_);
}

void TrackFileHandler::AppendSideFile()
{
    std::ifstream side(sidePath_, std::ios::binary);
    if (!side) {
        QV_THROW(kStatusShortRead, "Read error");
    }
    std::vector<char> piece(kCopyPiece);
    while (side.read(piece.data(), kCopyPiece) || side.gcount() > 0) {
        const auto count = static_cast<uint64_t>(side.gcount());
        if (trackFileStream_->WriteBytes(piece.data(), count).status != kStatusOk) {
            QV_THROW(kStatusWriteFailed, "Write error");
        }
    }
    if (side.bad()) {
        QV_THROW(kStatusShortRead, "Read error");
    }
}

} // namespace cmaf::muxer
