// What the muxing targets share: failing a run, the H.264 slices of frames
// and samples, a chunk read back whole, the rule for AddFrame's errors, the
// checks on a closed track, and the outputs a run leaves read back.

#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/isobmff/moviefragmentbox.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace mux_fuzz {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
// Times are worked out beyond 64 bits, so that a time the host cannot give
// or the track cannot hold is seen as such.
__extension__ typedef __int128 Ticks;

// Lifts any file size limit first, so that the crash input can be saved.
[[noreturn]] inline void Finding(const char* what)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::abort();
}

inline void Require(bool condition, const char* what)
{
    if (!condition) {
        Finding(what);
    }
}

inline uint32_t BigEndian32(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// A 128x96 High profile stream's parameter sets, as ffmpeg wrote them: its
// sequence parameter set states 2 frames of reordering. The others are the
// same set stating 0, 1 and 4 (max_num_reorder_frames rewritten), so that a
// stream can change its reordering on the way.
constexpr uint8_t kSps[] = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x42, 0x0d, 0xb0, 0x11, 0x00, 0x00,
                            0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x3c, 0x0f, 0x12, 0x25, 0x96};
constexpr uint8_t kSpsInOrder[] = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x42, 0x0d, 0xb0, 0x11, 0x00, 0x00,
                                   0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x3c, 0x0f, 0x12, 0x26, 0x58};
constexpr uint8_t kSpsReorderingOne[] = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x42, 0x0d, 0xb0, 0x11, 0x00, 0x00,
                                         0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x3c, 0x0f, 0x12, 0x25, 0x16};
constexpr uint8_t kSpsReorderingFour[] = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x42, 0x0d, 0xb0, 0x11, 0x00, 0x00, 0x03,
                                          0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x3c, 0x0f, 0x12, 0x24, 0xa5, 0x80};
constexpr uint8_t kPps[] = {0x68, 0xef, 0x8f, 0xcb};

// What a frame or sample is made of, whatever the codec's framing: the
// H.264 slices (parameter sets and the like may move to the sample entry),
// or the raw AAC frame (ADTS header left out).
using Content = std::vector<Bytes>;

inline bool IsSlice(uint8_t header)
{
    const int type = header & 0x1F;
    return type == 1 || type == 5;
}

inline Content SlicesOfAnnexB(std::span<const uint8_t> stream)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    Content slices;
    for (size_t n = 0; n < starts.size(); ++n) {
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : stream.size();
        while (end > starts[n] && stream[end - 1] == 0) {
            --end;
        }
        if (end > starts[n] && IsSlice(stream[starts[n]])) {
            slices.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[n]),
                                stream.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return slices;
}

inline Content SlicesOfSample(std::span<const uint8_t> sample)
{
    Content slices;
    size_t position = 0;
    while (position + 4 <= sample.size()) {
        const uint32_t length = BigEndian32(sample.data() + position);
        position += 4;
        Require(length <= sample.size() - position, "a NAL unit runs past its sample");
        if (length > 0 && IsSlice(sample[position])) {
            slices.emplace_back(sample.begin() + static_cast<std::ptrdiff_t>(position),
                                sample.begin() + static_cast<std::ptrdiff_t>(position + length));
        }
        position += length;
    }
    Require(position == sample.size(), "a sample ends inside a NAL unit length");
    return slices;
}

// One sample's times as its chunk states them, in media ticks.
struct SampleTimes {
    Ticks decodeTime = 0;
    Ticks pts = 0;
};

// What a chunk's bytes hold, checked to be whole: the run lists exactly
// the 'mdat'. The samples view the chunk's bytes.
struct ChunkSamples {
    uint32_t sequenceNumber = 0;
    std::vector<std::span<const uint8_t>> samples;
    std::vector<SampleTimes> times;
    // Where the samples begin and end in decode time.
    Ticks begin = 0;
    Ticks end = 0;
};

// The boxes of one chunk, read from its bytes: the 'moof' by our reader,
// the 'mdat' payload left where it is, since chunks run to many MiB.
struct ChunkBoxes {
    std::optional<cmaf::box::isobmff::MovieFragmentBox> fragment;
    std::span<const uint8_t> data;
};

inline ChunkBoxes BoxesOfChunk(std::span<const uint8_t> bytes)
{
    using namespace cmaf::box::isobmff;
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    ChunkBoxes boxes;
    bool data = false;
    while (!stream.IsEof()) {
        Require(!data, "bytes after a chunk");
        const BoxHeader header = ReadBoxHeader(stream);
        Require(header.declaredSize != 0, "a chunk's box runs to the end");
        if (header.type == BoxType::moof) {
            Require(!boxes.fragment, "two 'moof' in a chunk");
            boxes.fragment = ReadBox<MovieFragmentBox>(stream, header);
            continue;
        }
        if (header.type == BoxType::mdat) {
            Require(boxes.fragment.has_value(), "an 'mdat' before its 'moof'");
            Require(header.GetBodySize() <= stream.GetRemaining(), "an 'mdat' runs past its chunk");
            boxes.data = bytes.subspan(stream.GetPosition(), header.GetBodySize());
            data = true;
        }
        SkipBoxBody(stream, header);
    }
    Require(data, "a chunk without 'mdat'");
    return boxes;
}

inline ChunkSamples SamplesOfChunk(std::span<const uint8_t> bytes)
{
    using cmaf::box::isobmff::TrackRunBox;
    const ChunkBoxes boxes = BoxesOfChunk(bytes);
    const auto& fragment = boxes.fragment->GetTrackFragmentBox();
    const TrackRunBox& run = fragment.GetTrackRunBox();
    const auto flags = TrackRunBox::ToFlags(run.GetFlags());
    const bool ownDurations = TrackRunBox::HasFlags(flags, TrackRunBox::Flags::sampleDurationPresent);
    const bool offsets = TrackRunBox::HasFlags(flags, TrackRunBox::Flags::sampleCompositionTimeOffsetsPresent);
    ChunkSamples result;
    result.sequenceNumber = boxes.fragment->GetMovieFragmentHeaderBox().GetSequenceNumber();
    result.begin = fragment.GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime();
    uint64_t position = 0;
    Ticks decodeTime = result.begin;
    for (const auto& sample : run.GetSamples()) {
        Require(sample.sample_size <= boxes.data.size() - position, "a run lists more bytes than its 'mdat' holds");
        result.samples.push_back(boxes.data.subspan(position, sample.sample_size));
        position += sample.sample_size;
        result.times.push_back({decodeTime, decodeTime + (offsets ? sample.sample_composition_time_offset : 0)});
        decodeTime +=
            ownDurations ? sample.sample_duration : fragment.GetTrackFragmentHeaderBox().GetDefaultSampleDuration();
    }
    Require(position == boxes.data.size(), "an 'mdat' holds bytes its run does not list");
    result.end = decodeTime;
    return result;
}

inline bool IsHeader(std::span<const uint8_t> bytes)
{
    return bytes.size() >= 8 && bytes[4] == 'f' && bytes[5] == 't' && bytes[6] == 'y' && bytes[7] == 'p';
}

// A file's bytes, mapped rather than read: chunk files run to many MiB.
class MappedFile {
public:
    explicit MappedFile(const fs::path& path)
    {
        const int descriptor = ::open(path.c_str(), O_RDONLY);
        Require(descriptor >= 0, "an output file does not open");
        size_ = fs::file_size(path);
        if (size_ > 0) {
            data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
        }
        ::close(descriptor);
        Require(data_ != MAP_FAILED, "an output file does not map");
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile()
    {
        if (size_ > 0) {
            ::munmap(data_, size_);
        }
    }

    std::span<const uint8_t> Bytes() const { return {static_cast<const uint8_t*>(data_), size_}; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

// Whether the track took the frame, by the rule for errors from AddFrame: a
// frame whose AddFrame returned or raised OutputFailure was taken. A refusal
// says why, as a QvException (times, state) or a std::runtime_error (a
// stream that cannot be muxed), as hosts are told.
inline bool Take(cmaf::muxer::MuxingTrack& track, const std::shared_ptr<cmaf::muxer::Frame>& frame)
{
    try {
        return track.AddFrame(frame);
    } catch (const cmaf::muxer::OutputFailure&) {
        return true;
    } catch (const qv::common::exceptions::QvException& error) {
        Require(*error.what() != '\0', "a frame refused without a message");
    } catch (const std::runtime_error& error) {
        Require(*error.what() != '\0', "a frame refused without a message");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        Finding("a frame refused with an error hosts are not told of");
    }
    return false;
}

inline bool CloseFails(cmaf::muxer::Muxer& muxer)
{
    try {
        muxer.Close();
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

// A Close after a failed Close fails again, one after a Close that succeeded
// succeeds, and the closed track refuses frames.
inline void CheckClosed(cmaf::muxer::Muxer& muxer, cmaf::muxer::MuxingTrack& track, bool closeFailed)
{
    Require(CloseFails(muxer) == closeFailed, "a second Close reports otherwise than the first");
    const uint8_t byte = 1;
    const auto frame = cmaf::muxer::Frame::GetInstance();
    frame->SetData(&byte, 1);
    frame->SetDuration(1);
    bool refused = false;
    try {
        track.AddFrame(frame);
    } catch (const std::exception&) {
        refused = true;
    }
    Require(refused, "a closed track takes a frame");
}

// A run's muxer: its chunk, fragment and segment durations, and, as asked,
// a track file and a segment directory in the run's directory.
inline std::shared_ptr<cmaf::muxer::Muxer> MuxerOf(const std::array<double, 3>& durations, const fs::path& directory,
                                                   bool trackFile, bool segments)
{
    auto builder = cmaf::muxer::Muxer::Builder();
    builder->SetChunkDuration(durations[0]).SetFragmentDuration(durations[1]).SetSegmentDuration(durations[2]);
    if (trackFile) {
        builder->SetTrackFileDirectory(directory / "files");
    }
    if (segments) {
        builder->SetSegmentDirectory(directory / "segments");
    }
    return builder->Build();
}

// The callback that throws on the calls `calls` picks (bit call % 8) and
// hands `deliver` the bytes of the others.
inline void AddThrowingCallback(cmaf::muxer::MuxingTrack& track, uint8_t calls,
                                std::function<void(std::span<const uint8_t>)> deliver)
{
    track.AddCallback([calls, call = size_t{0}, deliver = std::move(deliver)](
                          cmaf::muxer::MuxingTrack*, const uint8_t* bytes, uint64_t size) mutable {
        if ((calls >> (call++ % 8) & 1) != 0) {
            throw std::runtime_error("host failure");
        }
        deliver({bytes, size});
    });
}

// Calls `chunk` with the bytes of every chunk file of a run's segment
// directory; returns whether it holds a header.
inline bool ForEachChunkFile(const fs::path& directory, const std::function<void(std::span<const uint8_t>)>& chunk)
{
    const fs::path root = directory / "segments";
    bool header = false;
    if (fs::exists(root)) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            if (entry.path().stem() == "header") {
                header = true;
            } else {
                chunk(MappedFile(entry.path()).Bytes());
            }
        }
    }
    return header;
}

// Where a run's muxer writes the track file of its one track.
inline fs::path TrackFileOf(const fs::path& directory, bool audio)
{
    return directory / "files" / (audio ? "Advanced Audio Coding" : "Advanced Video Coding") / "0" /
           (audio ? "0.cmfa" : "0.cmfv");
}

// Demuxes a track file with our demuxer, calling `frame` with each frame's
// bytes, decrypted with `key` when one is given; a track file that does not
// demux is a finding.
inline void ForEachDemuxedFrame(const fs::path& file, const std::function<void(std::span<const uint8_t>)>& frame,
                                const cmaf::muxer::AesBlock* key = nullptr)
{
    using namespace cmaf::muxer;
    const auto demuxer = Demuxer::Builder()->Build();
    const auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(file).Build();
    demuxer->AddTrack(track);
    try {
        Require(track->Open(), "the track file does not open");
        if (key != nullptr) {
            track->SetDecryptionKey(*key, {});
        }
        const auto read = Frame::GetInstance();
        while (track->ReadFrame(read)) {
            const FrameBytes bytes = read->GetData();
            frame({bytes.data, bytes.size});
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        Finding("our track file does not demux");
    }
    demuxer->Close();
}

class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const char* prefix)
    {
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = pattern;
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() { Empty(); }

    void Empty() const
    {
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(path_, ignored)) {
            fs::remove_all(entry.path(), ignored);
        }
    }

    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// One input: its control bytes read as the settings of a Run, which muxes
// the frames after them and checks its outputs, in a directory emptied
// before and after.
template <class Run, class ReadSettings>
void MuxInput(const TemporaryDirectory& directory, std::span<const uint8_t> input, size_t controlBytes,
              ReadSettings readSettings)
{
    if (input.size() < controlBytes) {
        return;
    }
    directory.Empty();
    const auto settings = readSettings(input.data());
    Run run(settings, directory.Path());
    run.Mux(input.subspan(controlBytes));
    run.Check();
    directory.Empty();
}

} // namespace mux_fuzz
