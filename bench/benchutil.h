#pragma once

// What the benchmarks share: running ffmpeg, the streams they make with it
// once and keep under the build folder, split into access units before
// anything is timed, and reading a stream's units in blocks so that no
// benchmark holds a whole stream in memory.

#include "../tests/support/annexb.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace fs = std::filesystem;

// build/bench/<name> keeps its files in build/<folder>.
inline fs::path CacheDirectory(const char* folder)
{
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / folder;
}

inline void RunCommand(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

inline std::string Quoted(const fs::path& path)
{
    std::string quoted = path.string();
    quoted.insert(quoted.begin(), '\'');
    quoted.push_back('\'');
    return quoted;
}

struct StreamShape {
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    int seconds;
};

// How ffmpeg encodes a stream beyond its shape.
struct H264Encoding {
    std::string preset = "veryfast";
    // Behind testsrc2 in the filter chain, e.g. ",noise=alls=12:allf=t".
    std::string filters;
    // More of libx264's options, e.g. "-b:v 8M -maxrate 8M -bufsize 16M".
    std::string options;
};

// Calls make(partial) to write the file at path unless it is there already.
// The file is written under a temporary name and renamed, so an interrupted
// run never leaves a half file that later runs would take as made.
template <class Make>
void MakeFileOnce(const fs::path& path, Make&& make)
{
    if (fs::exists(path)) {
        return;
    }
    const fs::path partial = path.string() + ".part";
    make(partial);
    fs::rename(partial, path);
}

// Runs work() in a process of its own and returns what it used. A process
// takes the peak memory of the one that started it as its own start (with
// posix_spawn), so work whose memory must not count in the peaks measured
// later runs here too.
template <class Work>
rusage RunInChild(Work&& work)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 0;
        try {
            work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            code = 1;
        }
        std::_Exit(code);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("a process of the benchmark failed");
    }
    return usage;
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

inline File OpenFile(const fs::path& path, const char* mode)
{
    File file(std::fopen(path.c_str(), mode), &std::fclose);
    if (!file) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return file;
}

// Where one access unit of a stream lies, as its unit index lists it.
struct IndexedUnit {
    uint64_t offset;
    uint32_t size;
    uint32_t key;
};

inline fs::path UnitIndexPath(const fs::path& stream)
{
    return stream.string() + ".units";
}

// The largest access unit a stream may hold: a block of its reading.
constexpr size_t kUnitBlock = size_t{4} << 20;

// Writes where each access unit of an H.264 Annex B stream lies. The stream
// is split in blocks: all units but the last of a block are whole; the last
// moves to the front of the buffer and the next block completes it.
inline void WriteUnitIndex(const fs::path& stream, const fs::path& index)
{
    const File in = OpenFile(stream, "rb");
    const File out = OpenFile(index, "wb");
    std::vector<uint8_t> buffer(2 * kUnitBlock);
    uint64_t bufferOffset = 0;
    size_t kept = 0;
    bool atEnd = false;
    while (!atEnd) {
        if (kept > kUnitBlock) {
            throw std::runtime_error("access unit longer than a block in " + stream.string());
        }
        const size_t read = std::fread(buffer.data() + kept, 1, kUnitBlock, in.get());
        atEnd = read < kUnitBlock;
        const std::span<const uint8_t> bytes(buffer.data(), kept + read);
        const std::vector<annexb::AccessUnit> units = annexb::SplitAccessUnits(bytes, false);
        const size_t whole = atEnd ? units.size() : std::max<size_t>(units.size(), 1) - 1;
        for (size_t i = 0; i < whole; ++i) {
            const IndexedUnit unit{bufferOffset + units[i].begin, static_cast<uint32_t>(units[i].end - units[i].begin),
                                   units[i].key ? 1u : 0u};
            if (std::fwrite(&unit, sizeof(unit), 1, out.get()) != 1) {
                throw std::runtime_error("cannot write " + index.string());
            }
        }
        const size_t consumed = whole < units.size() ? units[whole].begin : bytes.size();
        kept = bytes.size() - consumed;
        std::memmove(buffer.data(), buffer.data() + consumed, kept);
        bufferOffset += consumed;
    }
}

// Splits a stream into access units once, untimed and in a process of its
// own, and keeps where they lie beside it, so that a timed mux hands the
// library frames as a host that has them already would: what is timed is
// the library, not the host's search for the units.
inline void IndexAccessUnits(const fs::path& stream)
{
    MakeFileOnce(UnitIndexPath(stream),
                 [&](const fs::path& partial) { RunInChild([&] { WriteUnitIndex(stream, partial); }); });
}

// ffmpeg's testsrc2 through libx264 without B-frames, so that frames are
// timed in the order they come, with a key frame every two seconds; split
// into its access units.
inline void MakeH264Stream(const fs::path& path, const StreamShape& shape, const H264Encoding& encoding = {})
{
    MakeFileOnce(path, [&](const fs::path& partial) {
        std::printf("making %s with ffmpeg\n", path.string().c_str());
        RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i 'testsrc2=size=" +
                   std::to_string(shape.width) + "x" + std::to_string(shape.height) + ":rate=" +
                   std::to_string(shape.fps) + encoding.filters + "' -t " + std::to_string(shape.seconds) +
                   " -c:v libx264 -preset " + encoding.preset + " -bf 0 -g " + std::to_string(2 * shape.fps) + " " +
                   encoding.options + " -pix_fmt yuv420p -f h264 " + Quoted(partial));
    });
    IndexAccessUnits(path);
}

inline void MakeH264Stream(const fs::path& path, const StreamShape& shape, const std::string& preset)
{
    H264Encoding encoding;
    encoding.preset = preset;
    MakeH264Stream(path, shape, encoding);
}

// Calls onUnit(bytes, size, key) for each access unit of a stream that
// IndexAccessUnits split, read in blocks: a unit that runs past the block
// moves to the front of the buffer and the next block completes it. The
// buffer holds a block behind the longest access unit, is allocated once and
// never zero-filled.
template <class OnUnit>
void ForEachAccessUnit(const fs::path& stream, OnUnit&& onUnit)
{
    const File in = OpenFile(stream, "rb");
    const File index = OpenFile(UnitIndexPath(stream), "rb");
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(2 * kUnitBlock);
    // The stream's bytes from bufferOffset on, `held` of them, are in the buffer.
    uint64_t bufferOffset = 0;
    size_t held = 0;
    IndexedUnit unit{};
    while (std::fread(&unit, sizeof(unit), 1, index.get()) == 1) {
        if (unit.size > kUnitBlock || unit.offset < bufferOffset) {
            throw std::runtime_error("unit index out of order for " + stream.string());
        }
        const uint64_t heldEnd = bufferOffset + held;
        if (unit.offset + unit.size > heldEnd) {
            const size_t kept = unit.offset < heldEnd ? heldEnd - unit.offset : 0;
            std::memmove(buffer.get(), buffer.get() + (held - kept), kept);
            // Bytes between two units (a start code's leading zeros) are skipped.
            if (unit.offset > heldEnd && std::fseek(in.get(), static_cast<long>(unit.offset), SEEK_SET) != 0) {
                throw std::runtime_error("cannot seek in " + stream.string());
            }
            bufferOffset = unit.offset;
            held = kept + std::fread(buffer.get() + kept, 1, kUnitBlock, in.get());
            if (unit.size > held) {
                throw std::runtime_error(stream.string() + " is shorter than its unit index");
            }
        }
        onUnit(buffer.get() + (unit.offset - bufferOffset), unit.size, unit.key != 0);
    }
}

// Where a mux puts its chunks: a track file at the path, a segment
// directory under it, or a callback of the host that drops the bytes.
enum class MuxOutput { trackFile, segmentDirectory, callback };

// Muxes an H.264 stream of the shape into the output with the default
// durations, as a host would: one access unit a frame, timed by its place;
// protected when given protection settings.
inline void MuxH264Stream(const fs::path& stream, MuxOutput output, const fs::path& target, const StreamShape& shape,
                          const cmaf::muxer::CryptoInfo* protection = nullptr)
{
    cmaf::muxer::VideoCodecData codecData;
    codecData.width = shape.width;
    codecData.height = shape.height;
    codecData.frameTimescale = {1, shape.fps};
    const auto muxerBuilder = cmaf::muxer::Muxer::Builder();
    if (output == MuxOutput::segmentDirectory) {
        muxerBuilder->SetSegmentDirectory(target);
    }
    const auto muxer = muxerBuilder->Build();
    const auto trackBuilder = muxer->NewTrackBuilder();
    trackBuilder->SetCodec(cmaf::muxer::Codec::H264).SetCodecData(&codecData).SetCryptoInfo(protection);
    if (output == MuxOutput::trackFile) {
        trackBuilder->SetTrackFilePath(target);
    }
    const auto track = trackBuilder->Build();
    if (output == MuxOutput::callback) {
        track->AddCallback([](cmaf::muxer::MuxingTrack*, const uint8_t*, uint64_t) {});
    }
    muxer->AddTrack(track);
    int64_t pts = 0;
    const auto frame = cmaf::muxer::Frame::GetInstance();
    frame->SetDuration(1);
    frame->SetTimescale({1, shape.fps});
    ForEachAccessUnit(stream, [&](const uint8_t* bytes, uint32_t size, bool key) {
        frame->SetData(bytes, size);
        frame->SetPts(pts++);
        frame->SetKeyFrame(key);
        track->AddFrame(frame);
    });
    muxer->Close();
}

inline void MuxH264Stream(const fs::path& stream, const fs::path& trackFile, const StreamShape& shape,
                          const cmaf::muxer::CryptoInfo* protection = nullptr)
{
    MuxH264Stream(stream, MuxOutput::trackFile, trackFile, shape, protection);
}

// The stream <name>.h264 of the shape, made with ffmpeg, and the track file
// <name>.cmfv muxed from it, each made once in the directory. Returns the
// track file.
inline fs::path PrepareH264TrackFile(const fs::path& directory, const std::string& name, const StreamShape& shape,
                                     const H264Encoding& encoding = {})
{
    fs::create_directories(directory);
    const fs::path stream = directory / (name + ".h264");
    const fs::path trackFile = directory / (name + ".cmfv");
    MakeH264Stream(stream, shape, encoding);
    MakeFileOnce(trackFile, [&](const fs::path& partial) {
        std::printf("muxing %s\n", trackFile.string().c_str());
        MuxH264Stream(stream, partial, shape);
    });
    return trackFile;
}

} // namespace bench
