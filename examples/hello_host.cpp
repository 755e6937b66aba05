// A host that uses only the installed public headers and libboxloom.so.
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <cstdint>
#include <cstdio>

int main()
{
    using namespace cmaf::muxer;

    // Five bytes, so the printed frame size is 5.
    const uint8_t accessUnit[] = {0x00, 0x00, 0x00, 0x01, 0x65};
    const auto frame = Frame::GetInstance();
    frame->SetData(accessUnit, sizeof(accessUnit));
    frame->SetPts(3003);
    frame->SetTimescale(Timescale(1, 30000));

    // 3003 ticks at 1/30000 s is 0.1001 s, which is 9009 ticks at 1/90000 s.
    const int64_t pts = Timescale(1, 90000).Rescale(frame->GetTimescale(), frame->GetPts());
    std::printf("codec %s (%s)\n", Codec::H264.name, Codec::H264.description);
    std::printf("frame of %u bytes at %lld in 1/90000 s\n", frame->GetData().size, static_cast<long long>(pts));
    const bool manifestRead = Demuxer::FromMPDString("") != nullptr;
    // Exits 0 only when the rescaled time is exactly 9009 and FromMPDString returned null; any
    // other outcome exits 1.
    return pts == 9009 && !manifestRead ? 0 : 1;
}
