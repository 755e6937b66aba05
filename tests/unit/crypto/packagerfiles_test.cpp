// Files that other packagers protected: their 'tenc' and 'senc' (8-byte IVs
// or a constant IV, patterns 1:9 and 0:0) drive the contexts, and every
// sample decrypts to the clear file's. Made by tests/data/make_crypto_fixtures.sh.

#include "../../support/boxtest.h"
#include "cloakmodfixture.h"

#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/box/cenc/trackencryptionbox.h>
#include <cmaf/box/isobmff/moviebox.h>
#include <cmaf/box/isobmff/moviefragmentbox.h>
#include <cmaf/common/types.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using cmaf::box::cenc::SampleEncryptionBox;
using cmaf::box::cenc::TrackEncryptionBox;
using cmaf::box::isobmff::MovieBox;
using cmaf::box::isobmff::MovieFragmentBox;
using cmaf::common::Fourcc;
using namespace crypto_testing;

// The key the fixture files were protected with; the test passes it to Settings together with an
// empty IV block.
const AesBlock kFixtureKey = Block("a1b2c3d4e5f60718293a4b5c6d7e8f90");
// The 'trun' flag for per-sample sizes: when it is clear, every sample of the run takes the 'tfhd'
// default size.
constexpr uint32_t kSampleSizePresent = 0x200;

// Reads the whole file from the test data directory as raw bytes. If the file cannot be opened,
// the result is empty.
Bytes ReadFile(const std::string& name)
{
    std::ifstream file(std::string(BOXLOOM_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Reads four bytes from the offset as a big-endian number, so bytes 00 00 01 0C give 268. The
// caller must make sure four bytes exist there.
uint32_t BigEndian32(const Bytes& bytes, size_t offset)
{
    return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 | uint32_t{bytes[offset + 2]} << 8 |
           bytes[offset + 3];
}

// One parsed 'moof', with the byte position where it begins in the file. The run's data offset is
// added to this position to find the samples.
struct Fragment {
    MovieFragmentBox moof;
    size_t moofOffset;
};

// The 'moov' and the fragments of a fragmented file, with each fragment's place.
struct FragmentedFile {
    // Walks the top-level boxes by their 32-bit size field. Each box is copied out and parsed only
    // if it is a 'moov' or a 'moof'; 'ftyp', 'mdat' and the rest are stepped over.
    explicit FragmentedFile(const std::string& name) : bytes(ReadFile(name))
    {
        // A box header needs eight bytes, so trailing bytes shorter than that end the walk.
        for (size_t offset = 0; offset + 8 <= bytes.size();) {
            const uint32_t size = BigEndian32(bytes, offset);
            const uint32_t type = BigEndian32(bytes, offset + 4);
            const Bytes box(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                            bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
            if (type == Fourcc("moov")) {
                moov = testing_support::ReadFromBytes<MovieBox>(box);
            } else if (type == Fourcc("moof")) {
                fragments.push_back({testing_support::ReadFromBytes<MovieFragmentBox>(box), offset});
            }
            offset += size;
        }
    }

    // Each sample's bytes, in order, with its fragment's 'senc' entry.
    template <class F>
    void ForEachSample(F&& onSample)
    {
        for (Fragment& fragment : fragments) {
            auto& traf = fragment.moof.GetTrackFragmentBox();
            const auto& trun = traf.GetTrackRunBox();
            // The first sample begins at the 'moof' position plus the run's data offset. For
            // example, a 'moof' at 1000 with data offset 620 puts it at 1620, and each later
            // sample follows right after the one before.
            size_t offset = fragment.moofOffset + static_cast<size_t>(trun.GetDataOffset());
            for (size_t i = 0; i < trun.GetSampleCount(); ++i) {
                const uint32_t size = (trun.GetFlags() & kSampleSizePresent) != 0
                                          ? trun.GetSamples()[i].sample_size
                                          : traf.GetTrackFragmentHeaderBox().GetDefaultSampleSize();
                Bytes sample(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                             bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
                // The callback gets a copy of the sample, the fragment's optional 'senc', and the
                // sample's index within its run.
                onSample(sample, traf.GetSampleEncryptionBox(), i);
                offset += size;
            }
        }
    }

    Bytes bytes;
    MovieBox moov;
    std::vector<Fragment> fragments;
};

// Takes the samples of the unprotected counterpart, so "h264" reads crypto_clear_h264.mp4, in the
// same order as the protected file's samples.
std::vector<Bytes> ClearSamples(const std::string& codec)
{
    FragmentedFile clear("crypto_clear_" + codec + ".mp4");
    std::vector<Bytes> samples;
    clear.ForEachSample([&samples](const Bytes& sample, auto&, size_t) { samples.push_back(sample); });
    return samples;
}

// One fixture file, with the codec of its clear counterpart and the scheme, IV size and crypt:skip
// pattern its 'tenc' should carry.
struct FileCase {
    const char* name;
    const char* file;
    const char* codec;
    uint32_t scheme;
    uint8_t ivSize;
    uint8_t crypt;
    uint8_t skip;
};

class PackagerFile : public testing::TestWithParam<FileCase> {};

TEST_P(PackagerFile, DecryptsToTheClearSamples)
{
    const FileCase& param = GetParam();
    FragmentedFile file(param.file);
    const auto& entry = *file.moov.GetTrackBox().GetMediaBox().GetMediaInformationBox().GetSampleTableBox()
                             .GetSampleDescriptionBox().GetEntries().front();
    ASSERT_TRUE(entry.GetProtectionSchemeInformationBox().HasValue());
    const auto& sinf = entry.GetProtectionSchemeInformationBox().Value();
    EXPECT_EQ(sinf.GetSchemeTypeBox().GetSchemeType(), param.scheme);
    const TrackEncryptionBox& tenc = sinf.GetSchemeInformationBox().GetTrackEncryptionBox().Value();
    EXPECT_EQ(tenc.GetDefaultPerSampleIVSize(), param.ivSize);
    EXPECT_EQ(tenc.GetDefaultCryptByteBlock(), param.crypt);
    EXPECT_EQ(tenc.GetDefaultSkipByteBlock(), param.skip);

    // The settings come from the scheme and key, and the pattern is then taken from 'tenc', so the
    // 1:9 and 0:0 cases are both decrypted as written.
    CryptoInfo info = Settings(param.scheme, kFixtureKey, AesBlock{});
    info.cryptByteBlock = tenc.GetDefaultCryptByteBlock();
    info.skipByteBlock = tenc.GetDefaultSkipByteBlock();
    const CryptoPtr context = MakeContext(info, false);
    const std::vector<Bytes> clear = ClearSamples(param.codec);
    // The constant IV is used only when samples carry no IV of their own (IV size 0).
    const Bytes constantIV = tenc.GetDefaultConstantIV();

    std::vector<Bytes> decrypted;
    file.ForEachSample([&](Bytes sample, auto& senc, size_t index) {
        ASSERT_TRUE(senc.HasValue());
        SampleEncryptionBox& box = senc.Value();
        // The entry IV size comes from 'tenc' and is set before the entries are read.
        box.SetPerSampleIVSize(tenc.GetDefaultPerSampleIVSize());
        ASSERT_LT(index, box.GetSamples().size());
        const auto& entry = box.GetSamples()[index];
        // 'cenc' fixtures use each entry's 8-byte IV, and 'cbcs' ones use the constant IV.
        const Bytes& iv = param.ivSize != 0 ? entry.initializationVector : constantIV;
        // Decrypts the copied sample in place, following the entry's subsample map.
        context->DecryptSample(sample.data(), static_cast<uint32_t>(sample.size()), entry.subsamples.data(),
                               static_cast<uint32_t>(entry.subsamples.size()), iv.data(),
                               static_cast<uint32_t>(iv.size()));
        decrypted.push_back(std::move(sample));
    });
    // Counts must match before samples are compared one by one.
    ASSERT_EQ(decrypted.size(), clear.size());
    for (size_t i = 0; i < clear.size(); ++i) {
        EXPECT_EQ(decrypted[i], clear[i]) << "sample " << i;
    }
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PackagerFile,
    testing::Values(FileCase{"CencH264", "crypto_cenc_h264.mp4", "h264", kCenc, 8, 0, 0},
                    FileCase{"CencAac", "crypto_cenc_aac.mp4", "aac", kCenc, 8, 0, 0},
                    FileCase{"CbcsH264", "crypto_cbcs_h264.mp4", "h264", kCbcs, 0, 1, 9},
                    FileCase{"CbcsAacEveryBlock", "crypto_cbcs_aac.mp4", "aac", kCbcs, 0, 0, 0}),
    [](const auto& info) { return info.param.name; });

} // namespace
