// Decodes the H.264 or HEVC track of a CMAF track file with gpureel and
// writes the decoded pictures out as raw NV12, one after another in display
// order, with their presentation times (in the track's timescale) one per
// line in OUT.pts.
//
//   gpu_decode --in TRACKFILE --out OUT --size WxH
//
// One thread demuxes and decodes while a second takes the pictures from the
// decoder's ring and writes them.

#include "../tests/support/asyncdecoding.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <qv/accel/runtime.h>
#include <qv/codec/decoder.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRingBuffers = 4;

struct Options {
    fs::path in;
    fs::path out;
    int32_t width = 0;
    int32_t height = 0;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--in") {
            options.in = value;
        } else if (name == "--out") {
            options.out = value;
        } else if (name == "--size") {
            std::sscanf(value, "%dx%d", &options.width, &options.height);
        } else {
            throw std::runtime_error("unknown option " + std::string(name));
        }
    }
    if (options.in.empty() || options.out.empty() || options.width <= 0 || options.height <= 0) {
        throw std::runtime_error("usage: gpu_decode --in TRACKFILE --out OUT --size WxH");
    }
    return options;
}

// Writes one ring buffer as NV12 rows without padding; the ring is host
// memory behind the layer's copy call. Chroma rows of an odd width hold one
// byte more than luma rows.
void WritePicture(const qv::codec::DecodedFrame& frame, std::ofstream& pictures, std::ofstream& times)
{
    const size_t chromaBytes = frame.widthInBytes + (frame.widthInBytes & 1U);
    std::vector<uint8_t> rows(size_t{frame.widthInBytes} * frame.height + chromaBytes * frame.chromaHeight);
    qv::accel::Copy2D copy;
    copy.sourceKind = qv::accel::MemoryKind::Device;
    copy.sourceDevice = frame.devicePtr;
    copy.sourcePitch = frame.pitch;
    copy.destinationHost = rows.data();
    copy.destinationPitch = frame.widthInBytes;
    copy.widthInBytes = frame.widthInBytes;
    copy.height = frame.height;
    const qv::accel::Status luma = qv::accel::Memcpy2D(copy);
    copy.sourceDevice = frame.devicePtr + frame.chromaOffsets[0];
    copy.destinationHost = rows.data() + size_t{frame.widthInBytes} * frame.height;
    copy.destinationPitch = chromaBytes;
    copy.widthInBytes = chromaBytes;
    copy.height = frame.chromaHeight;
    if (luma != qv::accel::Status::Success || qv::accel::Memcpy2D(copy) != qv::accel::Status::Success) {
        throw std::runtime_error("cannot read a decoded picture");
    }
    pictures.write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
    times << frame.timestamp << '\n';
}

// Decodes every frame of the track while a second thread writes the
// pictures, and destroys the decoder; the number of Decode calls that failed.
uint64_t DecodeIntoFiles(cmaf::muxer::DemuxingTrack& track, qv::codec::IDecoder& decoder, const Options& options)
{
    std::ofstream pictures(options.out, std::ios::binary);
    std::ofstream times(options.out.string() + ".pts");
    const auto write = [&](const qv::codec::DecodedFrame& picture) { WritePicture(picture, pictures, times); };
    return async_decoding::DecodeTrack(decoder, track, write);
}

int Run(const Options& options)
{
    auto demuxer = cmaf::muxer::Demuxer::Builder()->Build();
    auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(options.in).Build();
    demuxer->AddTrack(track);
    if (!track->Open()) {
        throw std::runtime_error("cannot open " + options.in.string());
    }
    const bool hevc = track->GetCodec().id == cmaf::muxer::Codec::HEVC.id;
    if (!hevc && track->GetCodec().id != cmaf::muxer::Codec::H264.id) {
        throw std::runtime_error("the track is neither H.264 nor HEVC");
    }
    auto decoder = qv::codec::IDecoder::Create();
    if (!decoder->Initialize(0, 0, hevc ? 1 : 0, options.width, options.height, kRingBuffers, false)) {
        decoder->Destroy();
        throw std::runtime_error("cannot initialise the decoder");
    }
    const uint64_t failures = DecodeIntoFiles(*track, *decoder, options);
    demuxer->Close();
    if (failures > 0) {
        std::fprintf(stderr, "gpu_decode: %llu access units failed to decode\n",
            static_cast<unsigned long long>(failures));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Run(ParseOptions(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gpu_decode: %s\n", error.what());
        return 1;
    }
}
