// Demuxing tracks that other packagers protected: with the key, every frame
// comes back as the clear file's, and damaged auxiliary information gives an
// error, never a crash. Fixtures made by tests/data/make_crypto_fixtures.sh.

#include "../../support/boxtest.h"
#include "../../support/iohandlertest.h"
#include "cloakmodfixture.h"

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using cmaf::muxer::Demuxer;
using cmaf::muxer::DemuxingTrack;
using cmaf::muxer::Frame;
using qv::common::exceptions::QvException;
using testing_support::ReadFileBytes;
using testing_support::TempDirectory;
using namespace crypto_testing;

const AesBlock kFixtureKey = Block("a1b2c3d4e5f60718293a4b5c6d7e8f90");

std::filesystem::path Fixture(const std::string& name)
{
    return std::filesystem::path(BOXLOOM_TEST_DATA_DIR) / name;
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    testing_support::WriteFileBytes(path, bytes.data(), bytes.size());
}

// A track of its own demuxer on the file, opened.
struct OpenFile {
    explicit OpenFile(const std::filesystem::path& path)
    {
        auto builder = demuxer->NewTrackBuilder();
        builder->SetTrackFilePath(path);
        track = builder->Build();
        demuxer->AddTrack(track);
        EXPECT_TRUE(track->Open());
    }

    std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    std::shared_ptr<DemuxingTrack> track;
};

// The frames' bytes up to the end of the track; each read that raises is
// recorded with its message, and reading goes on as the track allows.
struct ReadOutcome {
    std::vector<Bytes> frames;
    std::vector<std::string> errors;
};

ReadOutcome ReadAll(DemuxingTrack& track)
{
    constexpr int kMostReads = 200;
    ReadOutcome outcome;
    const std::shared_ptr<Frame> frame = Frame::GetInstance();
    for (int read = 0; read < kMostReads; ++read) {
        try {
            if (!track.ReadFrame(frame)) {
                break;
            }
            const cmaf::muxer::FrameBytes bytes = frame->GetData();
            outcome.frames.emplace_back(bytes.data, bytes.data + bytes.size);
        } catch (const QvException& error) {
            outcome.errors.emplace_back(error.message);
        }
    }
    return outcome;
}

std::vector<Bytes> ClearFrames(const std::string& codec)
{
    OpenFile clear(Fixture("crypto_clear_" + codec + ".mp4"));
    const ReadOutcome outcome = ReadAll(*clear.track);
    EXPECT_TRUE(outcome.errors.empty());
    return outcome.frames;
}

ReadOutcome Decrypt(const std::filesystem::path& path)
{
    LoadCloakmod();
    OpenFile file(path);
    file.track->SetDecryptionKey(kFixtureKey, AesBlock{});
    return ReadAll(*file.track);
}

struct FixtureCase {
    const char* name;
    const char* file;
    const char* codec;
};

class ProtectedFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(ProtectedFixture, DecryptsToTheClearFrames)
{
    const ReadOutcome outcome = Decrypt(Fixture(GetParam().file));
    EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    const std::vector<Bytes> clear = ClearFrames(GetParam().codec);
    ASSERT_FALSE(clear.empty());
    ASSERT_EQ(outcome.frames.size(), clear.size());
    for (size_t i = 0; i < clear.size(); ++i) {
        EXPECT_EQ(outcome.frames[i], clear[i]) << "frame " << i;
    }
}

TEST_P(ProtectedFixture, WithoutAKeyFramesStayEncrypted)
{
    OpenFile file(Fixture(GetParam().file));
    const ReadOutcome outcome = ReadAll(*file.track);
    const std::vector<Bytes> clear = ClearFrames(GetParam().codec);
    ASSERT_EQ(outcome.frames.size(), clear.size());
    EXPECT_NE(outcome.frames, clear);
}

// IV sizes 8 ('cenc'), 16 ('cenc' with 16-byte IVs) and 0 with a constant IV
// ('cbcs'); patterns 1:9 (video) and 0:0 (audio, every whole block).
INSTANTIATE_TEST_SUITE_P(Fixtures, ProtectedFixture,
                         testing::Values(FixtureCase{"CencH264", "crypto_cenc_h264.mp4", "h264"},
                                         FixtureCase{"CencAac", "crypto_cenc_aac.mp4", "aac"},
                                         FixtureCase{"Cenc16ByteIVsH264", "crypto_cenc_iv16_h264.mp4", "h264"},
                                         FixtureCase{"CbcsH264", "crypto_cbcs_h264.mp4", "h264"},
                                         FixtureCase{"CbcsAacEveryBlock", "crypto_cbcs_aac.mp4", "aac"}),
                         [](const auto& info) { return info.param.name; });

// Where the first box of the type begins in the bytes.
size_t FindBox(const Bytes& bytes, const char* type)
{
    const auto at = std::search(bytes.begin(), bytes.end(), type, type + 4);
    EXPECT_NE(at, bytes.end()) << type;
    return static_cast<size_t>(at - bytes.begin()) - 4;
}

void PutBigEndian(Bytes& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
    }
}

// Renames every 'senc', so that only 'saiz' and 'saio' lead to the
// auxiliary information, in a box of a type nobody reads.
void HideSampleEncryption(Bytes& bytes)
{
    const char senc[] = "senc";
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), senc, senc + 4)) != bytes.end();) {
        *at = 'x';
    }
}

// Byte offsets below follow the boxes' layouts: 'senc' sample_count at 12,
// the first sample's first subsample at 16 + 8 + 2; 'saiz' sample_count at
// 13 (one default size), its default size at 12; 'saio' offset at 16;
// 'tenc' Per_Sample_IV_Size at 15.
struct DamageCase {
    const char* name;
    const char* file;
    std::function<void(Bytes&)> damage;
    const char* message;
};

constexpr const char* kCencVideo = "crypto_cenc_h264.mp4";

class DamagedAuxiliaryInformation : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedAuxiliaryInformation, RaisesAndNeverDecryptsPastTheSample)
{
    TempDirectory temp;
    Bytes bytes = ReadFileBytes(Fixture(GetParam().file));
    GetParam().damage(bytes);
    WriteFile(temp / "damaged.mp4", bytes);
    LoadCloakmod();
    OpenFile file(temp / "damaged.mp4");
    std::vector<std::string> errors;
    try {
        file.track->SetDecryptionKey(kFixtureKey, AesBlock{});
        errors = ReadAll(*file.track).errors;
    } catch (const QvException& error) {
        errors.emplace_back(error.message);
    }
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedAuxiliaryInformation,
    testing::Values(
        DamageCase{"SencCountAboveTheRun", kCencVideo,
                   [](Bytes& b) { PutBigEndian(b, FindBox(b, "senc") + 12, 6); },
                   "Invalid size of SampleEncryptionBox"},
        // Entries of 'cbcs' audio hold nothing: a smaller count still reads.
        DamageCase{"SencCountBelowTheRun", "crypto_cbcs_aac.mp4",
                   [](Bytes& b) { PutBigEndian(b, FindBox(b, "senc") + 12, 2); },
                   "Sample count of SampleEncryptionBox disagrees with TrackRunBox"},
        DamageCase{"SubsamplesPastTheSample", kCencVideo,
                   [](Bytes& b) { PutBigEndian(b, FindBox(b, "senc") + 16 + 8 + 2 + 2, 0x7FFFFFFF); },
                   "Subsample sizes of SampleEncryptionBox run past the sample"},
        DamageCase{"SaizCountBelowTheRun", kCencVideo,
                   [](Bytes& b) { PutBigEndian(b, FindBox(b, "saiz") + 13, 1); },
                   "Sample count of SampleAuxiliaryInformationSizesBox disagrees with TrackRunBox"},
        DamageCase{"SaioOffsetPastTheChunk", kCencVideo,
                   [](Bytes& b) { PutBigEndian(b, FindBox(b, "saio") + 16, 0xFFFFFF00); },
                   "Auxiliary information lies outside the chunk"},
        DamageCase{"AuxiliaryInformationOutsideSenc", kCencVideo, HideSampleEncryption,
                   "Auxiliary information outside SampleEncryptionBox is not supported"},
        DamageCase{"SaizSizeBelowTheSencEntries", kCencVideo, [](Bytes& b) { b[FindBox(b, "saiz") + 12] = 10; },
                   "Sizes of SampleAuxiliaryInformationSizesBox disagree with SampleEncryptionBox"},
        DamageCase{"IVSizeOfFour", kCencVideo, [](Bytes& b) { b[FindBox(b, "tenc") + 15] = 4; },
                   "Unsupported IV size of TrackEncryptionBox"},
        DamageCase{"IVSizeOf16AgainstEightByteIVs", kCencVideo, [](Bytes& b) { b[FindBox(b, "tenc") + 15] = 16; },
                   "Invalid size of SampleEncryptionBox"}),
    [](const auto& info) { return info.param.name; });

} // namespace
