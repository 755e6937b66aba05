// Demuxes arbitrary bytes pushed into a demuxing track from a second thread,
// in pieces the input chooses, while the main thread reads frames. The
// pusher always closes the demuxer once everything is pushed, and the reader
// closes it when it stops early, so neither can wait for good. The run must
// end with the end of the track or a clean error; anything else, or a hang,
// is a finding.
//
// A pushed stream ends only with its close, and a close drops the bytes
// still in the ring; so the pusher either closes at once, racing the reader,
// or first gives the reader a moment to take them.
//
// Input: byte 0 chooses the ring's capacity and whether the close waits,
// bytes 1 to 3 the sizes of the pieces (used in turn), the rest is the
// stream.

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>

namespace {

using namespace cmaf::muxer;

constexpr size_t kControlBytes = 4;

// From a ring smaller than a box header to one that holds any input whole.
constexpr std::array<uint64_t, 8> kCapacities = {1, 7, 64, 188, 1024, 4096, 65536, 1 << 20};
constexpr uint8_t kCloseAtOnce = 0x80;
constexpr std::chrono::milliseconds kGrace(2);

// Set when the reader has stopped; the pusher waits for it a moment at most.
class ReaderDone {
public:
    void Set()
    {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }

    void WaitBriefly()
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kGrace, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

// 1 to 128 bytes, or with the top bit 64 times that: pieces below and above
// the ring's capacity.
uint64_t PieceSize(uint8_t control)
{
    const uint64_t size = (control & 0x7Fu) + 1;
    return (control & 0x80u) != 0 ? size * 64 : size;
}

void Push(Demuxer& demuxer, DemuxingTrack& track, std::span<const uint8_t> stream,
          const std::array<uint64_t, 3>& pieces, bool closeAtOnce, ReaderDone& readerDone)
{
    size_t turn = 0;
    while (!stream.empty()) {
        const uint64_t size = std::min<uint64_t>(pieces[turn++ % pieces.size()], stream.size());
        if (track.PushData(stream.data(), size) != size) {
            break;
        }
        stream = stream.subspan(size);
    }
    if (!closeAtOnce) {
        readerDone.WaitBriefly();
    }
    demuxer.Close();
}

uint8_t Checksum(const FrameBytes& bytes)
{
    uint8_t sum = 0;
    for (uint32_t i = 0; i < bytes.size; ++i) {
        sum ^= bytes.data[i];
    }
    return sum;
}

void ReadAll(DemuxingTrack& track)
{
    try {
        if (!track.Open()) {
            return;
        }
        track.GetCodec();
        track.GetLanguage();
        track.GetCryptoInfo();
        const std::shared_ptr<Frame> frame = Frame::GetInstance();
        volatile uint8_t sink = 0;
        while (track.ReadFrame(frame)) {
            sink = sink ^ Checksum(frame->GetData());
        }
    } catch (const qv::common::exceptions::QvException&) {
    } catch (const std::runtime_error&) {
    } catch (const std::out_of_range&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes) {
        return 0;
    }
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const std::shared_ptr<DemuxingTrack> track =
        demuxer->NewTrackBuilder()->SetBufferSize(kCapacities[data[0] % kCapacities.size()]).Build();
    demuxer->AddTrack(track);
    const std::array<uint64_t, 3> pieces = {PieceSize(data[1]), PieceSize(data[2]), PieceSize(data[3])};
    ReaderDone readerDone;
    std::thread pusher(Push, std::ref(*demuxer), std::ref(*track),
                       std::span<const uint8_t>(data + kControlBytes, size - kControlBytes), pieces,
                       (data[0] & kCloseAtOnce) != 0, std::ref(readerDone));
    ReadAll(*track);
    readerDone.Set();
    // A reader that stopped early leaves the pusher waiting on a full ring.
    demuxer->Close();
    pusher.join();
    return 0;
}
