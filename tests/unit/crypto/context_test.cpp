// The 'cenc' and 'cbcs' contexts sample by sample: known-answer vectors,
// per-sample IVs, the 'cbcs' pattern and chain, subsample maps, and
// decryption of what was encrypted.

#include "cloakmodfixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

using cmaf::muxer::Cryptable;
using cmaf::muxer::SubsampleInfo;
using namespace crypto_testing;

// Copies size bytes starting at offset; the caller keeps offset + size within bytes.
Bytes Slice(const Bytes& bytes, size_t offset, size_t size)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// The configured IV is all zero, so decryption depends on the IV passed to DecryptSample. crypt
// and skip give the 'cbcs' pattern, 0:0 by default.
CryptoPtr Decrypting(uint32_t scheme, uint8_t crypt = 0, uint8_t skip = 0)
{
    CryptoInfo info = Settings(scheme, kNistKey, AesBlock{});
    info.cryptByteBlock = crypt;
    info.skipByteBlock = skip;
    return MakeContext(info, false);
}

// ---- known answers ----------------------------------------------------------

TEST(CencContext, DecryptsTheNistCounterModeVectorWithASixteenByteIV)
{
    Bytes sample = kNistCtrCipher;
    // With no map and a count of 0, the whole sample is decrypted as one run. The 16-byte IV is
    // used as the whole counter block.
    Decrypting(kCenc)->DecryptSample(sample.data(), static_cast<uint32_t>(sample.size()), nullptr, 0,
                                     kNistCtrCounter.data(), 16);
    EXPECT_EQ(sample, kNistPlain);
}

TEST(CbcsContext, DecryptsTheNistCbcVectorWithPatternZeroZero)
{
    // Every whole block is encrypted, as 'cbcs' audio of other packagers is.
    Bytes sample = kNistCbcCipher;
    // One entry with 0 clear and 64 protected bytes; pattern 0:0 decrypts every block of it.
    const SubsampleInfo map[] = {{0, 64}};
    Decrypting(kCbcs, 0, 0)->DecryptSample(sample.data(), 64, map, 1, kNistCbcIV.data(), 16);
    EXPECT_EQ(sample, kNistPlain);
}

// The four plaintext blocks of the vector sit where pattern 1:9 encrypts,
// after 5 leading bytes that stay clear: they chain into the vector's
// ciphertext blocks, and the nine blocks after each stay as they were.
TEST(CbcsContext, EncryptsOneBlockInTenChainingThroughEncryptedBlocksOnly)
{
    // The range is 5 + 640 = 645 bytes, and 645 mod 16 = 5 leading bytes stay clear. Pattern 1:9
    // then encrypts the first block of each 160-byte group, at offsets 5, 165, 325 and 485.
    constexpr uint32_t kLeading = 5;
    Bytes sample = Counting(kLeading + 4 * 160);
    for (size_t block = 0; block < 4; ++block) {
        std::copy_n(kNistPlain.begin() + static_cast<std::ptrdiff_t>(16 * block), 16,
                    sample.begin() + static_cast<std::ptrdiff_t>(kLeading + 160 * block));
    }
    Bytes expected = sample;
    for (size_t block = 0; block < 4; ++block) {
        std::copy_n(kNistCbcCipher.begin() + static_cast<std::ptrdiff_t>(16 * block), 16,
                    expected.begin() + static_cast<std::ptrdiff_t>(kLeading + 160 * block));
    }
    const Cryptable range{0, static_cast<uint32_t>(sample.size())};
    // The CBC chain runs only through encrypted blocks, so the four spaced blocks become the
    // vector's four consecutive ciphertext blocks.
    MakeContext(Settings(kCbcs, kNistKey, kNistCbcIV), true)->EncryptSample(sample.data(), &range, 1, 0);
    EXPECT_EQ(sample, expected);
}

// ---- 'cenc' sample IVs and keystream ---------------------------------------

TEST(CencContext, GivesSampleNTheFirstEightIVBytesPlusNAndZeroLowBytes)
{
    // The high 8 IV bytes act as a big-endian counter, and sample n adds n to it. From
    // 0x00000000fffffffe, sample 2 carries into 0x0000000100000000. The low 8 bytes are replaced
    // by zeros.
    const CryptoPtr context =
        MakeContext(Settings(kCenc, kNistKey, Block("00000000fffffffe 1122334455667788")), true);
    // Only the high 8 bytes change per sample, so 8 bytes of IV are stored for each sample.
    EXPECT_EQ(context->GetPerSampleIVSize(), 8u);
    EXPECT_EQ(context->GetSampleIV(0), Block("00000000fffffffe 0000000000000000"));
    EXPECT_EQ(context->GetSampleIV(1), Block("00000000ffffffff 0000000000000000"));
    EXPECT_EQ(context->GetSampleIV(2), Block("0000000100000000 0000000000000000"));
    std::set<AesBlock> ivs;
    for (uint64_t n = 0; n < 1000; ++n) {
        ivs.insert(context->GetSampleIV(n));
    }
    // A thousand consecutive samples give a thousand distinct IVs.
    EXPECT_EQ(ivs.size(), 1000u);
}

// The keystream of sample n is AES of its counter block: the same block
// encrypted alone by 'cbcs' under a zero IV.
TEST(CencContext, KeystreamOfASampleStartsAtItsOwnCounterBlock)
{
    // Block fills only the high half from 8 hex bytes; the low half stays zero.
    const CryptoPtr cenc = MakeContext(Settings(kCenc, kNistKey, Block("0102030405060708")), true);
    const CryptoPtr cbcs = MakeContext(Settings(kCbcs, kNistKey, AesBlock{}), true);
    const Cryptable block{0, 16};
    for (const uint64_t n : {0u, 1u, 7u}) {
        Bytes keystream(16, 0);
        // Encrypting zeros leaves the keystream itself, since it is XORed over the data.
        cenc->EncryptSample(keystream.data(), &block, 1, n);
        const AesBlock counter = cenc->GetSampleIV(n);
        Bytes expected(counter.begin(), counter.end());
        // A single 16-byte range has no leading bytes, and CBC of one block under a zero IV is AES
        // of that block alone.
        cbcs->EncryptSample(expected.data(), &block, 1, 0);
        EXPECT_EQ(keystream, expected) << n;
    }
}

TEST(CencContext, KeystreamRunsOnAcrossTheRangesOfASample)
{
    const CryptoPtr context = MakeContext(Settings(kCenc, kNistKey, kNistCbcIV), true);
    const Bytes clear = Counting(60);
    Bytes split = clear;
    // The two ranges are adjacent and cover 3 to 27, just like the single 3+25 range. Equal output
    // shows that the keystream continues across ranges instead of restarting.
    const Cryptable twoRanges[] = {{3, 5}, {8, 20}};
    context->EncryptSample(split.data(), twoRanges, 2, 4);
    Bytes whole = clear;
    const Cryptable oneRange{3, 25};
    context->EncryptSample(whole.data(), &oneRange, 1, 4);
    EXPECT_EQ(split, whole);
    EXPECT_EQ(Slice(split, 0, 3), Slice(clear, 0, 3));
    EXPECT_EQ(Slice(split, 28, 32), Slice(clear, 28, 32));
}

TEST(CencContext, EverySampleStartsAfreshWhateverCameBefore)
{
    const CryptoPtr context = MakeContext(Settings(kCenc, kNistKey, kNistCbcIV), true);
    const Bytes clear = Counting(48);
    const Cryptable range{0, 48};
    Bytes first = clear;
    Bytes second = clear;
    // Sample 1 is encrypted before sample 0, and again afterwards with equal output, so no state
    // carries from one call to the next.
    context->EncryptSample(second.data(), &range, 1, 1);
    context->EncryptSample(first.data(), &range, 1, 0);
    EXPECT_NE(first, second);
    Bytes again = clear;
    context->EncryptSample(again.data(), &range, 1, 1);
    EXPECT_EQ(again, second);
}

// The interface's older calls take the track's samples in order from SetIV.
TEST(CencContext, EncryptCountsTheSamplesSinceSetIV)
{
    const CryptoPtr context = MakeContext(Settings(kCenc, kNistKey, kNistCbcIV), true);
    const Bytes clear = Counting(32);
    const Cryptable range{0, 32};
    std::vector<Bytes> bySample(2, clear);
    context->EncryptSample(bySample[0].data(), &range, 1, 0);
    context->EncryptSample(bySample[1].data(), &range, 1, 1);
    std::vector<Bytes> inOrder(3, clear);
    // Encrypt numbers the samples itself: 0, then 1, and SetIV brings the count back to 0, so the
    // third matches sample 0.
    context->Encrypt(inOrder[0].data(), &range, 1);
    context->Encrypt(inOrder[1].data(), &range, 1);
    context->SetIV(kNistCbcIV);
    context->Encrypt(inOrder[2].data(), &range, 1);
    EXPECT_EQ(inOrder[0], bySample[0]);
    EXPECT_EQ(inOrder[1], bySample[1]);
    EXPECT_EQ(inOrder[2], bySample[0]);
}

TEST(CencContext, LeavesASampleWithoutRangesUnchanged)
{
    const CryptoPtr context = MakeContext(Settings(kCenc, kNistKey, kNistCbcIV), true);
    Bytes sample = Counting(40);
    // A null range list with count 0 is allowed and changes no byte.
    context->EncryptSample(sample.data(), nullptr, 0, 0);
    EXPECT_EQ(sample, Counting(40));
}

// ---- 'cbcs' ranges ----------------------------------------------------------

TEST(CbcsContext, UsesTheConstantIVForEverySample)
{
    const CryptoPtr context = MakeContext(Settings(kCbcs, kNistKey, kNistCbcIV), true);
    // No IV is stored per sample, and GetSampleIV returns the constant IV for any index.
    EXPECT_EQ(context->GetPerSampleIVSize(), 0u);
    EXPECT_EQ(context->GetSampleIV(0), kNistCbcIV);
    EXPECT_EQ(context->GetSampleIV(9), kNistCbcIV);
}

TEST(CbcsContext, RestartsTheChainAtEveryRange)
{
    const CryptoPtr context = MakeContext(Settings(kCbcs, kNistKey, kNistCbcIV), true);
    const Bytes content = Counting(400);
    Bytes sample = content;
    sample.insert(sample.end(), content.begin(), content.end());
    // Two equal 400-byte contents in adjacent ranges encrypt identically, and the same as one
    // range at sample 0. So each range restarts the chain from the constant IV, whatever the
    // sample index.
    const Cryptable ranges[] = {{0, 400}, {400, 400}};
    context->EncryptSample(sample.data(), ranges, 2, 3);
    EXPECT_EQ(Slice(sample, 0, 400), Slice(sample, 400, 400));
    Bytes alone = content;
    context->EncryptSample(alone.data(), ranges, 1, 0);
    EXPECT_EQ(Slice(sample, 0, 400), alone);
}

struct CbcsRangeCase {
    const char* name;
    uint32_t size;
    std::vector<uint32_t> encryptedBlockOffsets;
};

class CbcsRange : public testing::TestWithParam<CbcsRangeCase> {};

// Only the listed 16-byte blocks change; every other byte stays.
TEST_P(CbcsRange, EncryptsTheFirstBlockOfEveryTenAfterTheLeadingBytes)
{
    const CbcsRangeCase& param = GetParam();
    const Bytes clear = Counting(param.size);
    Bytes sample = clear;
    const Cryptable range{0, param.size};
    MakeContext(Settings(kCbcs, kNistKey, kNistCbcIV), true)->EncryptSample(sample.data(), &range, 1, 0);
    // Listed blocks are marked and must change; every unmarked byte must stay as it was.
    std::vector<bool> encrypted(param.size, false);
    for (const uint32_t offset : param.encryptedBlockOffsets) {
        std::fill_n(encrypted.begin() + offset, 16, true);
        EXPECT_NE(Slice(sample, offset, 16), Slice(clear, offset, 16)) << offset;
    }
    for (uint32_t i = 0; i < param.size; ++i) {
        if (!encrypted[i]) {
            ASSERT_EQ(sample[i], clear[i]) << i;
        }
    }
}

// 15 bytes are all leading bytes, so nothing is encrypted. 17 bytes leave 1 leading byte and one
// block at 1. 400 bytes are 25 blocks, with blocks 0, 10 and 20 at 0, 160 and 320. 183 bytes leave
// 7 leading bytes and encrypt at 7 and 167.
INSTANTIATE_TEST_SUITE_P(Cbcs, CbcsRange,
                         testing::Values(CbcsRangeCase{"FifteenBytes", 15, {}},
                                         CbcsRangeCase{"SeventeenBytes", 17, {1}},
                                         CbcsRangeCase{"TwentyFiveBlocks", 400, {0, 160, 320}},
                                         CbcsRangeCase{"LeadingBytesThenElevenBlocks", 7 + 176, {7, 167}}),
                         [](const auto& info) { return info.param.name; });

// ---- subsample maps ---------------------------------------------------------

struct MapCase {
    const char* name;
    uint32_t scheme;
    std::vector<Cryptable> ranges;
    uint32_t sampleSize;
    std::vector<SubsampleInfo> map;
};

class SubsampleMap : public testing::TestWithParam<MapCase> {};

TEST_P(SubsampleMap, ListsClearAndProtectedBytesAddingUpToTheSample)
{
    const MapCase& param = GetParam();
    const CryptoPtr context = MakeContext(Settings(param.scheme, kNistKey, kNistCbcIV), true);
    // The ranges become pairs of clear and protected byte counts in sample order.
    const auto map = context->MapSubsamples(param.ranges.data(), static_cast<uint32_t>(param.ranges.size()),
                                            param.sampleSize);
    EXPECT_EQ(map, param.map);
    // Every byte must be counted once, as either clear or protected.
    const uint64_t total = std::accumulate(map.begin(), map.end(), uint64_t{0}, [](uint64_t sum, const auto& entry) {
        return sum + entry.bytesOfClearData + entry.bytesOfProtectedData;
    });
    EXPECT_EQ(total, param.sampleSize);
}

// Each gap becomes clear bytes ahead of the next range, and trailing bytes get an entry with 0
// protected. No clear count goes above 65535: 70000 clear splits into 65535 plus 4465, and 131071
// trailing bytes split into 65535, 65535 and 1. With 'cbcs' the leading bytes join the clear run:
// for 65531 + 5 the run reaches 65536, which splits into 65535 and 1 ahead of 16 protected bytes.
INSTANTIATE_TEST_SUITE_P(
    Maps, SubsampleMap,
    testing::Values(
        MapCase{"NoRanges", kCenc, {}, 100, {{100, 0}}},
        MapCase{"WholeSample", kCenc, {{0, 100}}, 100, {{0, 100}}},
        MapCase{"GapsAndTrailingBytes", kCenc, {{5, 20}, {40, 30}}, 100, {{5, 20}, {15, 30}, {30, 0}}},
        // 20 mod 16 = 4 and 30 mod 16 = 14 leading bytes stay clear.
        MapCase{"CbcsLeadingBytes", kCbcs, {{5, 20}, {40, 30}}, 100, {{9, 16}, {29, 16}, {30, 0}}},
        MapCase{"CbcsRangeShorterThanABlock", kCbcs, {{2, 10}}, 12, {{12, 0}}},
        MapCase{"ClearRunOfExactly65535", kCenc, {{65535, 32}}, 65567, {{65535, 32}}},
        MapCase{"ClearRunAbove65535", kCenc, {{70000, 32}}, 70100, {{65535, 0}, {4465, 32}, {68, 0}}},
        MapCase{"TrailingRunAbove65535", kCenc, {{0, 16}}, 16 + 2 * 65535 + 1,
                {{0, 16}, {65535, 0}, {65535, 0}, {1, 0}}},
        MapCase{"CbcsLeadingBytesPastTheLimit", kCbcs, {{65531, 21}}, 65552, {{65535, 0}, {1, 16}}}),
    [](const auto& info) { return info.param.name; });

TEST(SubsampleMap, RefusesRangesThatOverlapOrRunPastTheSample)
{
    const CryptoPtr context = MakeContext(Settings(kCenc, kNistKey, kNistCbcIV), true);
    // The ranges overlap at 10 to 19; 90 + 20 passes 100. 0xFFFFFFF0 + 0x20 wraps in 32 bits to
    // 0x10 and must still be refused.
    const Cryptable overlapping[] = {{0, 20}, {10, 20}};
    EXPECT_THROW(context->MapSubsamples(overlapping, 2, 100), std::invalid_argument);
    const Cryptable pastTheEnd{90, 20};
    EXPECT_THROW(context->MapSubsamples(&pastTheEnd, 1, 100), std::invalid_argument);
    const Cryptable farPast{0xFFFFFFF0u, 0x20};
    EXPECT_THROW(context->MapSubsamples(&farPast, 1, 100), std::invalid_argument);
}

// ---- decrypting what was encrypted ------------------------------------------

struct RoundTripCase {
    const char* name;
    uint32_t scheme;
    AesBlock iv;
    uint32_t ivSize;
};

class EncryptedSample : public testing::TestWithParam<RoundTripCase> {};

// A reader that knows only the file's map and IVs restores every sample,
// each decrypted on its own and out of order.
TEST_P(EncryptedSample, DecryptsFromItsMapAndIVAlone)
{
    const RoundTripCase& param = GetParam();
    const CryptoPtr encrypting = MakeContext(Settings(param.scheme, kNistKey, param.iv), true);
    CryptoInfo decryptSettings = Settings(param.scheme, kNistKey, AesBlock{});
    // The decrypting context has a zero IV and pattern 1:9 for 'cbcs', the pattern the CbcsRange
    // cases show the encrypting context using. Everything else must come from the map and IVs.
    decryptSettings.cryptByteBlock = param.scheme == kCbcs ? 1 : 0;
    decryptSettings.skipByteBlock = param.scheme == kCbcs ? 9 : 0;
    const CryptoPtr decrypting = MakeContext(decryptSettings, false);

    // Three ranges with gaps and 600 trailing bytes; the last range is longer than 65535 bytes.
    const std::vector<Cryptable> ranges = {{4, 1000}, {1010, 333}, {1400, 70000}};
    const uint32_t sampleSize = 72000;
    const Bytes clear = Counting(sampleSize);
    std::vector<Bytes> samples(3, clear);
    std::vector<std::vector<SubsampleInfo>> maps;
    for (uint64_t n = 0; n < samples.size(); ++n) {
        encrypting->EncryptSample(samples[n].data(), ranges.data(), 3, n);
        maps.push_back(encrypting->MapSubsamples(ranges.data(), 3, sampleSize));
        EXPECT_NE(samples[n], clear);
    }
    // Samples are decrypted in the order 2, 0, 1, each with its own map and IV.
    for (const uint64_t n : {2u, 0u, 1u}) {
        const AesBlock iv = encrypting->GetSampleIV(n);
        decrypting->DecryptSample(samples[n].data(), sampleSize, maps[n].data(), static_cast<uint32_t>(maps[n].size()),
                                  iv.data(), param.ivSize);
        EXPECT_EQ(samples[n], clear) << n;
    }
}

// Each scheme is tried with 8- and 16-byte IVs. For 'cbcs' with 8, the configured IV has a zero
// low half, so its first 8 bytes describe it fully.
INSTANTIATE_TEST_SUITE_P(
    RoundTrip, EncryptedSample,
    testing::Values(RoundTripCase{"CencEightByteIVs", kCenc, Block("0011223344556677 8899aabbccddeeff"), 8},
                    // A 16-byte IV whose low half is zero is the same counter block.
                    RoundTripCase{"CencSixteenByteIVs", kCenc, Block("0011223344556677"), 16},
                    RoundTripCase{"CbcsSixteenByteConstantIV", kCbcs, Block("0011223344556677 8899aabbccddeeff"), 16},
                    RoundTripCase{"CbcsEightByteConstantIV", kCbcs, Block("0011223344556677"), 8}),
    [](const auto& info) { return info.param.name; });

TEST(DecryptSample, RefusesAMapPastTheSampleAndLeavesItUnchanged)
{
    for (const uint32_t scheme : {kCenc, kCbcs}) {
        Bytes sample = Counting(100);
        // The map adds up to 50 + 40 + 5 + 6 = 101 bytes, one past the 100-byte sample. It is
        // refused before any byte changes.
        const SubsampleInfo map[] = {{50, 40}, {5, 6}};
        EXPECT_THROW(Decrypting(scheme)->DecryptSample(sample.data(), 100, map, 2, kNistCbcIV.data(), 16),
                     std::invalid_argument);
        EXPECT_EQ(sample, Counting(100));
    }
}

TEST(DecryptSample, RefusesIVsOtherThanEightOrSixteenBytes)
{
    Bytes sample = Counting(32);
    // Only 8 or 16 bytes are accepted; 0, 4, 12 and 32 each throw.
    for (const uint32_t size : {0u, 4u, 12u, 32u}) {
        EXPECT_THROW(Decrypting(kCenc)->DecryptSample(sample.data(), 32, nullptr, 0, kNistCbcIV.data(), size),
                     std::invalid_argument)
            << size;
    }
}

} // namespace
