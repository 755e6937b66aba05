/*
 * Checks the decoder's observable behaviour through the DecoderTest fixture, which feeds units and
 * reads pictures from the ring. The codec argument selects HEVC only for 1. Parameter sets are
 * accepted wherever the arrangement helpers move them. Low latency decides whether a picture is
 * held back until the next one or the end of the stream. The ring buffers hold luma rows followed
 * by chroma rows. A new sequence replaces the internal decoder. Most tests compare the timestamps
 * taken against DisplayOrder of the units fed, so a picture lost or reordered anywhere shows up as
 * a mismatch.
 */
#include "decodefixture.h"

#include <qv/accel/decode.h>
#include <qv/codec/decoder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace decode_fixture;

// hevcStream picks the stream fed, and decodes says whether that stream matches the chosen codec.
struct CodecCase {
    const char* label;
    int32_t codec;
    bool hevcStream;
    bool decodes;
};

class DecoderCodec : public DecoderTest, public ::testing::WithParamInterface<CodecCase> {};

// Codec 1 is HEVC and every other value H.264, so a stream of the other
// codec fails with a report.
TEST_P(DecoderCodec, OneSelectsHevcAndEveryOtherValueH264)
{
    // 32 buffers, so the ring never fills while DecodeAll empties it after each call.
    ASSERT_TRUE(Initialize(GetParam().codec, 32, false));
    const std::vector<Unit> units = GetParam().hevcStream ? HevcUnits() : H264Units();
    testing::internal::CaptureStderr();
    const Decoded decoded = DecodeAll(*decoder_, units);
    const std::string reports = testing::internal::GetCapturedStderr();
    if (GetParam().decodes) {
        EXPECT_EQ(Timestamps(decoded.pictures), DisplayOrder(units));
        EXPECT_TRUE(decoded.failures.empty());
        EXPECT_EQ(reports, "");
    } else {
        EXPECT_FALSE(decoded.failures.empty());
        EXPECT_NE(reports, "");
    }
}

// 2 and -1 are both expected to decode H.264, which shows that only the value 1 switches codecs.
const CodecCase kCodecCases[] = {
    {"HevcIsOne", 1, true, true},
    {"H264IsZero", 0, false, true},
    {"H264IsTwo", 2, false, true},
    {"H264IsNegative", -1, false, true},
    {"HevcStreamToH264", 0, true, false},
    {"H264StreamToHevc", 1, false, false},
};

// The label becomes the test name, so each label must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Codecs, DecoderCodec, ::testing::ValuesIn(kCodecCases),
    [](const auto& info) { return std::string(info.param.label); });

// units builds the original stream, and arrange moves its parameter sets. arrange gets the hevc
// flag because the two codecs' parameter set NAL units differ.
struct ArrangementCase {
    const char* label;
    bool hevc;
    std::vector<Unit> (*units)();
    std::vector<Unit> (*arrange)(const std::vector<Unit>&, bool);
};

class DecoderParameterSets : public DecoderTest, public ::testing::WithParamInterface<ArrangementCase> {};

// Parameter sets may come in units of their own, ahead of their picture, or
// behind the picture before theirs. A ring of 4 leaves room for frame
// threads on more than one CPU, and has a spliced stream's new sequence get
// a decoder sized again, which its parameter sets, come before, must reach:
// every picture still comes out, and no call fails.
TEST_P(DecoderParameterSets, AreTakenWhereverTheyCome)
{
    const ArrangementCase& arrangement = GetParam();
    ASSERT_TRUE(Initialize(arrangement.hevc ? 1 : 0, 4, false));
    const std::vector<Unit> units = arrangement.units();
    testing::internal::CaptureStderr();
    // The pictures are compared with DisplayOrder of the unarranged units, so moving the parameter
    // sets must not drop or reorder any picture.
    const Decoded decoded = DecodeAll(*decoder_, arrangement.arrange(units, arrangement.hevc));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(decoded.failures.empty());
    EXPECT_EQ(Timestamps(decoded.pictures), DisplayOrder(units));
}

const ArrangementCase kArrangementCases[] = {
    {"H264Ahead", false, H264Units, ParameterSetsAhead},
    {"HevcAhead", true, HevcUnits, ParameterSetsAhead},
    {"H264Behind", false, H264Units, ParameterSetsBehind},
    {"HevcBehind", true, HevcUnits, ParameterSetsBehind},
    {"H264SplicedAhead", false, H264SpliceUnits, ParameterSetsAhead},
    {"HevcSplicedAhead", true, HevcSpliceUnits, ParameterSetsAhead},
};

INSTANTIATE_TEST_SUITE_P(Arrangements, DecoderParameterSets, ::testing::ValuesIn(kArrangementCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

using namespace decode_fixture;

TEST_F(DecoderTest, ThreeDisplayedAndOneReleasedLeavesTwoAndTheSecondPictureNext)
{
    ASSERT_TRUE(Initialize(0, 4, true, 320, 240));
    const std::vector<Unit> units = InOrderUnits();
    // Low latency shows each picture at once, so three calls leave three pictures in the ring.
    for (size_t k = 0; k < 3; ++k) {
        ASSERT_EQ(decoder_->Decode(FrameOf(units[k])), 0);
    }
    // Releases the oldest picture (units[0]), leaving two, with units[1] the next to be taken.
    decoder_->ReleaseFrame();
    EXPECT_EQ(decoder_->GetFrameCount(), 2U);
    EXPECT_EQ(decoder_->GetFrame()->timestamp, units[1].pts);
}

TEST_F(DecoderTest, EndOfStreamDisplaysEveryPictureHeldBackInDisplayOrder)
{
    ASSERT_TRUE(Initialize(0, 32, false));
    const std::vector<Unit> units = H264Units();
    for (const Unit& unit : units) {
        ASSERT_EQ(decoder_->Decode(FrameOf(unit)), 0);
    }
    // Without low latency, at least one decoded picture is still held back before the end of the
    // stream.
    EXPECT_LT(decoder_->GetFrameCount(), units.size());
    // A null frame ends the stream and flushes the held pictures in display order.
    EXPECT_EQ(decoder_->Decode(nullptr), 0);
    std::vector<Picture> pictures;
    TakeAll(*decoder_, pictures);
    EXPECT_EQ(Timestamps(pictures), DisplayOrder(units));
}

struct DelayCase {
    const char* label;
    bool lowLatency;
    uint64_t shownAfterFirstUnit;
};

class DecoderDisplayDelay : public DecoderTest, public ::testing::WithParamInterface<DelayCase> {};

// Low latency shows each picture as it is decoded; otherwise one is held
// back until the next picture or the end of the stream.
TEST_P(DecoderDisplayDelay, HoldsBackPicturesAsTheLatencyAsks)
{
    ASSERT_TRUE(Initialize(0, 4, GetParam().lowLatency, 320, 240));
    const std::vector<Unit> units = InOrderUnits();
    ASSERT_EQ(decoder_->Decode(FrameOf(units[0])), 0);
    // Low latency shows the first picture at once (1); the default holds it back (0).
    EXPECT_EQ(decoder_->GetFrameCount(), GetParam().shownAfterFirstUnit);
    ASSERT_EQ(decoder_->Decode(nullptr), 0);
    // The end of the stream releases the held picture, so both cases have one.
    EXPECT_EQ(decoder_->GetFrameCount(), 1U);
}

const DelayCase kDelayCases[] = {
    {"LowLatency", true, 1},
    {"Default", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Latencies, DecoderDisplayDelay, ::testing::ValuesIn(kDelayCases),
    [](const auto& info) { return std::string(info.param.label); });

// rows is luma plus chroma rows. FullHd gives 1080 + 540 = 1620. OddHeight has chroma rows rounded
// up, (135 + 1) / 2 = 68, so 135 + 68 = 203.
struct GeometryCase {
    const char* label;
    int32_t width;
    int32_t height;
    uint32_t rows;
    uint32_t chromaHeight;
};

class DecoderRingGeometry : public DecoderTest, public ::testing::WithParamInterface<GeometryCase> {};

// Luma rows, then chroma rows at height × pitch, and no byte more.
TEST_P(DecoderRingGeometry, BuffersHoldLumaThenChromaRows)
{
    ASSERT_TRUE(Initialize(0, 2, false, GetParam().width, GetParam().height));
    // No Decode call comes first, so the ring's buffers already exist once Initialize returns.
    const qv::codec::DecodedFrame& frame = *decoder_->GetFrame();
    const auto width = static_cast<uint32_t>(GetParam().width);
    EXPECT_EQ(frame.width, width);
    EXPECT_EQ(frame.widthInBytes, width);
    EXPECT_GE(frame.pitch, width);
    EXPECT_EQ(frame.chromaPitch, frame.pitch);
    EXPECT_EQ(frame.height, static_cast<uint32_t>(GetParam().height));
    EXPECT_EQ(frame.chromaHeight, GetParam().chromaHeight);
    EXPECT_EQ(frame.chromaOffsets[0], frame.height * frame.pitch);
    EXPECT_EQ(frame.chromaOffsets[1], 0U);
    EXPECT_EQ(frame.numChromaPlanes, 1U);
    // One row larger than a buffer, so the refused copy below fails on the device side and not for
    // lack of host room.
    std::vector<uint8_t> rows(size_t{width} * (GetParam().rows + 1));
    qv::accel::Copy2D copy;
    copy.sourceKind = qv::accel::MemoryKind::Device;
    copy.sourceDevice = frame.devicePtr;
    copy.sourcePitch = frame.pitch;
    copy.destinationHost = rows.data();
    copy.destinationPitch = width;
    copy.widthInBytes = width;
    copy.height = GetParam().rows;
    EXPECT_EQ(qv::accel::Memcpy2D(copy), qv::accel::Status::Success);
    copy.height = GetParam().rows + 1;
    // One row past luma plus chroma is out of the allocation, which shows the buffer ends right
    // after the chroma rows.
    EXPECT_EQ(qv::accel::Memcpy2D(copy), qv::accel::Status::InvalidValue);
}

const GeometryCase kGeometryCases[] = {
    {"FullHd", 1920, 1080, 1620, 540},
    {"OddHeight", 320, 135, 203, 68},
};

INSTANTIATE_TEST_SUITE_P(Sizes, DecoderRingGeometry, ::testing::ValuesIn(kGeometryCases),
    [](const auto& info) { return std::string(info.param.label); });

// A new sequence replaces the decoder, and the pictures of both come out at
// their own sizes scaled to the target.
TEST_F(DecoderTest, NewSequenceReleasesTheDecoderItReplaces)
{
    ASSERT_TRUE(Initialize(0, 64, false));
    std::vector<Unit> units = H264Units();
    const std::vector<Unit> larger = InOrderUnits();
    for (const Unit& unit : larger) {
        // The larger stream's timestamps are shifted by 100000 so they stay distinct and after the
        // first stream's, which DisplayOrder needs.
        units.push_back({unit.bytes, unit.pts + 100000, unit.key});
    }
    // The first DestroyDecoder call, the one made when the second sequence replaces the decoder,
    // fails with Unknown.
    qv::accel::InjectDecodeFailure(qv::accel::DecodeCall::DestroyDecoder, 1, qv::accel::Status::Unknown);
    testing::internal::CaptureStderr();
    const Decoded decoded = DecodeAll(*decoder_, units);
    const std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(IsUnknownFailureReport(reports)) << reports;
    // Only the Decode call that hit the replacement fails; the rest of the splice still decodes.
    EXPECT_EQ(decoded.failures.size(), 1U);
    qv::accel::ClearInjectedDecodeFailures();
    decoder_->Destroy();

    // A fresh decoder without an armed failure shows the same splice decoding whole, with every
    // picture in display order.
    decoder_ = qv::codec::IDecoder::Create();
    ASSERT_TRUE(Initialize(0, 64, false));
    const Decoded whole = DecodeAll(*decoder_, units);
    EXPECT_TRUE(whole.failures.empty());
    EXPECT_EQ(Timestamps(whole.pictures), DisplayOrder(units));
}

}  // namespace
