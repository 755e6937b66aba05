/*
 * Checks sample entries read from MP4 fixtures against the ffprobe key=value files stored next to
 * them. For each fixture name, SetUp loads the file and its probe text, then walks the top-level
 * boxes to find and read the moov. Entry then descends to the single sample description entry. The
 * tests compare the entry's code and codec fields with the probe values and write the entry and
 * read it back. They also feed truncated and byte-damaged copies to the registry, where a
 * QvException is the only outcome tolerated besides a clean read.
 */
#include "../../support/boxtest.h"
#include "entryfixture.h"

#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/hevc/hevcsampleentry.h>
#include <cmaf/box/isobmff/moviebox.h>
#include <cmaf/box/mpeg/mpeg4audiosampleentry.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

// Plain MP4 files written by ffmpeg (tests/data/make_moov_fixtures.sh): the
// whole 'moov' is read, its sample entry created by the registry, and what
// the entry holds must agree with what ffprobe reported for the same file.

namespace {

using namespace cmaf::box::isobmff;
using testing_support::ByteVector;
using testing_support::WriteToBytes;

// The directory comes from a macro supplied at build time; fixture names are joined onto it.
const std::filesystem::path kDataDirectory = BOXLOOM_TEST_DATA_DIR;

ByteVector ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, which SetUp then stops on with its
    // assertion.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The "key=value" lines the script recorded.
std::map<std::string, std::string> ReadProbe(const std::filesystem::path& path)
{
    std::map<std::string, std::string> values;
    std::ifstream file(path);
    // Lines without '=' are skipped. Text after the first '=' is kept whole, and a repeated key
    // keeps its last value.
    for (std::string line; std::getline(file, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

int ProbeNumber(const std::map<std::string, std::string>& probe, const std::string& key)
{
    const auto found = probe.find(key);
    if (found == probe.end()) {
        // A missing key adds a nonfatal failure and returns -1, so the comparison using it also
        // fails instead of throwing. std::stoi still throws on text that is not a number.
        ADD_FAILURE() << "ffprobe recorded no " << key;
        return -1;
    }
    return std::stoi(found->second);
}

// The moov, found by walking the top-level boxes.
MovieBox ReadMovie(const ByteVector& file)
{
    uint64_t offset = 0;
    while (offset < file.size()) {
        // Each step opens a stream at the current offset, so stream positions are relative to the
        // start of the box being looked at.
        qv::common::io::ByteArrayInputStream stream(file.data() + offset, file.size() - offset);
        const BoxHeader header = ReadBoxHeader(stream);
        // The walk stops on a box that runs to the end of the file, on a size smaller than its own
        // header (zero would never advance), or on a size past the bytes left. All three end in
        // the "no moov" failure.
        if (header.RunsToEnd() || header.declaredSize < header.headerBytes ||
            header.declaredSize > file.size() - offset) {
            break;
        }
        if (header.type == BoxType::moov) {
            MovieBox movie = ReadBox<MovieBox>(stream, header);
            // The read must consume exactly the declared size, header included, because the stream
            // began at the box start.
            EXPECT_EQ(stream.GetPosition(), header.declaredSize);
            return movie;
        }
        // declaredSize counts the header, so adding it lands on the next sibling box.
        offset += header.declaredSize;
    }
    ADD_FAILURE() << "no moov";
    return MovieBox();
}

// Profile names ffprobe prints, by the number the configuration carries.
const std::map<std::string, int> kAvcProfiles = {{"Constrained Baseline", 66}, {"Baseline", 66}, {"Main", 77},
                                                 {"High", 100}, {"High 10", 110}};
const std::map<std::string, int> kHevcProfiles = {{"Main", 1}, {"Main 10", 2}, {"Main Still Picture", 3}};
const std::map<std::string, int> kAacObjectTypes = {{"Main", 1}, {"LC", 2}, {"HE-AAC", 5}};
// These are looked up by the configuration's sampling frequency index, which is range-checked
// before use below.
const uint32_t kSamplingFrequencies[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                         22050, 16000, 12000, 11025, 8000,  7350};

class MoovInterop : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // An ASSERT failure in SetUp keeps the test body from running. A missing moov is only a
        // nonfatal failure and leaves a default MovieBox.
        const std::string name = GetParam();
        const ByteVector file = ReadFile(kDataDirectory / (name + ".mp4"));
        ASSERT_FALSE(file.empty()) << name;
        probe_ = ReadProbe(kDataDirectory / (name + ".ffprobe.txt"));
        ASSERT_FALSE(probe_.empty()) << name;
        movie_ = ReadMovie(file);
    }

    const SampleEntry& Entry()
    {
        // The chain assumes one track; the first track box is the one searched.
        const auto& entries = movie_.GetTrackBox()
                                  .GetMediaBox()
                                  .GetMediaInformationBox()
                                  .GetSampleTableBox()
                                  .GetSampleDescriptionBox()
                                  .GetEntries();
        EXPECT_EQ(entries.size(), 1u);
        // at(0) throws on an empty list instead of reading past the end, after the size check has
        // already reported the mismatch.
        return *entries.at(0);
    }

    std::map<std::string, std::string> probe_;
    MovieBox movie_;
};

TEST_P(MoovInterop, EntryHasTheTypeFfprobeReports)
{
    // The entry's type is rendered as four characters and compared with the codec tag the probe
    // recorded. operator[] yields an empty string for a missing key, which makes the check fail.
    EXPECT_EQ(qv::common::io::FourccToString(static_cast<uint32_t>(Entry().GetType())), probe_["codec_tag_string"]);
}

// What is written of a read entry reads back the same.
TEST_P(MoovInterop, EntryWritesStably)
{
    // The written length must equal GetSize, and reading those bytes back and writing again must
    // give the same bytes.
    const ByteVector written = WriteToBytes(Entry());
    EXPECT_EQ(written.size(), Entry().GetSize());
    const auto read = entry_fixture::ReadEntry(written);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(WriteToBytes(*read), written);
}

// Every truncation and every byte set to 00, ff or flipped in its top bit
// either reads or raises a QvException; nothing else escapes.
TEST_P(MoovInterop, DamagedEntryIsReadOrRejected)
{
    const ByteVector original = WriteToBytes(Entry());
    // Only QvException is caught; any other exception fails the test. A null entry from the
    // registry, for a type it does not know, is skipped without reading the body.
    const auto tryRead = [](const ByteVector& bytes) {
        qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
        try {
            const BoxHeader header = ReadBoxHeader(stream);
            auto entry = cmaf::muxer::ExtensionManager::GetInstance()->CreateSampleEntryFromType(
                static_cast<uint32_t>(header.type), header.size);
            if (entry) {
                ReadBoxBody(*entry, stream, header);
            }
        } catch (const qv::common::exceptions::QvException&) {
        }
    };
    // Every prefix is tried, from empty up to one byte short of the whole entry.
    for (uint64_t length = 0; length < original.size(); ++length) {
        tryRead(ByteVector(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length)));
    }
    for (uint64_t position = 0; position < original.size(); ++position) {
        // Each position is tried three times on a fresh copy: set to 0x00, set to 0xff, and with
        // its top bit flipped. For an entry of n bytes that makes 3n reads.
        for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xff}, static_cast<uint8_t>(original[position] ^ 0x80)}) {
            ByteVector damaged = original;
            damaged[position] = value;
            tryRead(damaged);
        }
    }
}

TEST_P(MoovInterop, FieldsAgreeWithFfprobe)
{
    const SampleEntry& entry = Entry();
    // The width and height checks apply to any visual entry. Exactly one of the codec branches
    // below must then match, or the test fails.
    if (const auto* visual = dynamic_cast<const VisualSampleEntry*>(&entry)) {
        EXPECT_EQ(visual->GetWidth(), ProbeNumber(probe_, "width"));
        EXPECT_EQ(visual->GetHeight(), ProbeNumber(probe_, "height"));
    }
    if (const auto* avc = dynamic_cast<const cmaf::box::avc::AVCSampleEntry*>(&entry)) {
        const auto& config = avc->GetAVCConfigurationBox();
        EXPECT_EQ(config.GetAVCProfileIndication(), kAvcProfiles.at(probe_["profile"]));
        EXPECT_EQ(config.GetAVCLevelIndication(), ProbeNumber(probe_, "level"));
        EXPECT_EQ(config.GetLengthSizeMinusOne(), 4);
        EXPECT_NE(std::get<1>(config.GetSequenceParameterSetNALUnit()), 0u);
        EXPECT_NE(std::get<1>(config.GetPictureParameterSetNALUnit()), 0u);
    } else if (const auto* hevc = dynamic_cast<const cmaf::box::hevc::HEVCSampleEntry*>(&entry)) {
        const auto& config = hevc->GetHEVCConfigurationBox();
        EXPECT_EQ(config.GetGeneralProfileIdc(), kHevcProfiles.at(probe_["profile"]));
        EXPECT_EQ(config.GetGeneralLevelIdc(), ProbeNumber(probe_, "level"));
        EXPECT_EQ(config.GetLengthSizeMinusOne(), 3);
        // The configuration is expected to carry separate arrays for the three parameter set
        // kinds.
        EXPECT_GE(config.GetNALUnitArrays().size(), 3u);  // VPS, SPS, PPS
    } else if (const auto* audio = dynamic_cast<const cmaf::box::mpeg::MPEG4AudioSampleEntry*>(&entry)) {
        // The entry holds the sample rate as a float, so the probe's integer is converted before
        // comparing.
        EXPECT_EQ(audio->GetSampleRate(), static_cast<float>(ProbeNumber(probe_, "sample_rate")));
        EXPECT_EQ(audio->GetChannelCount(), ProbeNumber(probe_, "channels"));
        const auto& config =
            audio->GetESDBox().GetESDescriptor().GetDecoderConfigDescriptor().GetDecSpecificInfo();
        EXPECT_EQ(static_cast<int>(config.GetAudioObjectType()), kAacObjectTypes.at(probe_["profile"]));
        // The index is checked against the table length first; ASSERT stops the test before an
        // out-of-range lookup.
        ASSERT_LT(config.GetSamplingFrequencyIndex(), std::size(kSamplingFrequencies));
        EXPECT_EQ(kSamplingFrequencies[config.GetSamplingFrequencyIndex()],
                  static_cast<uint32_t>(ProbeNumber(probe_, "sample_rate")));
        EXPECT_EQ(static_cast<int>(config.GetChannelConfiguration()), ProbeNumber(probe_, "channels"));
    } else {
        ADD_FAILURE() << "entry of an unexpected class";
    }
}

// Each value is both the fixture file stem and the test name suffix.
INSTANTIATE_TEST_SUITE_P(Fixtures, MoovInterop,
                         testing::Values("moov_h264", "moov_hevc_hvc1", "moov_hevc_hev1", "moov_aac"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
