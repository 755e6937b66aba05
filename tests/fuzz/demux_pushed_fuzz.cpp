// Demuxes arbitrary bytes pushed into a demuxing track from a second thread,
// in pieces the input chooses, while the main thread reads frames, trying
// again after an error as a host would, with a key when the track is
// protected. The run must end with the end of the track or clean errors;
// anything else, or a hang, is a finding.
//
// The input may be repeated several times over, so that a stream runs
// through a small ring many times. Either the pusher ends the input once
// everything is pushed, or it closes the demuxer at once, racing the reader.
// After an end of input, what the reader took must be what the same bytes
// give as a track file, which is read by the same rules without a memory
// limit: a pushed stream read without an error reads so as a file too, with
// the same frames, and a file read without an error gives the pushed
// reader's frames up to its first error, so no pushed byte was lost or read
// out of place.
//
// Input: byte 0 chooses the ring's capacity (bits 0-2), how many times the
// stream is repeated (bits 3-5) and whether the pusher closes at once (bit
// 7); bytes 1 to 3 the sizes of the pieces (used in turn); the rest is the
// stream.

#include "demuxreading.h"

#include <cmaf/muxer/demuxer.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace cmaf::muxer;

constexpr size_t kControlBytes = 4;

// From a ring smaller than a box header to one that holds any input whole.
constexpr std::array<uint64_t, 8> kCapacities = {1, 7, 64, 188, 1024, 4096, 65536, 1 << 20};
constexpr uint8_t kCloseAtOnce = 0x80;
// Well below the fuzzer's cap on one allocation.
constexpr uint64_t kMemoryLimit = uint64_t{16} << 20;

// 1 to 128 bytes, or with the top bit 64 times that: pieces below and above
// the ring's capacity.
uint64_t PieceSize(uint8_t control)
{
    const uint64_t size = (control & 0x7Fu) + 1;
    return (control & 0x80u) != 0 ? size * 64 : size;
}

std::vector<uint8_t> Repeated(std::span<const uint8_t> body, unsigned times)
{
    std::vector<uint8_t> stream;
    stream.reserve(body.size() * times);
    for (unsigned i = 0; i < times; ++i) {
        stream.insert(stream.end(), body.begin(), body.end());
    }
    return stream;
}

void Push(Demuxer& demuxer, DemuxingTrack& track, std::span<const uint8_t> stream,
          const std::array<uint64_t, 3>& pieces, bool closeAtOnce)
{
    size_t turn = 0;
    while (!stream.empty()) {
        const uint64_t size = std::min<uint64_t>(pieces[turn++ % pieces.size()], stream.size());
        if (track.PushData(stream.data(), size) != size) {
            break;
        }
        stream = stream.subspan(size);
    }
    if (closeAtOnce) {
        demuxer.Close();
    } else {
        track.EndOfInput();
    }
}

demux_fuzz::ReadLog ReadPushed(DemuxingTrack& track, uint64_t size)
{
    const int64_t heapBound = demux_fuzz::HeapBound(size, kMemoryLimit);
    if (!demux_fuzz::OpenWithRetries(track, heapBound)) {
        return {};
    }
    track.GetCodec();
    track.GetLanguage();
    demux_fuzz::DecryptWhenProtected(track);
    return demux_fuzz::ReadWithRetries(track, size, heapBound);
}

demux_fuzz::ReadLog ReadAsFile(const std::vector<uint8_t>& stream)
{
    static const demux_fuzz::TemporaryFile file;
    file.Write(stream.data(), stream.size());
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const std::shared_ptr<DemuxingTrack> track = demuxer->NewTrackBuilder()->SetTrackFilePath(file.Path()).Build();
    demuxer->AddTrack(track);
    demux_fuzz::ReadLog log;
    const int64_t heapBound = demux_fuzz::HeapBound(stream.size());
    if (demux_fuzz::OpenWithRetries(*track, heapBound)) {
        demux_fuzz::DecryptWhenProtected(*track);
        log = demux_fuzz::ReadWithRetries(*track, stream.size(), heapBound);
    }
    demuxer->Close();
    return log;
}

bool Clean(const demux_fuzz::ReadLog& log)
{
    return log.ended && log.errors == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes) {
        return 0;
    }
    const bool closeAtOnce = (data[0] & kCloseAtOnce) != 0;
    const std::vector<uint8_t> stream =
        Repeated(std::span<const uint8_t>(data + kControlBytes, size - kControlBytes), ((data[0] >> 3) & 7u) + 1);
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const std::shared_ptr<DemuxingTrack> track = demuxer->NewTrackBuilder()
                                                     ->SetBufferSize(kCapacities[data[0] % kCapacities.size()])
                                                     .SetMemoryLimit(kMemoryLimit)
                                                     .Build();
    demuxer->AddTrack(track);
    const std::array<uint64_t, 3> pieces = {PieceSize(data[1]), PieceSize(data[2]), PieceSize(data[3])};
    std::thread pusher(Push, std::ref(*demuxer), std::ref(*track), std::span<const uint8_t>(stream), pieces,
                       closeAtOnce);
    const demux_fuzz::ReadLog pushed = ReadPushed(*track, stream.size());
    // A reader that stopped early leaves the pusher waiting on a full ring.
    demuxer->Close();
    pusher.join();
    if (closeAtOnce) {
        return 0;
    }
    const demux_fuzz::ReadLog file = ReadAsFile(stream);
    if (Clean(pushed) && !Clean(file)) {
        std::abort();
    }
    if (!Clean(file)) {
        return 0;
    }
    const size_t common = std::min({file.frames.size(), pushed.frames.size(), pushed.framesBeforeError});
    if (!std::equal(file.frames.begin(), file.frames.begin() + static_cast<std::ptrdiff_t>(common),
                    pushed.frames.begin()) ||
        (Clean(pushed) && pushed.frames.size() != file.frames.size())) {
        std::abort();
    }
    return 0;
}
