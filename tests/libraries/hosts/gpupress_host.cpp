// A host of the GPU encoder: a few blank pictures encoded to H.264 through
// the accelerator layer's software backend.
#include <qv/codec/iencoder.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr uint32_t kPictures = 4;

// The access units the encoder hands back for kPictures pictures; 0 when a
// call fails.
uint32_t EncodeBlankPictures(qv::codec::IEncoder& encoder)
{
    uint32_t accessUnits = 0;
    qv::codec::FrameVector frames;
    const auto count = [&] {
        for (const auto& frame : frames) {
            accessUnits += frame->GetData().size > 0 ? 1 : 0;
        }
    };
    for (uint32_t index = 0; index < kPictures; ++index) {
        // Device memory starts zeroed: a black picture.
        if (encoder.GetNextInputFrame() == nullptr || !encoder.Encode(index, frames)) {
            return 0;
        }
        count();
    }
    if (!encoder.EndEncode(frames)) {
        return 0;
    }
    count();
    return accessUnits;
}

} // namespace

int main()
{
    auto encoder = qv::codec::IEncoder::Create();
    // Device 0, semi-planar 4:2:0 input, H.264 at 64x64 and 30 pictures a
    // second, fastest quality, low latency, a key frame every 2 pictures,
    // synchronous.
    const bool initialised = encoder->Initialize(0, 0, 1, 0, 64, 64, 30, 0, 2, 2, false);
    const uint32_t accessUnits = initialised ? EncodeBlankPictures(*encoder) : 0;
    encoder->Destroy();
    if (accessUnits != kPictures) {
        std::fprintf(stderr, "gpupress host: %u of %u pictures encoded\n", accessUnits, kPictures);
        return 1;
    }
    std::printf("gpupress: %u pictures encoded to H.264\n", accessUnits);
    return 0;
}
