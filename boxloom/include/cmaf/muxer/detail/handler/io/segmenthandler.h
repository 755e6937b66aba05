#pragma once

#include <cmaf/muxer/detail/handler/io/chunkoutput.h>
#include <cmaf/muxer/detail/iohandler.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace cmaf::muxer {

// The output that writes a track as a directory tree: one file per chunk at
// segment/fragment/chunk plus the extension, each beginning with an 'styp'
// of major brand 'cmfl', and "header" with the extension, written at Close.
class SegmentHandler final : public IOHandler {
public:
    // The extension becomes part of every file name, so it must be a single
    // path component, and every file's path must fit the file system;
    // nothing is created on disk yet.
    SegmentHandler(std::filesystem::path trackDirectory, std::string extension);
    ~SegmentHandler() override;

    // Writes the header file once a chunk was written; the chunk in progress
    // is not ended.
    void Close() override;
    void OpenOutput() override;
    void FinalizeHeader() override;
    void BeginChunk() override;
    void SetChunkData(const uint8_t* data, uint64_t size) override;
    void SetChunkDuration(uint64_t duration) override;
    // A chunk whose file cannot be written raises "Write error" and is
    // dropped, its partial file removed; the numbers move on all the same.
    void EndChunk() override;
    void EndFragment() override;
    void EndSegment() override;
    void ResendHeader() override;
    // An output only: the input operations do nothing.
    void OpenInput() override;
    void ReadHeader() override;
    void ReadChunk() override;
    bool IsInitialized() const override;
    CMAFChunk* GetCurrentChunk() override;
    CMAFFragment* GetCurrentFragment() override;
    CMAFSegment* GetCurrentSegment() override;

    const std::filesystem::path& GetTrackDirectory() const { return trackDirectory_; }
    // How errors name the output: "segment directory <track directory>".
    std::string Describe() const;

private:
    void BeginSegment();
    void BeginFragment();
    void AddChunk();
    box::isobmff::SegmentTypeBox MakeChunkType();
    std::filesystem::path GetChunkPath() const;
    std::filesystem::path GetHeaderPath() const;
    std::string DescribeFile(const std::filesystem::path& file) const;

    std::filesystem::path trackDirectory_;
    std::string extension_;
    uint32_t chunkNumber_ = 0;
    uint32_t fragmentNumber_ = 0;
    uint32_t segmentNumber_ = 0;
    PresentationLength presentationLength_;
    uint64_t chunkCount_ = 0;
    uint64_t writtenChunks_ = 0;
    uint64_t chunkDuration_ = 0;
    bool segmentStart_ = true;
    bool fragmentStart_ = true;
    bool initialized_ = false;
    // Holds the fragment and the chunk in progress only.
    std::unique_ptr<CMAFSegment> currentSegment_;
    CMAFFragment* currentFragment_ = nullptr;
    CMAFChunk* currentChunk_ = nullptr;
};

} // namespace cmaf::muxer
