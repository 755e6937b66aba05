#include <cmaf/muxer/detail/handler/io/chunkoutput.h>
#include <cmaf/muxer/detail/handler/io/pathcomponent.h>
#include <cmaf/muxer/detail/handler/io/segmenthandler.h>
#include <qv/common/exceptions/qvexception.h>

#include <string>
#include <system_error>
#include <utility>

namespace cmaf::muxer {

namespace fs = std::filesystem;
using box::isobmff::BrandType;

namespace {

// The longest a unit number grows: the decimal digits of 2^32 - 1.
constexpr const char* kWidestNumber = "4294967295";

// Runs the step on every way out of the scope.
template <class Step>
class ScopeExit {
public:
    explicit ScopeExit(Step step) : step_(std::move(step)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { step_(); }

private:
    Step step_;
};

// A file cut short by a failed write would be read as a whole chunk.
void WriteChunkFile(const fs::path& path, const CMAFChunk& chunk, const WrittenName& written)
{
    try {
        fs::create_directories(path.parent_path());
        WriteUnitFile(path, chunk, written);
    } catch (...) {
        std::error_code ignored;
        fs::remove(path, ignored);
        throw;
    }
}

} // namespace

SegmentHandler::SegmentHandler(fs::path trackDirectory, std::string extension)
    : trackDirectory_(std::move(trackDirectory)), extension_(std::move(extension))
{
    CheckPathComponent(extension_);
    CheckPathFits(trackDirectory_ / kWidestNumber / kWidestNumber / (kWidestNumber + extension_));
    CheckPathFits(GetHeaderPath());
}

SegmentHandler::~SegmentHandler() = default;

// A track none of whose chunks reached the disk leaves no files at all.
void SegmentHandler::Close()
{
    if (writtenChunks_ == 0) {
        return;
    }
    presentationLength_.DeclareIn(header_);
    fs::create_directories(trackDirectory_);
    const fs::path header = GetHeaderPath();
    WriteUnitFile(header, header_, [this, &header] { return DescribeFile(header); });
}

void SegmentHandler::OpenOutput() {}

void SegmentHandler::FinalizeHeader()
{
    header_.GetFileTypeBox().AddCompatibleBrand(BrandType::iso6);
    header_.GetMovieBox().GetMovieExtendsBox().GetTrackExtendsBox().SetTrackId(1);
    initialized_ = true;
}

void SegmentHandler::BeginChunk()
{
    if (!currentSegment_) {
        BeginSegment();
    }
    if (currentFragment_ == nullptr) {
        BeginFragment();
    }
    if (currentChunk_ == nullptr) {
        AddChunk();
    }
}

void SegmentHandler::SetChunkData(const uint8_t* data, uint64_t size)
{
    if (currentChunk_ == nullptr) {
        QV_THROW(-1, "No chunk");
    }
    currentChunk_->GetMediaDataBox().SetData(data, size);
}

void SegmentHandler::SetChunkDuration(uint64_t duration)
{
    chunkDuration_ = duration;
}

// A chunk whose file cannot be written is dropped and its place left empty:
// the next chunk starts clean, with its own number and samples. A chunk is
// let go once written, so memory does not grow with a fragment or segment
// however long it runs.
void SegmentHandler::EndChunk()
{
    if (currentChunk_ == nullptr) {
        QV_THROW(-1, "No chunk");
    }
    currentChunk_ = nullptr;
    CMAFChunk chunk = std::move(currentFragment_->GetChunks().back());
    currentFragment_->GetChunks().pop_back();
    const fs::path path = GetChunkPath();
    ++chunkCount_;
    presentationLength_.Add(chunk);
    ++chunkNumber_;
    SetChunkDataOffset(chunk);
    WriteChunkFile(path, chunk, [this, &path] { return DescribeFile(path); });
    ++writtenChunks_;
}

void SegmentHandler::EndFragment()
{
    const ScopeExit nextFragment([this] {
        if (currentFragment_ != nullptr) {
            currentSegment_->GetFragments().pop_back();
        }
        currentFragment_ = nullptr;
        chunkNumber_ = 0;
        ++fragmentNumber_;
    });
    EndChunk();
}

void SegmentHandler::EndSegment()
{
    const ScopeExit nextSegment([this] {
        currentSegment_.reset();
        fragmentNumber_ = 0;
        ++segmentNumber_;
    });
    EndFragment();
}

void SegmentHandler::ResendHeader() {}

void SegmentHandler::OpenInput() {}

void SegmentHandler::ReadHeader() {}

void SegmentHandler::ReadChunk() {}

bool SegmentHandler::IsInitialized() const
{
    return initialized_;
}

CMAFChunk* SegmentHandler::GetCurrentChunk()
{
    return currentChunk_;
}

CMAFFragment* SegmentHandler::GetCurrentFragment()
{
    return currentFragment_;
}

CMAFSegment* SegmentHandler::GetCurrentSegment()
{
    return currentSegment_.get();
}

void SegmentHandler::BeginSegment()
{
    currentSegment_ = std::make_unique<CMAFSegment>();
    segmentStart_ = true;
}

void SegmentHandler::BeginFragment()
{
    currentFragment_ = &currentSegment_->GetFragments().emplace_back();
    fragmentStart_ = true;
}

void SegmentHandler::AddChunk()
{
    currentChunk_ = &currentFragment_->GetChunks().emplace_back();
    currentChunk_->SetSegmentTypeBox(MakeChunkType());
    currentChunk_->GetMovieFragmentBox().GetMovieFragmentHeaderBox().SetSequenceNumber(
        static_cast<uint32_t>(chunkCount_ + 1));
}

// The header's brands, then what the chunk begins: a segment, a fragment,
// and always a chunk.
box::isobmff::SegmentTypeBox SegmentHandler::MakeChunkType()
{
    box::isobmff::SegmentTypeBox type;
    type.SetMajorBrand(BrandType::cmfl);
    type.SetMinorVersion(0);
    type.SetCompatibleBrands(header_.GetFileTypeBox().GetCompatibleBrands());
    if (segmentStart_) {
        type.AddCompatibleBrand(BrandType::cmfs);
        segmentStart_ = false;
    }
    if (fragmentStart_) {
        type.AddCompatibleBrand(BrandType::cmff);
        fragmentStart_ = false;
    }
    type.AddCompatibleBrand(BrandType::cmfl);
    return type;
}

fs::path SegmentHandler::GetChunkPath() const
{
    return trackDirectory_ / std::to_string(segmentNumber_) / std::to_string(fragmentNumber_) /
           (std::to_string(chunkNumber_) + extension_);
}

fs::path SegmentHandler::GetHeaderPath() const
{
    return (trackDirectory_ / "header").replace_extension(extension_);
}

std::string SegmentHandler::Describe() const
{
    return "segment directory " + trackDirectory_.string();
}

std::string SegmentHandler::DescribeFile(const fs::path& file) const
{
    return Describe() + ", file " + file.lexically_relative(trackDirectory_).string();
}

} // namespace cmaf::muxer
