#pragma once

#include <cmaf/box/isobmff/dataentryurlbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/box/isobmff/videomediaheaderbox.h>
#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/iohandler.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

// A fresh directory for one test, removed with everything in it afterwards.
class TempDirectory {
public:
    TempDirectory()
    {
        std::string pattern = (fs::temp_directory_path() / "boxloom_io_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    ~TempDirectory()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    const fs::path& Path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Read in one piece: byte by byte, a file of tens of megabytes takes
// seconds. A file that cannot be read gives no bytes.
inline std::vector<uint8_t> ReadFileBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(file.tellg()));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void WriteFileBytes(const fs::path& path, const uint8_t* data, uint64_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

enum class Cut { chunk, fragment, segment };

// Drives an output as a muxing track does: the header is built on the first
// sample, every sample goes into the current chunk's 'trun', and the sample
// bytes collect in one buffer that a cut hands over. Every byte of a chunk's
// samples is the chunk's number, so chunks can be told apart after a trip
// through a file.
class FakeTrack {
public:
    explicit FakeTrack(cmaf::muxer::IOHandler& output, uint32_t timescale = 90000)
        : output_(output), timescale_(timescale)
    {
    }

    void AddSample(uint32_t duration, bool sync, uint32_t size = 16)
    {
        if (!output_.IsInitialized()) {
            SetUpHeader(output_.GetHeader());
            output_.FinalizeHeader();
        }
        output_.BeginChunk();
        output_.OpenOutput();
        cmaf::muxer::CMAFChunk& chunk = *output_.GetCurrentChunk();
        auto& fragment = chunk.GetMovieFragmentBox().GetTrackFragmentBox();
        auto& run = fragment.GetTrackRunBox();
        if (run.GetSamples().empty()) {
            using Flags = cmaf::box::isobmff::TrackRunBox::Flags;
            run.SetFlags(cmaf::box::isobmff::TrackRunBox::FromFlags(Flags::sampleDurationPresent |
                                                                    Flags::sampleSizePresent));
            fragment.GetTrackFragmentBaseMediaDecodeTimeBox().SetBaseMediaDecodeTime(decodeTime_);
            chunk.SetAccessPointType(sync ? 1 : 0);
        }
        run.GetSamples().push_back({duration, size, {}, 0});
        samples_.insert(samples_.end(), size, Marker(cuts_));
        chunkDuration_ += duration;
        decodeTime_ += duration;
    }

    // Like a muxing track, moves on to the next chunk even when the output
    // fails to end this one.
    void EndWith(Cut cut = Cut::chunk)
    {
        output_.SetChunkData(samples_.data(), samples_.size());
        output_.SetChunkDuration(chunkDuration_);
        try {
            End(cut);
        } catch (...) {
            MoveOn();
            throw;
        }
        MoveOn();
    }

    // One sample, then the cut.
    void AddChunk(uint32_t duration, bool sync, Cut cut = Cut::chunk, uint32_t size = 16)
    {
        AddSample(duration, sync, size);
        EndWith(cut);
    }

    static uint8_t Marker(uint64_t chunkIndex) { return static_cast<uint8_t>(chunkIndex + 1); }

private:
    void End(Cut cut)
    {
        switch (cut) {
        case Cut::chunk: output_.EndChunk(); break;
        case Cut::fragment: output_.EndFragment(); break;
        case Cut::segment: output_.EndSegment(); break;
        }
    }

    void MoveOn()
    {
        samples_.clear();
        chunkDuration_ = 0;
        ++cuts_;
    }

    // What the track and a video media handler put in before the output
    // finalizes the header.
    void SetUpHeader(cmaf::muxer::CMAFHeader& header) const
    {
        auto& movie = header.GetMovieBox();
        movie.GetMovieHeaderBox().SetTimescale(timescale_);
        auto videoHeader = std::make_shared<cmaf::box::isobmff::VideoMediaHeaderBox>();
        videoHeader->SetFlags(1);
        auto& media = movie.GetTrackBox().GetMediaBox().GetMediaInformationBox();
        media.SetMediaHeader(std::move(videoHeader));
        cmaf::box::isobmff::DataEntryUrlBox selfContained;
        selfContained.SetFlags(1);
        media.GetDataInformationBox().GetDataReferenceBox().AddEntries({selfContained});
    }

    cmaf::muxer::IOHandler& output_;
    uint32_t timescale_;
    std::vector<uint8_t> samples_;
    uint64_t chunkDuration_ = 0;
    uint64_t decodeTime_ = 0;
    uint64_t cuts_ = 0;
};

inline const cmaf::box::isobmff::TrackRunBox& RunOf(const cmaf::muxer::CMAFChunk& chunk)
{
    return chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox();
}

inline uint32_t SequenceNumberOf(const cmaf::muxer::CMAFChunk& chunk)
{
    return chunk.GetMovieFragmentBox().GetMovieFragmentHeaderBox().GetSequenceNumber();
}

// The 'trun' points from the first byte of the 'moof' to the 'mdat' payload.
inline void ExpectDataOffsetToPayload(const cmaf::muxer::CMAFChunk& chunk)
{
    const auto& run = RunOf(chunk);
    using Flags = cmaf::box::isobmff::TrackRunBox::Flags;
    EXPECT_TRUE(cmaf::box::isobmff::TrackRunBox::HasFlags(cmaf::box::isobmff::TrackRunBox::ToFlags(run.GetFlags()),
                                                          Flags::dataOffsetPresent));
    EXPECT_EQ(static_cast<uint64_t>(run.GetDataOffset()), chunk.GetMovieFragmentBox().GetSize() + 8);
}

} // namespace testing_support
