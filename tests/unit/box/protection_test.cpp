/*
 * Tests the encryption and protection-scheme boxes. A table of exact byte strings is read and
 * written back through the shared box-test helpers, and each read box's content size is compared
 * with the expected one. A second table feeds malformed bytes to ExpectRejected together with the
 * error text each must raise. The other tests build boxes in memory to check child order, default
 * children, the version and flag rules that decide which fields reach the wire, moves and copies,
 * and printing. A 'senc' parses its samples only after SetPerSampleIVSize gives it the IV size of
 * its track.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/cenc/protectionsystemspecificheaderbox.h>
#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/box/cenc/trackencryptionbox.h>
#include <cmaf/box/isobmff/originalformatbox.h>
#include <cmaf/box/isobmff/protectionschemeinformationbox.h>
#include <cmaf/box/isobmff/schemeinformationbox.h>
#include <cmaf/box/isobmff/schemetypebox.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace cmaf::box::isobmff;
using namespace cmaf::box::cenc;
using cmaf::common::Fourcc;
using testing_support::Broken;
using testing_support::BrokenCase;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// Two arbitrary 16-byte values. kKid is the default key id inside kTenc, kSystemId is the system
// id of the 'pssh' cases, and the version-1 'pssh' also uses both as key ids.
const ByteVector kKid = HexBytes("00112233 44556677 8899aabb ccddeeff");
const ByteVector kSystemId = HexBytes("edef8ba9 79d64ace a3c827dc d51d21ed");

// 'frma' avc1, 'schm' cenc 1.0, 'schi' holding a version-0 'tenc'.
const ByteVector kFrma = HexBytes("0000000c 66726d61 61766331");
// 0x14 = 20 bytes: 8 of header, 4 of version and flags, then a 4-byte scheme type and a 4-byte
// scheme version, so the content size after version and flags is 8.
const ByteVector kSchm = HexBytes("00000014 7363686d 00000000 63656e63 00010000");
// 0x20 = 32 bytes: 8 of header and 4 of version and flags, then a reserved pair, the default
// protected byte 1, a per-sample IV size of 8 and the 16-byte key id. Those last 20 bytes are the
// content size the round-trip table expects.
const ByteVector kTenc = Concat({HexBytes("00000020 74656e63 00000000 0000 01 08"), kKid});
// 'schi' has no version word, so 0x28 = 40 is its 8-byte header plus the 32 bytes of kTenc, a
// content size of 32.
const ByteVector kSchi = Concat({HexBytes("00000028 73636869"), kTenc});
// Header alone: 0x50 = 80 = 8 + kFrma 12 + kSchm 20 + kSchi 40, so it fits exactly those three
// children in any order.
const ByteVector kSinfHeader = HexBytes("00000050 73696e66");

// An 8-byte IV ending in the byte.
ByteVector Iv8(uint8_t last)
{
    return {0, 0, 0, 0, 0, 0, 0, last};
}

// The UUID's array receives the bytes. std::copy is given no bound on the destination, so callers
// pass 16 bytes, as kKid and kSystemId are.
UUID MakeUuid(const ByteVector& bytes)
{
    UUID uuid;
    std::copy(bytes.begin(), bytes.end(), uuid.bytes.begin());
    return uuid;
}

// One row of the round-trip table: the test name, the exact bytes of one box, the content size the
// read box must report, and the function that reads and rewrites the bytes.
struct RoundTripCase {
    const char* name;
    ByteVector bytes;
    uint64_t contentSize;
    // A plain function pointer lets one parameter type cover every box type; RoundTrip<T> below
    // fills it.
    uint64_t (*roundTrip)(const ByteVector&);
};

template <class T>
uint64_t RoundTrip(const ByteVector& bytes)
{
    // ExpectRoundTrip fails the test itself when the rewritten bytes differ, so only the content
    // size is handed back for the size check.
    return ExpectRoundTrip<T>(bytes).GetContentSize();
}

class ProtectionRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(ProtectionRoundTrip, ReadsAndWritesTheSameBytes)
{
    EXPECT_EQ(GetParam().roundTrip(GetParam().bytes), GetParam().contentSize);
}

// Content size is the total minus the 8-byte header, and for boxes with a version word minus 4
// more. 'SchmWithUri' is 0x18 = 24 - 12 = 12: the two scheme fields plus a 4-byte zero-terminated
// URI, present because flag 1 is set. 'TencVersion1ConstantIV' is 20 + 1 length byte + 16 IV = 37,
// and its byte 0x19 packs the block counts. 'PsshVersion1' is 16 + 4 + 2 × 16 + 4 = 56.
// 'SencWithSubsamples' has flag 2, so each of three samples takes 8 + 2 + 6 bytes: 4 + 48 = 52.
INSTANTIATE_TEST_SUITE_P(
    Protection, ProtectionRoundTrip,
    testing::Values(
        RoundTripCase{"Frma", kFrma, 4, &RoundTrip<OriginalFormatBox>},
        RoundTripCase{"Schm", kSchm, 8, &RoundTrip<SchemeTypeBox>},
        RoundTripCase{"SchmWithUri", HexBytes("00000018 7363686d 00000001 63626373 00010000 61626300"), 12,
                      &RoundTrip<SchemeTypeBox>},
        RoundTripCase{"SchiEmpty", HexBytes("00000008 73636869"), 0, &RoundTrip<SchemeInformationBox>},
        RoundTripCase{"SchiWithTenc", kSchi, 32, &RoundTrip<SchemeInformationBox>},
        RoundTripCase{"Sinf", Concat({kSinfHeader, kFrma, kSchm, kSchi}), 72, &RoundTrip<ProtectionSchemeInformationBox>},
        RoundTripCase{"TencVersion0", kTenc, 20, &RoundTrip<TrackEncryptionBox>},
        RoundTripCase{"TencVersion0ConstantIV",
                      Concat({HexBytes("00000029 74656e63 00000000 0000 01 00"), kKid, HexBytes("08 0102030405060708")}),
                      29, &RoundTrip<TrackEncryptionBox>},
        RoundTripCase{"TencVersion1ConstantIV",
                      Concat({HexBytes("00000031 74656e63 01000000 00 19 01 00"), kKid,
                              HexBytes("10 00112233445566778899aabbccddeeff")}),
                      37, &RoundTrip<TrackEncryptionBox>},
        RoundTripCase{"TencVersion1PerSampleIV", Concat({HexBytes("00000020 74656e63 01000000 00 19 01 10"), kKid}), 20,
                      &RoundTrip<TrackEncryptionBox>},
        RoundTripCase{"PsshVersion0", Concat({HexBytes("00000024 70737368 00000000"), kSystemId,
                                              HexBytes("00000004 01020304")}),
                      24, &RoundTrip<ProtectionSystemSpecificHeaderBox>},
        RoundTripCase{"PsshVersion1", Concat({HexBytes("00000044 70737368 01000000"), kSystemId, HexBytes("00000002"),
                                              kKid, kSystemId, HexBytes("00000000")}),
                      56, &RoundTrip<ProtectionSystemSpecificHeaderBox>},
        RoundTripCase{"SencWithoutSubsamples",
                      HexBytes("00000028 73656e63 00000000 00000003 0000000000000001 0000000000000002 "
                               "ffffffffffffffff"),
                      28, &RoundTrip<SampleEncryptionBox>},
        RoundTripCase{"SencWithSubsamples",
                      HexBytes("00000040 73656e63 00000002 00000003 "
                               "0000000000000001 0001 0010 00000100 "
                               "0000000000000002 0001 0020 00000200 "
                               "0000000000000003 0001 0030 00000300"),
                      52, &RoundTrip<SampleEncryptionBox>}),
    [](const auto& info) { return info.param.name; });

// A 'senc' is read and then told the IV size of its track.
template <uint8_t ivSize>
void ReadSencWithIVSize(const ByteVector& bytes)
{
    // These rows use this in place of a plain read, so the case fails whether the read or the
    // later IV size setting raises the error.
    ReadFromBytes<SampleEncryptionBox>(bytes).SetPerSampleIVSize(ivSize);
}

class ProtectionRejects : public testing::TestWithParam<BrokenCase> {};

TEST_P(ProtectionRejects, InputThatDoesNotFitTheBox)
{
    testing_support::ExpectRejected(GetParam());
}

// 'SinfChildPastItsPayload' declares 0x48 = 72, but its children need 72 after the 8-byte header,
// so they overrun by 8. 'SinfPayloadLongerThanChildren' declares 0x51 = 81, one byte more than
// they fill. 'TencKidPastTheBox' at 0x1c = 28 leaves only 12 key-id bytes. The 'pssh' cases claim
// 0xffffffff key ids or data bytes with nothing behind them. 'SencSubsampleCount' is 0x1a = 26:
// one 8-byte IV and a count of 0xffff with no records. An IV size of 12 is refused outright.
INSTANTIATE_TEST_SUITE_P(
    Protection, ProtectionRejects,
    testing::Values(
        Broken<ProtectionSchemeInformationBox>(
            "SinfChildPastItsPayload", Concat({HexBytes("00000048 73696e66"), kFrma, kSchm, kSchi}),
            "Unexpected box size for ProtectionSchemeInformationBox"),
        Broken<ProtectionSchemeInformationBox>(
            "SinfPayloadLongerThanChildren",
            Concat({HexBytes("00000051 73696e66"), kFrma, kSchm, kSchi, HexBytes("00")}),
            "Unexpected box size for ProtectionSchemeInformationBox"),
        Broken<SchemeInformationBox>("SchiChildPastItsPayload", Concat({HexBytes("00000020 73636869"), kTenc}),
                                     "Invalid size of SchemeInformationBox"),
        Broken<TrackEncryptionBox>(
            "TencKidPastTheBox", HexBytes("0000001c 74656e63 00000000 00000108 00112233 44556677 8899aabb"),
            "Invalid size of TrackEncryptionBox"),
        Broken<TrackEncryptionBox>(
            "TencConstantIVPastTheBox",
            Concat({HexBytes("00000025 74656e63 00000000 0000 01 00"), kKid, HexBytes("10 01020304")}),
            "Invalid size of TrackEncryptionBox"),
        Broken<ProtectionSystemSpecificHeaderBox>(
            "PsshKidCount", Concat({HexBytes("00000020 70737368 01000000"), kSystemId, HexBytes("ffffffff")}),
            "Invalid size of ProtectionSystemSpecificHeaderBox"),
        Broken<ProtectionSystemSpecificHeaderBox>(
            "PsshDataSize", Concat({HexBytes("00000024 70737368 00000000"), kSystemId, HexBytes("ffffffff 00000000")}),
            "Invalid size of ProtectionSystemSpecificHeaderBox"),
        BrokenCase{"SencSampleCount", HexBytes("00000010 73656e63 00000000 ffffffff"),
                   "Invalid size of SampleEncryptionBox", &ReadSencWithIVSize<8>},
        // Three IVs fit, but not three IVs with their subsample counts.
        BrokenCase{"SencSamplesWithSubsampleCounts",
                   HexBytes("00000028 73656e63 00000002 00000003 0000000000000001 0000000000000002 0000000000000003"),
                   "Invalid size of SampleEncryptionBox", &ReadSencWithIVSize<8>},
        BrokenCase{"SencSubsampleCount", HexBytes("0000001a 73656e63 00000002 00000001 0001020304050607 ffff"),
                   "Invalid size of SampleEncryptionBox", &ReadSencWithIVSize<8>},
        // Two 8-byte IVs read as 16-byte ones: one IV and 8 bytes short.
        BrokenCase{"SencIVsShorterThanTheirSize",
                   HexBytes("00000020 73656e63 00000000 00000002 0000000000000001 0000000000000002"),
                   "Invalid size of SampleEncryptionBox", &ReadSencWithIVSize<16>},
        // Two IVs of 8 bytes and 8 bytes over: not a box of 8-byte IVs.
        BrokenCase{"SencBytesLeftOver",
                   HexBytes("00000028 73656e63 00000000 00000002 0000000000000001 0000000000000002 "
                            "0000000000000003"),
                   "Invalid size of SampleEncryptionBox", &ReadSencWithIVSize<8>},
        BrokenCase{"SencIVSizeOf12", HexBytes("00000010 73656e63 00000000 00000000"),
                   "Unsupported IV size of SampleEncryptionBox", &ReadSencWithIVSize<12>}),
    [](const auto& info) { return info.param.name; });

// Children are matched by type whatever their order, while the write uses the fixed order 'frma',
// 'schm', 'schi'. ASSERT stops the test before Value() would be used on an absent 'tenc'.
TEST(ProtectionSchemeInformation, ReadsChildrenInAnyOrderAndWritesThemInItsOwn)
{
    const auto box =
        ReadFromBytes<ProtectionSchemeInformationBox>(Concat({kSinfHeader, kSchm, kFrma, kSchi}));
    EXPECT_EQ(box.GetOriginalFormatBox().GetDataFormat(), Fourcc("avc1"));
    EXPECT_EQ(box.GetSchemeTypeBox().GetSchemeType(), Fourcc("cenc"));
    ASSERT_TRUE(box.GetSchemeInformationBox().GetTrackEncryptionBox().HasValue());
    EXPECT_EQ(WriteToBytes(box), Concat({kSinfHeader, kFrma, kSchm, kSchi}));
}

TEST(ProtectionSchemeInformation, MissingChildrenAreWrittenAsDefaults)
{
    // An empty 'sinf' still writes all three children with zero fields: 0x30 = 48 = 8 header + 12
    // 'frma' + 20 'schm' + 8 empty 'schi'.
    const auto box = ReadFromBytes<ProtectionSchemeInformationBox>(HexBytes("00000008 73696e66"));
    EXPECT_EQ(box.GetOriginalFormatBox().GetDataFormat(), 0u);
    EXPECT_EQ(WriteToBytes(box), Concat({HexBytes("00000030 73696e66 0000000c 66726d61 00000000"),
                                         HexBytes("00000014 7363686d 00000000 00000000 00000000"),
                                         HexBytes("00000008 73636869")}));
}

TEST(ProtectionSchemeInformation, UnknownChildIsKeptButNotWritten)
{
    const ByteVector unknown = HexBytes("0000000a 61626364 0102");
    // 0x5a = 90 = 80 + the 10-byte unknown child. The child is kept in GetUnknownBoxes but left
    // out of the write, so the output is 80 bytes and the header says 0x50.
    const auto box =
        ReadFromBytes<ProtectionSchemeInformationBox>(Concat({HexBytes("0000005a 73696e66"), kFrma, unknown, kSchm, kSchi}));
    EXPECT_EQ(box.GetUnknownBoxes().size(), 1u);
    EXPECT_EQ(WriteToBytes(box), Concat({kSinfHeader, kFrma, kSchm, kSchi}));
}

// Setters build the same content as the bytes above. Scheme version 0x10000 matches kSchm, and
// protected 1 with IV size 8 matches kTenc. The copy must write identical bytes and still hold the
// optional 'tenc' with its key id.
TEST(ProtectionSchemeInformation, BuiltBoxAndItsCopyCarryTheTrackEncryption)
{
    TrackEncryptionBox tenc;
    tenc.SetDefaultIsProtected(1);
    tenc.SetDefaultPerSampleIVSize(8);
    tenc.SetDefaultKID(MakeUuid(kKid));
    ProtectionSchemeInformationBox sinf;
    sinf.GetOriginalFormatBox().SetDataFormat(Fourcc("avc1"));
    sinf.GetSchemeTypeBox().SetSchemeType(Fourcc("cenc"));
    sinf.GetSchemeTypeBox().SetSchemeVersion(0x10000);
    sinf.GetSchemeInformationBox().SetTrackEncryptionBox(tenc);

    const ProtectionSchemeInformationBox copy(sinf);
    EXPECT_EQ(ExpectStableWrite(copy), Concat({kSinfHeader, kFrma, kSchm, kSchi}));
    EXPECT_EQ(copy.GetSchemeInformationBox().GetTrackEncryptionBox().Value().GetDefaultKID().bytes,
              MakeUuid(kKid).bytes);
}

// The URI counts only while kSchemeUriPresent is set. With only the URI set the content stays 8.
// With the flag the total is 24 = 8 header + 4 version and flags + 8 + 4 for "abc" and its
// terminating zero.
TEST(SchemeType, UriIsWrittenOnlyWithItsFlag)
{
    SchemeTypeBox box;
    box.SetSchemeType(Fourcc("cbcs"));
    box.SetSchemeVersion(0x10000);
    box.SetSchemeUri("abc");
    EXPECT_EQ(box.GetContentSize(), 8u);
    box.SetFlags(SchemeTypeBox::kSchemeUriPresent);
    EXPECT_EQ(box.GetSize(), 24u);
    const auto read = ReadFromBytes<SchemeTypeBox>(ExpectStableWrite(box));
    EXPECT_EQ(read.GetSchemeUri(), "abc");
}

// Both move construction and move assignment zero the source's fields, so the test reads the
// moved-from objects on purpose.
TEST(SchemeType, MovedFromBoxHoldsZeros)
{
    auto source = ReadFromBytes<SchemeTypeBox>(kSchm);
    const SchemeTypeBox target(std::move(source));
    EXPECT_EQ(target.GetSchemeType(), Fourcc("cenc"));
    EXPECT_EQ(source.GetSchemeType(), 0u);
    EXPECT_EQ(source.GetSchemeVersion(), 0u);

    auto format = ReadFromBytes<OriginalFormatBox>(kFrma);
    OriginalFormatBox formatTarget;
    formatTarget = std::move(format);
    EXPECT_EQ(formatTarget.GetDataFormat(), Fourcc("avc1"));
    EXPECT_EQ(format.GetDataFormat(), 0u);
}

// A default box is version 0 with 20 zero content bytes. With version 1, protection and IV size 0,
// the constant IV follows the key id: 20 + 1 + 16 = 37. Byte 13 comes after the 8 header bytes, 4
// of version and flags and the reserved byte; there crypt 1 and skip 9 pack as 0x19. A per-sample
// IV size of 8 drops the IV and its length byte, leaving 20.
TEST(TrackEncryption, ConstantIVAndBlocksFollowVersionAndProtection)
{
    const std::vector<uint8_t> iv = HexBytes("00112233445566778899aabbccddeeff");
    TrackEncryptionBox box;
    EXPECT_EQ(WriteToBytes(box), Concat({HexBytes("00000020 74656e63 00000000"), ByteVector(20, 0)}));

    box.SetVersion(1);
    box.SetDefaultCryptByteBlock(1);
    box.SetDefaultSkipByteBlock(9);
    box.SetDefaultIsProtected(1);
    box.SetDefaultKID(MakeUuid(kKid));
    box.SetDefaultConstantIV(iv.data(), iv.size());
    EXPECT_EQ(box.GetContentSize(), 37u);
    const ByteVector written = ExpectStableWrite(box);
    EXPECT_EQ(written[13], 0x19);

    // A per-sample IV size takes the constant IV off the wire.
    box.SetDefaultPerSampleIVSize(8);
    EXPECT_EQ(box.GetContentSize(), 20u);
}

// Crypt and skip counts share one byte, so only the low four bits are kept: 0x1F reads back as
// 0xF.
TEST(TrackEncryption, BlockCountsKeepFourBits)
{
    TrackEncryptionBox box;
    box.SetDefaultCryptByteBlock(0x1F);
    EXPECT_EQ(box.GetDefaultCryptByteBlock(), 0xF);
}

// In version 0 the block-count byte is read as reserved, so 0xff there leaves both counts 0, while
// the IV size 8 after it is still read.
TEST(TrackEncryption, Version0LeavesTheBlockCountsAlone)
{
    const auto box = ReadFromBytes<TrackEncryptionBox>(Concat({HexBytes("00000020 74656e63 00000000 00ff 01 08"), kKid}));
    EXPECT_EQ(box.GetDefaultCryptByteBlock(), 0u);
    EXPECT_EQ(box.GetDefaultSkipByteBlock(), 0u);
    EXPECT_EQ(box.GetDefaultPerSampleIVSize(), 8u);
}

// The constant IV's length is one byte, so 255 is the limit; the refused call leaves the IV empty
// as it was.
TEST(TrackEncryption, ConstantIVLongerThanItsLengthByteIsRefused)
{
    const std::vector<uint8_t> iv(256, 1);
    TrackEncryptionBox box;
    EXPECT_QV_ERROR(box.SetDefaultConstantIV(iv.data(), iv.size()), "Constant IV longer than 255 bytes");
    EXPECT_TRUE(box.GetDefaultConstantIV().empty());
}

// Without key ids the box is 36 bytes: 12 of header and version, 16 of system id, 4 of data size
// and 4 of data. SetKIDs returns how many ids it took and switches to version 1, which adds a
// 4-byte count and 16 per id: 36 + 4 + 32. Even an empty list gives version 1, with content 16 + 4
// + 4 = 24.
TEST(ProtectionSystemSpecificHeader, KeyIdentifiersMakeVersion1)
{
    const UUID kids[] = {MakeUuid(kKid), MakeUuid(kSystemId)};
    const uint8_t data[] = {1, 2, 3, 4};
    ProtectionSystemSpecificHeaderBox box;
    box.SetSystemID(MakeUuid(kSystemId));
    box.SetData(data, sizeof data);
    EXPECT_EQ(box.GetSize(), 36u);
    EXPECT_EQ(box.SetKIDs(kids, 2), 2u);
    EXPECT_EQ(box.GetVersion(), 1);
    EXPECT_EQ(box.GetSize(), 36u + 4 + 32);
    const auto read = ReadFromBytes<ProtectionSystemSpecificHeaderBox>(ExpectStableWrite(box));
    ASSERT_EQ(read.GetKIDs().size(), 2u);
    EXPECT_EQ(read.GetKIDs()[1].bytes, MakeUuid(kSystemId).bytes);
    EXPECT_EQ(read.GetData(), ByteVector(data, data + 4));

    ProtectionSystemSpecificHeaderBox empty;
    empty.SetKIDs(nullptr, 0);
    EXPECT_EQ(empty.GetVersion(), 1);
    EXPECT_EQ(empty.GetContentSize(), 24u);
}

// Without subsamples three 8-byte IVs give 4 + 24 = 28. Flag 2 adds a 2-byte count and one 6-byte
// record per sample: 4 + 3 × 16 = 52. Read back, the box needs the IV size before its samples
// compare. From flags 0x3, turning subsamples off leaves 0, and the write is 12 + 28 = 40 bytes.
TEST(SampleEncryption, SubsampleFlagAddsAndRemovesTheRecords)
{
    SampleEncryptionBox box;
    box.GetSamples() = {{Iv8(1), {{0x10, 0x100}}}, {Iv8(2), {{0x20, 0x200}}}, {Iv8(3), {{0x30, 0x300}}}};
    EXPECT_EQ(box.GetContentSize(), 28u);
    box.SetUseSubSampleEncryption(true);
    EXPECT_EQ(box.GetFlags(), 2u);
    EXPECT_EQ(box.GetContentSize(), 52u);
    auto read = ReadFromBytes<SampleEncryptionBox>(ExpectStableWrite(box));
    read.SetPerSampleIVSize(8);
    EXPECT_EQ(read.GetSamples(), box.GetSamples());

    box.SetFlags(0x3);
    box.SetUseSubSampleEncryption(false);
    EXPECT_EQ(box.GetFlags(), 0u);
    EXPECT_EQ(WriteToBytes(box).size(), 40u);
}

// One IV-size case: the size given to SetPerSampleIVSize, the box bytes, and the IV and subsample
// count expected for each sample by index.
struct SencIVSizeCase {
    const char* name;
    uint8_t ivSize;
    ByteVector bytes;
    std::vector<ByteVector> ivs;
    std::vector<uint64_t> subsampleCounts;
};

class SampleEncryptionIVSizes : public testing::TestWithParam<SencIVSizeCase> {};

// The track's 'tenc' gives the IV size after the 'traf' holding the box was
// read: the box writes what it read before and after it learns the size.
TEST_P(SampleEncryptionIVSizes, ReadsTheSamplesOnceTheSizeIsKnown)
{
    const SencIVSizeCase& param = GetParam();
    auto box = ReadFromBytes<SampleEncryptionBox>(param.bytes);
    // Before the IV size is known, the unparsed box must still write back its exact bytes.
    EXPECT_EQ(WriteToBytes(box), param.bytes);
    box.SetPerSampleIVSize(param.ivSize);
    EXPECT_TRUE(box.HasParsedSamples());
    ASSERT_EQ(box.GetSamples().size(), param.ivs.size());
    for (size_t i = 0; i < param.ivs.size(); ++i) {
        EXPECT_EQ(box.GetSamples()[i].initializationVector, param.ivs[i]) << i;
        EXPECT_EQ(box.GetSamples()[i].subsamples.size(), param.subsampleCounts[i]) << i;
    }
    // After parsing, the write and GetSize must still match the input byte for byte.
    EXPECT_EQ(WriteToBytes(box), param.bytes);
    EXPECT_EQ(box.GetSize(), param.bytes.size());
}

const ByteVector kIv16 = HexBytes("000102030405060708090a0b0c0d0e0f");

// 'NoIVsWithSubsamples' is 0x26 = 38 = 16 (header, flags, count) + 8 (count 1, one record) + 14
// (count 2, two records). 'SixteenByteIVsWithSubsamples' is 0x3a = 58 = 16 + (16 + 2) + (16 + 2 +
// 6). 'EightByteIVs' is 16 + 2 × 8 = 32.
INSTANTIATE_TEST_SUITE_P(
    Protection, SampleEncryptionIVSizes,
    testing::Values(
        SencIVSizeCase{"NoIVsWithSubsamples", 0,
                       HexBytes("00000026 73656e63 00000002 00000002 0001 0010 00000100 0002 0020 00000200 0030 "
                                "00000300"),
                       {{}, {}}, {1, 2}},
        SencIVSizeCase{"EightByteIVs", 8,
                       HexBytes("00000020 73656e63 00000000 00000002 0000000000000001 0000000000000002"),
                       {Iv8(1), Iv8(2)}, {0, 0}},
        SencIVSizeCase{"SixteenByteIVsWithSubsamples", 16,
                       Concat({HexBytes("0000003a 73656e63 00000002 00000002"), kIv16, HexBytes("0000"), kIv16,
                               HexBytes("0001 0005 00000010")}),
                       {kIv16, kIv16}, {0, 1}}),
    [](const auto& info) { return info.param.name; });

// A sample's subsample count is written in 16 bits, so 0x10000 records fail at write time; adding
// them to the sample raises nothing.
TEST(SampleEncryption, MoreSubsamplesThanTheCountHoldsAreRefused)
{
    SampleEncryptionBox box;
    box.SetUseSubSampleEncryption(true);
    box.GetSamples().push_back({Iv8(7), std::vector<SampleEncryptionBox::SubsampleInfo>(0x10000)});
    EXPECT_QV_ERROR(WriteToBytes(box), "Too many subsamples in a sample of SampleEncryptionBox");
}

// A 'sinf' prints its scheme type and its key id in dashed UUID form. A constant IV prints each
// byte as 'byte: ' and two hex digits, here 0a first and 11 last. A 'senc' prints its sample
// numbers and each IV in hex.
TEST(ProtectionBoxes, PrintShowsKeyValues)
{
    const std::string sinf =
        testing_support::PrintedText(ReadFromBytes<ProtectionSchemeInformationBox>(Concat({kSinfHeader, kFrma, kSchm, kSchi})));
    EXPECT_NE(sinf.find("scheme type: cenc"), std::string::npos);
    EXPECT_NE(sinf.find("00112233-4455-6677-8899-aabbccddeeff"), std::string::npos);

    SchemeTypeBox schm;
    schm.SetSchemeType(Fourcc("cbcs"));
    EXPECT_NE(testing_support::PrintedText(schm).find("cbcs"), std::string::npos);

    const std::string tenc = testing_support::PrintedText(ReadFromBytes<TrackEncryptionBox>(
        Concat({HexBytes("00000029 74656e63 00000000 0000 01 00"), kKid, HexBytes("08 0a0b0c0d0e0f1011")})));
    EXPECT_NE(tenc.find("byte: 0a"), std::string::npos);
    EXPECT_NE(tenc.find("byte: 11"), std::string::npos);

    auto sencBox = ReadFromBytes<SampleEncryptionBox>(
        HexBytes("00000028 73656e63 00000000 00000003 0000000000000001 0000000000000002 00000000000000ab"));
    // The IV size is set first so the samples are parsed and can be printed.
    sencBox.SetPerSampleIVSize(8);
    const std::string senc = testing_support::PrintedText(sencBox);
    EXPECT_NE(senc.find("sample: 2"), std::string::npos);
    EXPECT_NE(senc.find("00000000000000ab"), std::string::npos);

    // Only the header of a 'pssh' is printed.
    const std::string pssh = testing_support::PrintedText(ReadFromBytes<ProtectionSystemSpecificHeaderBox>(
        Concat({HexBytes("00000024 70737368 00000000"), kSystemId, HexBytes("00000004 01020304")})));
    EXPECT_NE(pssh.find("pssh"), std::string::npos);
    // The system id's bytes must be absent from the printed 'pssh'.
    EXPECT_EQ(pssh.find("edef8ba9"), std::string::npos);
}

} // namespace
