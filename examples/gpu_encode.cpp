// Encodes generated moving pictures with gpupress and muxes the access units
// into a CMAF track file. The raw source goes beside it, so that a decode can
// be compared with what went in.
//
//   gpu_encode --out DIR [--format 0|1|2] [--mode sync|async] [--codec h264|hevc]
//              [--size WxH] [--frames N] [--gop N] [--fps N] [--profile N] [--quality N]
//
// Formats: 0 planar 4:2:0 (source.yuv), 1 semi-planar 4:2:0 (source.nv12),
// 2 packed B, G, R, A bytes (source.bgra). The track file lands in DIR/tracks.
// Synchronous mode encodes and collects on one thread; asynchronous mode has
// a producer thread that fills and submits and a consumer thread that
// collects and muxes.

#include "../tests/support/asyncencoding.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>
#include <qv/accel/runtime.h>
#include <qv/codec/iencoder.h>
#include <qv/common/exceptions/qvexception.h>

#include <cmath>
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
using qv::codec::FrameVector;
using qv::codec::InputFrame;

// Settings for one run, with their defaults. The format, codec, profile, quality and async values
// go to the encoder's Initialize exactly as parsed, and format also picks how Generate lays out
// the source picture.
struct Options {
    fs::path out;
    int32_t format = 0;
    bool async = false;
    int32_t codec = 0;
    uint32_t width = 320;
    uint32_t height = 240;
    uint32_t frames = 60;
    uint32_t gop = 15;
    uint32_t fps = 30;
    int32_t profile = 1;
    int32_t quality = 0;
};

// One generated picture in the layout of its format, rows packed.
struct Picture {
    // The luma plane's rows come first, packed with no padding, and any chroma follows right
    // after. Upload finds the chroma at rowBytes * lumaRows.
    std::vector<uint8_t> bytes;
    // Luma row length in bytes: width for the 4:2:0 formats, 4 * width for packed B, G, R, A.
    uint32_t rowBytes = 0;
    uint32_t lumaRows = 0;
};

uint8_t Wave(double phase, double amplitude)
{
    // The sample is 128 plus amplitude times a sine, rounded. Amplitude 90 gives 38..218 and
    // amplitude 40 gives 88..168, so the value always fits in a byte.
    return static_cast<uint8_t>(std::lround(128 + amplitude * std::sin(phase)));
}

// Smooth waves that drift with the picture index, in whichever form the
// encoder's input format takes.
Picture Generate(const Options& options, uint32_t index)
{
    const uint32_t width = options.width;
    const uint32_t height = options.height;
    const double t = index;
    Picture picture;
    picture.lumaRows = height;
    // Packed B, G, R, A has one plane of 4 bytes per pixel with alpha fixed at 255, so it has no
    // chroma part.
    if (options.format == 2) {
        picture.rowBytes = 4 * width;
        picture.bytes.resize(static_cast<size_t>(picture.rowBytes) * height);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t* pixel = &picture.bytes[static_cast<size_t>(y) * picture.rowBytes + 4 * x];
                pixel[0] = Wave((x + y + t) / 31.0, 90);
                pixel[1] = Wave((y - 2 * t) / 17.0, 90);
                pixel[2] = Wave((x + 3 * t) / 23.0, 90);
                pixel[3] = 255;
            }
        }
        return picture;
    }
    picture.rowBytes = width;
    // Chroma sizes round up for odd sizes: a width of 321 gives 161 chroma columns. At 320x240 the
    // buffer is 76800 luma bytes plus 2 * 160 * 120 = 38400 chroma bytes, 115200 in total.
    const uint32_t chromaWidth = (width + 1) / 2;
    const uint32_t chromaHeight = (height + 1) / 2;
    picture.bytes.resize(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(chromaWidth) * chromaHeight);
    uint8_t* luma = picture.bytes.data();
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Adding t to the phase shifts the waves with every picture, so consecutive frames
            // differ and motion can be seen.
            luma[static_cast<size_t>(y) * width + x] = Wave((x + 3 * t) / 23.0 + (y - 2 * t) / 29.0, 90);
        }
    }
    uint8_t* chroma = luma + static_cast<size_t>(width) * height;
    const size_t planeSize = static_cast<size_t>(chromaWidth) * chromaHeight;
    for (uint32_t y = 0; y < chromaHeight; ++y) {
        for (uint32_t x = 0; x < chromaWidth; ++x) {
            const uint8_t u = Wave((x + y + t) / 41.0, 40);
            const uint8_t v = Wave((x - y + 2.0 * t) / 37.0, 40);
            // Planar: a whole U plane, then a whole V plane that starts planeSize bytes after it.
            if (options.format == 0) {
                chroma[static_cast<size_t>(y) * chromaWidth + x] = u;
                chroma[planeSize + static_cast<size_t>(y) * chromaWidth + x] = v;
            } else {
                // Semi-planar: one plane with a row stride of width bytes, holding U and V byte
                // pairs at 2x and 2x + 1.
                chroma[static_cast<size_t>(y) * width + 2 * x] = u;
                chroma[static_cast<size_t>(y) * width + 2 * x + 1] = v;
            }
        }
    }
    return picture;
}

// Turns an accel status into an exception, so that Run's catch can destroy the encoder and the
// context.
void Check(qv::accel::Status status, const char* what)
{
    if (status != qv::accel::Status::Success) {
        throw std::runtime_error(std::string(what) + " failed");
    }
}

void CopyRows(const uint8_t* source, size_t sourcePitch, qv::accel::DevicePtr destination, size_t pitch,
    size_t rowBytes, size_t rows, qv::accel::Stream stream)
{
    qv::accel::Copy2D copy;
    copy.sourceHost = source;
    copy.sourcePitch = sourcePitch;
    copy.destinationKind = qv::accel::MemoryKind::Device;
    copy.destinationDevice = destination;
    copy.destinationPitch = pitch;
    copy.widthInBytes = rowBytes;
    copy.height = rows;
    // With a stream the copy is only queued and the host source must stay alive until the stream
    // is synchronised. Without a stream the copy finishes before the call returns.
    Check(stream != nullptr ? qv::accel::Memcpy2DAsync(copy, stream) : qv::accel::Memcpy2D(copy), "copy");
}

// Copies the picture into the input buffer's planes, on the stream when one
// is given.
void Upload(const Picture& picture, const InputFrame& frame, qv::accel::Stream stream)
{
    // The first plane goes with the picture's own row length. For packed B, G, R, A this is 4 *
    // width, which copies the whole picture.
    CopyRows(picture.bytes.data(), picture.rowBytes, frame.devicePtr, frame.pitch, picture.rowBytes,
        picture.lumaRows, stream);
    const uint8_t* chroma = picture.bytes.data() + static_cast<size_t>(picture.rowBytes) * picture.lumaRows;
    // The encoder's buffer layout picks the branch. A second chroma offset means separate U and V
    // planes, one offset alone means interleaved UV, and neither means a single packed plane.
    if (frame.chromaOffsets[1] != 0) {
        const size_t chromaWidth = (frame.width + 1) / 2;
        // The plane size here comes from the encoder frame's width and chroma height. It must
        // match the chromaWidth * chromaHeight that Generate used, or V is read from the wrong
        // offset.
        const size_t planeSize = chromaWidth * frame.chromaHeight;
        for (size_t plane = 0; plane < 2; ++plane) {
            CopyRows(chroma + plane * planeSize, chromaWidth, frame.devicePtr + frame.chromaOffsets[plane],
                frame.chromaPitch, chromaWidth, frame.chromaHeight, stream);
        }
    } else if (frame.chromaOffsets[0] != 0) {
        CopyRows(chroma, picture.rowBytes, frame.devicePtr + frame.chromaOffsets[0], frame.chromaPitch,
            picture.rowBytes, frame.chromaHeight, stream);
    }
    if (stream != nullptr) {
        // The queued copies read from a picture owned by the caller, which frees it when the call
        // returns. Waiting here keeps the buffer alive until every copy has finished.
        Check(qv::accel::StreamSynchronize(stream), "stream synchronisation");
    }
}

const char* SourceName(int32_t format)
{
    // Any format other than 0 or 1 maps to the B, G, R, A name; ParseOptions allows only 0 to 2.
    return format == 0 ? "source.yuv" : format == 1 ? "source.nv12" : "source.bgra";
}

std::shared_ptr<cmaf::muxer::MuxingTrack> AddVideoTrack(cmaf::muxer::Muxer& muxer, const Options& options)
{
    cmaf::muxer::VideoCodecData codecData;
    codecData.width = options.width;
    codecData.height = options.height;
    // The frame timescale is one tick per frame at the configured rate, so at 30 fps a frame lasts
    // 1/30 s.
    codecData.frameTimescale = {1, options.fps};
    auto track = muxer.NewTrackBuilder()
                     ->SetCodec(options.codec == 0 ? cmaf::muxer::Codec::H264 : cmaf::muxer::Codec::HEVC)
                     .SetCodecData(&codecData)
                     .SetTrackName("video")
                     .SetLanguage("und")
                     .Build();
    muxer.AddTrack(track);
    return track;
}

void Mux(cmaf::muxer::MuxingTrack& track, const FrameVector& frames)
{
    // Access units are added in the order the encoder returned them.
    for (const auto& frame : frames) {
        track.AddFrame(frame);
    }
}

void EncodeSynchronously(qv::codec::IEncoder& encoder, const Options& options, cmaf::muxer::MuxingTrack& track,
    std::ofstream& source)
{
    FrameVector frames;
    for (uint32_t index = 0; index < options.frames; ++index) {
        // A buffer is taken before the picture is built, so a missing buffer stops the run before
        // anything is written for that index.
        InputFrame* input = encoder.GetNextInputFrame();
        if (input == nullptr) {
            throw std::runtime_error("no free input buffer");
        }
        const Picture picture = Generate(options, index);
        // The raw source is written before the encode, so the source file holds every submitted
        // picture, in submission order.
        source.write(reinterpret_cast<const char*>(picture.bytes.data()), static_cast<std::streamsize>(picture.bytes.size()));
        Upload(picture, *input, nullptr);
        // The index is passed as the frame's number. Encode may return zero or more finished
        // access units in frames, and these are muxed at once.
        if (!encoder.Encode(index, frames)) {
            throw std::runtime_error("encoding failed");
        }
        Mux(track, frames);
    }
    // EndEncode drains the access units still held by the encoder, and these are muxed last.
    if (!encoder.EndEncode(frames)) {
        throw std::runtime_error("ending the encoding failed");
    }
    Mux(track, frames);
}

// A producer thread generates and uploads the pictures; this thread muxes.
void EncodeAsynchronously(qv::codec::IEncoder& encoder, const Options& options, cmaf::muxer::MuxingTrack& track,
    std::ofstream& source)
{
    // Runs on the producer thread once per index. It is the only code that writes the source file,
    // and it uploads on the encoder's input stream.
    const auto fill = [&](const InputFrame& input, uint32_t index) {
        const Picture picture = Generate(options, index);
        source.write(reinterpret_cast<const char*>(picture.bytes.data()),
            static_cast<std::streamsize>(picture.bytes.size()));
        Upload(picture, input, encoder.GetInputStream());
    };
    // Runs on this thread for each batch of finished access units.
    const auto mux = [&](const FrameVector& frames) { Mux(track, frames); };
    if (!async_encoding::Encode(encoder, options.frames, fill, mux)) {
        throw std::runtime_error("encoding failed");
    }
}

void Run(const Options& options)
{
    fs::create_directories(options.out / "tracks");
    std::ofstream source(options.out / SourceName(options.format), std::ios::binary);
    // The runtime and the context are set up before the encoder, because Initialize takes the
    // context.
    Check(qv::accel::Init(0), "runtime start");
    qv::accel::Context context = nullptr;
    Check(qv::accel::CtxCreate(&context, qv::accel::kContextBlockingSync, 0), "context creation");
    auto encoder = qv::codec::IEncoder::Create();
    // The async flag given to the encoder must agree with which encode path runs below. A failure
    // is only thrown inside the try, so the encoder and the context are still released.
    const bool initialised = encoder->Initialize(context, 0, options.format, options.codec, options.width,
        options.height, options.fps, options.quality, options.profile, options.gop, options.async);
    try {
        if (!initialised) {
            throw std::runtime_error("the encoder cannot start");
        }
        // A fragment per GOP: every fragment starts at a key frame.
        const double gopSeconds = static_cast<double>(options.gop) / options.fps;
        auto muxer = cmaf::muxer::Muxer::Builder()
                         ->SetTrackFileDirectory(options.out / "tracks")
                         .SetChunkDuration(gopSeconds)
                         .SetFragmentDuration(gopSeconds)
                         .SetSegmentDuration(gopSeconds)
                         .Build();
        auto track = AddVideoTrack(*muxer, options);
        if (options.async) {
            EncodeAsynchronously(*encoder, options, *track, source);
        } else {
            EncodeSynchronously(*encoder, options, *track, source);
        }
        // The muxer is closed only on success. On any exception the encoder and the context are
        // destroyed and the error is rethrown to main.
        muxer->Close();
    } catch (...) {
        encoder->Destroy();
        qv::accel::CtxDestroy(context);
        throw;
    }
    encoder->Destroy();
    qv::accel::CtxDestroy(context);
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    // Arguments are read as name and value pairs. A trailing name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--out") {
            options.out = value;
        } else if (name == "--format") {
            // std::stoi and std::stoul throw on text that is not a number, and main reports that
            // as an error.
            options.format = std::stoi(value);
        } else if (name == "--mode") {
            // Any mode other than "async" means synchronous, and any codec other than "hevc" means
            // H.264.
            options.async = value == "async";
        } else if (name == "--codec") {
            options.codec = value == "hevc" ? 1 : 0;
        } else if (name == "--size") {
            // If the text does not match WxH, the size keeps its defaults. If only the width
            // matches, the width alone changes.
            std::sscanf(value.c_str(), "%ux%u", &options.width, &options.height);
        } else if (name == "--frames") {
            options.frames = static_cast<uint32_t>(std::stoul(value));
        } else if (name == "--gop") {
            options.gop = static_cast<uint32_t>(std::stoul(value));
        } else if (name == "--fps") {
            options.fps = static_cast<uint32_t>(std::stoul(value));
        } else if (name == "--profile") {
            options.profile = std::stoi(value);
        } else if (name == "--quality") {
            options.quality = std::stoi(value);
        } else {
            throw std::runtime_error("unknown option " + std::string(name));
        }
    }
    // Only the output directory, the format range, fps and gop are checked. A zero fps or gop
    // would break the division that gives gopSeconds.
    if (options.out.empty() || options.format < 0 || options.format > 2 || options.fps == 0 || options.gop == 0) {
        throw std::runtime_error("usage: gpu_encode --out DIR [--format 0|1|2] [--mode sync|async] "
                                 "[--codec h264|hevc] [--size WxH] [--frames N] [--gop N] [--fps N] "
                                 "[--profile N] [--quality N]");
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        Run(ParseOptions(argc, argv));
        return 0;
    } catch (const qv::common::exceptions::QvException& error) {
        std::fprintf(stderr, "gpu_encode: %s (code %d)\n", error.message, error.code);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gpu_encode: %s\n", error.what());
        return 1;
    }
}
