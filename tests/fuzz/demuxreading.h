// Reading a demuxing track the way a patient host does: after an error it
// tries again, a few times, so that what a track gives back after an error
// (the next sample, the next chunk, or the same error again) is exercised.
// What was read is kept as digests, for the targets to compare.

#pragma once

#include "heapbound.h"

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>
#include <cmaf/muxer/extensions.h>
#include <cmaf/muxer/frame.h>
#include <qv/common/exceptions/qvexception.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace demux_fuzz {

using cmaf::muxer::DemuxingTrack;
using cmaf::muxer::Frame;
using cmaf::muxer::FrameBytes;

struct FrameDigest {
    uint64_t hash = 0;
    uint32_t size = 0;
    int64_t pts = 0;
    uint32_t duration = 0;
    bool key = false;

    bool operator==(const FrameDigest&) const = default;
};

struct ReadLog {
    std::vector<FrameDigest> frames;
    uint64_t errors = 0;
    // The bytes of every frame handed out.
    uint64_t bytes = 0;
    // How many frames came before the first error.
    size_t framesBeforeError = SIZE_MAX;
    // The track ended: ReadFrame returned false.
    bool ended = false;
};

// Touches every byte, so a frame that points outside its buffer shows.
inline FrameDigest Digest(const Frame& frame)
{
    const FrameBytes bytes = frame.GetData();
    uint64_t hash = 14695981039346656037u;
    for (uint32_t i = 0; i < bytes.size; ++i) {
        hash = (hash ^ bytes.data[i]) * 1099511628211u;
    }
    return {hash, bytes.size, frame.GetPts(), frame.GetDuration(), frame.IsKeyFrame()};
}

// The message of the error being handled, or empty when it is none a reader
// may raise: anything else escapes and is a finding.
inline std::string ErrorMessage()
{
    try {
        throw;
    } catch (const qv::common::exceptions::QvException& error) {
        return error.what();
    } catch (const std::runtime_error& error) {
        return error.what();
    } catch (const std::out_of_range& error) {
        return error.what();
    }
}

// The same error this many times in a row is taken as the track's last word.
constexpr int kSameErrorRetries = 4;

// A frame's bytes are its sample's, each unit's length field turned into a
// 4-byte start code (at most 2.5 times a 1-byte field and 1-byte unit) or an
// ADTS header in front (7 bytes for at least 1), and on a key frame the
// parameter sets, as many as a configuration record may hold. Each sample
// takes a byte of input, or, empty, a share of its chunk's run.
constexpr uint64_t kMostBytesOutPerByteIn = cmaf::muxer::nal::kMostParameterSetBytes + 8;

// Every read either takes a sample or a chunk of the input, or repeats an
// error; more reads than that are work out of proportion to the input, and
// so are more bytes than a sample and its parameter sets make.
inline void CheckProportion(const ReadLog& log, uint64_t inputSize)
{
    if (log.frames.size() + log.errors > 2 * inputSize + 64) {
        std::abort();
    }
    if (log.bytes > kMostBytesOutPerByteIn * (inputSize + 64)) {
        std::abort();
    }
}

// The heap one read may hold: the units it reads with the frame made from
// them, which is held within their bounds, and beside them the file's
// buffer and the encryption plug-in's first load. Within a memory limit the
// units take no more than the limit.
inline int64_t HeapBound(uint64_t inputSize, uint64_t memoryLimit = UINT64_MAX)
{
    const auto units = std::min<int64_t>(heap_bound::ForUnitsOf(inputSize), static_cast<int64_t>(memoryLimit));
    return units + (int64_t{8} << 20);
}

// Reads a frame, holding no more heap than the bound.
inline bool ReadFrameWithin(DemuxingTrack& track, const std::shared_ptr<Frame>& frame, int64_t heapBound)
{
    const testing_support::LiveHeap heap;
    try {
        const bool read = track.ReadFrame(frame);
        heap_bound::Check(heap, heapBound, "a frame read");
        return read;
    } catch (...) {
        heap_bound::Check(heap, heapBound, "a frame read");
        throw;
    }
}

inline ReadLog ReadWithRetries(DemuxingTrack& track, uint64_t inputSize, int64_t heapBound)
{
    ReadLog log;
    const std::shared_ptr<Frame> frame = Frame::GetInstance();
    std::string lastError;
    int repeats = 0;
    while (repeats < kSameErrorRetries) {
        try {
            if (!ReadFrameWithin(track, frame, heapBound)) {
                log.ended = true;
                break;
            }
            log.frames.push_back(Digest(*frame));
            log.bytes += log.frames.back().size;
            repeats = 0;
        } catch (...) {
            const std::string message = ErrorMessage();
            repeats = message == lastError ? repeats + 1 : 1;
            log.framesBeforeError = std::min(log.framesBeforeError, log.frames.size());
            lastError = message;
            ++log.errors;
        }
        CheckProportion(log, inputSize);
    }
    return log;
}

// Open, with the same patience, holding no more heap than the bound; false
// when the track cannot be opened.
inline bool OpenWithRetries(DemuxingTrack& track, int64_t heapBound)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const testing_support::LiveHeap heap;
        try {
            const bool opened = track.Open();
            heap_bound::Check(heap, heapBound, "opening");
            return opened;
        } catch (...) {
            heap_bound::Check(heap, heapBound, "opening");
            ErrorMessage();
        }
    }
    return false;
}

// The key of the protected fixtures that seeds come from, so that their
// samples decrypt to real frames and the fuzzer reaches what follows.
constexpr cmaf::muxer::AesBlock kSeedKey = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18,
                                            0x29, 0x3a, 0x4b, 0x5c, 0x6d, 0x7e, 0x8f, 0x90};

// A protected track is read with a key, so that every sample goes through
// the file's auxiliary information and the encryption plug-in. The plug-in
// is loaded by its path: the target links the library's objects, not
// libboxloom.so, beside which the loader looks for a bare name, and a
// plug-in that does not load leaves every key refused without a word.
inline void DecryptWhenProtected(DemuxingTrack& track)
{
    static const bool loaded = [] {
        const char* const names[] = {CLOAKMOD_PATH};
        cmaf::muxer::LoadCMAFExtensions(names, 1);
        return true;
    }();
    (void)loaded;
    if (track.GetCryptoInfo().scheme == 0) {
        return;
    }
    try {
        track.SetDecryptionKey(kSeedKey, {});
    } catch (...) {
        ErrorMessage();
    }
}

// One file per process, rewritten for each input.
class TemporaryFile {
public:
    TemporaryFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "boxloom_fuzz_XXXXXX.cmfv").string();
        const int descriptor = mkstemps(pattern.data(), 5);
        if (descriptor < 0) {
            std::perror("mkstemps");
            std::abort();
        }
        close(descriptor);
        path_ = pattern;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    const std::filesystem::path& Path() const { return path_; }

    void Write(const uint8_t* data, size_t size) const
    {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
            std::perror("writing the temporary track file");
            std::abort();
        }
    }

private:
    std::filesystem::path path_;
};

} // namespace demux_fuzz
