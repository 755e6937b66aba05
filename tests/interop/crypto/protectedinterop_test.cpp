// Protected output judged by other readers: ffmpeg decrypts our track files
// and segment directories, under 'cenc' and 'cbcs', into the packets of the
// clear mux of the same source; ffprobe reads them without a warning and
// the strict checker finds nothing.

#include "../../unit/crypto/protectedmuxrig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace {

using namespace protected_mux;
using external_tools::Quoted;
using external_tools::RunCommand;

enum class Output { trackFile, segmentDirectory };

// The track file, or the segment directory's files joined as a player
// joins them.
fs::path FileOf(const Muxed& muxed, Output output, const fs::path& joined)
{
    if (output == Output::trackFile) {
        return muxed.trackFile;
    }
    std::ofstream file(joined, std::ios::binary);
    for (const fs::path& part : muxed.segmentFiles) {
        const Bytes bytes = codec_fixture::ReadFile(part.string());
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return joined;
}

// ffmpeg's input option for the file. Joined segments are streamed to it, as
// segments reach a player: from a seekable file without 'sidx' ffmpeg reads
// ahead through the fragments and then takes the last one's encryption
// entries for every sample (files of other packagers fare the same).
std::string Input(Output output, const fs::path& file)
{
    return output == Output::trackFile ? "-i " + Quoted(file) : "-i pipe:0 < " + Quoted(file);
}

// Size and digest of every packet; decrypted packets keep their encryption
// side data, so the other columns differ.
std::vector<std::string> PacketDigests(const std::string& input, const fs::path& scratch)
{
    const std::string out =
        RunCommand("ffmpeg -hide_banner -v error " + input + " -map 0 -c copy -f framemd5 -", scratch).out;
    std::vector<std::string> digests;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::vector<std::string> columns;
        for (std::string column; std::getline(fields, column, ',');) {
            columns.push_back(column);
        }
        if (columns.size() >= 6) {
            digests.push_back(columns[4] + "," + columns[5]);
        }
    }
    return digests;
}

class ProtectedInterop : public ::testing::TestWithParam<std::tuple<Source, uint32_t, Output>> {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL(external_tools::HaveFfmpeg() && external_tools::HaveMp4Check(), "ffmpeg, node or the mp4box package");
        LoadCloakmod();
        scratch_ = fs::temp_directory_path() / ("boxloom_protectedinterop_" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
        const auto& [source, scheme, output] = GetParam();
        const CryptoInfo info = Protection(scheme);
        clear_ = FileOf(Mux(source, nullptr, scratch_ / "clear"), output, scratch_ / "clear.mp4");
        protected_ = FileOf(Mux(source, &info, scratch_ / "protected"), output, scratch_ / "protected.mp4");
        clearInput_ = Input(output, clear_);
        protectedInput_ = Input(output, protected_);
    }

    void TearDown() override { fs::remove_all(scratch_); }

    fs::path scratch_;
    fs::path clear_;
    fs::path protected_;
    std::string clearInput_;
    std::string protectedInput_;
};

TEST_P(ProtectedInterop, FfmpegDecryptsToTheClearPackets)
{
    const std::vector<std::string> clear = PacketDigests(clearInput_, scratch_);
    const std::vector<std::string> decrypted =
        PacketDigests("-decryption_key " + KeyHex() + " " + protectedInput_, scratch_);
    ASSERT_GT(clear.size(), 10u);
    EXPECT_EQ(decrypted, clear);
    EXPECT_NE(PacketDigests(protectedInput_, scratch_), clear);
}

TEST_P(ProtectedInterop, FfprobeReadsWithoutAWarning)
{
    const auto result = RunCommand("ffprobe -v warning -decryption_key " + KeyHex() + " -show_streams -show_packets " +
                                       protectedInput_ + " > /dev/null",
                                   scratch_);
    EXPECT_EQ(result.errors, "");
}

TEST_P(ProtectedInterop, StrictCheckerFindsNothing)
{
    for (const external_tools::Record& record : external_tools::Mp4Check({protected_}, scratch_)) {
        EXPECT_NE(record.kind, "error") << record["text"];
        EXPECT_NE(record.kind, "warning") << record["text"];
    }
}

// A track file's last frame that lasts longer than its chunk could state in
// 'sidx' (2^32 - 1 ticks) goes in a chunk of its own, taken out of the one
// before it with its 'senc' and 'saiz' entries: ffmpeg still decrypts every
// packet, and the strict checker finds nothing.
class ProtectedLongLastFrame : public ::testing::TestWithParam<std::tuple<Source, uint32_t>> {};

TEST_P(ProtectedLongLastFrame, GoesInAChunkOfItsOwnThatFfmpegDecrypts)
{
    REQUIRE_TOOL(external_tools::HaveFfmpeg() && external_tools::HaveMp4Check(), "ffmpeg, node or the mp4box package");
    LoadCloakmod();
    const fs::path scratch = fs::temp_directory_path() / ("boxloom_longlastframe_" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    const auto& [source, scheme] = GetParam();
    const CryptoInfo info = Protection(scheme);
    constexpr uint32_t kLongest = 0xFFFF'FFF0;
    const Muxed clear = Mux(source, nullptr, scratch / "clear", kLongest);
    const Muxed protectedMux = Mux(source, &info, scratch / "protected", kLongest);
    const WrittenBoxes written(codec_fixture::ReadFile(protectedMux.trackFile.string()));
    ASSERT_FALSE(written.fragments.empty());
    const auto& lastRun = written.fragments.back().moof.GetTrackFragmentBox();
    EXPECT_EQ(lastRun.GetTrackRunBox().GetSamples().size(), 1u);
    EXPECT_EQ(lastRun.GetTrackRunBox().GetSamples().front().sample_duration, kLongest);
    ASSERT_EQ(lastRun.GetSampleAuxiliaryInformationSizesBoxes().size(), 1u);
    EXPECT_EQ(lastRun.GetSampleAuxiliaryInformationSizesBoxes().front().GetSampleCount(), 1u);

    const std::vector<std::string> clearPackets = PacketDigests(Input(Output::trackFile, clear.trackFile), scratch);
    ASSERT_GT(clearPackets.size(), 10u);
    EXPECT_EQ(
        PacketDigests("-decryption_key " + KeyHex() + " " + Input(Output::trackFile, protectedMux.trackFile), scratch),
        clearPackets);
    for (const external_tools::Record& record : external_tools::Mp4Check({protectedMux.trackFile}, scratch)) {
        EXPECT_NE(record.kind, "error") << record["text"];
    }
    fs::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(VideoAndSchemes, ProtectedLongLastFrame,
                         ::testing::Combine(::testing::Values(kSources[0], kSources[1]),
                                            ::testing::Values(kCenc, kCbcs)),
                         [](const auto& info) {
                             return SourceAndSchemeName(std::get<0>(info.param), std::get<1>(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(CodecsSchemesAndOutputs, ProtectedInterop,
                         ::testing::Combine(::testing::ValuesIn(kSources), ::testing::Values(kCenc, kCbcs),
                                            ::testing::Values(Output::trackFile, Output::segmentDirectory)),
                         [](const auto& info) {
                             return SourceAndSchemeName(std::get<0>(info.param), std::get<1>(info.param)) +
                                    (std::get<2>(info.param) == Output::trackFile ? "_trackfile" : "_segments");
                         });

} // namespace
