// The AV1 media handler on made-up temporal units, and the plug-in's exports
// as the registry binds them.

#include "../../support/addressspace.h"
#include "../../support/protectionrefusal.h"
#include "av1fixture.h"
#include "av1handler.h"

#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <qv/common/exceptions/qvexception.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using cmaf::box::av1::AV1CodecConfigurationBox;
using cmaf::box::av1::AV1SampleEntry;
using cmaf::box::isobmff::SampleEntry;
using cmaf::common::Fourcc;
using cmaf::muxer::AudioCodecData;
using cmaf::muxer::AV1Handler;
using cmaf::muxer::CMAFHeader;
using cmaf::muxer::CodecInfo;
using cmaf::muxer::kAV1Codec;
using cmaf::muxer::MediaHandler;
using cmaf::muxer::PictureAccess;
using cmaf::muxer::VideoCodecData;
using qv::common::exceptions::QvException;
using namespace av1_testing;

// A reduced still-picture sequence header of a 16 x 8 picture at the level
// given, with its trailing bits up to eleven bytes.
Bytes SequenceHeaderPayload(uint8_t level, const std::string& stillPicture = "1")
{
    // The still_picture bit is spliced in as given, so "0" yields the reduced header of a
    // non-still stream, which the validity cases refuse; Binary writes the level in 5 bits.
    Bytes payload =
        FromBits("000 " + stillPicture + " 1 " + Binary(level, 5) + "0011 0011 1111 0111 000 000 0001010 0 1");
    // resize pads with zeros, or cuts, to exactly 11 bytes, so the size byte 0x0B that
    // SequenceHeader() puts in front always matches the payload.
    payload.resize(11, 0);
    return payload;
}

// The sequence header OBU: 0A 0B and the payload.
Bytes SequenceHeader(uint8_t level = 8)
{
    // 13 bytes in all: 2 of header and size, 11 of payload. This 13 is the count many tests expect
    // back from Process.
    return Concat({Bytes{0x0A, 0x0B}, SequenceHeaderPayload(level)});
}

// Built as FrameObu builds its header, (2 << 3) | 0x02, then a size of zero.
const Bytes kTemporalDelimiter = {0x12, 0x00};

// Zero width and height leave the picture size to the first sequence header. Nonzero ones must
// match that header, or the header is refused.
std::unique_ptr<AV1Handler> MuxingHandler(uint32_t width = 0, uint32_t height = 0)
{
    VideoCodecData codecData;
    codecData.width = width;
    codecData.height = height;
    return std::make_unique<AV1Handler>(&codecData);
}

// The handler returns the bytes it kept in the sample, not the bytes it was given, so temporal
// delimiters are not counted.
uint32_t Process(MediaHandler& handler, const Bytes& unit)
{
    return handler.ProcessFrame(unit.data(), static_cast<uint32_t>(unit.size()));
}

// GetSample yields a pointer and a length into the handler's buffer. Copying them gives a value
// that later calls cannot change.
Bytes Collected(MediaHandler& handler)
{
    const auto [bytes, size] = handler.GetSample();
    return Bytes(bytes, bytes + size);
}

Bytes ConfigOBUs(const AV1CodecConfigurationBox& config)
{
    const auto [bytes, size] = config.GetConfigOBUs();
    return Bytes(bytes, bytes + size);
}

// The static_cast presumes the entry of a configured AV1Handler is an AV1SampleEntry, so it is
// only used after a sequence header or an entry has configured the track.
const AV1CodecConfigurationBox& ConfigurationOf(AV1Handler& handler)
{
    return static_cast<AV1SampleEntry&>(*handler.GetSampleEntry()).GetAV1CodecConfigurationBox();
}

// ---- muxing -------------------------------------------------------------------

TEST(AV1HandlerMuxing, DropsTheDelimiterAndTakesTheFirstSequenceHeaderIntoAv1C)
{
    const auto handler = MuxingHandler();
    const Bytes frame = Obu(6, 5);
    // 20 is the 13 bytes of SequenceHeader() plus the 7 of Obu(6, 5). The delimiter's 2 bytes are
    // dropped and not counted.
    EXPECT_EQ(Process(*handler, Concat({kTemporalDelimiter, SequenceHeader(), frame})), 20u);
    EXPECT_EQ(Collected(*handler), Concat({SequenceHeader(), frame}));
    // av1C takes its fields from the first sequence header. Its level is the 8 written into
    // SequenceHeaderPayload.
    const AV1CodecConfigurationBox& config = ConfigurationOf(*handler);
    EXPECT_EQ(ConfigOBUs(config), SequenceHeader());
    EXPECT_EQ(config.GetSeqLevelIdx0(), 8);
    EXPECT_EQ(config.GetChromaSubsamplingX(), 1);
    EXPECT_EQ(config.GetChromaSubsamplingY(), 1);
    EXPECT_EQ(config.GetChromaSamplePosition(), 1);
    EXPECT_TRUE(config.GetInitialPresentationDelayPresent());
    EXPECT_EQ(config.GetInitialPresentationDelayMinusOne(), 0);

    // With no Reset in between, the second unit's 5 kept bytes are appended after the first
    // unit's, so the buffer grows across units.
    EXPECT_EQ(Process(*handler, Concat({kTemporalDelimiter, Obu(6, 3)})), 5u);
    EXPECT_EQ(Collected(*handler), Concat({SequenceHeader(), frame, Obu(6, 3)}));
}

TEST(AV1HandlerMuxing, KeepsLaterSequenceHeadersInTheirSamplesOnly)
{
    const auto handler = MuxingHandler();
    Process(*handler, Concat({SequenceHeader(8), Obu(6, 2)}));
    // Reset empties the sample buffer but keeps av1C, so the second unit is judged as a later unit
    // of a configured track.
    handler->Reset();
    const Bytes second = Concat({kTemporalDelimiter, SequenceHeader(12), Obu(6, 2)});
    // 13 bytes for SequenceHeader(12) and 4 for Obu(6, 2). This later header stays in its sample,
    // while av1C keeps the first header and its level 8.
    EXPECT_EQ(Process(*handler, second), 13u + 4u);
    EXPECT_EQ(Collected(*handler), Bytes(second.begin() + 2, second.end()));
    EXPECT_EQ(ConfigOBUs(ConfigurationOf(*handler)), SequenceHeader(8));
    EXPECT_EQ(ConfigurationOf(*handler).GetSeqLevelIdx0(), 8);
}

// A size the host gave must be the stream's, or the entry would misstate
// every picture.
TEST(AV1HandlerMuxing, PictureSizeComesFromTheSequenceHeaderAndTheHostsMustAgree)
{
    const auto fromStream = MuxingHandler();
    Process(*fromStream, SequenceHeader());
    // With no size from the host, the 16 x 8 written in the header is taken.
    EXPECT_EQ(fromStream->GetPictureSize(), (std::pair<uint32_t, uint32_t>{16, 8}));
    const auto agreeing = MuxingHandler(16, 8);
    Process(*agreeing, SequenceHeader());
    EXPECT_EQ(agreeing->GetPictureSize(), (std::pair<uint32_t, uint32_t>{16, 8}));
    const auto contradicting = MuxingHandler(1280, 720);
    // The message gives the host's size first and the stream's second, and the test requires that
    // order.
    try {
        Process(*contradicting, SequenceHeader());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string_view(error.what()).starts_with(
            "Video width and height 1280x720 in the codec data differ from the stream's 16x8"))
            << error.what();
    }
}

// OBUs other than temporal delimiters go into the sample byte for byte,
// whatever form their header and size take.
struct KeptUnitCase {
    // The case name, the unit given to ProcessFrame, and the exact bytes the sample must hold
    // afterwards.
    const char* name;
    Bytes unit;
    Bytes sample;
};

class AV1HandlerSamples : public testing::TestWithParam<KeptUnitCase> {};

TEST_P(AV1HandlerSamples, KeepEveryOBUButTheTemporalDelimitersUnchanged)
{
    // A first sequence header configures the track and Reset clears its bytes, so every case
    // starts from a configured track with an empty sample.
    const auto handler = MuxingHandler();
    Process(*handler, SequenceHeader());
    handler->Reset();
    // The returned count must equal the kept bytes, so a unit of only a delimiter returns 0.
    EXPECT_EQ(Process(*handler, GetParam().unit), GetParam().sample.size());
    EXPECT_EQ(Collected(*handler), GetParam().sample);
}

// 0x36 is FrameObu's 0x32 with the 0x04 bit added. That bit puts one extension byte, 0x48, before
// the size 3 and its three payload bytes.
const Bytes kExtendedFrame = {0x36, 0x48, 0x03, 0xA1, 0xA2, 0xA3};
// The size 3 is written in three LEB128 bytes, 0x83 0x80 0x00, where one would do. The handler
// must read the padding and keep it as it came.
const Bytes kOverlongSizeFrame = {0x32, 0x83, 0x80, 0x00, 0xB1, 0xB2, 0xB3};
// Eight LEB128 size bytes, 0x82, six of 0x80 and a final 0x00, that read as 2, followed by the two
// payload bytes.
const Bytes kEightByteSizeFrame = {0x32, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0xC1, 0xC2};
// 0x80 0x01 is LEB128 for 0 + 1 × 128 = 128, the smallest size that needs a second byte. 128
// payload bytes follow.
const Bytes kTwoByteSizeFrame = Concat({Bytes{0x32, 0x80, 0x01}, Bytes(128, 0xD0)});
// A temporal delimiter with an extension byte.
const Bytes kExtendedDelimiter = {0x16, 0x00, 0x00};

// Each case pairs a unit with the sample it must leave. The last case shows that a sequence header
// unlike av1C's is kept in the sample as it came.
INSTANTIATE_TEST_SUITE_P(
    Units, AV1HandlerSamples,
    testing::Values(
        KeptUnitCase{"OnlyADelimiter", kTemporalDelimiter, {}},
        KeptUnitCase{"DelimitersAnywhere", Concat({kTemporalDelimiter, Obu(5, 2), kTemporalDelimiter, Obu(6, 1)}),
                     Concat({Obu(5, 2), Obu(6, 1)})},
        KeptUnitCase{"DelimiterWithExtension", Concat({kExtendedDelimiter, Obu(6, 1)}), Obu(6, 1)},
        KeptUnitCase{"OBUHeaderExtension", Concat({kTemporalDelimiter, kExtendedFrame}), kExtendedFrame},
        KeptUnitCase{"TwoByteSize", Concat({kTemporalDelimiter, kTwoByteSizeFrame}), kTwoByteSizeFrame},
        KeptUnitCase{"OverlongSize", Concat({kTemporalDelimiter, kOverlongSizeFrame}), kOverlongSizeFrame},
        KeptUnitCase{"EightByteSize", Concat({kTemporalDelimiter, kEightByteSizeFrame}), kEightByteSizeFrame},
        KeptUnitCase{"SecondSequenceHeader", Concat({SequenceHeader(12), Obu(6, 1)}),
                     Concat({SequenceHeader(12), Obu(6, 1)})}),
    [](const testing::TestParamInfo<KeptUnitCase>& info) { return info.param.name; });

// A unit the handler must refuse, the start of the message it must raise, and pieces that must
// appear anywhere in that message.
struct RefusedUnitCase {
    const char* name;
    Bytes unit;
    const char* message; // null: the readers' own error
    std::vector<std::string> details = {};
};

class AV1HandlerRefusal : public testing::TestWithParam<RefusedUnitCase> {};

// Nothing outside the unit is read: each unit is copied to a buffer of its
// own size, so AddressSanitizer would see a read past it.
TEST_P(AV1HandlerRefusal, RaisesAtTheFirstBadOBUOfAnUnconfiguredTrack)
{
    const auto handler = MuxingHandler();
    const auto unit = std::make_unique<uint8_t[]>(GetParam().unit.size());
    std::copy(GetParam().unit.begin(), GetParam().unit.end(), unit.get());
    const auto process = [&] { handler->ProcessFrame(unit.get(), static_cast<uint32_t>(GetParam().unit.size())); };
    // A null message stands for errors of the byte readers. Those are QvException rather than the
    // handler's own messages, so only their type is checked.
    if (GetParam().message == nullptr) {
        EXPECT_THROW(process(), QvException);
        return;
    }
    try {
        process();
        FAIL() << "processed";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        // Only the start of the message is fixed. The details may sit anywhere after it, so the
        // wording around them can change.
        EXPECT_TRUE(message.starts_with(GetParam().message)) << message;
        for (const std::string& detail : GetParam().details) {
            EXPECT_NE(message.find(detail), std::string::npos) << detail << " not in: " << message;
        }
    }
}

constexpr const char* kNotStartedWithSequenceHeader =
    "Invalid av1 stream. av1 stream must be started with TemporalDelim or SequenceHeader OBU types";
constexpr const char* kNoSizeField = "obu_has_size_field flag must be 1";
// Messages about a missing size field name the form expected. Where the unit may be Annex B, they
// also give this conversion command.
constexpr const char* kLowOverheadForm = "frames must be temporal units of low-overhead OBUs, each with its size field";
constexpr const char* kAnnexB = "the frame is a length-delimited (Annex B) temporal unit";
constexpr const char* kConversion = "ffmpeg -f av1 -i annexb.obu -c:v copy -f obu out.obu";
constexpr const char* kInvalidSequenceHeader = "Invalid av1 sequence header";

// Worked cases. SizePastTheUnit states 0x0C = 12 payload bytes, but only 11 follow. HugeSize uses
// eight LEB128 bytes of seven one bits each, 56 bits, so 2^56 − 1 = 72057594037927935. SizeCutOff
// ends on 0x80, which asks for another size byte. ExtensionCutOff's 0x0E carries the 0x04
// extension bit but no extension byte. SequenceHeaderCutOff gives the header a 2-byte payload.
INSTANTIATE_TEST_SUITE_P(
    Units, AV1HandlerRefusal,
    testing::Values(
        RefusedUnitCase{"FrameFirst", Concat({Bytes{0x32, 0x05}, Bytes(5, 0)}), kNotStartedWithSequenceHeader},
        RefusedUnitCase{"FrameAfterDelimiter", Concat({kTemporalDelimiter, Obu(6, 1), SequenceHeader()}),
                        kNotStartedWithSequenceHeader},
        RefusedUnitCase{"NoSizeField", Bytes{0x30, 0x01, 0x02}, kNoSizeField, {kLowOverheadForm, kConversion}},
        RefusedUnitCase{"DelimiterWithoutSizeField", Bytes{0x10}, kNoSizeField, {kLowOverheadForm}},
        // Whatever check refuses it first: a leading size below 0x80 reads
        // as an OBU header, a larger one as a header with its forbidden bit
        // set.
        RefusedUnitCase{"LengthDelimited",
                        LengthDelimited(Concat({kTemporalDelimiter, SequenceHeader()})),
                        kNoSizeField,
                        {kAnnexB, kLowOverheadForm, kConversion}},
        RefusedUnitCase{"LengthDelimitedOfFfmpeg",
                        LengthDelimited(TemporalUnits("av1_aom_8bit.obu").front()),
                        kNoSizeField,
                        {kAnnexB, kLowOverheadForm, kConversion}},
        RefusedUnitCase{"SizePastTheUnit", Concat({kTemporalDelimiter, Bytes{0x0A, 0x0C}, SequenceHeaderPayload(8)}),
                        "OBU of 12 payload bytes runs past the end of the temporal unit"},
        RefusedUnitCase{"HugeSize", Bytes{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
                        "OBU of 72057594037927935 payload bytes runs past the end of the temporal unit"},
        RefusedUnitCase{"SizeCutOff", Bytes{0x12, 0x00, 0x0A, 0x80}, nullptr},
        RefusedUnitCase{"ExtensionCutOff", Bytes{0x12, 0x00, 0x0E}, nullptr},
        RefusedUnitCase{"SequenceHeaderCutOff", Bytes{0x0A, 0x02, 0x00, 0x00}, kInvalidSequenceHeader}),
    [](const testing::TestParamInfo<RefusedUnitCase>& info) { return info.param.name; });

TEST(AV1HandlerMuxing, RefusedUnitLeavesTheTrackUnconfigured)
{
    const auto handler = MuxingHandler();
    // The refused header leaves no av1C, so a frame first is still refused. A good header then
    // configures the track, and its 13 bytes are kept.
    EXPECT_THROW(Process(*handler, Bytes{0x0A, 0x02, 0x00, 0x00}), std::runtime_error);
    EXPECT_THROW(Process(*handler, Obu(6, 1)), std::runtime_error);
    EXPECT_EQ(Process(*handler, SequenceHeader()), 13u);
}

// An empty unit is refused before and after the first, and the unit after
// it is taken as if it had not come.
TEST(AV1HandlerMuxing, AnEmptyUnitIsRefusedAndLeavesNoState)
{
    // The same message is raised whether or not the track is already configured.
    constexpr const char* kEmpty = "Frame data is empty: the frame holds no temporal unit; give Frame::SetData the "
                                   "temporal unit's bytes, or leave the frame out";
    const auto handler = MuxingHandler();
    EXPECT_QV_ERROR(Process(*handler, {}), kEmpty);
    EXPECT_EQ(Process(*handler, SequenceHeader()), 13u);
    EXPECT_QV_ERROR(Process(*handler, {}), kEmpty);
    // This frame follows the header directly in the buffer, so neither empty unit left bytes
    // behind.
    EXPECT_EQ(Process(*handler, Obu(6, 2)), Obu(6, 2).size());
    EXPECT_EQ(Collected(*handler), Concat({SequenceHeader(), Obu(6, 2)}));
}

// The track keeps the chunk's bytes when a unit is refused: the unit's good
// OBUs before the bad one must not stay behind in them.
TEST(AV1HandlerMuxing, RefusedUnitLeavesTheSampleBufferAsItWas)
{
    const auto handler = MuxingHandler();
    // No Reset follows, so 'before' holds the header and the frame. Each refused unit below starts
    // with a good Obu(6, 3), which must not be appended.
    Process(*handler, Concat({SequenceHeader(), Obu(6, 2)}));
    const Bytes before = Collected(*handler);
    // 0x30 lacks the 0x02 size-field bit. 0x32 0x09 0x00 claims 9 payload bytes with only 1 left.
    // 0x32 0x80 cuts off its size, which the readers report as a QvException.
    EXPECT_THROW(Process(*handler, Concat({Obu(6, 3), Bytes{0x30}})), std::runtime_error);
    EXPECT_THROW(Process(*handler, Concat({Obu(6, 3), Bytes{0x32, 0x09, 0x00}})), std::runtime_error);
    EXPECT_THROW(Process(*handler, Concat({Obu(6, 3), Bytes{0x32, 0x80}})), QvException);
    EXPECT_EQ(Collected(*handler), before);
}

// A unit of a million OBUs of two bytes each: what the handler keeps while
// it walks them must stay in proportion to the unit's 2 MiB.
TEST(AV1HandlerMuxing, AUnitOfManyTinyOBUsTakesMemoryInProportionToItsSize)
{
    if (!BOXLOOM_ADDRESS_SPACE_LIMITS) {
        GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    }
    const auto handler = MuxingHandler();
    Process(*handler, SequenceHeader());
    Bytes unit;
    // 1 << 20 = 1,048,576 OBUs of two bytes each, 2 MiB in all. Each is a header with the 0x02
    // size-field bit and a size of 0, so none has a payload.
    for (uint32_t i = 0; i < (1u << 20); ++i) {
        unit.insert(unit.end(), {0x7A, 0x00});
    }
    // The limit is 16 times the unit, 32 MiB, for the whole call. Keeping much more than 32 bytes
    // for each two-byte OBU would exceed it.
    EXPECT_TRUE(testing_support::RunsWithinAddressSpace(
        16 * unit.size(), [&] { EXPECT_EQ(Process(*handler, unit), unit.size()); }));
}

// A sequence header without a reduced still-picture header: profile 0, a
// 16 x 8 picture at level 8, then the pieces given; each is that of the
// AV1 syntax, as bits.
struct SequenceHeaderPieces {
    std::string start = "000 0 0";
    std::string timing = "0";
    // Empty unless a case puts bits here, as ZeroDecodingTick does together with its timing bits.
    std::string operatingPoint;
    std::string frameIds = "0";
    std::string color = "0 0 0 0 00 0";
    std::string trailing = "1";
};

// A piece and the bits that replace its default.
using PieceChange = std::pair<std::string SequenceHeaderPieces::*, std::string>;
// Member pointers let a case name the piece it changes, as in {kTiming, bits}.
constexpr auto kStart = &SequenceHeaderPieces::start;
constexpr auto kTiming = &SequenceHeaderPieces::timing;
constexpr auto kOperatingPoint = &SequenceHeaderPieces::operatingPoint;
constexpr auto kFrameIds = &SequenceHeaderPieces::frameIds;
constexpr auto kColor = &SequenceHeaderPieces::color;
constexpr auto kTrailing = &SequenceHeaderPieces::trailing;

Bytes FullSequenceHeader(std::initializer_list<PieceChange> changes = {})
{
    SequenceHeaderPieces pieces;
    // A later change to the same piece overrides an earlier one. Pieces left unchanged keep the
    // defaults of SequenceHeaderPieces.
    for (const auto& [piece, bits] : changes) {
        pieces.*piece = bits;
    }
    // The fixed bits between the pieces are the same for every case, so a change alters only its
    // own piece.
    const Bytes payload =
        FromBits(pieces.start + pieces.timing + " 0 00000 000000000000 01000 0" + pieces.operatingPoint +
                 " 0011 0011 1111 0111" + pieces.frameIds + " 000 00000 1 1 000" + pieces.color + " 0" +
                 pieces.trailing);
    // The size is a single byte, which reads as a LEB128 size only while the payload stays under
    // 128 bytes.
    return Concat({Bytes{0x0A, static_cast<uint8_t>(payload.size())}, payload});
}

// The timing-info-present bit, then 1 and 25 as 32-bit values. Cases append whatever bits follow
// them.
const std::string kTickAndScale = "1 " + Binary(1, 32) + Binary(25, 32);
const std::string kSrgb = " 0 0 1 00000001 00001101 00000000 0";

struct SequenceHeaderCase {
    const char* name;
    Bytes obu;
};

class AV1SequenceHeaderValidity : public testing::TestWithParam<SequenceHeaderCase> {};

// Each bad header must raise exactly the bare message and leave the sample empty. The track must
// still take the good 13-byte header afterwards.
TEST_P(AV1SequenceHeaderValidity, IsRefusedAndLeavesTheTrackUnconfigured)
{
    const auto handler = MuxingHandler();
    try {
        Process(*handler, GetParam().obu);
        FAIL() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), kInvalidSequenceHeader);
    }
    EXPECT_EQ(Collected(*handler), Bytes{});
    EXPECT_EQ(Process(*handler, SequenceHeader()), 13u);
}

// ForbiddenBit's 0x8A is 0x0A with the top bit set. ByteAfterTheTrailingBits states 12 bytes: the
// 11 of the payload and an extra 1. ReservedLevel writes 24 into the 5-bit level field.
INSTANTIATE_TEST_SUITE_P(
    Invalid, AV1SequenceHeaderValidity,
    testing::Values(
        SequenceHeaderCase{"Profile7", FullSequenceHeader({{kStart, "111 0 0"}})},
        SequenceHeaderCase{"AllOnes", Concat({Bytes{0x0A, 40}, Bytes(40, 0xFF)})},
        SequenceHeaderCase{"ForbiddenBit", Concat({Bytes{0x8A, 0x0B}, SequenceHeaderPayload(8)})},
        SequenceHeaderCase{"ReducedHeaderOfAVideo", Concat({Bytes{0x0A, 0x0B}, SequenceHeaderPayload(8, "0")})},
        SequenceHeaderCase{"ReservedLevel", Concat({Bytes{0x0A, 0x0B}, SequenceHeaderPayload(24)})},
        SequenceHeaderCase{"NoTrailingOneBit", FullSequenceHeader({{kTrailing, "0"}})},
        SequenceHeaderCase{"ByteAfterTheTrailingBits", Concat({Bytes{0x0A, 0x0C}, SequenceHeaderPayload(8), Bytes{1}})},
        SequenceHeaderCase{"ZeroTimeScale",
                           FullSequenceHeader({{kTiming, "1 " + Binary(1, 32) + Binary(0, 32) + "0 0"}})},
        SequenceHeaderCase{"ZeroTicks", FullSequenceHeader({{kTiming, "1 " + Binary(0, 32) + Binary(25, 32) + "0 0"}})},
        SequenceHeaderCase{"PictureIntervalPastItsRange",
                           FullSequenceHeader({{kTiming, kTickAndScale + "1" + std::string(32, '0') + "1 0"}})},
        SequenceHeaderCase{"ZeroDecodingTick",
                           FullSequenceHeader({{kTiming, kTickAndScale + "0 1 00000" + Binary(0, 32) + "00000 00000"},
                                               {kOperatingPoint, "0"}})},
        SequenceHeaderCase{"FrameIdsOf25Bits", FullSequenceHeader({{kFrameIds, " 1 1111 111"}})},
        SequenceHeaderCase{"FullChromaInTheMainProfile", FullSequenceHeader({{kColor, kSrgb}})},
        SequenceHeaderCase{"IdentityMatrixWithSubsampling",
                           FullSequenceHeader({{kColor, " 0 0 1 00000010 00000010 00000000 0 00 0"}})}),
    [](const testing::TestParamInfo<SequenceHeaderCase>& info) { return info.param.name; });

TEST(AV1SequenceHeaderValidity, FullHeadersWithinTheRangesAreTaken)
{
    // The defaults, then timing with frame IDs, then a changed start with a changed color piece.
    // Each must be taken and come back whole as av1C's config OBUs.
    for (const Bytes& obu :
         {FullSequenceHeader(), FullSequenceHeader({{kTiming, kTickAndScale + "1 010 0"}, {kFrameIds, " 1 1101 000"}}),
          FullSequenceHeader({{kStart, "001 0 0"}, {kColor, " 0 1 00000001 00001101 00000000 0"}})}) {
        const auto handler = MuxingHandler();
        EXPECT_EQ(Process(*handler, obu), obu.size());
        EXPECT_EQ(ConfigOBUs(ConfigurationOf(*handler)), obu);
    }
}

TEST(AV1HandlerMuxing, SetupPutsOneEntryOfThePictureIntoEachHeader)
{
    const auto handler = MuxingHandler(16, 8);
    Process(*handler, SequenceHeader());
    CMAFHeader first;
    CMAFHeader second;
    // SetupTrack is called on two separate headers. Each must get exactly one entry, the same
    // object the handler returns from GetSampleEntry.
    handler->SetupTrack(first);
    handler->SetupTrack(second);
    for (CMAFHeader* header : {&first, &second}) {
        const auto& entries = header->GetMovieBox()
                                  .GetTrackBox()
                                  .GetMediaBox()
                                  .GetMediaInformationBox()
                                  .GetSampleTableBox()
                                  .GetSampleDescriptionBox()
                                  .GetEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0], handler->GetSampleEntry());
        // The compatible brands must include av01 and leave out avc3.
        const auto& compatible = header->GetFileTypeBox().GetCompatibleBrands();
        const auto lists = [&compatible](const char* brand) {
            return std::find(compatible.begin(), compatible.end(),
                             static_cast<cmaf::box::isobmff::BrandType>(Fourcc(brand))) != compatible.end();
        };
        EXPECT_TRUE(lists("av01"));
        EXPECT_FALSE(lists("avc3"));
    }
    const auto& entry = static_cast<const AV1SampleEntry&>(*handler->GetSampleEntry());
    EXPECT_EQ(entry.GetWidth(), 16);
    EXPECT_EQ(entry.GetHeight(), 8);
    EXPECT_FLOAT_EQ(entry.GetHorizResolution(), 72.0f);
    EXPECT_FLOAT_EQ(entry.GetVertResolution(), 72.0f);
    // The leading '\n' is the length byte, 10, for the ten characters "AOM Coding" that follow.
    EXPECT_EQ(entry.GetCompressorName(), "\nAOM Coding");
    EXPECT_EQ(entry.GetDataReferenceIndex(), 1);
    // The track header takes the same width as the entry, as a float.
    EXPECT_EQ(first.GetMovieBox().GetTrackBox().GetTrackHeaderBox().GetWidth(), 16.0f);
}

// A reduced still-picture sequence header as SequenceHeader() makes, of a
// picture of the size given in 16-bit fields.
Bytes SequenceHeaderOfSize(uint32_t width, uint32_t height)
{
    // Width and height are written minus one in 16 bits each, so the header can state up to 65535
    // + 1 = 65536.
    Bytes payload =
        FromBits("000 1 1 01000 1111 1111 " + Binary(width - 1, 16) + Binary(height - 1, 16) + "000 000 0001010 0 1");
    payload.resize(11, 0);
    return Concat({Bytes{0x0A, 0x0B}, payload});
}

struct PictureSizeCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    bool taken;
};

class AV1PictureSize : public testing::TestWithParam<PictureSizeCase> {};

// 'tkhd' and the sample entry hold the picture size in 16 bits: a size
// beyond them is refused rather than written as 0.
TEST_P(AV1PictureSize, IsTakenOnlyWhereTheTracksFieldsHoldIt)
{
    const auto [name, width, height, taken] = GetParam();
    const auto handler = MuxingHandler();
    const Bytes unit = SequenceHeaderOfSize(width, height);
    // TooWide writes 65536 as 65535, a valid header value. The track's 16-bit width holds at most
    // 65535, so the handler refuses it and names the size in the message.
    if (!taken) {
        try {
            Process(*handler, unit);
            FAIL() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), std::string(kInvalidSequenceHeader) + ": picture size " +
                                                     std::to_string(width) + "x" + std::to_string(height) +
                                                     " does not fit the track's 16-bit width and height");
        }
        // The refusal leaves no bytes and no configuration, so the standard 13-byte header is
        // taken next.
        EXPECT_EQ(Collected(*handler), Bytes{});
        EXPECT_EQ(Process(*handler, SequenceHeader()), 13u);
        return;
    }
    // 65535 x 65535 must come out exactly in both the sample entry and 'tkhd'.
    EXPECT_EQ(Process(*handler, unit), unit.size());
    CMAFHeader header;
    handler->SetupTrack(header);
    const auto& entry = static_cast<const AV1SampleEntry&>(*handler->GetSampleEntry());
    EXPECT_EQ(entry.GetWidth(), width);
    EXPECT_EQ(entry.GetHeight(), height);
    const auto& trackHeader = header.GetMovieBox().GetTrackBox().GetTrackHeaderBox();
    EXPECT_EQ(trackHeader.GetWidth(), static_cast<float>(width));
    EXPECT_EQ(trackHeader.GetHeight(), static_cast<float>(height));
}

INSTANTIATE_TEST_SUITE_P(Sizes, AV1PictureSize,
                         testing::Values(PictureSizeCase{"Largest", 65535, 65535, true},
                                         PictureSizeCase{"TooWide", 65536, 64, false},
                                         PictureSizeCase{"TooTall", 64, 65536, false}),
                         [](const testing::TestParamInfo<PictureSizeCase>& info) { return info.param.name; });

// ---- demuxing -----------------------------------------------------------------

TEST(AV1HandlerDemuxing, PutsATemporalDelimiterBeforeEachSample)
{
    // A handler built from an entry takes its picture size from that entry, 320 x 240, even though
    // the first sample carries a 16 x 8 sequence header.
    AV1SampleEntry entry;
    entry.SetWidth(320);
    entry.SetHeight(240);
    AV1Handler handler(entry);
    const Bytes first = Concat({SequenceHeader(), Obu(6, 5)});
    const Bytes second = Obu(6, 3);
    const Bytes chunk = Concat({first, second});
    // SetInput gives one chunk. Each BuildFrame call then takes the next sample of the given size
    // from it, in order.
    handler.SetInput(chunk.data(), static_cast<uint32_t>(chunk.size()));
    for (const Bytes& sample : {first, second}) {
        const uint8_t* frame = nullptr;
        uint32_t frameSize = 0;
        handler.BuildFrame(frame, frameSize, static_cast<uint32_t>(sample.size()), false);
        // Each frame is the sample with the 2-byte temporal delimiter in front, so frameSize is
        // the sample size plus 2.
        EXPECT_EQ(Bytes(frame, frame + frameSize), Concat({kTemporalDelimiter, sample}));
    }
    EXPECT_EQ(handler.GetPictureSize(), (std::pair<uint32_t, uint32_t>{320, 240}));
}

TEST(AV1HandlerDemuxing, RefusesASampleThatRunsPastTheChunk)
{
    AV1SampleEntry entry;
    AV1Handler handler(entry);
    // The chunk is Obu(6, 3), 5 bytes, and the sample below asks for 6, one past its end.
    const Bytes chunk = Obu(6, 3);
    handler.SetInput(chunk.data(), static_cast<uint32_t>(chunk.size()));
    const uint8_t* frame = nullptr;
    uint32_t frameSize = 0;
    EXPECT_THROW(handler.BuildFrame(frame, frameSize, 6, true), QvException);
}

TEST(AV1HandlerDemuxing, TrackMadeFromAnEntryIsConfiguredFromTheStart)
{
    AV1SampleEntry entry;
    AV1Handler handler(entry);
    // A frame with no sequence header is taken here, 4 bytes, unlike FrameFirst on a muxing track,
    // because the entry already configures the track.
    EXPECT_EQ(Process(handler, Obu(6, 2)), 4u);
    // The handler hands back the very entry it was built from, at the same address.
    EXPECT_EQ(handler.GetSampleEntry().get(), &entry);
}

// ---- exports ------------------------------------------------------------------

class TilemodExports : public testing::Test {
protected:
    template <class F>
    F* Bind(const char* name)
    {
        // The cast to F does not check the symbol's real signature, so F must match the export.
        void* symbol = dlsym(module_, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<F*>(symbol);
    }

    void SetUp() override { ASSERT_NE(module_, nullptr) << dlerror(); }

    // dlopen runs as the fixture is built, before SetUp. SetUp fails the test with dlerror's text
    // if it returned null. RTLD_NOW resolves every symbol at load.
    void* module_ = dlopen(TILEMOD_PATH, RTLD_NOW | RTLD_LOCAL);
};

TEST_F(TilemodExports, NameTheAV1PlugIn)
{
    EXPECT_EQ(Bind<uint32_t()>("GetExtensionTypeFlags")(), 1u);
    EXPECT_EQ(std::string(Bind<const char*()>("GetExtensionIdentifier")()), "536fb85b-bcd2-49c7-9f3d-1a5f4cf0c4a6");
    EXPECT_EQ(std::string(Bind<const char*()>("GetExtensionDisplayName")()), "AOMedia Video 1 codec");
    EXPECT_EQ(std::string(Bind<const char*()>("GetExtensionSimpleName")()), "av1");
    EXPECT_EQ(Bind<uint64_t()>("GetExtensionVersion")(), 0u);
    EXPECT_EQ(Bind<uint64_t()>("GetMinBoxloomVersion")(), 0u);
    EXPECT_EQ(std::string(Bind<const char*()>("GetExtensionTrackFileExtension")()), ".cmfv");
    // The plug-in must not export these two, so a lookup of either finds nothing.
    EXPECT_EQ(dlsym(module_, "CreateCryptoContext"), nullptr);
    EXPECT_EQ(dlsym(module_, "GetMediaTypeHeaderTypes"), nullptr);
}

TEST_F(TilemodExports, ListTheAV1CodecAndTheAv01Entry)
{
    const CodecInfo* codecs = nullptr;
    uint32_t count = 0;
    // Fills a pointer to an array and its length. Both this list and the sample-entry type list
    // must hold exactly one item.
    Bind<void(const CodecInfo**, uint32_t*)>("GetExtensionCodecs")(&codecs, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(codecs[0].id, kAV1Codec.id);
    EXPECT_STREQ(codecs[0].name, "AOMedia Video 1 codec");
    EXPECT_STREQ(codecs[0].description, "av1");
    EXPECT_EQ(codecs[0].dataType, cmaf::muxer::CodecDataType::CDT_VIDEO_DATA);
    const uint32_t* types = nullptr;
    Bind<void(const uint32_t**, uint32_t*)>("GetExtensionSampleEntryTypes")(&types, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(types[0], Fourcc("av01"));
}

TEST_F(TilemodExports, MakeAv01EntriesOnly)
{
    // Gives an owned entry for av01 and null for avc1.
    auto* create = Bind<SampleEntry*(uint32_t, uint32_t)>("CreateSampleEntryFromType");
    const std::unique_ptr<SampleEntry> entry(create(Fourcc("av01"), 100));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(entry->GetType()), Fourcc("av01"));
    EXPECT_EQ(create(Fourcc("avc1"), 100), nullptr);
}

TEST_F(TilemodExports, MakeHandlersForVideoDataAndAv01EntriesAndDestroyOnlyThose)
{
    auto* fromCodecData = Bind<MediaHandler*(const void*)>("CreateMediaHandlerFromCodecData");
    auto* fromEntry = Bind<MediaHandler*(SampleEntry*)>("CreateMediaHandlerFromSampleEntry");
    auto* destroy = Bind<void(MediaHandler*)>("DestroyMediaHandler");
    // Audio codec data gives no handler; video codec data gives one for AV1.
    const AudioCodecData audio;
    EXPECT_EQ(fromCodecData(&audio), nullptr);
    const VideoCodecData video;
    MediaHandler* handler = fromCodecData(&video);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->GetCodec().id, kAV1Codec.id);
    destroy(handler);

    // Of sample entries, only av01 gives a handler; an avc1 entry gives null.
    cmaf::box::avc::AVC1SampleEntry avc;
    EXPECT_EQ(fromEntry(&avc), nullptr);
    std::unique_ptr<SampleEntry> av01(Bind<SampleEntry*(uint32_t, uint32_t)>("CreateSampleEntryFromType")(
        Fourcc("av01"), 100));
    MediaHandler* demuxing = fromEntry(av01.get());
    ASSERT_NE(demuxing, nullptr);
    destroy(demuxing);

    // The registry makes an AAC handler. destroy is given it, and it is still read afterwards, so
    // destroy must leave handlers of other codecs alone.
    const cmaf::muxer::MediaHandlerPtr aac = cmaf::muxer::ExtensionManager::GetInstance()->CreateMediaHandlerFromCodecData(
        cmaf::muxer::Codec::AAC, &audio);
    ASSERT_NE(aac, nullptr);
    destroy(aac.get());
    EXPECT_EQ(aac->GetCodec().id, cmaf::muxer::Codec::AAC.id);
}

TEST(TilemodLoading, ByNameRegistersTheCodecItsExtensionAndItsEntry)
{
    // After loading by name, the registry answers for kAV1Codec and av01 without direct calls into
    // the plug-in.
    LoadTilemod();
    const auto* registry = cmaf::muxer::ExtensionManager::GetInstance();
    EXPECT_STREQ(registry->GetTrackFileExtension(kAV1Codec), ".cmfv");
    const std::unique_ptr<SampleEntry> entry = registry->CreateSampleEntryFromType(Fourcc("av01"), 100);
    ASSERT_NE(entry, nullptr);
    VideoCodecData video;
    EXPECT_TRUE(registry->CreateMediaHandlerFromCodecData(kAV1Codec, &video));
    EXPECT_TRUE(registry->CreateMediaHandlerFromSampleEntry(entry.get()));
}

// AV1 samples have no protected ranges.
TEST(TilemodLoading, AProtectedTrackIsRefusedAtBuild)
{
    LoadTilemod();
    const VideoCodecData video;
    protection_refusal::ExpectProtectionRefused(kAV1Codec, &video);
}

// A frame OBU (type 6) or frame header OBU (type 3) whose uncompressed
// header starts with the byte: show_existing_frame, frame_type (2 bits),
// show_frame, then 4 more bits.
Bytes FrameObu(uint8_t type, uint8_t headerStart)
{
    // The first byte carries the size-field flag 0x02, so type 6 gives (6 << 3) | 0x02 = 0x32. The
    // size 2 covers the given header byte and a zero.
    return {static_cast<uint8_t>((type << 3) | 0x02), 0x02, headerStart, 0x00};
}

// 0x10 is 0001 0000: show_existing_frame 0, frame_type 00 and show_frame 1, in the layout above.
constexpr uint8_t kShownKeyFrame = 0x10;

struct AccessCase {
    const char* name;
    Bytes unit;
    PictureAccess access;
};

// The aomenc stream's own sequence header, of the full form.
Bytes StreamSequenceHeader()
{
    // The full form matters here: after a reduced still-picture header, a frame byte of 0x00 still
    // gives a closed point, as ReducedStillPicture shows.
    return FirstSequenceHeader(TemporalUnits("av1_aom_8bit.obu").front());
}

class AV1PictureAccess : public testing::TestWithParam<AccessCase> {};

// A sequence header, then a first frame that is a key frame shown at once.
TEST_P(AV1PictureAccess, NeedsASequenceHeaderAndAShownKeyFrame)
{
    const Bytes& unit = GetParam().unit;
    // Each case asks a fresh, unconfigured handler, so the answer depends on the unit alone.
    EXPECT_EQ(MuxingHandler()->GetPictureAccess(unit.data(), static_cast<uint32_t>(unit.size())), GetParam().access);
}

// InterFrame's 0x30 has frame_type 01. KeyFrameNotShown's 0x00 clears show_frame.
// ExistingFrameShown's 0x80 sets show_existing_frame. OBURunningPastTheUnit claims 0x7F = 127
// bytes with only one left, and gives none rather than an error.
INSTANTIATE_TEST_SUITE_P(
    Units, AV1PictureAccess,
    testing::Values(
        AccessCase{"KeyFrameBehindASequenceHeader",
                   Concat({kTemporalDelimiter, StreamSequenceHeader(), FrameObu(6, kShownKeyFrame)}),
                   PictureAccess::closedPoint},
        AccessCase{"KeyFrameHeaderBehindASequenceHeader", Concat({StreamSequenceHeader(), FrameObu(3, kShownKeyFrame)}),
                   PictureAccess::closedPoint},
        AccessCase{"ReducedStillPicture", Concat({SequenceHeader(), FrameObu(6, 0x00)}), PictureAccess::closedPoint},
        AccessCase{"KeyFrameWithoutASequenceHeader", Concat({kTemporalDelimiter, FrameObu(6, kShownKeyFrame)}),
                   PictureAccess::none},
        AccessCase{"SequenceHeaderAfterTheFrame", Concat({FrameObu(6, kShownKeyFrame), StreamSequenceHeader()}),
                   PictureAccess::none},
        AccessCase{"InterFrame", Concat({StreamSequenceHeader(), FrameObu(6, 0x30)}), PictureAccess::none},
        AccessCase{"KeyFrameNotShown", Concat({StreamSequenceHeader(), FrameObu(6, 0x00)}), PictureAccess::none},
        AccessCase{"ExistingFrameShown", Concat({StreamSequenceHeader(), FrameObu(3, 0x80)}), PictureAccess::none},
        AccessCase{"OBURunningPastTheUnit", Concat({StreamSequenceHeader(), Bytes{0x32, 0x7F, 0x10}}),
                   PictureAccess::none},
        AccessCase{"Empty", {}, PictureAccess::none}),
    [](const testing::TestParamInfo<AccessCase>& info) { return info.param.name; });

// The temporal units ffprobe flags as key frames, and only those.
TEST(AV1PictureAccessOfStreams, ShowTheKeyFramesFfprobeFlags)
{
    for (const char* stem : {"av1_aom_8bit", "av1_aom_10bit_tiles", "av1_svt_8bit"}) {
        SCOPED_TRACE(stem);
        const std::vector<Bytes> units = TemporalUnits(std::string(stem) + ".obu");
        const auto packets = codec_fixture::ReadRecords(std::string(stem) + ".packets.txt");
        ASSERT_EQ(units.size(), packets.size());
        const auto handler = MuxingHandler();
        for (size_t i = 0; i < units.size(); ++i) {
            // A unit counts as key when its packet's flags field starts with 'K'. The size check
            // above makes units and packet records line up one to one.
            const bool key = packets[i].at("flags").starts_with('K');
            EXPECT_EQ(handler->GetPictureAccess(units[i].data(), static_cast<uint32_t>(units[i].size())),
                      key ? PictureAccess::closedPoint : PictureAccess::none)
                << "unit " << i;
        }
    }
}

} // namespace
