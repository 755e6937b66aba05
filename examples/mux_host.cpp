// The smallest complete host: one AAC track muxed into a track file. A real
// host hands over what its encoder produces, frame by frame.
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv)
{
    using namespace cmaf::muxer;
    const std::filesystem::path out = argc > 1 ? argv[1] : "mux-out";
    // One raw AAC-LC frame of stereo silence, 1024 samples.
    const uint8_t silence[] = {0x21, 0x00, 0x49, 0x90, 0x02, 0x19, 0x00, 0x23, 0x80};
    try {
        auto muxer = Muxer::Builder()->SetTrackFileDirectory(out).Build();

        AudioCodecData audio; // AAC-LC, 48 kHz; times in samples
        audio.channelConfiguration = 2;
        auto track = muxer->NewTrackBuilder()->SetCodec(Codec::AAC).SetCodecData(&audio).Build();
        muxer->AddTrack(track);

        // Frames in decode order, each with its presentation time.
        for (int64_t pts = 0; pts < 48000 * 4; pts += 1024) {
            auto frame = Frame::GetInstance();
            frame->SetData(silence, sizeof(silence));
            frame->SetPts(pts);
            frame->SetDuration(1024);
            frame->SetTimescale(audio.frameTimescale);
            frame->SetKeyFrame(true);
            track->AddFrame(frame);
        }
        track->Close(); // writes the chunk in progress
        muxer->Close();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mux_host: %s\n", error.what());
        return 1;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        if (entry.is_regular_file()) {
            std::printf("track file %s\n", entry.path().c_str());
        }
    }
    return 0;
}
