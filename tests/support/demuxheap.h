// The heap a track's reading thread holds, counted by the test binary's own
// operator new (liveheap.cpp), read from a file and pushed a ring at a time,
// and the bounds the reader promises for each.

#pragma once

#include "liveheap.h"

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/detail/cmafchunk.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace testing_support::demux_heap {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;
// The pushed reader's ring, and the limit it keeps (the default).
inline constexpr uint64_t kRing = kMiB;
inline constexpr uint64_t kMemoryLimit = 64 * kMiB;
// Beside the chunk and its frame: the file's read buffer, the track's
// tables.
inline constexpr int64_t kHeapAllowance = 4 * kMiB;

using ReadFunction = std::function<void(cmaf::muxer::DemuxingTrack&)>;

// What a track file of the bytes may hold: the chunk's multiple of them.
inline int64_t FileBound(uint64_t fileBytes)
{
    using cmaf::muxer::CMAFChunk;
    return static_cast<int64_t>(CMAFChunk::kMostMemoryPerByte * fileBytes + CMAFChunk::kMemoryAllowance) +
           kHeapAllowance;
}

// What a pushed reader within the memory limit may hold.
inline int64_t PushedBound(uint64_t memoryLimit = kMemoryLimit)
{
    return static_cast<int64_t>(memoryLimit) + kHeapAllowance;
}

// Pushes the bytes a ring at a time, then ends the input; stops early when
// the track takes no more.
inline std::thread PushInRings(cmaf::muxer::DemuxingTrack& track, const std::vector<uint8_t>& bytes)
{
    return std::thread([&track, &bytes] {
        for (size_t at = 0; at < bytes.size(); at += kRing) {
            const uint64_t piece = std::min<uint64_t>(kRing, bytes.size() - at);
            if (track.PushData(bytes.data() + at, piece) != piece) {
                return;
            }
        }
        track.EndOfInput();
    });
}

// The most the heap held while read ran on a track of the file.
inline int64_t PeakReadingFile(const std::filesystem::path& path, const ReadFunction& read)
{
    const std::shared_ptr<cmaf::muxer::Demuxer> demuxer = cmaf::muxer::Demuxer::Builder()->Build();
    const std::shared_ptr<cmaf::muxer::DemuxingTrack> track =
        demuxer->NewTrackBuilder()->SetTrackFilePath(path).Build();
    demuxer->AddTrack(track);
    const LiveHeap heap;
    read(*track);
    return heap.GetPeak();
}

// The most the heap held while read ran on a track the bytes are pushed to,
// its buffer and memory limit set by configure.
inline int64_t PeakReadingPushedWith(const std::vector<uint8_t>& bytes, const ReadFunction& read,
                                     const std::function<void(cmaf::muxer::DemuxingTrackBuilder&)>& configure)
{
    const std::shared_ptr<cmaf::muxer::Demuxer> demuxer = cmaf::muxer::Demuxer::Builder()->Build();
    const std::shared_ptr<cmaf::muxer::DemuxingTrackBuilder> builder = demuxer->NewTrackBuilder();
    configure(*builder);
    const std::shared_ptr<cmaf::muxer::DemuxingTrack> track = builder->Build();
    demuxer->AddTrack(track);
    std::thread pusher = PushInRings(*track, bytes);
    const LiveHeap heap;
    read(*track);
    const int64_t peak = heap.GetPeak();
    demuxer->Close();
    pusher.join();
    return peak;
}

// The same, with a ring of kRing within the memory limit.
inline int64_t PeakReadingPushed(const std::vector<uint8_t>& bytes, const ReadFunction& read,
                                 uint64_t memoryLimit = kMemoryLimit)
{
    return PeakReadingPushedWith(bytes, read, [memoryLimit](cmaf::muxer::DemuxingTrackBuilder& builder) {
        builder.SetBufferSize(kRing).SetMemoryLimit(memoryLimit);
    });
}

} // namespace testing_support::demux_heap
