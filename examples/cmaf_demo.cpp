// Muxes an H.264 or HEVC Annex B stream and/or an AAC ADTS stream into CMAF
// track files and a segment directory, then reads the track files back.
//
//   cmaf_demo --out DIR [--h264 FILE | --hevc FILE] [--size WxH] [--fps N] [--aac FILE]
//
// The host splits the streams into access units and times them in the order
// they come, so it refuses video with B slices, whose pictures are shown in
// another order than they are decoded.

#include "../tests/support/annexb.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>
#include <qv/common/exceptions/qvexception.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using annexb::Bytes;

struct Options {
    fs::path out;
    fs::path video;
    bool hevc = false;
    fs::path audio;
    uint32_t width = 320;
    uint32_t height = 180;
    uint32_t fps = 25;
};

// Reads Exp-Golomb codes and bits from the start of a NAL unit's payload,
// emulation prevention bytes removed; past the end it reads zeros.
class PayloadBits {
public:
    PayloadBits(const Bytes& stream, size_t begin, size_t end)
    {
        int zeros = 0;
        for (size_t at = begin; at < end && bytes_.size() < kHeaderBytes; ++at) {
            if (zeros >= 2 && stream[at] == 0x03) {
                zeros = 0;
                continue;
            }
            zeros = stream[at] == 0 ? zeros + 1 : 0;
            bytes_.push_back(stream[at]);
        }
    }

    uint32_t Bits(int count)
    {
        uint32_t value = 0;
        for (int n = 0; n < count; ++n) {
            const size_t byte = position_ / 8;
            const int bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - position_ % 8)) & 1 : 0;
            value = (value << 1) | static_cast<uint32_t>(bit);
            ++position_;
        }
        return value;
    }

    uint32_t ExpGolomb()
    {
        int zeros = 0;
        while (Bits(1) == 0 && zeros < 31) {
            ++zeros;
        }
        return ((1u << zeros) - 1) + Bits(zeros);
    }

private:
    // The fields read here lie well within the first bytes of a header.
    static constexpr size_t kHeaderBytes = 32;
    Bytes bytes_;
    size_t position_ = 0;
};

// H.264: slice_type follows first_mb_in_slice; 1 and 6 are B.
bool IsH264BSlice(const Bytes& stream, size_t begin, size_t end)
{
    const int type = stream[begin] & 0x1F;
    if (type != 1 && type != 5) {
        return false;
    }
    PayloadBits bits(stream, begin + 1, end);
    bits.ExpGolomb();
    return bits.ExpGolomb() % 5 == 1;
}

// HEVC: a picture's first slice segment gives its slice_type (0 is B) after
// the extra header bits its picture parameter set declares.
class HevcSliceTypes {
public:
    bool IsBSlice(const Bytes& stream, size_t begin, size_t end)
    {
        const int type = (stream[begin] >> 1) & 0x3F;
        PayloadBits bits(stream, begin + 2, end);
        if (type == kPictureParameterSet) {
            const uint32_t id = bits.ExpGolomb();
            bits.ExpGolomb();
            bits.Bits(2);
            extraSliceHeaderBits_[id] = static_cast<int>(bits.Bits(3));
            return false;
        }
        if (type >= kFirstNonPicture || bits.Bits(1) == 0) {
            return false;
        }
        if (type >= kFirstRandomAccess) {
            bits.Bits(1);
        }
        const auto extraBits = extraSliceHeaderBits_.find(bits.ExpGolomb());
        if (extraBits == extraSliceHeaderBits_.end()) {
            return false;
        }
        bits.Bits(extraBits->second);
        return bits.ExpGolomb() == 0;
    }

private:
    static constexpr int kFirstRandomAccess = 16;
    static constexpr int kFirstNonPicture = 32;
    static constexpr int kPictureParameterSet = 34;
    std::map<uint32_t, int> extraSliceHeaderBits_;
};

// The demo gives frames presentation times in the order they come: a stream
// with B slices shows its pictures in another order, and would be written
// as a file that plays them out of order.
void RefuseBSlices(const Bytes& stream, bool hevc)
{
    HevcSliceTypes hevcSlices;
    uint64_t picture = 0;
    for (const annexb::AccessUnit& unit : annexb::SplitAccessUnits(stream, hevc)) {
        const std::span<const uint8_t> bytes(stream.data(), unit.end);
        for (const auto& [begin, end] : annexb::SplitNalUnits(bytes.subspan(unit.begin))) {
            const size_t from = unit.begin + begin;
            const size_t to = unit.begin + end;
            if (from < to && (hevc ? hevcSlices.IsBSlice(stream, from, to) : IsH264BSlice(stream, from, to))) {
                throw std::runtime_error(
                    "the video has B slices (picture " + std::to_string(picture) +
                    " in decode order): its pictures are shown in another order than they are decoded, and "
                    "this demo times frames in the order they come, which would write a file that plays out of "
                    "order; encode without B-frames (ffmpeg's -bf 0 with libx264, -x265-params bframes=0 with "
                    "libx265), or write a host that gives each frame the presentation time its encoder or "
                    "demuxer reports (README, \"Frames in and out\")");
            }
        }
        ++picture;
    }
}

Bytes ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::shared_ptr<cmaf::muxer::Frame> MakeFrame(const Bytes& stream, size_t begin, size_t size, int64_t pts,
                                             uint32_t duration, cmaf::muxer::Timescale timescale, bool key)
{
    auto frame = cmaf::muxer::Frame::GetInstance();
    frame->SetData(stream.data() + begin, static_cast<uint32_t>(size));
    frame->SetPts(pts);
    frame->SetDuration(duration);
    frame->SetTimescale(timescale);
    frame->SetKeyFrame(key);
    return frame;
}

void MuxVideo(cmaf::muxer::Muxer& muxer, const Options& options, const Bytes& stream)
{
    cmaf::muxer::VideoCodecData codecData;
    codecData.width = options.width;
    codecData.height = options.height;
    codecData.frameTimescale = {1, options.fps};
    auto track = muxer.NewTrackBuilder()
                     ->SetCodec(options.hevc ? cmaf::muxer::Codec::HEVC : cmaf::muxer::Codec::H264)
                     .SetCodecData(&codecData)
                     .SetTrackName("video")
                     .SetLanguage("und")
                     .Build();
    muxer.AddTrack(track);
    int64_t pts = 0;
    for (const annexb::AccessUnit& unit : annexb::SplitAccessUnits(stream, options.hevc)) {
        track->AddFrame(MakeFrame(stream, unit.begin, unit.end - unit.begin, pts++, 1, {1, options.fps}, unit.key));
    }
}

void MuxAudio(cmaf::muxer::Muxer& muxer, const Bytes& stream)
{
    uint32_t sampleRateIndex = 3;
    uint32_t channels = 2;
    const std::vector<annexb::AdtsFrame> frames = annexb::SplitAdtsFrames(stream, sampleRateIndex, channels);
    cmaf::muxer::AudioCodecData codecData;
    codecData.samplingFrequency = static_cast<cmaf::muxer::SamplingFrequency>(sampleRateIndex);
    codecData.frameTimescale = cmaf::muxer::Timescale(codecData.samplingFrequency);
    codecData.mediaTimescale = codecData.frameTimescale;
    codecData.channelConfiguration = channels;
    auto track = muxer.NewTrackBuilder()
                     ->SetCodec(cmaf::muxer::Codec::AAC)
                     .SetCodecData(&codecData)
                     .SetTrackName("audio")
                     .SetLanguage("und")
                     .Build();
    muxer.AddTrack(track);
    int64_t pts = 0;
    for (const annexb::AdtsFrame& frame : frames) {
        track->AddFrame(MakeFrame(stream, frame.begin, frame.size, pts, 1024, codecData.frameTimescale, true));
        pts += 1024;
    }
}

// Counts segments, fragments and chunks of each track directory by the
// segment/fragment/chunk names of its files.
void ReportSegmentDirectory(const fs::path& root)
{
    std::map<fs::path, std::vector<fs::path>> chunksByTrack;
    std::map<fs::path, fs::path> headers;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        if (entry.path().stem() == "header") {
            headers[entry.path().parent_path()] = entry.path();
        }
    }
    for (const auto& [directory, header] : headers) {
        uint64_t chunks = 0;
        std::map<std::string, std::map<std::string, int>> fragments;
        for (const auto& entry : fs::recursive_directory_iterator(directory)) {
            if (entry.is_regular_file() && entry.path() != header) {
                ++chunks;
                const fs::path relative = fs::relative(entry.path(), directory);
                auto part = relative.begin();
                const std::string segment = part->string();
                const std::string fragment = ++part != relative.end() ? part->string() : "";
                ++fragments[segment][fragment];
            }
        }
        uint64_t fragmentCount = 0;
        for (const auto& [segment, inSegment] : fragments) {
            fragmentCount += inSegment.size();
        }
        std::printf("  %s: header %s, %zu segments, %llu fragments, %llu chunks\n", directory.string().c_str(),
                    header.filename().string().c_str(), fragments.size(),
                    static_cast<unsigned long long>(fragmentCount), static_cast<unsigned long long>(chunks));
    }
}

void ReadBack(const fs::path& trackFile)
{
    auto demuxer = cmaf::muxer::Demuxer::Builder()->Build();
    auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(trackFile).Build();
    demuxer->AddTrack(track);
    if (!track->Open()) {
        std::printf("  %s: cannot open\n", trackFile.string().c_str());
        return;
    }
    auto frame = cmaf::muxer::Frame::GetInstance();
    uint64_t frames = 0;
    int64_t duration = 0;
    cmaf::muxer::Timescale timescale{1, 1};
    while (track->ReadFrame(frame)) {
        ++frames;
        duration += frame->GetDuration();
        timescale = frame->GetTimescale();
    }
    const double seconds = static_cast<double>(duration) * timescale.numerator / timescale.denominator;
    std::printf("  %s (%s): %llu frames, %.3f s\n", trackFile.filename().string().c_str(), track->GetCodec().name,
                static_cast<unsigned long long>(frames), seconds);
    demuxer->Close();
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--out") {
            options.out = value;
        } else if (name == "--h264" || name == "--hevc") {
            options.video = value;
            options.hevc = name == "--hevc";
        } else if (name == "--aac") {
            options.audio = value;
        } else if (name == "--size") {
            std::sscanf(value, "%ux%u", &options.width, &options.height);
        } else if (name == "--fps") {
            options.fps = static_cast<uint32_t>(std::stoul(value));
        } else {
            throw std::runtime_error("unknown option " + std::string(name));
        }
    }
    if (options.out.empty() || (options.video.empty() && options.audio.empty())) {
        throw std::runtime_error("usage: cmaf_demo --out DIR [--h264 FILE | --hevc FILE] [--size WxH] [--fps N] "
                                 "[--aac FILE]");
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseOptions(argc, argv);
        const fs::path trackDirectory = options.out / "tracks";
        const fs::path segmentDirectory = options.out / "segments";
        const Bytes video = options.video.empty() ? Bytes{} : ReadFile(options.video);
        const Bytes audio = options.audio.empty() ? Bytes{} : ReadFile(options.audio);
        RefuseBSlices(video, options.hevc);
        fs::remove_all(options.out);
        fs::create_directories(trackDirectory);
        fs::create_directories(segmentDirectory);
        {
            auto muxer = cmaf::muxer::Muxer::Builder()
                             ->SetTrackFileDirectory(trackDirectory)
                             .SetSegmentDirectory(segmentDirectory)
                             .Build();
            if (!video.empty()) {
                MuxVideo(*muxer, options, video);
            }
            if (!audio.empty()) {
                MuxAudio(*muxer, audio);
            }
            muxer->Close();
        }

        std::printf("track files:\n");
        std::vector<fs::path> trackFiles;
        for (const auto& entry : fs::recursive_directory_iterator(trackDirectory)) {
            if (entry.is_regular_file()) {
                trackFiles.push_back(entry.path());
                std::printf("  %s (%llu bytes)\n", entry.path().string().c_str(),
                            static_cast<unsigned long long>(entry.file_size()));
            }
        }
        std::printf("segment directories:\n");
        ReportSegmentDirectory(segmentDirectory);
        std::printf("read back:\n");
        for (const fs::path& trackFile : trackFiles) {
            ReadBack(trackFile);
        }
        return 0;
    } catch (const qv::common::exceptions::QvException& error) {
        std::fprintf(stderr, "cmaf_demo: %s (code %d)\n", error.message, error.code);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cmaf_demo: %s\n", error.what());
        return 1;
    }
}
