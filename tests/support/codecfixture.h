#pragma once

// The streams of tests/data/make_codec_fixtures.sh: an elementary stream,
// the MP4 ffmpeg made from it by copying, and what ffprobe reported of that
// MP4. The MP4's samples are found through its 'moov' sample tables.

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/isobmff/moviebox.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace codec_fixture {

using Bytes = std::vector<uint8_t>;

inline const std::filesystem::path kDataDirectory = BOXLOOM_TEST_DATA_DIR;

inline Bytes ReadFile(const std::string& name)
{
    std::ifstream file(kDataDirectory / name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Lines of "key=value" fields, separated by '|' (packets) or one per line.
inline std::vector<std::map<std::string, std::string>> ReadRecords(const std::string& name)
{
    std::vector<std::map<std::string, std::string>> records;
    std::ifstream file(kDataDirectory / name);
    EXPECT_TRUE(file.good()) << name;
    for (std::string line; std::getline(file, line);) {
        std::map<std::string, std::string>& record = records.emplace_back();
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) {
            const auto equals = field.find('=');
            if (equals != std::string::npos) {
                record[field.substr(0, equals)] = field.substr(equals + 1);
            }
        }
    }
    return records;
}

struct Packet {
    uint32_t size = 0;
    bool key = false;
};

inline std::vector<Packet> ReadPackets(const std::string& stem)
{
    std::vector<Packet> packets;
    for (auto& record : ReadRecords(stem + ".packets.txt")) {
        packets.push_back({static_cast<uint32_t>(std::stoul(record["size"])), record["flags"].starts_with('K')});
    }
    return packets;
}

// The bits of each slice header of <stem>.slices.txt, in stream order, as
// ffmpeg's trace_headers reads them (tests/data/make_slice_fixtures.sh).
inline std::vector<uint64_t> ReadSliceHeaderBits(const std::string& stem)
{
    std::ifstream file(kDataDirectory / (stem + ".slices.txt"));
    EXPECT_TRUE(file.good()) << stem;
    std::vector<uint64_t> bits;
    for (uint64_t value = 0; file >> value;) {
        bits.push_back(value);
    }
    return bits;
}

// Calls forEachSlice(check) for a stream's slices; check(bytes, measured)
// compares each slice's measured header size with the header bits of
// <stem>.slices.txt, the slices taken in order.
template <class ForEachSlice>
void ExpectSliceHeaderSizes(const std::string& stem, ForEachSlice forEachSlice)
{
    const std::vector<uint64_t> expected = ReadSliceHeaderBits(stem);
    size_t slice = 0;
    forEachSlice([&](std::span<const uint8_t> bytes, uint32_t measured) {
        ASSERT_LT(slice, expected.size());
        const size_t headerBytes = (expected[slice] + 7) / 8;
        EXPECT_EQ(measured, cmaf::muxer::nal::UnitBytesOfPayload(bytes, headerBytes)) << "slice " << slice;
        ++slice;
    });
    EXPECT_EQ(slice, expected.size());
}

// What ffprobe reported of the stream, key by key.
inline std::map<std::string, std::string> ReadStreamInfo(const std::string& stem)
{
    std::map<std::string, std::string> info;
    for (const auto& record : ReadRecords(stem + ".stream.txt")) {
        info.insert(record.begin(), record.end());
    }
    return info;
}

struct Mp4Track {
    cmaf::box::isobmff::MovieBox movie;
    std::vector<Bytes> samples;
};

inline cmaf::box::isobmff::MovieBox ReadMovie(const Bytes& file)
{
    using namespace cmaf::box::isobmff;
    uint64_t offset = 0;
    while (offset < file.size()) {
        qv::common::io::ByteArrayInputStream stream(file.data() + offset, file.size() - offset);
        const BoxHeader header = ReadBoxHeader(stream);
        if (header.RunsToEnd() || header.declaredSize < header.headerBytes ||
            header.declaredSize > file.size() - offset) {
            break;
        }
        if (header.type == BoxType::moov) {
            return ReadBox<MovieBox>(stream, header);
        }
        offset += header.declaredSize;
    }
    ADD_FAILURE() << "no moov";
    return MovieBox();
}

// Each sample's bytes, by 'stsz', 'stsc' and 'stco'.
inline Mp4Track ReadMp4Track(const std::string& stem)
{
    using namespace cmaf::box::isobmff;
    const Bytes file = ReadFile(stem + ".mp4");
    Mp4Track track{ReadMovie(file), {}};
    const SampleTableBox& table =
        track.movie.GetTrackBox().GetMediaBox().GetMediaInformationBox().GetSampleTableBox();
    const std::vector<uint32_t>& sizes = table.GetSampleSizeBox().Get<SampleSizeBox>().GetEntries();
    const std::vector<uint32_t>& chunks = table.GetChunkOffsetBox().Get<ChunkOffsetBox>().GetEntries();
    const std::vector<SampleToChunkBox::Entry>& runs = table.GetSampleToChunkBox().GetEntries();
    size_t sample = 0;
    for (size_t chunk = 0; chunk < chunks.size(); ++chunk) {
        uint32_t perChunk = 0;
        for (const SampleToChunkBox::Entry& run : runs) {
            if (run.first_chunk <= chunk + 1) {
                perChunk = run.samples_per_chunk;
            }
        }
        uint64_t position = chunks[chunk];
        for (uint32_t i = 0; i < perChunk && sample < sizes.size(); ++i, ++sample) {
            EXPECT_LE(position + sizes[sample], file.size());
            const auto begin = file.begin() + static_cast<std::ptrdiff_t>(position);
            track.samples.emplace_back(begin, begin + sizes[sample]);
            position += sizes[sample];
        }
    }
    EXPECT_EQ(track.samples.size(), sizes.size());
    return track;
}

// The track's first sample entry as an Entry, or null.
template <class Entry>
const Entry* FirstEntry(const cmaf::box::isobmff::MovieBox& movie)
{
    const auto& entries = movie.GetTrackBox()
                              .GetMediaBox()
                              .GetMediaInformationBox()
                              .GetSampleTableBox()
                              .GetSampleDescriptionBox()
                              .GetEntries();
    return entries.empty() ? nullptr : dynamic_cast<const Entry*>(entries.front().get());
}

// One NAL unit of an Annex B stream: where its start code begins (a leading
// zero byte included), and its bytes.
struct Unit {
    size_t startCode = 0;
    size_t begin = 0;
    size_t end = 0;
};

inline std::vector<Unit> FindUnits(const Bytes& stream)
{
    std::vector<Unit> units;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) {
            continue;
        }
        const size_t startCode = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
        if (!units.empty()) {
            units.back().end = startCode;
        }
        units.push_back({startCode, i + 3, stream.size()});
        i += 2;
    }
    return units;
}

// Access units: a unit opens a new one when the access unit being collected
// holds a slice already and the unit is a slice or one that leads a picture.
// Every picture of these streams is a single slice.
inline std::vector<Bytes> SplitAccessUnits(const Bytes& stream, bool (*isSlice)(uint8_t), bool (*leadsPicture)(uint8_t))
{
    std::vector<Bytes> accessUnits;
    size_t begin = 0;
    bool holdsSlice = false;
    for (const Unit& unit : FindUnits(stream)) {
        const uint8_t header = stream[unit.begin];
        if (holdsSlice && (isSlice(header) || leadsPicture(header))) {
            accessUnits.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                                     stream.begin() + static_cast<std::ptrdiff_t>(unit.startCode));
            begin = unit.startCode;
            holdsSlice = false;
        }
        holdsSlice = holdsSlice || isSlice(header);
    }
    accessUnits.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(begin), stream.end());
    return accessUnits;
}

// The access unit with every unit behind 00 00 00 01, as frames come back.
inline Bytes WithLongStartCodes(const Bytes& accessUnit)
{
    Bytes normalised;
    for (const Unit& unit : FindUnits(accessUnit)) {
        normalised.insert(normalised.end(), {0, 0, 0, 1});
        normalised.insert(normalised.end(), accessUnit.begin() + static_cast<std::ptrdiff_t>(unit.begin),
                          accessUnit.begin() + static_cast<std::ptrdiff_t>(unit.end));
    }
    return normalised;
}

// The codec data of the video fixtures: 128x96 pictures, 30 a second,
// timed at 90 kHz.
inline cmaf::muxer::VideoCodecData VideoCodecData()
{
    cmaf::muxer::VideoCodecData codecData;
    codecData.frameTimescale = {1, 30};
    codecData.mediaTimescale = {1, 90000};
    codecData.frameDuration = 1;
    codecData.width = 128;
    codecData.height = 96;
    return codecData;
}

} // namespace codec_fixture
