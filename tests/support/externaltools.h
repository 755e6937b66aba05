#pragma once

// Runs the outside readers the interop tests judge our output by (ffprobe,
// ffmpeg, GStreamer's MP4 demuxer and the strict checker
// tests/interop/mp4check.js), and gives the codec fixtures' access units as
// a host would feed them.

#include "annexb.h"
#include "codecfixture.h"
#include "requiretool.h"

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace external_tools {

namespace fs = std::filesystem;
using codec_fixture::Bytes;

inline bool HaveFfmpeg()
{
    return testing_support::Runs("ffprobe -version") && testing_support::Runs("ffmpeg -version");
}

inline const fs::path kMp4Check = codec_fixture::kDataDirectory.parent_path() / "interop" / "mp4check.js";

// node and the mp4box package, which scripts/setup.sh installs.
inline bool HaveMp4Check()
{
    return testing_support::Runs("node '" + kMp4Check.string() + "'; test $? -eq 2");
}

// gst-launch-1.0 and qtdemux, the demuxer of GStreamer-based players, which
// scripts/setup.sh installs.
inline bool HaveGStreamer()
{
    return testing_support::Runs("gst-launch-1.0 --version") && testing_support::Runs("gst-inspect-1.0 qtdemux");
}

inline std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct CommandResult {
    std::string out;
    std::string errors;
};

// Runs the command with its standard error sent to a file of the scratch
// folder.
inline CommandResult RunCommand(const std::string& command, const fs::path& scratch)
{
    const fs::path errors = scratch / "stderr.txt";
    const std::string full = command + " 2> '" + errors.string() + "'";
    CommandResult result;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return result;
    }
    std::array<char, 4096> buffer{};
    for (size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        result.out.append(buffer.data(), read);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    result.errors = ReadText(errors);
    return result;
}

inline std::string Quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// One line of compact output: "kind|key=value|key=value".
struct Record {
    std::string kind;
    std::map<std::string, std::string> fields;

    const std::string& operator[](const std::string& key) const
    {
        static const std::string absent = "(absent)";
        const auto found = fields.find(key);
        return found == fields.end() ? absent : found->second;
    }
    int64_t Number(const std::string& key) const { return std::stoll((*this)[key]); }
};

inline std::vector<Record> ParseCompact(const std::string& text)
{
    std::vector<Record> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream parts(line);
        Record& record = records.emplace_back();
        std::getline(parts, record.kind, '|');
        for (std::string field; std::getline(parts, field, '|');) {
            const auto equals = field.find('=');
            if (equals != std::string::npos) {
                record.fields[field.substr(0, equals)] = field.substr(equals + 1);
            }
        }
    }
    return records;
}

inline std::vector<Record> OfKind(const std::vector<Record>& records, const std::string& kind)
{
    std::vector<Record> kept;
    for (const Record& record : records) {
        if (record.kind == kind) {
            kept.push_back(record);
        }
    }
    return kept;
}

// What the strict checker reads in the files joined in order.
inline std::vector<Record> Mp4Check(const std::vector<fs::path>& files, const fs::path& scratch)
{
    std::string command = "node " + Quoted(kMp4Check);
    for (const fs::path& file : files) {
        command += " " + Quoted(file);
    }
    const CommandResult result = RunCommand(command, scratch);
    EXPECT_EQ(result.errors, "") << command;
    return ParseCompact(result.out);
}

// A segment directory's header file followed by its chunk files in segment,
// fragment and chunk order: what a player joins.
inline std::vector<fs::path> SegmentFilesInOrder(const fs::path& root)
{
    fs::path header;
    std::map<std::array<unsigned long, 3>, fs::path> chunks;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file()) {
            continue;
        }
        if (path.stem() == "header") {
            header = path;
            continue;
        }
        chunks[{std::stoul(path.parent_path().parent_path().filename()), std::stoul(path.parent_path().filename()),
                std::stoul(path.stem())}] = path;
    }
    std::vector<fs::path> files{header};
    for (const auto& [order, path] : chunks) {
        files.push_back(path);
    }
    return files;
}

// The files joined in order into one.
inline void JoinFiles(const std::vector<fs::path>& files, const fs::path& target)
{
    std::ofstream out(target, std::ios::binary);
    for (const fs::path& path : files) {
        std::ifstream in(path, std::ios::binary);
        out << in.rdbuf();
    }
}

// The presentation times, in nanoseconds and decode order, of the frames
// of the file's one track (video or audio) that qtdemux hands on to a sink:
// a frame it drops, or one the sink drops as outside the segment qtdemux
// announced, is missing.
inline std::vector<int64_t> QtdemuxPresentationTimes(const fs::path& file, const fs::path& scratch)
{
    const std::string command =
        "gst-launch-1.0 -v filesrc location=" + Quoted(file) + " ! qtdemux name=demux demux. ! fakesink silent=false";
    const CommandResult result = RunCommand(command, scratch);
    EXPECT_EQ(result.errors, "") << command;
    static const std::regex chain(R"(last-message = chain .*? pts: (\d+):(\d\d):(\d\d)\.(\d{9}))");
    std::vector<int64_t> times;
    for (auto match = std::sregex_iterator(result.out.begin(), result.out.end(), chain);
         match != std::sregex_iterator(); ++match) {
        const int64_t seconds = std::stoll((*match)[1]) * 3600 + std::stoll((*match)[2]) * 60 + std::stoll((*match)[3]);
        times.push_back(seconds * 1000000000 + std::stoll((*match)[4]));
    }
    return times;
}

// framemd5 output without its comment lines, which name the input. The
// source is read without its edit list: its samples as stored, timed from
// zero like those of a track written here. Frames are neither dropped nor
// repeated to fit a frame rate.
inline std::string FrameMd5(const fs::path& file, const char* options, const fs::path& scratch)
{
    const std::string command = "ffmpeg -v error -ignore_editlist 1 -i " + Quoted(file) + " " + options +
                                " -fps_mode passthrough -f framemd5 -";
    const std::string lines = RunCommand(command, scratch).out;
    std::string kept;
    size_t begin = 0;
    while (begin < lines.size()) {
        size_t end = lines.find('\n', begin);
        end = end == std::string::npos ? lines.size() : end + 1;
        if (lines[begin] != '#') {
            kept.append(lines, begin, end - begin);
        }
        begin = end;
    }
    return kept;
}

// The chosen comma-separated columns of every line (framemd5: stream, dts,
// pts, duration, size, hash).
inline std::string Columns(const std::string& lines, const std::vector<size_t>& wanted)
{
    std::string kept;
    std::istringstream input(lines);
    for (std::string line; std::getline(input, line);) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, ',');) {
            std::erase(field, ' ');
            fields.push_back(field);
        }
        for (const size_t column : wanted) {
            kept += (column < fields.size() ? fields[column] : "?") + ",";
        }
        kept += "\n";
    }
    return kept;
}

// Durations are left to framemd5: ffprobe gives none for the first packet
// of a fragmented AAC track, ffmpeg's own fragmented output included.
inline std::string PacketTimesAndFlags(const fs::path& file, const fs::path& scratch)
{
    const std::string command =
        "ffprobe -v error -ignore_editlist 1 -show_entries packet=pts,dts,flags -of compact=p=0 " + Quoted(file);
    return RunCommand(command, scratch).out;
}

enum class Kind { H264, HEVC, AAC };

// The fixture's access units (ADTS frames for AAC) in decode order.
inline std::vector<Bytes> FixtureFrames(const char* elementaryStream, Kind kind)
{
    const Bytes stream = codec_fixture::ReadFile(elementaryStream);
    std::vector<Bytes> frames;
    if (kind == Kind::AAC) {
        uint32_t sampleRateIndex = 0;
        uint32_t channels = 0;
        for (const annexb::AdtsFrame& frame : annexb::SplitAdtsFrames(stream, sampleRateIndex, channels)) {
            frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(frame.begin),
                                stream.begin() + static_cast<std::ptrdiff_t>(frame.begin + frame.size));
        }
        return frames;
    }
    for (const annexb::AccessUnit& unit : annexb::SplitAccessUnits(stream, kind == Kind::HEVC)) {
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(unit.begin),
                            stream.begin() + static_cast<std::ptrdiff_t>(unit.end));
    }
    return frames;
}

// A track of the fixtures' format: 128x96 video, or 44.1 kHz stereo AAC-LC;
// protected when given protection settings.
inline std::shared_ptr<cmaf::muxer::MuxingTrack> BuildTrack(cmaf::muxer::Muxer& muxer, Kind kind,
                                                           cmaf::muxer::Timescale frame,
                                                           cmaf::muxer::Timescale media,
                                                           const cmaf::muxer::CryptoInfo* protection = nullptr)
{
    using namespace cmaf::muxer;
    if (kind == Kind::AAC) {
        AudioCodecData codecData;
        codecData.audioObjectType = 2;
        codecData.samplingFrequency = SamplingFrequency::Hz44100;
        codecData.channelConfiguration = 2;
        codecData.frameTimescale = frame;
        codecData.mediaTimescale = media;
        return muxer.NewTrackBuilder()->SetCodec(Codec::AAC).SetCodecData(&codecData).SetCryptoInfo(protection).Build();
    }
    VideoCodecData codecData;
    codecData.width = 128;
    codecData.height = 96;
    codecData.frameTimescale = frame;
    codecData.mediaTimescale = media;
    return muxer.NewTrackBuilder()
        ->SetCodec(kind == Kind::HEVC ? Codec::HEVC : Codec::H264)
        .SetCodecData(&codecData)
        .SetCryptoInfo(protection)
        .Build();
}

} // namespace external_tools
