// Header protection: 'pssh' boxes in 'moov' and a 'sinf' in the sample
// entry that readers of Common Encryption expect.

#include "../../support/boxtest.h"
#include "cloakmodfixture.h"

#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/cenc/trackencryptionbox.h>
#include <cmaf/box/isobmff/sampledescriptionbox.h>
#include <cmaf/box/mpeg/mpeg4audiosampleentry.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/cmafheader.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using cmaf::box::avc::AVC1SampleEntry;
using cmaf::box::cenc::TrackEncryptionBox;
using cmaf::box::isobmff::SampleEntry;
using cmaf::box::mpeg::MPEG4AudioSampleEntry;
using cmaf::common::Types::BoxType;
using cmaf::common::Fourcc;
using cmaf::muxer::CMAFHeader;
using namespace crypto_testing;

// kWidevine and kCommon are system identifiers, and kFirstKid and kSecondKid are key identifiers,
// all in hyphenated text form. The tests compare them with the ToString output of the parsed IDs.
// The case test shows that output is lowercase, so these constants must stay lowercase.
const char* const kWidevine = "edef8ba9-79d6-4ace-a3c8-27dcd51d21ed";
const char* const kCommon = "1077efec-c0b2-4d02-ace3-3c1e52e2fb4b";
const char* const kFirstKid = "00112233-4455-6677-8899-aabbccddeeff";
const char* const kSecondKid = "ffeeddcc-bbaa-9988-7766-554433221100";
// The IV given to every context. The cbcs test expects it back whole as the constant IV, which the
// written box shows to be 16 bytes.
const AesBlock kIv = Block("0102030405060708 090a0b0c0d0e0f10");

// Returns a reference, so the push_back in HeaderWith changes the header's own sample description
// list.
cmaf::box::isobmff::SampleDescriptionBox::Entries& Entries(CMAFHeader& header)
{
    return header.GetSampleEntries();
}

// The header's only sample entry is the one given, so FirstEntry later sees exactly that entry.
CMAFHeader HeaderWith(std::shared_ptr<SampleEntry> entry)
{
    CMAFHeader header;
    Entries(header).push_back(std::move(entry));
    return header;
}

// front() on an empty list is undefined; every test builds its header through HeaderWith, so one
// entry is always present.
SampleEntry& FirstEntry(CMAFHeader& header)
{
    return *Entries(header).front();
}

// Two systems: the first with two key identifiers, the second with none.
CryptoInfo TwoSystems(uint32_t scheme)
{
    // Settings gives no 'pssh' entries of its own: the cbcs context in
    // KeepsTheSinfOfAnEntryProtectedAlready adds none.
    CryptoInfo info = Settings(scheme, kNistKey, kIv);
    // Only the first entry lists key identifiers and data. The tests expect that entry to be
    // written as a version 1 box and the empty one as version 0.
    info.pssh = {PsshInfo{kWidevine, {kFirstKid, kSecondKid}, {1, 2, 3}}, PsshInfo{kCommon, {}, {}}};
    return info;
}

// Walks sinf, then schi, then tenc of the first entry, so it is only meaningful after
// ProtectHeader has added the 'sinf'.
const TrackEncryptionBox& Tenc(CMAFHeader& header)
{
    return FirstEntry(header)
        .GetProtectionSchemeInformationBox()
        .Value()
        .GetSchemeInformationBox()
        .GetTrackEncryptionBox()
        .Value();
}

// What protection adds to a header: its 'pssh' boxes and the sample entry.
Bytes ProtectionBytes(CMAFHeader& header)
{
    // Appends each written 'pssh' in header order, then the written sample entry. Two headers give
    // equal bytes only if both their boxes and their protected entry serialise identically.
    Bytes bytes;
    for (const auto& pssh : header.GetMovieBox().GetProtectionSystemSpecificHeaderBoxes()) {
        const Bytes written = testing_support::WriteToBytes(pssh);
        bytes.insert(bytes.end(), written.begin(), written.end());
    }
    const Bytes entry = testing_support::WriteToBytes(FirstEntry(header));
    bytes.insert(bytes.end(), entry.begin(), entry.end());
    return bytes;
}

std::string KidText(const TrackEncryptionBox& tenc)
{
    return tenc.GetDefaultKID().ToString();
}

TEST(ProtectHeader, AddsOnePsshPerProtectionSystem)
{
    CMAFHeader header = HeaderWith(std::make_shared<AVC1SampleEntry>());
    MakeContext(TwoSystems(kCenc), true)->ProtectHeader(header);
    const auto& pssh = header.GetMovieBox().GetProtectionSystemSpecificHeaderBoxes();
    ASSERT_EQ(pssh.size(), 2u);
    // Version 1 because this entry lists key identifiers; the entry without any, at index 1, is
    // version 0.
    EXPECT_EQ(pssh[0].GetVersion(), 1);
    EXPECT_EQ(pssh[0].GetSystemID().ToString(), kWidevine);
    ASSERT_EQ(pssh[0].GetKIDs().size(), 2u);
    EXPECT_EQ(pssh[0].GetKIDs()[0].ToString(), kFirstKid);
    EXPECT_EQ(pssh[0].GetKIDs()[1].ToString(), kSecondKid);
    EXPECT_EQ(pssh[0].GetData(), Bytes({1, 2, 3}));
    EXPECT_EQ(pssh[1].GetVersion(), 0);
    EXPECT_EQ(pssh[1].GetSystemID().ToString(), kCommon);
    EXPECT_TRUE(pssh[1].GetKIDs().empty());
}

TEST(ProtectHeader, CencEntryBecomesEncvWithPerSampleIVsAndTheFirstKid)
{
    CMAFHeader header = HeaderWith(std::make_shared<AVC1SampleEntry>());
    MakeContext(TwoSystems(kCenc), true)->ProtectHeader(header);
    SampleEntry& entry = FirstEntry(header);
    // An avc1 entry is retyped to encv, and its old type is kept in the original format box
    // checked next.
    EXPECT_EQ(entry.GetType(), BoxType::encv);
    const auto& sinf = entry.GetProtectionSchemeInformationBox().Value();
    EXPECT_EQ(sinf.GetOriginalFormatBox().GetDataFormat(), Fourcc("avc1"));
    EXPECT_EQ(sinf.GetSchemeTypeBox().GetSchemeType(), Fourcc("cenc"));
    EXPECT_EQ(sinf.GetSchemeTypeBox().GetSchemeVersion(), 0x00010000u);
    const TrackEncryptionBox& tenc = Tenc(header);
    EXPECT_EQ(tenc.GetVersion(), 0);
    EXPECT_EQ(tenc.GetDefaultIsProtected(), 1);
    // cenc gives each sample its own 8-byte IV, so no constant IV is written.
    EXPECT_EQ(tenc.GetDefaultPerSampleIVSize(), 8);
    EXPECT_EQ(KidText(tenc), kFirstKid);
    // Version 0 content is two reserved bytes, the protected flag, the IV size and the 16-byte
    // KID: 1 + 1 + 1 + 1 + 16 = 20, not counting the 12-byte box header.
    EXPECT_EQ(tenc.GetContentSize(), 20u);
}

TEST(ProtectHeader, CbcsEntryCarriesPatternAndConstantIV)
{
    CMAFHeader header = HeaderWith(std::make_shared<MPEG4AudioSampleEntry>());
    MakeContext(TwoSystems(kCbcs), true)->ProtectHeader(header);
    EXPECT_EQ(FirstEntry(header).GetType(), BoxType::enca);
    const TrackEncryptionBox& tenc = Tenc(header);
    // Version 1 because cbcs carries a crypt/skip pattern, which version 0 has no room for.
    EXPECT_EQ(tenc.GetVersion(), 1);
    EXPECT_EQ(tenc.GetDefaultCryptByteBlock(), 1);
    EXPECT_EQ(tenc.GetDefaultSkipByteBlock(), 9);
    EXPECT_EQ(tenc.GetDefaultIsProtected(), 1);
    EXPECT_EQ(tenc.GetDefaultPerSampleIVSize(), 0);
    EXPECT_EQ(KidText(tenc), kFirstKid);
    EXPECT_EQ(tenc.GetDefaultConstantIV(), Bytes(kIv.begin(), kIv.end()));
    // Version 1: the pattern byte 0x19; 16-byte constant IV after its size.
    const Bytes written = testing_support::WriteToBytes(tenc);
    // 12 header bytes, then 37: reserved (1), pattern (1), protected (1), IV size (1), KID (16),
    // constant IV size (1), constant IV (16).
    ASSERT_EQ(written.size(), 12u + 37u);
    // Byte 13 is the pattern, the crypt count 1 in the high nibble and the skip count 9 in the low
    // one. Byte 32 follows the 16 KID bytes at offsets 16–31 and holds the constant IV's size.
    EXPECT_EQ(written[13], 0x19);
    EXPECT_EQ(written[32], 16);
}

TEST(ProtectHeader, DefaultKidIsZeroWithoutAKeyIdentifier)
{
    // The first pass has no 'pssh' entries. The second has a first entry without key identifiers,
    // and a kFirstKid only in the second entry. Both must give the zero identifier, so the default
    // KID is taken only from the first entry.
    for (const bool withEntry : {false, true}) {
        CryptoInfo info = Settings(kCenc, kNistKey, kIv);
        if (withEntry) {
            info.pssh = {PsshInfo{kCommon, {}, {}}, PsshInfo{kWidevine, {kFirstKid}, {}}};
        }
        CMAFHeader header = HeaderWith(std::make_shared<AVC1SampleEntry>());
        MakeContext(info, true)->ProtectHeader(header);
        // Streaming withEntry labels a failure with the pass it came from.
        EXPECT_EQ(KidText(Tenc(header)), "00000000-0000-0000-0000-000000000000") << withEntry;
    }
}

TEST(ProtectHeader, KeyIdentifiersInUpperOrLowerCaseGiveTheSameBytes)
{
    CryptoInfo lower = Settings(kCenc, kNistKey, kIv);
    lower.pssh = {PsshInfo{kWidevine, {"0a1b2c3d-4e5f-6a7b-8c9d-aebfcadbecfd"}, {}}};
    // The copy keeps the key and IV, and only the system ID and key ID change to uppercase, so any
    // difference in bytes comes from their parsing.
    CryptoInfo upper = lower;
    upper.pssh = {PsshInfo{"EDEF8BA9-79D6-4ACE-A3C8-27DCD51D21ED", {"0A1B2C3D-4E5F-6A7B-8C9D-AEBFCADBECFD"}, {}}};
    CMAFHeader lowerHeader = HeaderWith(std::make_shared<AVC1SampleEntry>());
    CMAFHeader upperHeader = HeaderWith(std::make_shared<AVC1SampleEntry>());
    MakeContext(lower, true)->ProtectHeader(lowerHeader);
    MakeContext(upper, true)->ProtectHeader(upperHeader);
    // Equal bytes show the hex letters are parsed without regard to case, in system IDs and key
    // IDs alike.
    EXPECT_EQ(ProtectionBytes(lowerHeader), ProtectionBytes(upperHeader));
    EXPECT_EQ(KidText(Tenc(upperHeader)), "0a1b2c3d-4e5f-6a7b-8c9d-aebfcadbecfd");
}

TEST(ProtectHeader, RefusesAMalformedIdentifier)
{
    CryptoInfo info = Settings(kCenc, kNistKey, kIv);
    info.pssh = {PsshInfo{kWidevine, {"0a1b2c3d-4e5f-6a7b-8c9d"}, {}}};
    // MakeContext itself throws, so identifiers are checked when the context is built and
    // ProtectHeader is never reached.
    EXPECT_THROW(MakeContext(info, true), std::invalid_argument);
}

// Each call appends the context's 'pssh' boxes, equal entries of the
// settings included; the 'sinf' comes once.
TEST(ProtectHeader, EveryCallAppendsThePsshBoxesButTheSinfComesOnce)
{
    for (const uint32_t scheme : {kCenc, kCbcs}) {
        CryptoInfo settings = TwoSystems(scheme);
        // Duplicates the first entry, giving three settings entries. The next check shows
        // duplicates are not merged.
        settings.pssh.push_back(settings.pssh.front());
        const CryptoPtr context = MakeContext(settings, true);
        CMAFHeader header = HeaderWith(std::make_shared<AVC1SampleEntry>());
        context->ProtectHeader(header);
        const auto& pssh = header.GetMovieBox().GetProtectionSystemSpecificHeaderBoxes();
        ASSERT_EQ(pssh.size(), 3u);
        EXPECT_EQ(testing_support::WriteToBytes(pssh[2]), testing_support::WriteToBytes(pssh[0]));
        // Snapshot of the protected entry, to show the second call leaves it unchanged.
        const Bytes entry = testing_support::WriteToBytes(FirstEntry(header));
        context->ProtectHeader(header);
        // pssh refers to the header's live list, so it shows the second call appending another
        // three boxes after the first three.
        ASSERT_EQ(pssh.size(), 6u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(testing_support::WriteToBytes(pssh[i + 3]), testing_support::WriteToBytes(pssh[i]));
        }
        EXPECT_EQ(testing_support::WriteToBytes(FirstEntry(header)), entry);
    }
}

TEST(ProtectHeader, KeepsTheSinfOfAnEntryProtectedAlready)
{
    CMAFHeader header = HeaderWith(std::make_shared<AVC1SampleEntry>());
    // The cbcs context has no 'pssh' entries, so this call only protects the sample entry.
    MakeContext(Settings(kCbcs, kNistKey, kIv), true)->ProtectHeader(header);
    MakeContext(TwoSystems(kCenc), true)->ProtectHeader(header);
    const auto& sinf = FirstEntry(header).GetProtectionSchemeInformationBox().Value();
    EXPECT_EQ(sinf.GetSchemeTypeBox().GetSchemeType(), Fourcc("cbcs"));
    // Both boxes come from the cenc call. The entry already had a 'sinf', so that call changed the
    // boxes but not the scheme.
    EXPECT_EQ(header.GetMovieBox().GetProtectionSystemSpecificHeaderBoxes().size(), 2u);
}

} // namespace
