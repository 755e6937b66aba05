// The OBU syntax readers: LEB128 and uvlc codes, OBU headers and sequence
// headers, each read strictly within its data.

#include "../../support/boxtest.h"
#include "av1fixture.h"
#include "leb128.h"
#include "obuheader.h"
#include "obusequenceheader.h"
#include "uvlc.h"

#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using cmaf::muxer::Leb128;
using cmaf::muxer::OBUHeader;
using cmaf::muxer::OBUSequenceHeader;
using cmaf::muxer::Uvlc;
using qv::common::exceptions::QvException;
using qv::common::io::ByteArrayInputStream;
using namespace av1_testing;

// Reads the value and reports how many bytes it took.
template <class T>
T ReadFrom(const Bytes& bytes, uint64_t* consumed = nullptr)
{
    ByteArrayInputStream stream(bytes.data(), bytes.size());
    T value;
    value.Read(stream);
    if (consumed != nullptr) {
        *consumed = stream.GetPosition();
    }
    return value;
}

template <class T>
Bytes Written(const T& value)
{
    return testing_support::WriteToBytes(value);
}

// ---- LEB128 -------------------------------------------------------------------

struct Leb128Case {
    Bytes bytes;
    uint64_t value;
    uint32_t byteCount;
};

class Leb128Reading : public testing::TestWithParam<Leb128Case> {};

TEST_P(Leb128Reading, TakesSevenBitGroupsUpToTheFirstByteWithoutTheTopBit)
{
    const Leb128Case& leb = GetParam();
    uint64_t consumed = 0;
    const Leb128 read = ReadFrom<Leb128>(leb.bytes, &consumed);
    EXPECT_EQ(read.GetValue(), leb.value);
    EXPECT_EQ(read.GetByteCount(), leb.byteCount);
    EXPECT_EQ(consumed, leb.byteCount);
}

INSTANTIATE_TEST_SUITE_P(Values, Leb128Reading,
                         testing::Values(Leb128Case{{0x05}, 5, 1}, Leb128Case{{0x80, 0x01}, 128, 2},
                                         Leb128Case{{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFF, 5},
                                         // Overlong: padded with an empty group.
                                         Leb128Case{{0x85, 0x00}, 5, 2},
                                         // Eight bytes are the most read, whatever the top bit says.
                                         Leb128Case{{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}, 0, 8},
                                         Leb128Case{{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
                                                    (uint64_t{1} << 49) + 1, 8}));

class Leb128Truncation : public testing::TestWithParam<Bytes> {};

TEST_P(Leb128Truncation, RaisesWhenTheDataEndsBeforeTheLastByte)
{
    EXPECT_THROW(ReadFrom<Leb128>(GetParam()), QvException);
}

INSTANTIATE_TEST_SUITE_P(Cuts, Leb128Truncation,
                         testing::Values(Bytes{}, Bytes{0x80}, Bytes{0xFF, 0xFF, 0xFF, 0xFF},
                                         Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}));

TEST(Leb128Writing, UsesAsFewBytesAsTheValueNeeds)
{
    EXPECT_EQ(Written(Leb128(0)), (Bytes{0x00}));
    EXPECT_EQ(Written(Leb128(5)), (Bytes{0x05}));
    EXPECT_EQ(Written(Leb128(128)), (Bytes{0x80, 0x01}));
    EXPECT_EQ(Written(Leb128(0xFFFFFFFF)), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
}

// ---- uvlc ---------------------------------------------------------------------

struct UvlcCase {
    std::string bits;
    uint32_t value;
};

class UvlcReading : public testing::TestWithParam<UvlcCase> {};

TEST_P(UvlcReading, CountsLeadingZerosThenReadsAsManyBits)
{
    EXPECT_EQ(ReadFrom<Uvlc>(FromBits(GetParam().bits)).GetValue(), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Codes, UvlcReading,
                         testing::Values(UvlcCase{"1", 0}, UvlcCase{"010", 1}, UvlcCase{"011", 2},
                                         UvlcCase{"00100", 3},
                                         UvlcCase{std::string(31, '0') + "1" + std::string(31, '1'), 0xFFFFFFFE},
                                         UvlcCase{std::string(32, '0') + "1", 0xFFFFFFFF},
                                         UvlcCase{std::string(40, '0') + "1", 0xFFFFFFFF}));

TEST(UvlcTruncation, RaisesWhenTheDataEndsWhileCountingZerosOrReadingTheValue)
{
    EXPECT_THROW(ReadFrom<Uvlc>(Bytes{}), QvException);
    EXPECT_THROW(ReadFrom<Uvlc>(Bytes{0x00, 0x00, 0x00, 0x00}), QvException);
    // Eleven zeros, a 1, and only four of the eleven value bits.
    EXPECT_THROW(ReadFrom<Uvlc>(FromBits("00000000 00010000")), QvException);
}

// ---- OBU header ---------------------------------------------------------------

struct HeaderCase {
    const char* name;
    Bytes bytes;
    uint8_t type;
    bool extension;
    uint8_t temporalId;
    uint8_t spatialId;
    bool sizeField;
    uint64_t payloadSize;
    uint32_t headerSize;
};

class OBUHeaderReading : public testing::TestWithParam<HeaderCase> {};

TEST_P(OBUHeaderReading, ReadsTypeFlagsExtensionAndSize)
{
    const HeaderCase& expected = GetParam();
    const OBUHeader header = ReadFrom<OBUHeader>(expected.bytes);
    EXPECT_EQ(header.GetType(), expected.type);
    EXPECT_EQ(header.HasExtension(), expected.extension);
    EXPECT_EQ(header.GetTemporalId(), expected.temporalId);
    EXPECT_EQ(header.GetSpatialId(), expected.spatialId);
    EXPECT_EQ(header.HasSizeField(), expected.sizeField);
    EXPECT_EQ(header.GetPayloadSize(), expected.payloadSize);
    EXPECT_EQ(header.GetHeaderSize(), expected.headerSize);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, OBUHeaderReading,
    testing::Values(HeaderCase{"SequenceHeader", {0x0A, 0x0B}, 1, false, 0, 0, true, 11, 2},
                    HeaderCase{"TemporalDelimiter", {0x12, 0x00}, 2, false, 0, 0, true, 0, 2},
                    // Frame OBU, extension with temporal_id 2 and spatial_id 1, two-byte size.
                    HeaderCase{"ExtensionAndTwoByteSize", {0x36, 0x48, 0x80, 0x01}, 6, true, 2, 1, true, 128, 4},
                    HeaderCase{"NoSizeField", {0x30}, 6, false, 0, 0, false, 0, 1},
                    // The forbidden and reserved bits are taken as found.
                    HeaderCase{"ForbiddenAndReservedBitsSet", {0xB3, 0x01}, 6, false, 0, 0, true, 1, 2}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(OBUHeaderTruncation, RaisesWhenTheExtensionOrSizeIsCutOff)
{
    for (const Bytes& cut : {Bytes{}, Bytes{0x36}, Bytes{0x32, 0x80}, Bytes{0x36, 0x48, 0x80}}) {
        EXPECT_THROW(ReadFrom<OBUHeader>(cut), QvException) << cut.size();
    }
}

TEST(OBUHeaderWriting, WritesTheExtensionAndTheSizeItWasGiven)
{
    OBUHeader header;
    header.SetType(6);
    header.SetExtension(2, 1);
    header.SetPayloadSize(128);
    EXPECT_EQ(Written(header), (Bytes{0x36, 0x48, 0x80, 0x01}));
    EXPECT_EQ(ReadFrom<OBUHeader>(Written(header)).GetHeaderSize(), 4u);
}

// ---- sequence header --------------------------------------------------------

TEST(OBUSequenceHeaderReading, ReducedStillPictureHeaderHasOneOperatingPointAndTheFrameSizeRightAfterIt)
{
    const OBUSequenceHeader header = ReadFrom<OBUSequenceHeader>(FromBits(
        "000 1 1 11111"     // profile 0, still picture, reduced header, seq_level_idx 31
        "0011 0011 1111 0111" // 4-bit width and height: 16 x 8
        "0 0 0"             // superblock and intra tools
        "0 0 0"             // superres, cdef, restoration
        "0 0 0 1 01 0"      // 8-bit, not mono, no colour description, full range, position 1, uv delta
        "1"));              // film grain
    ASSERT_EQ(header.operatingPoints.size(), 1u);
    EXPECT_EQ(header.operatingPoints[0].seqLevelIdx, 31);
    EXPECT_FALSE(header.operatingPoints[0].seqTier);
    EXPECT_EQ(header.maxFrameWidthMinus1, 15);
    EXPECT_EQ(header.maxFrameHeightMinus1, 7);
    EXPECT_EQ(header.seqForceScreenContentTools, OBUSequenceHeader::kSelect);
    EXPECT_EQ(header.colorConfig.bitDepth, 8);
    EXPECT_EQ(header.colorConfig.numPlanes, 3);
    EXPECT_EQ(header.colorConfig.subsamplingX, 1);
    EXPECT_EQ(header.colorConfig.subsamplingY, 1);
    EXPECT_EQ(header.colorConfig.chromaSamplePosition, 1);
    EXPECT_TRUE(header.filmGrainParamsPresent);
}

TEST(OBUSequenceHeaderReading, SrgbIdentityIsFullRange444WithoutReadingRangeOrSubsampling)
{
    const OBUSequenceHeader header = ReadFrom<OBUSequenceHeader>(FromBits(
        "001 0 0"                // profile 1
        "0 0 00000"              // no timing info, no display delay, one operating point
        "000000000000 00100"     // idc 0, level 4: no tier bit
        "0011 0011 1111 0111 0"  // frame size, no frame ids
        "0 0 0 0 0 0 0 0"        // superblock to order hint
        "1 1"                    // screen content tools and integer mv: select
        "0 0 0"                  // superres, cdef, restoration
        "0 1 00000001 00001101 00000000" // 8-bit, BT.709, sRGB, identity
        "1 0"));                 // separate_uv_delta_q, film grain
    EXPECT_EQ(header.seqForceIntegerMv, OBUSequenceHeader::kSelect);
    EXPECT_EQ(header.colorConfig.colorRange, 1);
    EXPECT_EQ(header.colorConfig.subsamplingX, 0);
    EXPECT_EQ(header.colorConfig.subsamplingY, 0);
    EXPECT_TRUE(header.colorConfig.separateUvDeltaQ);
    EXPECT_FALSE(header.filmGrainParamsPresent);
}

TEST(OBUSequenceHeaderReading, TimingDecoderModelAndDisplayDelayOfEveryOperatingPoint)
{
    const OBUSequenceHeader header = ReadFrom<OBUSequenceHeader>(FromBits(
        "010 0 0"                                         // profile 2
        "1" + Binary(1, 32) + Binary(30, 32) + "1 1"      // timing: tick 1, scale 30, equal interval, uvlc 0
        "1 00011" + Binary(1, 32) + "00100 00101"         // decoder model: 4-bit buffer delays
        "1 00001"                                         // display delays, two operating points
        "000100000001 01000 1 1 0101 1010 1 1 0011"       // level 8, tier, model: delays 5 and 10, delay 3
        "000000000000 00000 0 1 0110"                     // level 0, no model, display delay 6
        "0011 0011 1111 0111 0"                           // frame size, no frame ids
        "0 0 0 0 0 0 0 1 1 1"                             // order hint with jnt_comp and ref_frame_mvs
        "0 1 0 1 010"                                     // tools forced on, integer mv forced on, 3 hint bits
        "0 0 0"                                           // superres, cdef, restoration
        "1 1 0 0 1 0 0 0"));                              // 12-bit, 4:4:4 chosen, no film grain
    ASSERT_EQ(header.operatingPoints.size(), 2u);
    EXPECT_EQ(header.timingInfo.timeScale, 30u);
    EXPECT_EQ(header.operatingPoints[0].seqLevelIdx, 8);
    EXPECT_TRUE(header.operatingPoints[0].seqTier);
    EXPECT_EQ(header.operatingPoints[0].operatingParameters.decoderBufferDelay, 5u);
    EXPECT_EQ(header.operatingPoints[0].operatingParameters.encoderBufferDelay, 10u);
    EXPECT_EQ(header.operatingPoints[0].initialDisplayDelayMinus1, 3);
    EXPECT_FALSE(header.operatingPoints[1].decoderModelPresentForThisOp);
    EXPECT_EQ(header.operatingPoints[1].initialDisplayDelayMinus1, 6);
    EXPECT_EQ(header.orderHintBits, 3);
    EXPECT_EQ(header.colorConfig.bitDepth, 12);
    EXPECT_EQ(header.colorConfig.subsamplingX, 0);
    EXPECT_EQ(header.colorConfig.subsamplingY, 0);
}

// Every sequence header of the fixtures, cut short anywhere before its last
// field, raises instead of leaving fields at their defaults.
class OBUSequenceHeaderTruncation : public testing::TestWithParam<const char*> {};

TEST_P(OBUSequenceHeaderTruncation, RaisesForEveryCutBeforeTheLastField)
{
    const Bytes obu = FirstSequenceHeader(TemporalUnits(GetParam()).front());
    ASSERT_FALSE(obu.empty());
    const OBUHeader header = ReadFrom<OBUHeader>(obu);
    const Bytes payload(obu.begin() + header.GetHeaderSize(), obu.end());
    uint64_t needed = 0;
    ReadFrom<OBUSequenceHeader>(payload, &needed);
    for (uint64_t size = 0; size < needed; ++size) {
        const Bytes cut(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_THROW(ReadFrom<OBUSequenceHeader>(cut), QvException) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OBUSequenceHeaderTruncation,
                         testing::Values("av1_aom_8bit.obu", "av1_aom_10bit_tiles.obu", "av1_svt_8bit.obu"));

} // namespace
