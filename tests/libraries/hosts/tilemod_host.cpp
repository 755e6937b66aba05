// A host of the AV1 plug-in.
#include "pluginhost.h"

#include <cmaf/muxer/av1codec.h>

int main(int argc, char** argv)
{
    using namespace cmaf::muxer;
    VideoCodecData video;
    // Loads tilemod by bare name and builds an AV1 track with default video codec data.
    return BuildTrackOfPlugin("tilemod", argc > 1 ? argv[1] : "tilemod-out",
                              [&](MuxingTrackBuilder& track) { track.SetCodec(kAV1Codec).SetCodecData(&video); });
}
