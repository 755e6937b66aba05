// A host of the GPU decoder: an H.264 decoder opened through the accelerator
// layer's software backend, and an empty stream ended.
#include <qv/codec/decoder.h>

#include <cstdio>

int main()
{
    auto decoder = qv::codec::IDecoder::Create();
    // Device 0, H.264 at 64x64, a ring of 4 pictures, shown in display order.
    const bool initialised = decoder->Initialize(0, 0, 0, 64, 64, 4, false);
    if (!initialised) {
        decoder->Destroy();
        std::fprintf(stderr, "gpureel host: the decoder cannot start\n");
        return 1;
    }
    const int status = decoder->Decode(nullptr);
    const auto pictures = static_cast<unsigned long long>(decoder->GetFrameCount());
    decoder->Destroy();
    if (status != 0 || pictures != 0) {
        std::fprintf(stderr, "gpureel host: ending an empty stream gave status %d and %llu pictures\n", status,
                     pictures);
        return 1;
    }
    std::printf("gpureel: H.264 decoder opened, empty stream ended\n");
    return 0;
}
