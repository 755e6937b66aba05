/*
 * Tests the H.264 media handler in both directions. When muxing, Process feeds one Annex B access
 * unit: NAL units behind 3- or 4-byte start codes. Each unit comes out of it 4-byte
 * length-prefixed in the chunk's sample. The first SPS and PPS are moved into 'avcC', and a
 * protected track's slice headers are measured into clear and protected ranges. An access unit
 * that is refused must leave the sample, the parameter sets in force and an unconfigured track as
 * they were. When demuxing, a handler built from a sample entry turns length-prefixed samples back
 * into start codes, with the configured parameter sets put in front of key frames.
 */
#include "../../support/boxtest.h"
#include "../../support/codecfixture.h"
#include "handlertest.h"

#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/common/expgolomb.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/handler/media/h264handler.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using cmaf::box::avc::AVC1SampleEntry;
using cmaf::box::avc::AVCConfigurationBox;
using cmaf::box::avc::AVCSampleEntry;
using cmaf::common::Fourcc;
using cmaf::muxer::CMAFHeader;
using cmaf::muxer::Codec;
using cmaf::muxer::CodecDataType;
using cmaf::muxer::H264Handler;
using cmaf::muxer::VideoCodecData;
using codec_fixture::Bytes;
using handler_test::Build;
using handler_test::JoinedRanges;
using handler_test::LengthPrefixed;
using handler_test::NewestSample;
using handler_test::Process;
using handler_test::Range;
using handler_test::SliceData;
namespace nal = cmaf::muxer::nal;
using testing_support::Concat;
using testing_support::HexBytes;

// The parameter sets of a 128x96 High profile stream of level 1, as x264
// writes them.
const Bytes kSps = HexBytes("67 64 00 0a ac d9 42 0d b0 11 00 00 03 00 01 00 00 03 00 3c 0f 12 25 96");
const Bytes kPps = HexBytes("68 ef 8f cb");
// Those of a 64x48 Main profile stream, as another encoding of x264 writes
// them.
const Bytes kOtherSps = HexBytes("67 4d 40 0a ec a2 3d 80 88 00 00 03 00 08 00 00 03 01 90 78 91 2c b0");
const Bytes kOtherPps = HexBytes("68 ef 86 f2");
// kSps at level 1.1: another sequence parameter set of the same picture size.
const Bytes kSplicedSps = HexBytes("67 64 00 0b ac d9 42 0d b0 11 00 00 03 00 01 00 00 03 00 3c 0f 12 25 96");
// Header 0x09 has NAL unit type 9 (0x09 & 0x1F), an access unit delimiter; 0x06 below has type 6,
// an SEI.
const Bytes kDelimiter = HexBytes("09 f0");
const Bytes kSei = HexBytes("06 05 01 aa 80");
// Both start code forms are accepted in front of any unit, as the H264StartCodes cases check.
const Bytes kLongStartCode = HexBytes("00 00 00 01");
const Bytes kShortStartCode = HexBytes("00 00 01");

// In these tests header 0x65 is an IDR slice (type 5) and 0x41 or 0x01 a non-IDR slice (type 1);
// size is the unit's whole length, header included, as the 4-byte prefixes expected below show.
Bytes Unit(uint8_t header, size_t size)
{
    return handler_test::Unit({header}, size);
}

// The bytes of a muxed slice that stay clear: its NAL unit header and, read
// by the parameter sets above (kPps or the one given), its slice header.
size_t ClearBytesOf(const Bytes& slice, const Bytes& pps = kPps)
{
    // Always measures with kSps, so it only fits slices of the 128x96 stream; the SPS loses its
    // emulation prevention bytes before parsing, while the PPS is parsed as given.
    cmaf::muxer::h264::ParameterSets sets;
    const auto sequence = cmaf::muxer::h264::ParseSequenceParameterSet(nal::RemoveEmulationPrevention(kSps));
    sets.sequences[sequence.id] = sequence;
    const auto picture = cmaf::muxer::h264::ParsePictureParameterSet(pps);
    sets.pictures[picture.id] = picture;
    // At least one byte stays clear, the NAL unit header, even when the slice header measures 0.
    return std::max<size_t>(1, cmaf::muxer::h264::SliceHeaderSize(slice, sets));
}

// The handler of a protected track, whose slice headers are measured.
std::unique_ptr<H264Handler> MuxingHandler(uint32_t width = 128, uint32_t height = 96)
{
    // A width and height of 0 let the first SPS set the size; any other value must match the
    // stream's, or the first access unit is refused.
    VideoCodecData data;
    data.width = width;
    data.height = height;
    auto handler = std::make_unique<H264Handler>(&data);
    // Protection turns on slice header measuring, so ranges hold the real clear header size
    // instead of the one NAL header byte a clear track keeps.
    handler->SetProtected(true);
    return handler;
}

// The same first access unit with its start codes in several forms: x264
// writes 4-byte start codes in front of parameter sets and 3-byte ones
// between the units of a picture.
struct StartCodeCase {
    // The start codes placed in front of the SPS, the PPS and the slice, in that order.
    const char* name;
    Bytes sps;
    Bytes pps;
    Bytes slice;
};

class H264StartCodes : public testing::TestWithParam<StartCodeCase> {};

TEST_P(H264StartCodes, IdrAccessUnitBecomesOneLengthPrefixedSlice)
{
    const Bytes slice = Unit(0x65, 1000);
    const Bytes accessUnit = Concat({GetParam().sps, kSps, GetParam().pps, kPps, GetParam().slice, slice});
    auto handler = MuxingHandler();
    // 1004 is the sample's size: a 4-byte length prefix plus the 1000-byte slice, since the SPS
    // and PPS go into 'avcC' and not into the sample.
    EXPECT_EQ(Process(*handler, accessUnit), 1004u);
    const auto sample = NewestSample(*handler);
    // 00 00 03 e8 is 1000 as a big-endian 32-bit length, the slice's size.
    EXPECT_EQ(sample.bytes, Concat({HexBytes("00 00 03 e8"), slice}));
    // Slice data begins at offset 4, behind its prefix.
    EXPECT_EQ(sample.ranges, SliceData(4, slice.size(), ClearBytesOf(slice)));
    const AVCConfigurationBox& config =
        static_cast<AVCSampleEntry&>(*handler->GetSampleEntry()).GetAVCConfigurationBox();
    EXPECT_EQ(config.GetConfigurationVersion(), 1);
    EXPECT_EQ(config.GetAVCProfileIndication(), 0x64);
    EXPECT_EQ(config.GetProfileCompatibility(), 0x00);
    EXPECT_EQ(config.GetAVCLevelIndication(), 0x0a);
    const auto [spsData, spsSize] = config.GetSequenceParameterSetNALUnit();
    EXPECT_EQ(Bytes(spsData, spsData + spsSize), kSps);
    const auto [ppsData, ppsSize] = config.GetPictureParameterSetNALUnit();
    EXPECT_EQ(Bytes(ppsData, ppsData + ppsSize), kPps);
}

INSTANTIATE_TEST_SUITE_P(Forms, H264StartCodes,
                         testing::Values(StartCodeCase{"long", kLongStartCode, kLongStartCode, kLongStartCode},
                                         StartCodeCase{"short", kShortStartCode, kShortStartCode, kShortStartCode},
                                         StartCodeCase{"mixed", kLongStartCode, kLongStartCode, kShortStartCode},
                                         StartCodeCase{"shortThenLong", kShortStartCode, kLongStartCode,
                                                       kLongStartCode}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(H264Handler, TrailingZeroBytesAreNotPartOfAUnit)
{
    const Bytes slice = Unit(0x65, 10);
    auto handler = MuxingHandler();
    Process(*handler, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, slice, HexBytes("00 00")}));
    // The two zero bytes after the slice are dropped, so the length prefix counts the 10 slice
    // bytes alone.
    EXPECT_EQ(NewestSample(*handler).bytes, LengthPrefixed(slice));
}

struct MalformedCase {
    const char* name;
    Bytes accessUnit;
    const char* message;
};

class H264Malformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(H264Malformed, FirstAccessUnitRaises)
{
    auto handler = MuxingHandler();
    // The handler throws a std::runtime_error whose message must begin with the case's text; if
    // nothing is thrown, the test fails.
    try {
        Process(*handler, GetParam().accessUnit);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string_view(error.what()).starts_with(GetParam().message)) << error.what();
    }
}

// The start code framing errors give "Invalid nal header", an SPS without a PPS gives its own
// message, a slice with no parameter sets before it gives "Invalid h264 stream", and sets that do
// not parse name their kind.
INSTANTIATE_TEST_SUITE_P(
    Cases, H264Malformed,
    testing::Values(
        MalformedCase{"noStartCode", HexBytes("65 88 00 00 01 65"), "Invalid nal header"},
        MalformedCase{"fiveByteStartCode", HexBytes("00 00 00 00 01 65 88"), "Invalid nal header"},
        MalformedCase{"startCodeOnly", HexBytes("00 00 00 01"), "Invalid nal header"},
        MalformedCase{"startCodeAtEnd", Concat({kLongStartCode, kSps, kShortStartCode}), "Invalid nal header"},
        MalformedCase{"emptyUnitBetween", Concat({kShortStartCode, kShortStartCode, kSps}), "Invalid nal header"},
        MalformedCase{"spsAlone", Concat({kLongStartCode, kSps}), "SPS exists, but PPS not exists."},
        MalformedCase{"spsThenSlice", Concat({kLongStartCode, kSps, kLongStartCode, Unit(0x65, 9)}),
                      "SPS exists, but PPS not exists."},
        MalformedCase{"sliceFirst", Concat({kLongStartCode, Unit(0x65, 9)}), "Invalid h264 stream"},
        MalformedCase{"spsTooShortForProfile", Concat({kLongStartCode, HexBytes("67 64 00"), kLongStartCode, kPps}),
                      "Invalid h264 sequence parameter set"},
        MalformedCase{"spsOfGarbage",
                      Concat({kLongStartCode, HexBytes("67 ff ff ff ff ff ff ff"), kLongStartCode, kPps, kLongStartCode,
                              Unit(0x65, 9)}),
                      "Invalid h264 sequence parameter set"},
        MalformedCase{"spsEndingEarly",
                      Concat({kLongStartCode, Bytes(kSps.begin(), kSps.begin() + 7), kLongStartCode, kPps,
                              kLongStartCode, Unit(0x65, 9)}),
                      "Invalid h264 sequence parameter set"},
        MalformedCase{"spsCroppingAwayThePicture",
                      Concat({kLongStartCode, HexBytes("67 42 00 0a f4 f9 4b a0"), kLongStartCode, kPps, kLongStartCode,
                              Unit(0x65, 9)}),
                      "Invalid h264 sequence parameter set"},
        MalformedCase{
            "ppsOfGarbage",
            Concat({kLongStartCode, kSps, kLongStartCode, HexBytes("68 ff ff"), kLongStartCode, Unit(0x65, 9)}),
            "Invalid h264 picture parameter set"},
        MalformedCase{"ppsHeaderOnly",
                      Concat({kLongStartCode, kSps, kLongStartCode, HexBytes("68"), kLongStartCode, Unit(0x65, 9)}),
                      "Invalid h264 picture parameter set"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(H264Handler, FailedFirstAccessUnitLeavesTheTrackUnconfigured)
{
    auto handler = MuxingHandler();
    // A slice with no parameter sets before it fails, and the handler must not keep anything from
    // that attempt.
    EXPECT_THROW(Process(*handler, Concat({kLongStartCode, Unit(0x65, 9)})), std::runtime_error);
    const Bytes slice = Unit(0x65, 20);
    // The next complete first access unit still configures the track: 24 is the 4-byte prefix plus
    // the 20-byte slice.
    EXPECT_EQ(Process(*handler, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, slice})), 24u);
}

TEST(H264Handler, LaterAccessUnitLeavesOutOnlyTheConfiguredParameterSets)
{
    auto handler = MuxingHandler();
    Process(*handler, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, Unit(0x65, 9)}));
    const Bytes slice = Unit(0x41, 30);
    // This SPS and PPS equal the configured ones, so they are dropped from the sample; the
    // delimiter stays.
    Process(*handler, Concat({kLongStartCode, kDelimiter, kLongStartCode, kSps, kLongStartCode, kPps, kShortStartCode,
                              slice}));
    const auto sample = NewestSample(*handler);
    EXPECT_EQ(sample.bytes, Concat({LengthPrefixed(kDelimiter), LengthPrefixed(slice)}));
    // The delimiter takes 4 + 2 bytes, so the slice's own prefix starts at 6 and its data at 6 +
    // 4.
    EXPECT_EQ(sample.ranges, SliceData(6 + 4, slice.size(), ClearBytesOf(slice)));
}

// Orders of the first access unit that H.264 allows and encoders and
// bitstream filters write: the first SPS and PPS go into 'avcC' wherever
// they lie, every other unit stays in the sample in its order.
struct OrderCase {
    // The units are each put behind a 4-byte start code; sample lists the units expected in the
    // sample, in order, each length-prefixed.
    const char* name;
    std::vector<Bytes> units;
    std::vector<Bytes> sample;
};

class H264AccessUnitOrders : public testing::TestWithParam<OrderCase> {};

TEST_P(H264AccessUnitOrders, ParameterSetsAnywhereGoIntoTheConfiguration)
{
    Bytes accessUnit;
    for (const Bytes& unit : GetParam().units) {
        accessUnit = Concat({accessUnit, kLongStartCode, unit});
    }
    Bytes expected;
    for (const Bytes& unit : GetParam().sample) {
        expected = Concat({expected, LengthPrefixed(unit)});
    }
    auto handler = MuxingHandler();
    Process(*handler, accessUnit);
    // Parameter sets are left out wherever they lie, even behind the slice or twice over; any
    // other unit keeps its place.
    EXPECT_EQ(NewestSample(*handler).bytes, expected);
    const AVCConfigurationBox& config =
        static_cast<AVCSampleEntry&>(*handler->GetSampleEntry()).GetAVCConfigurationBox();
    const auto [spsData, spsSize] = config.GetSequenceParameterSetNALUnit();
    EXPECT_EQ(Bytes(spsData, spsData + spsSize), kSps);
    const auto [ppsData, ppsSize] = config.GetPictureParameterSetNALUnit();
    EXPECT_EQ(Bytes(ppsData, ppsData + ppsSize), kPps);
}

const Bytes kIdr = Unit(0x65, 40);

// The repeated case holds the same SPS and PPS twice, and the configuration takes the first pair.
INSTANTIATE_TEST_SUITE_P(
    Orders, H264AccessUnitOrders,
    testing::Values(OrderCase{"delimiterFirst", {kDelimiter, kSps, kPps, kSei, kIdr}, {kDelimiter, kSei, kIdr}},
                    OrderCase{"seiFirst", {kSei, kSps, kPps, kIdr}, {kSei, kIdr}},
                    OrderCase{"pictureBeforeSequence", {kPps, kSps, kIdr}, {kIdr}},
                    OrderCase{"repeated", {kSps, kPps, kSps, kPps, kIdr}, {kIdr}},
                    OrderCase{"behindTheSlice", {kIdr, kSps, kPps}, {kIdr}}),
    [](const auto& info) { return std::string(info.param.name); });

// A second stream spliced on: its parameter sets must parse, stay in the
// samples, and so does every parameter set after them, as the pictures in
// between decode with the new ones.
TEST(H264Handler, ChangedParameterSetsStayInTheSamples)
{
    auto handler = MuxingHandler();
    Process(*handler, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, Unit(0x65, 9)}));
    const Bytes slice = Unit(0x65, 20);
    // kSplicedSps differs from the configured SPS, so it and kOtherPps stay in the sample; the
    // kSps that follows, though equal to the configured one, must also stay, because the pictures
    // before it used the spliced sets.
    for (const Bytes& sps : {kSplicedSps, kSps}) {
        Process(*handler, Concat({kLongStartCode, sps, kLongStartCode, kOtherPps, kLongStartCode, slice}));
        EXPECT_EQ(NewestSample(*handler).bytes,
                  Concat({LengthPrefixed(sps), LengthPrefixed(kOtherPps), LengthPrefixed(slice)}));
    }
    const AVCConfigurationBox& config =
        static_cast<AVCSampleEntry&>(*handler->GetSampleEntry()).GetAVCConfigurationBox();
    const auto [spsData, spsSize] = config.GetSequenceParameterSetNALUnit();
    // The configuration keeps the SPS of the first access unit; later sets never replace it.
    EXPECT_EQ(Bytes(spsData, spsData + spsSize), kSps);
}

// The header states one picture size for every sample.
TEST(H264Handler, ASequenceParameterSetOfAnotherPictureSizeIsRefusedAndTheStreamGoesOn)
{
    auto handler = MuxingHandler();
    const Bytes first = Unit(0x65, 9);
    Process(*handler, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, first}));
    try {
        // kOtherSps is the 64x48 stream's, while the header already states 128x96.
        Process(*handler, Concat({kLongStartCode, kOtherSps, kLongStartCode, kOtherPps, kLongStartCode, first}));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Picture size changes from 128x96 to 64x48: start a new track for the new size");
    }
    const Bytes slice = Unit(0x41, 20);
    Process(*handler, Concat({kLongStartCode, slice}));
    // Both frames lie in the one chunk sample: the first access unit's slice, then the new slice;
    // nothing of the refused access unit is left between them.
    const auto [data, size] = handler->GetSample();
    EXPECT_EQ(Bytes(data, data + size), Concat({LengthPrefixed(first), LengthPrefixed(slice)}));
}

// What the track refuses after the handler took it leaves nothing behind:
// the next first frame configures the track afresh.
TEST(H264Handler, AFirstFrameTheTrackRefusedLeavesTheTrackUnconfigured)
{
    // Size 0x0, so each first access unit sets the picture size, and a second stream of another
    // size can configure the track once the first is dropped.
    auto handler = MuxingHandler(0, 0);
    Process(*handler, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, Unit(0x65, 9)}));
    // Dropping from offset 0 stands for the track refusing the first frame after the handler took
    // it, which must undo the configuration as well as the bytes.
    handler->DropSampleBytesFrom(0);
    Process(*handler, Concat({kLongStartCode, kOtherSps, kLongStartCode, kOtherPps, kLongStartCode, Unit(0x65, 9)}));
    const AVCConfigurationBox& config =
        static_cast<AVCSampleEntry&>(*handler->GetSampleEntry()).GetAVCConfigurationBox();
    const auto [spsData, spsSize] = config.GetSequenceParameterSetNALUnit();
    EXPECT_EQ(Bytes(spsData, spsData + spsSize), kOtherSps);
    // The size now comes from kOtherSps, 64x48, and not from the forgotten kSps.
    EXPECT_EQ(handler->GetPictureSize(), (std::pair<uint32_t, uint32_t>{64, 48}));
}

// Slices are measured by the picture parameter set in force: one that an
// access unit the track refused brought is forgotten with it, whether or not
// the access unit before brought one of its own.
// Slices are measured by the parameter sets in force: those that an access
// unit the track refused brought are forgotten with it, whether or not the
// access unit before it brought sets of its own.
TEST(H264Handler, ParameterSetsOfAnAccessUnitTheTrackRefusedNoLongerMeasureSlices)
{
    // kPps without deblocking filter control, which makes this slice's
    // header a byte shorter: a whole block is left to protect instead of
    // none.
    const Bytes otherPps = HexBytes("68 ef 8f 8b");
    // A 21-byte IDR slice: its first bytes hold a slice header, and 0x55 pads the rest.
    Bytes slice = HexBytes("65 88 84 00 33 ff");
    slice.resize(21, 0x55);
    // By otherPps the slice data starts at 12: otherPps stays in the sample as 4 + 4 bytes, since
    // it differs from the configured kPps, and the slice's own prefix adds 4.
    const std::vector<Range> byOtherPps = SliceData(12, slice.size(), ClearBytesOf(slice, otherPps));
    // Under kPps the header leaves no whole block to protect, so the same slice, measured by the
    // wrong PPS, gives ranges that differ.
    ASSERT_EQ(SliceData(4, slice.size(), ClearBytesOf(slice)), std::vector<Range>{});
    ASSERT_NE(byOtherPps, std::vector<Range>{});
    for (const bool previousBroughtSets : {false, true}) {
        auto handler = MuxingHandler();
        Process(*handler, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, Unit(0x65, 9)}));
        if (previousBroughtSets) {
            // kSplicedSps arrives without a PPS, so the access unit before the refused one brings
            // a set of its own.
            Process(*handler, Concat({kLongStartCode, kSplicedSps, kLongStartCode, Unit(0x41, 9)}));
        }
        // The sample size before the access unit that will be refused, so dropping from here takes
        // back only that unit.
        const uint64_t collected = handler->GetSample().second;
        Process(*handler, Concat({kLongStartCode, otherPps, kLongStartCode, slice}));
        EXPECT_EQ(NewestSample(*handler).ranges, byOtherPps);
        handler->DropSampleBytesFrom(collected);
        // Once the refused otherPps is forgotten, the slice must be measured by kPps again and
        // give no range.
        Process(*handler, Concat({kLongStartCode, slice}));
        EXPECT_EQ(NewestSample(*handler).ranges, std::vector<Range>{}) << previousBroughtSets;
    }
}

// The demuxer refuses a record whose parameter sets pass the bound, so the
// muxer never writes one, and a refused first frame leaves the track to the
// next.
TEST(H264Handler, ParameterSetsBeyondWhatReadingTakesAreRefused)
{
    Bytes longSps = kSps;
    // Sized so that this SPS and kPps together hold one byte more than
    // nal::kMostParameterSetBytes.
    longSps.resize(nal::kMostParameterSetBytes - kPps.size() + 1, 0xFF);
    auto handler = MuxingHandler();
    EXPECT_QV_ERROR(
        Process(*handler, Concat({kLongStartCode, longSps, kLongStartCode, kPps, kLongStartCode, Unit(0x65, 9)})),
        "Parameter sets beyond any real stream's (over 16384 bytes with their start codes): 'avcC'");
    // The refusal left the track unconfigured, so this first access unit configures it: 13 is 4 +
    // 9.
    EXPECT_EQ(Process(*handler, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, Unit(0x65, 9)})),
              13u);
}

TEST(H264Handler, ChangedParameterSetThatDoesNotParseIsRefused)
{
    auto handler = MuxingHandler();
    Process(*handler, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, Unit(0x65, 9)}));
    try {
        // A changed SPS on a configured track is parsed as well, and one that fails to parse
        // refuses the access unit.
        Process(*handler, Concat({kLongStartCode, HexBytes("67 64 ff ff ff"), kLongStartCode, Unit(0x65, 9)}));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid h264 sequence parameter set");
    }
}

// Units are appended as the scan finds them: an access unit refused after
// some of its units went in takes them back, and the chunk's sample holds
// the frames before it alone.
TEST(H264Handler, ARefusedAccessUnitLeavesTheChunksSampleAsItWas)
{
    const Bytes first = Unit(0x65, 9);
    const Bytes slice = Unit(0x41, 30);
    // Each access unit puts a slice in first and fails afterwards, on a bad SPS or on a start code
    // at its end.
    const Bytes refused[] = {
        Concat({kLongStartCode, slice, kLongStartCode, HexBytes("67 64 ff ff ff")}),
        Concat({kLongStartCode, slice, kLongStartCode}),
    };
    for (const Bytes& accessUnit : refused) {
        auto handler = MuxingHandler();
        Process(*handler, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, first}));
        EXPECT_THROW(Process(*handler, accessUnit), std::runtime_error);
        const auto [data, size] = handler->GetSample();
        // The slice that went in before the failure is taken back, so only the first frame's bytes
        // remain.
        EXPECT_EQ(Bytes(data, data + size), LengthPrefixed(first));
        // The ranges are emptied too, so no range points at bytes that were taken back.
        EXPECT_TRUE(handler_test::Ranges(*handler).second.empty());
    }
}

TEST(H264Handler, SamplesOfAChunkLieBackToBackAndRangesPointIntoTheNewest)
{
    auto handler = MuxingHandler();
    const Bytes first = Unit(0x65, 96);
    const Bytes second = Unit(0x41, 196);
    Process(*handler, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, first}));
    Process(*handler, Concat({kLongStartCode, second}));
    const auto [data, size] = handler->GetSample();
    EXPECT_EQ(Bytes(data, data + size), Concat({LengthPrefixed(first), LengthPrefixed(second)}));
    const auto [base, ranges] = handler_test::Ranges(*handler);
    // The first sample takes 4 + 96 bytes, so the newest sample, which the ranges are based on,
    // starts 100 bytes into the chunk.
    EXPECT_EQ(base, data + 100);
    EXPECT_EQ(ranges, SliceData(4, second.size(), ClearBytesOf(second)));
    // Reset empties the chunk's sample for the next chunk.
    handler->Reset();
    EXPECT_EQ(handler->GetSample().second, 0u);
}

// A demuxing handler over an entry whose 'avcC' went through a file.
struct Demuxing {
    // The handler is built from *entry, and shared ownership keeps the entry alive with it;
    // members are destroyed in reverse order, so the handler goes before its entry.
    std::shared_ptr<AVC1SampleEntry> entry;
    std::unique_ptr<H264Handler> handler;
};

Demuxing DemuxingHandler(const AVCSampleEntry& written)
{
    Demuxing demuxing;
    // A write and read back, so the demuxing handler works from an 'avcC' that was parsed from
    // bytes and not from the muxer's objects.
    demuxing.entry = std::make_shared<AVC1SampleEntry>(
        testing_support::ReadFromBytes<AVC1SampleEntry>(testing_support::WriteToBytes(written)));
    demuxing.handler = std::make_unique<H264Handler>(*demuxing.entry);
    return demuxing;
}

TEST(H264Handler, SampleConvertsBackWithParameterSetsInFrontOfKeyFrames)
{
    auto muxing = MuxingHandler();
    Process(*muxing, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, Unit(0x65, 9)}));
    Demuxing demuxing = DemuxingHandler(static_cast<AVCSampleEntry&>(*muxing->GetSampleEntry()));
    const Bytes first = Unit(0x41, 40);
    const Bytes second = Unit(0x01, 23);
    const Bytes sample = Concat({LengthPrefixed(first), LengthPrefixed(second)});
    const Bytes input = Concat({sample, sample});
    demuxing.handler->SetInput(input.data(), static_cast<uint32_t>(input.size()));

    // Not a key frame: each 4-byte length becomes a 4-byte start code, and nothing is put in
    // front.
    const auto plain = Build(*demuxing.handler, static_cast<uint32_t>(sample.size()), false);
    EXPECT_EQ(plain.bytes, Concat({kLongStartCode, first, kLongStartCode, second}));
    // The second unit's data begins behind the first unit's start code and data and its own start
    // code.
    const auto secondStart = static_cast<uint32_t>(4 + first.size() + 4);
    // A demuxed slice keeps just its NAL header byte clear, since its header is not measured.
    EXPECT_EQ(plain.ranges, JoinedRanges({SliceData(4, first.size(), 1), SliceData(secondStart, second.size(), 1)}));

    const auto key = Build(*demuxing.handler, static_cast<uint32_t>(sample.size()), true);
    EXPECT_EQ(key.bytes, Concat({kLongStartCode, kSps, kLongStartCode, kPps, plain.bytes}));
    // A key frame gains the SPS and PPS, each behind a 4-byte start code, so every range moves by
    // 8 plus their sizes.
    const uint32_t shift = 8 + static_cast<uint32_t>(kSps.size() + kPps.size());
    EXPECT_EQ(key.ranges, JoinedRanges({SliceData(shift + 4, first.size(), 1),
                                        SliceData(shift + secondStart, second.size(), 1)}));
}

struct BadSampleCase {
    const char* name;
    Bytes input;
    uint32_t sampleSize;
};

class H264BadSample : public testing::TestWithParam<BadSampleCase> {};

TEST_P(H264BadSample, RaisesWithoutReadingPastTheSample)
{
    AVC1SampleEntry entry;
    // A default-built entry, whose 'avcC' declares 4-byte lengths.
    H264Handler handler(entry);
    const Bytes& input = GetParam().input;
    handler.SetInput(input.data(), static_cast<uint32_t>(input.size()));
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    try {
        // Each input is bad either in a unit's length or in the sample's size against the input;
        // the handler may refuse it as an invalid stream, or as a sample that runs past the media
        // data.
        handler.BuildFrame(data, size, GetParam().sampleSize, false);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid h264 stream");
    } catch (const qv::common::exceptions::QvException& error) {
        EXPECT_STREQ(error.message, "Sample runs past the chunk's media data");
    }
}

// The entry's 'avcC' is a new one: it declares 4-byte lengths.
INSTANTIATE_TEST_SUITE_P(
    Cases, H264BadSample,
    testing::Values(BadSampleCase{"lengthPastSample", HexBytes("00 00 00 05 41 01 02 03 04 05"), 8},
                    BadSampleCase{"lengthPastInput", HexBytes("00 00 00 09 41 01 02"), 7},
                    BadSampleCase{"partialLength", HexBytes("00 00 00 02 41 01 00 00"), 8},
                    BadSampleCase{"emptyUnit", HexBytes("00 00 00 00 00 00 00 01 41"), 9},
                    BadSampleCase{"samplePastInput", HexBytes("00 00 00 01 41"), 6}),
    [](const auto& info) { return std::string(info.param.name); });

// An entry read from a file declares its own prefix width.
class H264LengthSizes : public testing::TestWithParam<uint8_t> {};

TEST_P(H264LengthSizes, SamplesOfTheDeclaredWidthConvert)
{
    const uint8_t width = GetParam();
    // The box size is 8 header bytes, plus 11 fixed bytes (version, profile, compatibility and
    // level, the length-size byte, then a count and a 2-byte length for each of the SPS and the
    // PPS), plus both sets.
    const Bytes record = Concat({{0x00, 0x00, 0x00, static_cast<uint8_t>(8 + 11 + kSps.size() + kPps.size())},
                                 HexBytes("61 76 63 43 01 64 00 0a"),
                                 {static_cast<uint8_t>(0xFC | (width - 1))},
                                 {0xE1, 0x00, static_cast<uint8_t>(kSps.size())}, kSps, HexBytes("01 00 04"), kPps});
    AVC1SampleEntry entry;
    entry.SetAVCConfigurationBox(testing_support::ReadFromBytes<AVCConfigurationBox>(record));
    H264Handler handler(entry);
    const Bytes slice = Unit(0x41, 3);
    // A length of 3 written big-endian in width bytes: for a width of 2, the prefix is 00 03.
    Bytes sample(width - 1, 0x00);
    sample.push_back(3);
    sample.insert(sample.end(), slice.begin(), slice.end());
    handler.SetInput(sample.data(), static_cast<uint32_t>(sample.size()));
    const auto frame = Build(handler, static_cast<uint32_t>(sample.size()), false);
    EXPECT_EQ(frame.bytes, Concat({kLongStartCode, slice}));
    EXPECT_EQ(frame.ranges, SliceData(4, slice.size(), 1));
}

INSTANTIATE_TEST_SUITE_P(Widths, H264LengthSizes, testing::Values(1, 2, 3, 4));

TEST(H264Handler, SetupTrackFillsTheHeaderAndSharesOneEntry)
{
    auto handler = MuxingHandler(1920, 1080);
    CMAFHeader first;
    CMAFHeader second;
    // Setting up twice must fill each header and give both the same entry object.
    handler->SetupTrack(first);
    handler->SetupTrack(second);

    const auto& brands = first.GetFileTypeBox().GetCompatibleBrands();
    ASSERT_EQ(brands.size(), 4u);
    EXPECT_EQ(static_cast<uint32_t>(brands[2]), Fourcc("avc1"));
    EXPECT_EQ(static_cast<uint32_t>(brands[3]), Fourcc("chdf"));
    const auto& track = first.GetMovieBox().GetTrackBox();
    EXPECT_EQ(track.GetTrackHeaderBox().GetWidth(), 1920u);
    EXPECT_EQ(track.GetTrackHeaderBox().GetHeight(), 1080u);
    EXPECT_EQ(static_cast<uint32_t>(track.GetMediaBox().GetHandlerBox().GetHandlerType()), Fourcc("vide"));

    const auto& entries = track.GetMediaBox().GetMediaInformationBox().GetSampleTableBox().GetSampleDescriptionBox()
                              .GetEntries();
    ASSERT_EQ(entries.size(), 1u);
    // The header holds the handler's own entry, not a copy of it.
    EXPECT_EQ(entries[0], handler->GetSampleEntry());
    EXPECT_EQ(second.GetMovieBox().GetTrackBox().GetMediaBox().GetMediaInformationBox().GetSampleTableBox()
                  .GetSampleDescriptionBox().GetEntries()[0],
              entries[0]);
    const auto& entry = dynamic_cast<const AVC1SampleEntry&>(*entries[0]);
    EXPECT_EQ(entry.GetWidth(), 1920);
    EXPECT_EQ(entry.GetHeight(), 1080);
    // The entry's resolution is the default 72 in both directions.
    EXPECT_EQ(entry.GetHorizResolution(), 72.0f);
    EXPECT_EQ(entry.GetVertResolution(), 72.0f);
    EXPECT_EQ(entry.GetDataReferenceIndex(), 1);
}

// The track sets the handler up before the first frame, when the size is
// not known yet; the headers it writes are made after that frame.
TEST(H264Handler, PictureSizeLeftAtZeroIsTheSequenceParameterSets)
{
    auto handler = MuxingHandler(0, 0);
    CMAFHeader beforeFirstFrame;
    // Set up before any frame, while the size is still 0x0.
    handler->SetupTrack(beforeFirstFrame);
    Process(*handler, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, Unit(0x65, 9)}));
    CMAFHeader header;
    handler->SetupTrack(header);
    EXPECT_EQ(handler->GetPictureSize(), std::make_pair(128u, 96u));
    const auto& track = header.GetMovieBox().GetTrackBox();
    EXPECT_EQ(track.GetTrackHeaderBox().GetWidth(), 128u);
    EXPECT_EQ(track.GetTrackHeaderBox().GetHeight(), 96u);
    const auto& entry = dynamic_cast<const AVC1SampleEntry&>(*handler->GetSampleEntry());
    EXPECT_EQ(entry.GetWidth(), 128);
    EXPECT_EQ(entry.GetHeight(), 96);
    // The header made before the first frame points at the same entry, which the first frame then
    // filled in, so it states 128x96 too.
    EXPECT_EQ(beforeFirstFrame.GetSampleEntries()[0], handler->GetSampleEntry()) << "one entry for every header";
}

// A size the host gave must be the stream's: one that differs in either
// dimension would be written over every picture's own.
TEST(H264Handler, PictureSizeThatDiffersFromTheStreamsIsRefused)
{
    // A size that differs in both dimensions, only in height, or only in width: a 0 in one
    // dimension alone does not mean the stream's size.
    for (const auto& [width, height] : {std::pair{1920u, 1080u}, std::pair{128u, 1080u}, std::pair{0u, 720u}}) {
        auto handler = MuxingHandler(width, height);
        try {
            Process(*handler, Concat({kLongStartCode, kSps, kLongStartCode, kPps, kLongStartCode, Unit(0x65, 9)}));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Video width and height " + std::to_string(width) + "x" +
                                                     std::to_string(height) +
                                                     " in the codec data differ from the stream's 128x96: leave "
                                                     "them 0 to take the stream's size, or set that size");
        }
        // After the refusal no entry exists, so a later first access unit can still configure the
        // track.
        EXPECT_EQ(handler->GetSampleEntry(), nullptr) << "the track stays unconfigured";
    }
}

TEST(H264Handler, HandlerFromAnEntryTakesItsPictureAndIsConfigured)
{
    AVC1SampleEntry entry;
    entry.SetWidth(640);
    entry.SetHeight(360);
    entry.SetHorizResolution(96.5f);
    // A demuxing handler takes its size and resolution from the entry and is configured at once.
    H264Handler handler(entry);
    EXPECT_EQ(handler.GetPictureSize(), std::make_pair(640u, 360u));
    // 96.5 is kept as its integer part, 96.
    EXPECT_EQ(handler.GetResolution().first, 96);
    EXPECT_EQ(handler.GetCodecData()->dataType, CodecDataType::CDT_VIDEO_DATA);
    EXPECT_EQ(handler.GetSampleEntry().get(), &entry);
    EXPECT_EQ(handler.GetCodec().id, Codec::H264.id);
    // Already configured, so a slice with no parameter sets is taken: 9 is 4 + 5.
    EXPECT_EQ(Process(handler, Concat({kLongStartCode, Unit(0x41, 5)})), 9u);
}

// The streams of tests/data/make_codec_fixtures.sh.

bool IsSlice(uint8_t header)
{
    // NAL unit types 1 to 5 are the slice types.
    const int type = header & 0x1F;
    return type >= 1 && type <= 5;
}

bool LeadsPicture(uint8_t header)
{
    const int type = header & 0x1F;
    // SEI (6), SPS (7), PPS (8) and the access unit delimiter (9) lead a picture when they come
    // before its slice, and Load uses this to split the stream into access units.
    return type == 6 || type == 7 || type == 8 || type == 9;
}

// chroma_format_idc and the bit depths of a High profile sequence parameter
// set, which lie right behind its id.
struct PictureFormat {
    uint64_t chromaFormatIdc;
    uint64_t bitDepthLuma;
};

PictureFormat ReadPictureFormat(const Bytes& sps)
{
    // The 4 bytes skipped are the NAL header, profile_idc, the constraint flags and level_idc; the
    // reading assumes no emulation prevention byte comes before the depths.
    qv::common::io::ByteArrayInputStream stream(sps.data() + 4, sps.size() - 4);
    cmaf::common::ExpGolombCode id;
    cmaf::common::ExpGolombCode chroma;
    cmaf::common::ExpGolombCode lumaMinus8;
    stream >> id >> chroma;
    // chroma_format_idc 3 is followed by the 1-bit separate_colour_plane_flag, which must be
    // skipped before the depth.
    if (chroma.value == 3) {
        uint8_t separatePlanes = 0;
        stream >> qv::common::io::Bits<1> >> separatePlanes;
    }
    stream >> lumaMinus8;
    uint64_t rest = 0;
    stream.SetBitMode(stream.GetBufferedBits()) >> rest;
    return {chroma.value, lumaMinus8.value + 8};
}

class H264Fixture : public handler_test::AnnexBStreamTest {
protected:
    void SetUp() override { Load("codec_h264", ".h264", &IsSlice, &LeadsPicture); }
};

TEST_F(H264Fixture, SamplesEqualTheMp4Packets)
{
    // The fixture is 128x96, so this size matches the stream.
    auto handler = MuxingHandler(128, 96);
    ExpectSamplesEqualTheMp4Packets(*handler);
}

// Measuring slice headers is work a clear track does not need: its slices
// keep their NAL unit header clear and no more, as if none were measured.
TEST_F(H264Fixture, OnlyAProtectedTrackHasItsSliceHeadersMeasured)
{
    auto clear = MuxingHandler(128, 96);
    auto protectedTrack = MuxingHandler(128, 96);
    // The handler built first is the clear one, so only the second has protection to turn on; the
    // helper reports a count that must be above zero, so the comparison is not empty.
    EXPECT_GT(ExpectOnlyTheProtectedTrackMeasuresSliceHeaders(*clear, *protectedTrack, 1, &IsSlice), 0u);
}

TEST_F(H264Fixture, ConfigurationCarriesWhatFfprobeReports)
{
    auto handler = MuxingHandler(128, 96);
    Process(*handler, accessUnits.front());
    const auto& config = dynamic_cast<AVCSampleEntry&>(*handler->GetSampleEntry()).GetAVCConfigurationBox();
    const auto info = codec_fixture::ReadStreamInfo("codec_h264");
    ASSERT_EQ(info.at("profile"), "High");
    // 100 is the profile_idc of the High profile.
    EXPECT_EQ(config.GetAVCProfileIndication(), 100);
    EXPECT_EQ(config.GetAVCLevelIndication(), std::stoi(info.at("level")));
    const auto [spsData, spsSize] = config.GetSequenceParameterSetNALUnit();
    // The SPS in 'avcC' must say 4:2:0 at 8 bits, as ffprobe's yuv420p reports.
    const PictureFormat format = ReadPictureFormat(Bytes(spsData, spsData + spsSize));
    ASSERT_EQ(info.at("pix_fmt"), "yuv420p");
    EXPECT_EQ(format.chromaFormatIdc, 1u);
    EXPECT_EQ(format.bitDepthLuma, 8u);

    const AVCSampleEntry* theirs = codec_fixture::FirstEntry<AVCSampleEntry>(mp4.movie);
    ASSERT_NE(theirs, nullptr);
    const AVCConfigurationBox& theirConfig = theirs->GetAVCConfigurationBox();
    // Compatibility flags and both parameter sets must match what ffmpeg wrote into its mp4.
    EXPECT_EQ(config.GetProfileCompatibility(), theirConfig.GetProfileCompatibility());
    const auto [theirSps, theirSpsSize] = theirConfig.GetSequenceParameterSetNALUnit();
    EXPECT_EQ(Bytes(spsData, spsData + spsSize), Bytes(theirSps, theirSps + theirSpsSize));
    const auto [ppsData, ppsSize] = config.GetPictureParameterSetNALUnit();
    const auto [theirPps, theirPpsSize] = theirConfig.GetPictureParameterSetNALUnit();
    EXPECT_EQ(Bytes(ppsData, ppsData + ppsSize), Bytes(theirPps, theirPps + theirPpsSize));
}

TEST_F(H264Fixture, SamplesConvertBackToTheAccessUnits)
{
    auto muxing = MuxingHandler(128, 96);
    const Bytes chunk = MuxAll(*muxing);
    Demuxing demuxing = DemuxingHandler(static_cast<AVCSampleEntry&>(*muxing->GetSampleEntry()));
    ExpectFramesEqualTheAccessUnits(*demuxing.handler, chunk);
}

// The access unit less its parameter sets, every unit behind 00 00 00 01.
Bytes WithoutParameterSets(const Bytes& accessUnit)
{
    Bytes kept;
    for (const codec_fixture::Unit& unit : codec_fixture::FindUnits(accessUnit)) {
        // Types 7 and 8, SPS and PPS, are dropped; every other unit is written again behind a
        // 4-byte start code, whatever start code it had.
        const int type = accessUnit[unit.begin] & 0x1F;
        if (type != 7 && type != 8) {
            kept = Concat({kept, kLongStartCode, Bytes(accessUnit.begin() + static_cast<std::ptrdiff_t>(unit.begin),
                                                       accessUnit.begin() + static_cast<std::ptrdiff_t>(unit.end))});
        }
    }
    return kept;
}

// The streams of tests/data/make_stream_variants.sh, whose first access
// units begin with an access unit delimiter or an SEI.
class H264Variants : public handler_test::AnnexBStreamTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { Load(GetParam(), ".h264", &IsSlice, &LeadsPicture); }
};

TEST_P(H264Variants, SamplesEqualTheMp4PacketsAndTheConfigurationFfmpegs)
{
    // Size 0x0: each variant takes its size from its SPS, the cropped one included.
    auto handler = MuxingHandler(0, 0);
    ExpectSamplesEqualTheMp4Packets(*handler);
    const auto& config = dynamic_cast<AVCSampleEntry&>(*handler->GetSampleEntry()).GetAVCConfigurationBox();
    const AVCSampleEntry* theirs = codec_fixture::FirstEntry<AVCSampleEntry>(mp4.movie);
    ASSERT_NE(theirs, nullptr);
    // The whole 'avcC', chroma format and bit-depth fields included, must equal ffmpeg's byte for
    // byte.
    EXPECT_EQ(testing_support::WriteToBytes(config), testing_support::WriteToBytes(theirs->GetAVCConfigurationBox()));
    const auto info = codec_fixture::ReadStreamInfo(GetParam());
    EXPECT_EQ(handler->GetPictureSize(),
              std::make_pair(static_cast<uint32_t>(std::stoul(info.at("width"))),
                             static_cast<uint32_t>(std::stoul(info.at("height")))));
}

TEST_P(H264Variants, SamplesConvertBackToTheAccessUnitsLessTheirParameterSets)
{
    auto muxing = MuxingHandler(0, 0);
    const Bytes chunk = MuxAll(*muxing);
    Demuxing demuxing = DemuxingHandler(static_cast<AVCSampleEntry&>(*muxing->GetSampleEntry()));
    demuxing.handler->SetInput(chunk.data(), static_cast<uint32_t>(chunk.size()));
    for (size_t i = 0; i < packets.size(); ++i) {
        // Built as non-key frames, so no configured set is put in front, and each frame must equal
        // its access unit less the parameter sets it carried.
        const auto frame = Build(*demuxing.handler, packets[i].size, false);
        EXPECT_EQ(frame.bytes, WithoutParameterSets(accessUnits[i])) << "access unit " << i;
    }
}

// High 4:2:2 at 10 bits and a picture the SPS crops: the first 'avcC'
// carries chroma format and bit depths, the size is the cropped one. An open
// GOP repeats its parameter sets at the recovery point.
INSTANTIATE_TEST_SUITE_P(Streams, H264Variants,
                         testing::Values("stream_h264_aud", "stream_h264_mp4toannexb", "stream_h264_high422",
                                         "stream_h264_cropped", "stream_h264_opengop"));

// x264 with access unit delimiters: a delimiter opens its access unit, so a
// key frame reads back with the parameter sets behind it, as x264 put them.
class H264AudFixture : public handler_test::AnnexBStreamTest {
protected:
    void SetUp() override { Load("stream_h264_aud", ".h264", &IsSlice, &LeadsPicture); }
};

TEST_F(H264AudFixture, KeyFramesReadBackWithTheParameterSetsBehindTheDelimiter)
{
    auto muxing = MuxingHandler(0, 0);
    const Bytes chunk = MuxAll(*muxing);
    Demuxing demuxing = DemuxingHandler(static_cast<AVCSampleEntry&>(*muxing->GetSampleEntry()));
    // A key frame reads back with the parameter sets put behind its delimiter, so the whole access
    // unit matches.
    ExpectFramesEqualTheAccessUnits(*demuxing.handler, chunk);
}

TEST(H264HighProfiles, ConfigurationCarriesChromaFormatAndBitDepths)
{
    const auto accessUnits = codec_fixture::SplitAccessUnits(codec_fixture::ReadFile("stream_h264_high422.h264"),
                                                             &IsSlice, &LeadsPicture);
    auto handler = MuxingHandler(0, 0);
    Process(*handler, accessUnits.front());
    const auto& config = dynamic_cast<AVCSampleEntry&>(*handler->GetSampleEntry()).GetAVCConfigurationBox();
    // 122 is the profile_idc of High 4:2:2, which makes the record carry the extension fields.
    EXPECT_EQ(config.GetAVCProfileIndication(), 122);
    const Bytes written = testing_support::WriteToBytes(config);
    ASSERT_GE(written.size(), 4u);
    // chroma_format 2, both depths 10, no extension units.
    EXPECT_EQ(Bytes(written.end() - 4, written.end()), HexBytes("fe fa fa 00"));
}

} // namespace
