// Feeds arbitrary access units to gpureel's decoder, while a second thread
// takes the pictures, as a host does. Nothing may crash, hang or allocate
// out of proportion; failures are reported and are no finding.
//
// Input: byte 0 chooses the codec (bit 0: HEVC), the latency (bit 1: low)
// and the ring (bits 2-3: 4 << n buffers), which with the CPUs the process
// may use sets how many threads FFmpeg decodes on. The rest is access units, each a 2-byte big-endian length and that
// many bytes (cut short at the end of the input), ended by the end of the
// stream.

#include <cmaf/muxer/frame.h>
#include <qv/accel/runtime.h>
#include <qv/codec/decoder.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr uint32_t kFewestRingBuffers = 4;

qv::accel::Context MakeContext()
{
    qv::accel::Context context = nullptr;
    qv::accel::Init(0);
    qv::accel::CtxCreate(&context, 0, 0);
    qv::accel::CtxPopCurrent(nullptr);
    return context;
}

void TakePictures(qv::codec::IDecoder& decoder, const std::atomic<bool>& decoding)
{
    while (decoding || decoder.GetFrameCount() > 0) {
        if (decoder.GetFrameCount() > 0) {
            decoder.ReleaseFrame();
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const qv::accel::Context context = MakeContext();
    if (size == 0) {
        return 0;
    }
    auto decoder = qv::codec::IDecoder::Create();
    const uint32_t ringBuffers = kFewestRingBuffers << ((data[0] >> 2) & 3);
    if (!decoder->Initialize(context, 0, data[0] & 1, kWidth, kHeight, ringBuffers, (data[0] & 2) != 0)) {
        decoder->Destroy();
        return 0;
    }
    std::atomic<bool> decoding = true;
    std::thread taker([&] { TakePictures(*decoder, decoding); });
    auto frame = cmaf::muxer::Frame::GetInstance();
    int64_t pts = 0;
    for (size_t offset = 1; offset + 2 <= size;) {
        const size_t length = std::min<size_t>((size_t{data[offset]} << 8) | data[offset + 1], size - offset - 2);
        frame->SetData(data + offset + 2, static_cast<uint32_t>(length));
        frame->SetPts(pts++);
        decoder->Decode(frame);
        offset += 2 + length;
    }
    decoder->Decode(nullptr);
    decoding = false;
    taker.join();
    decoder->Destroy();
    return 0;
}
