// A host of the V3C plug-in.
#include "pluginhost.h"

#include <cmaf/muxer/v3ccodec.h>

int main(int argc, char** argv)
{
    using namespace cmaf::muxer;
    V3CCodecData v3c;
    // Loads volumod by bare name and builds a V3C track with default codec data.
    return BuildTrackOfPlugin("volumod", argc > 1 ? argv[1] : "volumod-out",
                              [&](MuxingTrackBuilder& track) { track.SetCodec(kV3CCodec).SetCodecData(&v3c); });
}
