/*
 * Checks the MPEG-4 ES descriptor chain, the 'esds' box that carries it, the 'mp4a' audio sample
 * entry around that box, and the 'btrt' and 'm4ds' boxes. Chain builds descriptor bytes with every
 * field fixed except the AudioSpecificConfig. The chain is read either straight from a byte stream
 * or inside an esds. Rewrite cases show that varied valid input comes back in one written form,
 * and reject cases show that any size not fitting its data raises one error. The sample entry
 * tests cover child order, defaults, declared size and printing.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"
#include "entryfixture.h"

#include <cmaf/box/isobmff/esdbox.h>
#include <cmaf/box/mpeg/esdescriptor.h>
#include <cmaf/box/mpeg/mpeg4audiosampleentry.h>
#include <cmaf/box/mpeg/mpeg4bitratebox.h>
#include <cmaf/box/mpeg/mpeg4extensiondescriptorsbox.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace cmaf::box::mpeg;
using cmaf::box::isobmff::ESDBox;
using entry_fixture::AudioFields;
using entry_fixture::BrokenCase;
using entry_fixture::ChildOrderCase;
using entry_fixture::MakeBox;
using entry_fixture::MakeSinf;
using entry_fixture::RewriteCase;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::ExpectRoundTrip;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// The chain as the library writes it, with the AudioSpecificConfig given.
ByteVector Chain(const char* audioSpecificConfig)
{
    // Tag 03 ES descriptor with content size 0x22 = 34: ES_ID 0000, flags 00, then tag 04 decoder
    // config of 20 bytes, tag 05 holding the config bytes, and tag 06 SL config with predefined
    // value 02. The decoder config holds object type 0x40, byte 0x15 (stream type 5 shifted left
    // two, reserved bit set), a 3-byte buffer size and two zero 32-bit bitrates. Every size uses
    // the four-byte form 808080xx.
    return Concat({HexBytes("03 80808022 0000 00 04 80808014 40 15 000000 00000000 00000000 05 80808002"),
                   HexBytes(audioSpecificConfig), HexBytes("06 80808001 02")});
}

ByteVector WithTag(uint8_t tag, ByteVector chain)
{
    // Replaces only the first tag byte; the sizes and the content stay as Chain built them.
    chain[0] = tag;
    return chain;
}

ByteVector Esds(const ByteVector& chain)
{
    // Four zero bytes of version and flags precede the chain, so the box is 8 + 4 + the chain
    // length, which is 51 for a 39-byte chain.
    return MakeBox("esds", Concat({HexBytes("00000000"), chain}));
}

ESDescriptor ReadDescriptor(const ByteVector& bytes)
{
    // The read must consume exactly the given bytes. A reader that stopped early or ran past the
    // chain fails the position check.
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    ESDescriptor descriptor(0, 0, 0);
    stream >> descriptor;
    EXPECT_EQ(stream.GetPosition(), bytes.size());
    return descriptor;
}

// A descriptor of any content size and no content bytes.
class SizedDescriptor : public BaseDescriptor {
public:
    // Tag 0x7f with no content bytes lets the size encoding be tested alone, since GetContentSize
    // reports any value without bytes behind it.
    explicit SizedDescriptor(uint32_t size) : BaseDescriptor(static_cast<DescriptorTag>(0x7f)), size_(size) {}
    uint32_t GetContentSize() const override { return size_; }

private:
    uint32_t size_;
};

TEST(Descriptor, SizeIsWrittenInFourSevenBitGroups)
{
    // Sizes are written as four 7-bit groups, highest first, with the top bit set on the first
    // three groups. So 2 gives 80 80 80 02, and 0x0FFFFFFF, the largest 28-bit value, gives ff ff
    // ff 7f. GetSize is 1 tag + 4 size + 2 content = 7. 0x10000000 needs a 29th bit and is
    // refused.
    EXPECT_EQ(WriteToBytes(SizedDescriptor(2)), HexBytes("7f 80808002"));
    EXPECT_EQ(WriteToBytes(SizedDescriptor(0x0FFFFFFF)), HexBytes("7f ffffff7f"));
    EXPECT_EQ(SizedDescriptor(2).GetSize(), 7u);
    EXPECT_QV_ERROR(WriteToBytes(SizedDescriptor(0x10000000)), "Invalid TAG size > 28bit");
}

TEST(Descriptor, DefaultChainIsThirtyNineBytes)
{
    const ESDescriptor descriptor(0, 0, 0);
    EXPECT_EQ(WriteToBytes(descriptor), Chain("0780"));
    // 39 = 1 tag + 4 size + 34 content. The decoder config's 20 is its 13 fixed bytes plus 7 for
    // the tag 05 descriptor and its two config bytes.
    EXPECT_EQ(descriptor.GetSize(), 39u);
    EXPECT_EQ(descriptor.GetDecoderConfigDescriptor().GetContentSize(), 20u);
}

TEST(Descriptor, AudioFieldsAreSixteenBits)
{
    // The constructor takes buffer size, max bitrate and average bitrate. These are written as
    // 001800 = 6144, 0001f400 = 128000 and 00017700 = 96000.
    ESDescriptor descriptor(6144, 128000, 96000);
    AudioSpecificConfig& config = descriptor.GetDecoderConfigDescriptor().GetDecSpecificInfo();
    config.SetAudioObjectType(static_cast<AudioObjectType>(2));
    config.SetSamplingFrequencyIndex(3);
    // Object type 2 (00010), frequency index 3 (0011) and channel configuration 2 (0010), followed
    // by three zero bits, pack into 0001 0001 1001 0000 = 0x1190.
    config.SetChannelConfiguration(static_cast<ChannelConfiguration>(2));
    EXPECT_EQ(WriteToBytes(descriptor),
              HexBytes("03 80808022 0000 00 04 80808014 40 15 001800 0001f400 00017700 05 80808002 1190 "
                       "06 80808001 02"));
    const ESDescriptor read = ReadDescriptor(WriteToBytes(descriptor));
    const DecoderConfigDescriptor& decoder = read.GetDecoderConfigDescriptor();
    EXPECT_EQ(decoder.GetObjectTypeIndication(), ObjectTypeIndication::Audio);
    EXPECT_EQ(decoder.GetStreamType(), 5);
    EXPECT_FALSE(decoder.GetUpStream());
    EXPECT_EQ(decoder.GetBufferSizeDB(), 6144u);
    EXPECT_EQ(decoder.GetMaxBitrate(), 128000u);
    EXPECT_EQ(decoder.GetAvgBitrate(), 96000u);
    EXPECT_EQ(decoder.GetDecSpecificInfo().GetAudioObjectType(), static_cast<AudioObjectType>(2));
    EXPECT_EQ(decoder.GetDecSpecificInfo().GetSamplingFrequencyIndex(), 3);
    EXPECT_EQ(decoder.GetDecSpecificInfo().GetChannelConfiguration(), static_cast<ChannelConfiguration>(2));
}

class ChainRewrites : public testing::TestWithParam<RewriteCase> {};

TEST_P(ChainRewrites, AreReadWholeAndWrittenInTheFixedForm)
{
    // Read bare or inside an esds, the same input must write back as the canonical chain. The esds
    // size written therefore follows the chain written, not the size read.
    EXPECT_EQ(WriteToBytes(ReadDescriptor(GetParam().read)), GetParam().written);
    // Inside an 'esds' the box stays in step as well.
    const ESDBox box = ReadFromBytes<ESDBox>(Esds(GetParam().read));
    EXPECT_EQ(WriteToBytes(box), Esds(GetParam().written));
}

// OneByteSizes: one-byte sizes 0x19 = 25 and 0x11 = 17 come back in four-byte form.
// ConstantsAsWritten: ES_ID 1, priority 3, the cleared reserved bit in 0x14 and SL value 00 are
// written as 0000, 00, 0x15 and 02. LongerAudioSpecificConfig: only the fields of the first two
// config bytes survive. The URL (flag 0x40, length 3), the two ES IDs (flags 0xa0) and a trailing
// tag 0a descriptor are read past, not written; each makes the ES content 38. ForeignTagKept: a
// first tag other than 03 comes back as read.
INSTANTIATE_TEST_SUITE_P(
    Mpeg4Audio, ChainRewrites,
    testing::Values(
        RewriteCase{"SameChain", Chain("1190"), Chain("1190")},
        RewriteCase{"OneByteSizes",
                     HexBytes("03 19 0000 00 04 11 40 15 000000 00000000 00000000 05 02 1190 06 01 02"), Chain("1190")},
        RewriteCase{"ConstantsAsWritten",
                     HexBytes("03 80808022 0001 03 04 80808014 40 14 000000 00000000 00000000 05 80808002 1190 "
                              "06 80808001 00"),
                     Chain("1190")},
        RewriteCase{"LongerAudioSpecificConfig",
                     HexBytes("03 80808025 0000 00 04 80808017 40 15 000000 00000000 00000000 05 80808005 119056e500 "
                              "06 80808001 02"),
                     Chain("1190")},
        RewriteCase{"UrlAnnounced",
                     HexBytes("03 80808026 0000 40 03 616263 04 80808014 40 15 000000 00000000 00000000 05 80808002 "
                              "1190 06 80808001 02"),
                     Chain("1190")},
        RewriteCase{"DependencyAndClockAnnounced",
                     HexBytes("03 80808026 0000 a0 0002 0003 04 80808014 40 15 000000 00000000 00000000 05 80808002 "
                              "1190 06 80808001 02"),
                     Chain("1190")},
        RewriteCase{"DescriptorAfterSlConfig",
                     HexBytes("03 80808026 0000 00 04 80808014 40 15 000000 00000000 00000000 05 80808002 1190 "
                              "06 80808001 02 0a 02 0000"),
                     Chain("1190")},
        RewriteCase{"ForeignTagKept",
                     HexBytes("41 80808022 0000 00 04 80808014 40 15 000000 00000000 00000000 05 80808002 1190 "
                              "06 80808001 02"),
                     WithTag(0x41, Chain("1190"))}),
    [](const auto& info) { return info.param.name; });

class ChainRejects : public testing::TestWithParam<BrokenCase> {};

TEST_P(ChainRejects, SizesThatDoNotFitTheirData)
{
    // Every broken chain must raise the same message, whichever size is wrong.
    EXPECT_QV_ERROR(ReadFromBytes<ESDBox>(Esds(GetParam().bytes)), "Invalid descriptor size");
}

// EsPastBox: an ES size of 64 where 34 bytes follow. DecoderConfigPastEs: a 48-byte decoder config
// inside a 34-byte ES. AudioConfigOneByte: the other sizes agree, but the config holds one byte.
// DecoderConfigCutShort: 8 bytes for a decoder config whose fixed fields take 13. UrlPastEs: a URL
// length of 0xff inside a 5-byte ES. NoDecoderConfig: the ES content ends after its three fixed
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Mpeg4Audio, ChainRejects,
    testing::Values(
        BrokenCase{"EsPastBox", HexBytes("03 80808040 0000 00 04 80808014 40 15 000000 00000000 00000000 "
                                          "05 80808002 1190 06 80808001 02")},
        BrokenCase{"DecoderConfigPastEs", HexBytes("03 80808022 0000 00 04 80808030 40 15 000000 00000000 00000000 "
                                                    "05 80808002 1190 06 80808001 02")},
        BrokenCase{"AudioConfigOneByte", HexBytes("03 80808021 0000 00 04 80808013 40 15 000000 00000000 00000000 "
                                                   "05 80808001 11 06 80808001 02")},
        BrokenCase{"DecoderConfigCutShort", HexBytes("03 80808010 0000 00 04 80808008 40 15 000000 00000000")},
        BrokenCase{"UrlPastEs", HexBytes("03 80808005 0000 40 ff 61")},
        BrokenCase{"NoDecoderConfig", HexBytes("03 80808003 0000 00")}),
    [](const auto& info) { return info.param.name; });

TEST(EsdBox, DefaultIsFiftyOneBytes)
{
    const ESDBox box;
    EXPECT_EQ(WriteToBytes(box), Esds(Chain("0780")));
    // 51 = 8 header + 4 version and flags + the 39-byte default chain.
    EXPECT_EQ(box.GetSize(), 51u);
    ExpectRoundTrip<ESDBox>(Esds(Chain("1190")));
}

const ByteVector kEsds = Esds(Chain("1190"));
const ByteVector kSinf = WriteToBytes(MakeSinf("mp4a"));

TEST(Mpeg4AudioSampleEntry, NewEntryHoldsTheDefaultEsds)
{
    const MPEG4AudioSampleEntry entry;
    EXPECT_EQ(WriteToBytes(entry), MakeBox("mp4a", Concat({AudioFields(2, 16, 48000), Esds(Chain("0780"))})));
    // 87 = 8 header + 28 bytes of audio fields + the 51-byte default esds.
    EXPECT_EQ(entry.GetSize(), 87u);
}

class Mp4aChildOrder : public testing::TestWithParam<ChildOrderCase> {};

TEST_P(Mp4aChildOrder, ChildrenAreReadInAnyOrderAndWrittenInTheirs)
{
    const ByteVector fields = AudioFields(1, 16, 44100);
    const MPEG4AudioSampleEntry entry =
        ReadFromBytes<MPEG4AudioSampleEntry>(MakeBox("mp4a", Concat({fields, GetParam().readChildren})));
    EXPECT_EQ(WriteToBytes(entry), MakeBox("mp4a", Concat({fields, GetParam().writtenChildren})));
    EXPECT_EQ(entry.GetChannelCount(), 1);
    EXPECT_EQ(entry.GetSampleRate(), 44100.0f);
}

// esds is written before sinf whatever order they are read in. A second esds replaces the first,
// and with no esds read the default one is written.
INSTANTIATE_TEST_SUITE_P(
    Mpeg4Audio, Mp4aChildOrder,
    testing::Values(ChildOrderCase{"EsdsThenSinf", Concat({kEsds, kSinf}), Concat({kEsds, kSinf})},
                    ChildOrderCase{"SinfThenEsds", Concat({kSinf, kEsds}), Concat({kEsds, kSinf})},
                    ChildOrderCase{"SecondEsdsWins", Concat({Esds(Chain("0780")), kEsds}), kEsds},
                    ChildOrderCase{"NoEsdsKeepsTheDefault", ByteVector{}, Esds(Chain("0780"))}),
    [](const auto& info) { return info.param.name; });

TEST(Mpeg4AudioSampleEntry, DeclaredSizeFourBytesShortIsRejected)
{
    ByteVector bytes = MakeBox("mp4a", Concat({AudioFields(2, 16, 48000), kEsds}));
    // Takes 4 off the low byte of the 87-byte size (0x57 becomes 0x53, no borrow), so the esds
    // runs 4 bytes past the declared end of the entry.
    bytes[3] = static_cast<uint8_t>(bytes[3] - 4);
    EXPECT_QV_ERROR(ReadFromBytes<MPEG4AudioSampleEntry>(bytes), "Unexpected box size of MPEG4AudioSampleEntry");
}

TEST(Mpeg4AudioSampleEntry, CreationByTypeMakesOnlyMp4a)
{
    EXPECT_EQ(CreateMPEG4AudioSampleEntry(BoxType::mp4a, 0)->GetType(), BoxType::mp4a);
    // enca yields null here, so this factory creates only mp4a.
    EXPECT_EQ(CreateMPEG4AudioSampleEntry(BoxType::enca, 0), nullptr);
}

TEST(Mpeg4AudioSampleEntry, PrintShowsFieldsAndAudioConfiguration)
{
    MPEG4AudioSampleEntry entry;
    entry.SetChannelCount(1);
    entry.GetESDBox().GetESDescriptor().GetDecoderConfigDescriptor().GetDecSpecificInfo().SetSamplingFrequencyIndex(4);
    const std::string text = testing_support::PrintedText(entry);
    EXPECT_NE(text.find("mp4a"), std::string::npos);
    EXPECT_NE(text.find("channelcount: 1"), std::string::npos);
    EXPECT_NE(text.find("samplingFrequencyIndex: 4"), std::string::npos);
    // Printed alone, the esds shows its content without the text "esds".
    EXPECT_EQ(testing_support::PrintedText(entry.GetESDBox()).find("esds"), std::string::npos);
}

TEST(Mpeg4BitRateBox, HoldsThreeValuesInTwentyBytes)
{
    MPEG4BitRateBox box;
    box.SetBufferSizeDB(1);
    box.SetMaxBitrate(2);
    box.SetAvgBitrate(3);
    // 20 bytes: an 8-byte header plus three 32-bit fields, here 1, 2 and 3, which must match the
    // fixture's kBtrt.
    EXPECT_EQ(WriteToBytes(box), entry_fixture::kBtrt);
    EXPECT_EQ(ExpectRoundTrip<MPEG4BitRateBox>(entry_fixture::kBtrt).GetMaxBitrate(), 2u);
}

TEST(Mpeg4ExtensionDescriptorsBox, HoldsItsBytesRaw)
{
    const ByteVector bytes = MakeBox("m4ds", HexBytes("0e 80808004 00000001"));
    // The content is kept as opaque bytes: 1 tag + 4 size + 4 payload = 9. An empty box gives zero
    // content.
    EXPECT_EQ(ExpectRoundTrip<MPEG4ExtensionDescriptorsBox>(bytes).GetDescriptors().size(), 9u);
    EXPECT_EQ(ExpectRoundTrip<MPEG4ExtensionDescriptorsBox>(MakeBox("m4ds", {})).GetContentSize(), 0u);
}

} // namespace
