// A host of the encryption plug-in: without it, a protected track is refused.
#include "pluginhost.h"

#include <cmaf/common/types.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/crypto.h>

int main(int argc, char** argv)
{
    using namespace cmaf::muxer;
    VideoCodecData video;
    CryptoInfo protection;
    protection.scheme = cmaf::common::Fourcc("cenc");
    protection.key.fill(0x11);
    protection.iv.fill(0x22);
    protection.pssh.push_back({"edef8ba9-79d6-4ace-a3c8-27dcd51d21ed", {"a0b1c2d3-e4f5-0617-2839-4a5b6c7d8e9f"}, {}});
    return BuildTrackOfPlugin("cloakmod", argc > 1 ? argv[1] : "cloakmod-out", [&](MuxingTrackBuilder& track) {
        track.SetCodec(Codec::H264).SetCodecData(&video).SetCryptoInfo(&protection);
    });
}
