/*
 * Tests HEVCHandler in both directions. As a muxer, it takes Annex B access units through Process
 * and moves the first unit's parameter sets into the hvcC configuration of its sample entry. It
 * leaves length-prefixed samples with a range for each slice's data. As a demuxer built over a
 * sample entry, it turns those samples back into start-code access units through SetInput and
 * Build. Hand-made units check configuration fields, array grouping and the errors for bad or
 * changing input, while fixture streams compare samples with ffmpeg's MP4 packets and round-trip
 * whole chunks.
 */
#include "../../support/boxtest.h"
#include "../../support/codecfixture.h"
#include "handlertest.h"

#include <cmaf/box/hevc/hevcsampleentry.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/handler/media/hevchandler.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using cmaf::box::hevc::HEVCConfigurationBox;
using cmaf::box::hevc::HEVCSampleEntry;
using cmaf::box::hevc::HVC1SampleEntry;
using cmaf::common::Fourcc;
using cmaf::muxer::CMAFHeader;
using cmaf::muxer::Codec;
using cmaf::muxer::HEVCHandler;
using cmaf::muxer::VideoCodecData;
using handler_test::Build;
using handler_test::Bytes;
using handler_test::JoinedRanges;
using handler_test::LengthPrefixed;
using handler_test::NewestSample;
using handler_test::Process;
using handler_test::Range;
using handler_test::SliceData;
using testing_support::Concat;
using testing_support::HexBytes;

// Parameter sets of a 64x64 Main profile stream of level 1 (30), one layer,
// as x265 writes them.
const Bytes kVps = HexBytes("40 01 0c 01 ff ff 01 60 00 00 03 00 90 00 00 03 00 00 03 00 1e 95 98 09");
const Bytes kSps = HexBytes("42 01 01 01 60 00 00 03 00 90 00 00 03 00 00 03 00 1e a0 20 81 05 96 56 69 24 ca f0 16 "
                            "80 80 00 00 03 00 80 00 00 0c 84");
const Bytes kPps = HexBytes("44 01 c1 72 b4 22 40");
const Bytes kPrefixSei = HexBytes("4e 01 05 04 01 02 03 04 80");
// The sequence parameter set of a 64x48 stream, as x265 writes it.
const Bytes kOtherSizeSps = HexBytes("42 01 01 01 60 00 00 03 00 90 00 00 03 00 00 03 00 1e a0 20 83 16 59 59 ae 4c "
                                     "af 01 68 08 00 00 03 00 08 00 00 03 00 c8 40");
// Parameter sets of a 64x48 stream x265 wrote without B-frames:
// sps_max_num_reorder_pics is 0 (kSps says 2).
const Bytes kInOrderVps = HexBytes("40 01 0c 01 ff ff 04 08 00 00 03 00 9e 08 00 00 03 00 00 1e 92 80 90");
const Bytes kInOrderSps = HexBytes("42 01 01 04 08 00 00 03 00 9e 08 00 00 03 00 00 1e 90 04 10 62 cb 25 5c 99 5e 02 "
                                   "dc 08 08 00 10 00 00 03 00 10 00 00 03 01 90 80");
const Bytes kInOrderPps = HexBytes("44 01 c1 73 18 31 08 90");
// Both start-code forms are taken as input, while the demuxer writes the four-byte form back, as
// every test comparing against kLongStartCode shows.
const Bytes kLongStartCode = HexBytes("00 00 00 01");
const Bytes kShortStartCode = HexBytes("00 00 01");

// The type goes into bits 1 to 6 of the first header byte and the second header byte is 0x01. The
// size is the unit's whole length: a 5000-byte slice comes out of Process as 5004 bytes once its
// 4-byte length is in front.
Bytes Slice(uint8_t type, size_t size)
{
    return handler_test::Unit({static_cast<uint8_t>(type << 1), 0x01}, size);
}

// Joins the units into one Annex B access unit, each behind the given start code. An empty list
// gives an empty buffer.
Bytes WithStartCodes(const Bytes& startCode, std::initializer_list<Bytes> units)
{
    Bytes accessUnit;
    for (const Bytes& unit : units) {
        accessUnit.insert(accessUnit.end(), startCode.begin(), startCode.end());
        accessUnit.insert(accessUnit.end(), unit.begin(), unit.end());
    }
    return accessUnit;
}

// The handler of a protected track, whose slice headers are measured.
std::unique_ptr<HEVCHandler> MuxingHandler(uint32_t width = 64, uint32_t height = 64)
{
    VideoCodecData data;
    data.width = width;
    data.height = height;
    auto handler = std::make_unique<HEVCHandler>(&data);
    // Without this the slices would keep only their NAL unit header clear, which the clear-track
    // fixture test checks against.
    handler->SetProtected(true);
    return handler;
}

const HEVCConfigurationBox& ConfigOf(HEVCHandler& handler)
{
    // Throws std::bad_cast for an entry of another type and dereferences the entry pointer, so it
    // is only called once the handler has built its entry.
    return dynamic_cast<HEVCSampleEntry&>(*handler.GetSampleEntry()).GetHEVCConfigurationBox();
}

// Flattens the arrays into (NAL_unit_type, unit) pairs in stored order, so one comparison checks
// both the grouping by type and the order of units within each array.
std::vector<std::pair<int, Bytes>> Arrays(const HEVCConfigurationBox& config)
{
    std::vector<std::pair<int, Bytes>> arrays;
    for (const auto& array : config.GetNALUnitArrays()) {
        for (const Bytes& unit : array.nalUnits) {
            arrays.emplace_back(array.NAL_unit_type, unit);
        }
    }
    return arrays;
}

class HEVCStartCodes : public testing::TestWithParam<Bytes> {};

// The leading parameter sets leave the sample. The 5004 bytes are the 5000-byte slice plus its
// 4-byte length, matching lengthSizeMinusOne 3, and the profile, level and format fields come from
// the VPS and SPS.
TEST_P(HEVCStartCodes, IdrAccessUnitFillsTheConfigurationAndLeavesOneSlice)
{
    const Bytes slice = Slice(19, 5000);
    auto handler = MuxingHandler();
    EXPECT_EQ(Process(*handler, WithStartCodes(GetParam(), {kVps, kSps, kPps, slice})), 5004u);
    const auto sample = NewestSample(*handler);
    EXPECT_EQ(sample.bytes, LengthPrefixed(slice));
    // The slice's range begins 4 bytes in, behind the length field.
    EXPECT_EQ(sample.ranges, SliceData(4, slice.size(), 2));
    const HEVCConfigurationBox& config = ConfigOf(*handler);
    EXPECT_EQ(Arrays(config), (std::vector<std::pair<int, Bytes>>{{32, kVps}, {33, kSps}, {34, kPps}}));
    EXPECT_EQ(config.GetLengthSizeMinusOne(), 3);
    EXPECT_EQ(config.GetGeneralProfileIdc(), 1);
    EXPECT_EQ(config.GetGeneralProfileCompatibilityFlags(), 0x60000000u);
    EXPECT_EQ(config.GetGeneralLevelIdc(), 30);
    EXPECT_EQ(config.GetGeneralConstraintIndicatorFlags(), 0x900000000000u);
    EXPECT_EQ(config.GetChromaFormatIdc(), 1);
    EXPECT_EQ(config.GetBitDepthLumaMinus8(), 0);
    EXPECT_EQ(config.GetNumTemporalLayers(), 1);
}

// Every test of the suite runs once with four-byte and once with three-byte start codes.
INSTANTIATE_TEST_SUITE_P(Forms, HEVCStartCodes, testing::Values(kLongStartCode, kShortStartCode));

TEST(HEVCHandler, PrefixSeiStaysInTheSampleAndEachSliceIsARange)
{
    const Bytes first = Slice(19, 300);
    const Bytes second = Slice(19, 200);
    auto handler = MuxingHandler();
    Process(*handler, WithStartCodes(kLongStartCode, {kPrefixSei, kVps, kSps, kPps, first, second}));
    EXPECT_EQ(Arrays(ConfigOf(*handler)), (std::vector<std::pair<int, Bytes>>{{32, kVps}, {33, kSps}, {34, kPps}}));
    const auto sample = NewestSample(*handler);
    EXPECT_EQ(sample.bytes, Concat({LengthPrefixed(kPrefixSei), LengthPrefixed(first), LengthPrefixed(second)}));
    // With seiSize the SEI's length-prefixed size, the first slice's data starts at seiSize + 4
    // and the second at seiSize + 4 + 300 + 4, past the first slice and the second length field.
    const auto seiSize = static_cast<uint32_t>(4 + kPrefixSei.size());
    EXPECT_EQ(sample.ranges, JoinedRanges({SliceData(seiSize + 4, first.size(), 2),
                                           SliceData(seiSize + 4 + 300 + 4, second.size(), 2)}));
}

TEST(HEVCHandler, ParameterSetsOfTheFirstAccessUnitFillOneArrayPerType)
{
    const Bytes otherPps = HexBytes("44 01 c1 72 b4 62 40");
    auto handler = MuxingHandler();
    // The PPS arrives before the SPS, yet the arrays come out ordered by type. The two PPS share
    // one array in arrival order, giving three arrays holding four units.
    Process(*handler, WithStartCodes(kLongStartCode, {kVps, kPps, kSps, otherPps, Slice(19, 10)}));
    EXPECT_EQ(Arrays(ConfigOf(*handler)),
              (std::vector<std::pair<int, Bytes>>{{32, kVps}, {33, kSps}, {34, kPps}, {34, otherPps}}));
    EXPECT_EQ(ConfigOf(*handler).GetNALUnitArrays().size(), 3u);
}

// The header states one picture size for every sample; the refused access
// unit leaves the chunk's sample as it was.
TEST(HEVCHandler, ASequenceParameterSetOfAnotherPictureSizeIsRefused)
{
    // Zero sizes let the handler take the picture size from the stream, as the HRD fixture test
    // confirms. Here the first SPS sets it to 64x64.
    auto handler = MuxingHandler(0, 0);
    const Bytes first = Slice(19, 10);
    Process(*handler, WithStartCodes(kLongStartCode, {kVps, kSps, kPps, first}));
    // The expected message is built from what the handler reports, so it holds whatever size the
    // first SPS gave.
    const auto [width, height] = handler->GetPictureSize();
    try {
        Process(*handler, WithStartCodes(kLongStartCode, {kOtherSizeSps, Slice(1, 40)}));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Picture size changes from " + std::to_string(width) + "x" +
                                                 std::to_string(height) +
                                                 " to 64x48: start a new track for the new size");
    }
    // After the throw the sample still holds the first access unit's slice, with nothing of the
    // refused one.
    const auto [data, size] = handler->GetSample();
    EXPECT_EQ(Bytes(data, data + size), LengthPrefixed(first));
}

// The track refuses presentation times that run back only where the stream
// cannot reorder.
TEST(HEVCHandler, TheSequenceParameterSetSaysWhetherPicturesAreReordered)
{
    auto reordering = MuxingHandler();
    Process(*reordering, WithStartCodes(kLongStartCode, {kVps, kSps, kPps, Slice(19, 10)}));
    // kSps allows two reordered pictures, so presentation order may differ from decode order.
    EXPECT_FALSE(reordering->PresentsInDecodeOrder());
    // The in-order sets describe a 64x48 picture, so the handler is made with that size to pass
    // the size check.
    auto inOrder = MuxingHandler(64, 48);
    Process(*inOrder, WithStartCodes(kLongStartCode, {kInOrderVps, kInOrderSps, kInOrderPps, Slice(19, 10)}));
    EXPECT_TRUE(inOrder->PresentsInDecodeOrder());
}

// The demuxer refuses a record whose parameter sets pass the bound, so the
// muxer never writes one.
TEST(HEVCHandler, ParameterSetsBeyondWhatReadingTakesAreRefused)
{
    Bytes longVps = kVps;
    // The VPS is padded with 0xFF up to kMostParameterSetBytes. With its start code and the other
    // sets in front, the total passes the bound the message names.
    longVps.resize(cmaf::muxer::nal::kMostParameterSetBytes, 0xFF);
    auto handler = MuxingHandler();
    EXPECT_QV_ERROR(Process(*handler, WithStartCodes(kLongStartCode, {longVps, kSps, kPps, Slice(19, 10)})),
                    "Parameter sets beyond any real stream's (over 16384 bytes with their start codes): 'hvcC'");
    // The refusal leaves the handler able to take a proper first access unit: 14 is the 10-byte
    // slice plus its 4-byte length.
    EXPECT_EQ(Process(*handler, WithStartCodes(kLongStartCode, {kVps, kSps, kPps, Slice(19, 10)})), 14u);
}

TEST(HEVCHandler, LaterAccessUnitsLeaveOutOnlyTheConfiguredParameterSets)
{
    auto handler = MuxingHandler();
    Process(*handler, WithStartCodes(kLongStartCode, {kVps, kSps, kPps, Slice(19, 10)}));
    const Bytes slice = Slice(1, 40);
    const Bytes suffixSei = HexBytes("50 01 84 02 aa bb 80");
    // This unit uses three-byte start codes and repeats the SPS. Only that SPS is dropped, the
    // prefix and suffix SEI keep their places around the slice, and no fourth array appears.
    Process(*handler, WithStartCodes(kShortStartCode, {kPrefixSei, kSps, slice, suffixSei}));
    EXPECT_EQ(NewestSample(*handler).bytes,
              Concat({LengthPrefixed(kPrefixSei), LengthPrefixed(slice), LengthPrefixed(suffixSei)}));
    EXPECT_EQ(ConfigOf(*handler).GetNALUnitArrays().size(), 3u);
}

// One bad first access unit. The name labels the generated test and message is the expected error
// text or its start.
struct MalformedCase {
    const char* name;
    Bytes accessUnit;
    const char* message;
};

class HEVCMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(HEVCMalformed, FirstAccessUnitRaises)
{
    auto handler = MuxingHandler();
    try {
        Process(*handler, GetParam().accessUnit);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string_view(error.what()).starts_with(GetParam().message)) << error.what();
    } catch (const qv::common::exceptions::QvException& error) {
        EXPECT_STREQ(error.message, GetParam().message);
    }
    // The error may come before any entry exists, and ConfigOf would then dereference null. Where
    // an entry exists, the failed unit must have left no arrays in it.
    if (handler->GetSampleEntry()) {
        EXPECT_TRUE(ConfigOf(*handler).GetNALUnitArrays().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HEVCMalformed,
    testing::Values(
        MalformedCase{"noStartCode", HexBytes("40 01 0c"), "Invalid nal header"},
        MalformedCase{"noVps", WithStartCodes(kLongStartCode, {kSps, kPps, Slice(19, 9)}), "Invalid hevc stream"},
        MalformedCase{"noPps", WithStartCodes(kLongStartCode, {kVps, kSps, Slice(19, 9)}), "Invalid hevc stream"},
        MalformedCase{"truncatedVps",
                      WithStartCodes(kLongStartCode, {Bytes(kVps.begin(), kVps.begin() + 8), kSps, kPps, Slice(19, 9)}),
                      "Invalid hevc video parameter set"},
        MalformedCase{"truncatedSps",
                      WithStartCodes(kLongStartCode,
                                     {kVps, Bytes(kSps.begin(), kSps.begin() + 14), kPps, Slice(19, 9)}),
                      "Invalid hevc sequence parameter set"},
        MalformedCase{"spsEndingInsideACode",
                      WithStartCodes(kLongStartCode, {kVps, HexBytes("42 01 01 01 60 00 00 03 00 90 00 00 03 00 00 "
                                                                     "03 00 1e 00"),
                                                      kPps, Slice(19, 9)}),
                      "Invalid hevc sequence parameter set"},
        MalformedCase{"truncatedPps", WithStartCodes(kLongStartCode, {kVps, kSps, HexBytes("44 01 c1"), Slice(19, 9)}),
                      "Invalid hevc picture parameter set"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HEVCHandler, FailedFirstAccessUnitAddsNoArraysTwice)
{
    auto handler = MuxingHandler();
    const Bytes truncatedSps(kSps.begin(), kSps.begin() + 14);
    // The VPS the failed attempt already read must not stay behind, or the retry would give two
    // VPS units.
    EXPECT_ANY_THROW(Process(*handler, WithStartCodes(kLongStartCode, {kVps, truncatedSps, kPps, Slice(19, 9)})));
    Process(*handler, WithStartCodes(kLongStartCode, {kVps, kSps, kPps, Slice(19, 9)}));
    EXPECT_EQ(Arrays(ConfigOf(*handler)), (std::vector<std::pair<int, Bytes>>{{32, kVps}, {33, kSps}, {34, kPps}}));
}

// Keeps the entry alive for as long as the handler built over it.
struct Demuxing {
    std::shared_ptr<HVC1SampleEntry> entry;
    std::unique_ptr<HEVCHandler> handler;
};

// A demuxing handler over an entry whose 'hvcC' went through a file.
Demuxing DemuxingHandler(HEVCHandler& muxing)
{
    Demuxing demuxing;
    // Writing the muxer's entry to bytes and reading it back puts the hvcC through the same
    // serialization as a file. The demuxer therefore sees only what was stored.
    demuxing.entry = std::make_shared<HVC1SampleEntry>(testing_support::ReadFromBytes<HVC1SampleEntry>(
        testing_support::WriteToBytes(dynamic_cast<HEVCSampleEntry&>(*muxing.GetSampleEntry()))));
    demuxing.handler = std::make_unique<HEVCHandler>(*demuxing.entry);
    return demuxing;
}

TEST(HEVCHandler, KeyFrameConvertsBackWithEveryArrayInFront)
{
    auto muxing = MuxingHandler();
    const Bytes slice = Slice(19, 50);
    Process(*muxing, WithStartCodes(kLongStartCode, {kVps, kSps, kPps, kPrefixSei, slice}));
    const auto [data, size] = muxing->GetSample();
    const Bytes sample(data, data + size);
    Demuxing demuxing = DemuxingHandler(*muxing);
    // Two copies let one Build run as a key frame and the next as a plain frame on the same input,
    // each taking sample.size() bytes.
    const Bytes input = Concat({sample, sample});
    demuxing.handler->SetInput(input.data(), static_cast<uint32_t>(input.size()));

    const auto key = Build(*demuxing.handler, static_cast<uint32_t>(sample.size()), true);
    // As a key frame, every array unit comes out in front (VPS, SPS, PPS), then the sample's SEI
    // and slice, each behind a four-byte start code.
    EXPECT_EQ(key.bytes, WithStartCodes(kLongStartCode, {kVps, kSps, kPps, kPrefixSei, slice}));
    // Four start codes of 4 bytes plus the four units ahead of the slice. The slice's data starts
    // 4 bytes later, past its own start code.
    const auto sliceStart = static_cast<uint32_t>(4 * 4 + kVps.size() + kSps.size() + kPps.size() + kPrefixSei.size());
    EXPECT_EQ(key.ranges, SliceData(sliceStart + 4, slice.size(), 2));

    const auto plain = Build(*demuxing.handler, static_cast<uint32_t>(sample.size()), false);
    // Without the key flag no parameter set is added, so only the sample's own SEI and slice come
    // back.
    EXPECT_EQ(plain.bytes, WithStartCodes(kLongStartCode, {kPrefixSei, slice}));
    const auto seiSize = static_cast<uint32_t>(4 + kPrefixSei.size());
    EXPECT_EQ(plain.ranges, SliceData(seiSize + 4, slice.size(), 2));
}

TEST(HEVCHandler, SampleRunningPastItsSizeRaises)
{
    HVC1SampleEntry entry;
    // lengthSizeMinusOne 1 means every unit in a sample has a two-byte length.
    entry.GetHEVCConfigurationBox().SetLengthSizeMinusOne(1);
    HEVCHandler handler(entry);
    // The first sample is the length 00 04 and four unit bytes. The second claims 00 09 but Build
    // is given only four bytes for it.
    const Bytes input = HexBytes("00 04 02 01 aa bb 00 09 02 01");
    handler.SetInput(input.data(), static_cast<uint32_t>(input.size()));
    // Six bytes read as one unit: the two-byte length becomes a four-byte start code before the 4
    // unit bytes.
    EXPECT_EQ(Build(handler, 6, false).bytes, HexBytes("00 00 00 01 02 01 aa bb"));
    try {
        // The 9-byte unit would run past the 4-byte sample, so Build raises.
        Build(handler, 4, false);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid hevc stream");
    }
}

TEST(HEVCHandler, SetupTrackFillsTheTrackHeaderAndEntryAndAddsNoBrand)
{
    auto handler = MuxingHandler(1280, 720);
    CMAFHeader header;
    const size_t brandsBefore = header.GetFileTypeBox().GetCompatibleBrands().size();
    handler->SetupTrack(header);
    EXPECT_EQ(header.GetFileTypeBox().GetCompatibleBrands().size(), brandsBefore);
    const auto& track = header.GetMovieBox().GetTrackBox();
    EXPECT_EQ(track.GetTrackHeaderBox().GetWidth(), 1280u);
    EXPECT_EQ(track.GetTrackHeaderBox().GetHeight(), 720u);
    const auto& entries =
        track.GetMediaBox().GetMediaInformationBox().GetSampleTableBox().GetSampleDescriptionBox().GetEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], handler->GetSampleEntry());
    const auto& entry = dynamic_cast<const HVC1SampleEntry&>(*entries[0]);
    EXPECT_EQ(entry.GetWidth(), 1280);
    EXPECT_EQ(entry.GetHeight(), 720);
    EXPECT_EQ(entry.GetHorizResolution(), 72.0f);
    EXPECT_EQ(entry.GetDataReferenceIndex(), 1);
    EXPECT_EQ(handler->GetCodec().id, Codec::HEVC.id);
}

// The streams of tests/data/make_codec_fixtures.sh.

bool IsSlice(uint8_t header)
{
    // Types 0 to 31 are the slice (VCL) types of H.265. A set forbidden zero bit pushes the
    // shifted value past 63, so such a header never counts.
    return (header >> 1) < 32;
}

bool LeadsPicture(uint8_t header)
{
    // The mask drops the forbidden zero bit. These are the types Load is told may come ahead of a
    // picture's slices: the three parameter sets, the access unit delimiter and prefix SEI.
    const int type = (header >> 1) & 0x3F;
    return type == 32 || type == 33 || type == 34 || type == 35 || type == 39;
}

class HEVCFixture : public handler_test::AnnexBStreamTest {
protected:
    // Load gets the fixture name and the two predicates that split the stream. The tests then read
    // the base's accessUnits, packets and mp4.
    void SetUp() override { Load("codec_hevc", ".hevc", &IsSlice, &LeadsPicture); }
};

TEST_F(HEVCFixture, SamplesEqualTheMp4Packets)
{
    auto handler = MuxingHandler(128, 96);
    ExpectSamplesEqualTheMp4Packets(*handler);
}

// Measuring slice headers is work a clear track does not need: its slices
// keep their NAL unit header clear and no more, as if none were measured.
TEST_F(HEVCFixture, OnlyAProtectedTrackHasItsSliceHeadersMeasured)
{
    auto clear = MuxingHandler(128, 96);
    auto protectedTrack = MuxingHandler(128, 96);
    EXPECT_GT(ExpectOnlyTheProtectedTrackMeasuresSliceHeaders(*clear, *protectedTrack, 2, &IsSlice), 0u);
}

TEST_F(HEVCFixture, ConfigurationCarriesWhatFfprobeReportsAndAgreesWithFfmpegs)
{
    auto handler = MuxingHandler(128, 96);
    // Only the first access unit is needed, since it carries the parameter sets that fill the
    // configuration.
    Process(*handler, accessUnits.front());
    const HEVCConfigurationBox& config = ConfigOf(*handler);
    const auto info = codec_fixture::ReadStreamInfo("codec_hevc");
    ASSERT_EQ(info.at("profile"), "Main");
    EXPECT_EQ(config.GetGeneralProfileIdc(), 1);
    EXPECT_EQ(config.GetGeneralLevelIdc(), std::stoi(info.at("level")));
    ASSERT_EQ(info.at("pix_fmt"), "yuv420p");
    EXPECT_EQ(config.GetChromaFormatIdc(), 1);
    EXPECT_EQ(config.GetBitDepthLumaMinus8(), 0);
    EXPECT_EQ(config.GetBitDepthChromaMinus8(), 0);

    // ffmpeg's own sample entry from the fixture's MP4 serves as the reference for the fields
    // below.
    const HEVCSampleEntry* theirs = codec_fixture::FirstEntry<HEVCSampleEntry>(mp4.movie);
    ASSERT_NE(theirs, nullptr);
    const HEVCConfigurationBox& their = theirs->GetHEVCConfigurationBox();
    EXPECT_EQ(config.GetGeneralProfileSpace(), their.GetGeneralProfileSpace());
    EXPECT_EQ(config.GetGeneralTierFlag(), their.GetGeneralTierFlag());
    EXPECT_EQ(config.GetGeneralProfileCompatibilityFlags(), their.GetGeneralProfileCompatibilityFlags());
    EXPECT_EQ(config.GetGeneralConstraintIndicatorFlags(), their.GetGeneralConstraintIndicatorFlags());
    EXPECT_EQ(config.GetMinSpatialSegmentationIdc(), their.GetMinSpatialSegmentationIdc());
    // Neither tiles nor wavefronts; ffmpeg writes 0 instead whenever
    // min_spatial_segmentation_idc is 0, as it is here.
    EXPECT_EQ(their.GetMinSpatialSegmentationIdc(), 0);
    // 1 is what a stream with neither tiles nor wavefronts gets, as the picture parameter set test
    // of the parsing suite also checks.
    EXPECT_EQ(config.GetParallelismType(), 1);
    EXPECT_EQ(config.GetNumTemporalLayers(), their.GetNumTemporalLayers());
    EXPECT_EQ(config.GetTemporalIdNested(), their.GetTemporalIdNested());
    EXPECT_EQ(config.GetLengthSizeMinusOne(), their.GetLengthSizeMinusOne());
    // Both hold the same parameter sets and nothing else.
    EXPECT_EQ(Arrays(config), Arrays(their));
    // Three units in all, one of each parameter set.
    EXPECT_EQ(Arrays(config).size(), 3u);
}

TEST_F(HEVCFixture, SamplesConvertBackToTheAccessUnits)
{
    auto muxing = MuxingHandler(128, 96);
    const Bytes chunk = MuxAll(*muxing);
    Demuxing demuxing = DemuxingHandler(*muxing);
    ExpectFramesEqualTheAccessUnits(*demuxing.handler, chunk);
}

// x265 with HRD: buffering period and picture timing SEI in every access
// unit, parameter sets at every key frame, a 100x50 picture cropped from
// 112x64; from tests/data/make_stream_variants.sh.
class HEVCHrdFixture : public handler_test::AnnexBStreamTest {
protected:
    void SetUp() override { Load("stream_hevc_hrd", ".hevc", &IsSlice, &LeadsPicture); }
};

TEST_F(HEVCHrdFixture, EverySampleKeepsItsSeiAndEqualsTheMp4Packet)
{
    // Zero sizes make the handler take the size from the stream. After muxing, it must equal
    // ffprobe's width and height, the cropped size.
    auto handler = MuxingHandler(0, 0);
    ExpectSamplesEqualTheMp4Packets(*handler);
    const auto info = codec_fixture::ReadStreamInfo("stream_hevc_hrd");
    EXPECT_EQ(handler->GetPictureSize(), std::make_pair(static_cast<uint32_t>(std::stoul(info.at("width"))),
                                                        static_cast<uint32_t>(std::stoul(info.at("height")))));
    const auto arrays = Arrays(ConfigOf(*handler));
    // The parameter sets repeated at later key frames add nothing: still three units, the VPS
    // first.
    ASSERT_EQ(arrays.size(), 3u);
    EXPECT_EQ(arrays[0].first, 32);
}

TEST_F(HEVCHrdFixture, SamplesConvertBackToTheAccessUnitsLessRepeatedParameterSets)
{
    auto muxing = MuxingHandler(0, 0);
    const Bytes chunk = MuxAll(*muxing);
    Demuxing demuxing = DemuxingHandler(*muxing);
    demuxing.handler->SetInput(chunk.data(), static_cast<uint32_t>(chunk.size()));
    // Each Build takes one MP4 packet's size and key flag, so frames are cut where ffmpeg cut
    // them.
    for (size_t i = 0; i < accessUnits.size(); ++i) {
        // A key frame gets the parameter sets in front, where the encoder put
        // them too; the frames between come back as they went in.
        const auto frame = Build(*demuxing.handler, packets[i].size, packets[i].key);
        EXPECT_EQ(frame.bytes, codec_fixture::WithLongStartCodes(accessUnits[i])) << "access unit " << i;
    }
}

// x265 with access unit delimiters: a delimiter opens its access unit, so a
// key frame reads back with the parameter sets behind it, as x265 put them.
class HEVCAudFixture : public handler_test::AnnexBStreamTest {
protected:
    void SetUp() override { Load("stream_hevc_aud", ".hevc", &IsSlice, &LeadsPicture); }
};

TEST_F(HEVCAudFixture, KeyFramesReadBackWithTheParameterSetsBehindTheDelimiter)
{
    // Zero sizes again leave the picture size to the stream's SPS.
    auto muxing = MuxingHandler(0, 0);
    const Bytes chunk = MuxAll(*muxing);
    Demuxing demuxing = DemuxingHandler(*muxing);
    ExpectFramesEqualTheAccessUnits(*demuxing.handler, chunk);
}

// An array of several units goes through a file whole, and every unit comes
// back in front of a key frame.
TEST(HEVCHandler, ArrayOfSeveralUnitsComesBackWhole)
{
    // Differs from kSps only in its last byte, so the two stay distinct units of one array.
    const Bytes otherSps = Concat({Bytes(kSps.begin(), kSps.end() - 1), HexBytes("85")});
    HVC1SampleEntry written;
    written.GetHEVCConfigurationBox().SetLengthSizeMinusOne(3);
    // The SEI goes in twice: duplicates are kept as separate units, not merged.
    for (const Bytes* unit : {&kVps, &kSps, &otherSps, &kPps, &kPrefixSei, &kPrefixSei}) {
        // The type is bits 1 to 6 of the first header byte, the same rule Slice writes by.
        const int type = ((*unit)[0] >> 1) & 0x3F;
        written.GetHEVCConfigurationBox().AddNALUnitArray(static_cast<uint8_t>(type), unit->data(), unit->size());
    }
    auto entry = std::make_shared<HVC1SampleEntry>(
        testing_support::ReadFromBytes<HVC1SampleEntry>(testing_support::WriteToBytes(written)));
    EXPECT_EQ(Arrays(entry->GetHEVCConfigurationBox()),
              (std::vector<std::pair<int, Bytes>>{
                  {32, kVps}, {33, kSps}, {33, otherSps}, {34, kPps}, {39, kPrefixSei}, {39, kPrefixSei}}));
    HEVCHandler handler(*entry);
    const Bytes slice = Slice(19, 8);
    const Bytes sample = LengthPrefixed(slice);
    handler.SetInput(sample.data(), static_cast<uint32_t>(sample.size()));
    // A key frame brings back all six array units in array order before the slice, the duplicate
    // SEI included.
    EXPECT_EQ(Build(handler, static_cast<uint32_t>(sample.size()), true).bytes,
              WithStartCodes(kLongStartCode, {kVps, kSps, otherSps, kPps, kPrefixSei, kPrefixSei, slice}));
}

} // namespace
