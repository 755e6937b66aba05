#pragma once

#include <cmaf/muxer/detail/cmafunitreader.h>
#include <cmaf/muxer/detail/handler/io/chunkindex.h>
#include <cmaf/muxer/detail/handler/io/chunkoutput.h>
#include <cmaf/muxer/detail/handler/io/trackchunks.h>
#include <cmaf/muxer/detail/iohandler.h>
#include <qv/common/io/filestream.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace cmaf::muxer {

class SideFile;

// A CMAF track file: the header with 'mehd' and a 'sidx' indexing every
// chunk, then the chunks. As an output the chunks collect in a side file
// (SideFile) beside the file the path leads to, its links followed, until
// Close puts header and chunks together: in the side file itself, which
// then takes that file's name, or, where that file has other names, by
// copying the chunks behind the header written through it. As an input it
// reads the header and then every chunk to the end of the file, as the
// pushed-stream input reads them.
class TrackFileHandler final : public IOHandler {
public:
    // The path is taken as given, its links read to learn where an output
    // writes it (ResolvedPath); nothing is opened yet. Past maxReferences
    // chunks the 'sidx' references merge (the format allows 65535).
    explicit TrackFileHandler(std::filesystem::path path,
                              uint64_t maxReferences = box::isobmff::SegmentIndexBox::kMaxReferences);
    ~TrackFileHandler() override;

    // An output that holds its path for as long as it lives, judged where
    // Close will write it: a path that names a folder (a trailing '/'), that
    // (or its side file's) the file system cannot hold, that cannot be
    // written as a file (CheckOutputFiles), that another output of the
    // process holds, or whose side file another process holds, raises
    // std::runtime_error naming it. Nothing is opened for writing.
    static std::unique_ptr<TrackFileHandler> ForOutput(
        std::filesystem::path path, uint64_t maxReferences = box::isobmff::SegmentIndexBox::kMaxReferences);

    // Output: writes the track file and deletes the side file; with no chunk
    // written it leaves no file, and with no chunk duration counted it keeps
    // the side file alone. A failed write raises "Write error", naming the
    // output, the file and the system's reason, and keeps the side file; so
    // does a side file another process held when the first chunk came.
    // Input: nothing.
    void Close() override;
    void OpenOutput() override;
    void FinalizeHeader() override;
    void BeginChunk() override;
    void SetChunkData(const uint8_t* data, uint64_t size) override;
    void SetChunkDuration(uint64_t duration) override;
    // A chunk that cannot be written raises ("Write error" for the file) and
    // is dropped whole; the next chunk follows the ones written before it.
    void EndChunk() override;
    void EndFragment() override;
    void EndSegment() override;
    void SetAccessPointType(uint8_t type) override;
    void ResendHeader() override;
    void OpenInput() override;
    // Raises when the file does not exist or its header is cut short.
    void ReadHeader() override;
    // Reads the next chunk of the file, passing over boxes that begin none
    // ('sidx', 'mfra'), as TrackChunks says: the end of the file inside a
    // chunk, or before the bytes an index references, raises "Read error".
    void ReadChunk() override;
    bool IsInitialized() const override;
    CMAFChunk* GetCurrentChunk() override;
    CMAFFragment* GetCurrentFragment() override;
    CMAFSegment* GetCurrentSegment() override;

    const std::filesystem::path& GetPath() const { return path_; }
    const std::filesystem::path& GetSidePath() const { return sidePath_; }
    // How errors name the output: "track file <path>".
    std::string Describe() const;

private:
    class PathClaim;

    CMAFChunk& RequireChunk();
    std::string DescribeSideFile() const;
    SideFile& OpenSideFile();
    void RefuseIfWrittenElsewhere() const;
    void AssembleTrackFile();
    void PutHeaderBeforeChunks();

    std::filesystem::path path_;
    // Output: where the file is written (OutputTarget), and its side file
    // beside it.
    std::filesystem::path target_;
    std::filesystem::path sidePath_;
    // Output: holds the chunk in progress only; a chunk written leaves
    // nothing but its index entry.
    std::unique_ptr<CMAFFragment> currentFragment_;
    // Output: the chunk in progress. Input: readChunk_.
    CMAFChunk* currentChunk_ = nullptr;
    uint64_t chunkCount_ = 0;
    uint64_t totalDuration_ = 0;
    PresentationLength presentationLength_;
    uint64_t chunkDuration_ = 0;
    bool initialized_ = false;
    uint64_t maxReferences_;
    ChunkIndex chunkIndex_;
    std::unique_ptr<PathClaim> claim_;
    std::unique_ptr<SideFile> sideFile_;
    // Another process held the side file when the first chunk came.
    bool writtenElsewhere_ = false;
    std::shared_ptr<qv::common::io::InputStream> inputStream_;
    std::unique_ptr<BoxLookahead> lookahead_;
    std::unique_ptr<TrackChunks> chunks_;
    std::unique_ptr<CMAFChunk> readChunk_;
};

} // namespace cmaf::muxer
