/*
 * Unit tests of V3CHandler in both directions. Muxing takes V3CFrameDescriptor frames, strips the
 * first frame's precision byte and checks each unit and NAL unit size against the bytes it sits
 * in. It also fills the bitstream sample entry's configuration. Demuxing takes samples set as
 * input and rebuilds descriptor frames, putting an out-of-band entry's parameter set and setup
 * units back. Inputs and expected bytes are built with the same fixture helpers (Unit,
 * AtlasPayload, NALUnit). Refused inputs are matched by their exact error message, and on the
 * muxing side also by an empty sample afterwards.
 */
#include "v3cfixture.h"

#include "atlassampleentry.h"
#include "atlastilesampleentry.h"
#include "bitstreamsampleentry.h"
#include "v3chandler.h"
#include "v3cunitheader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace v3c_fixture;
using cmaf::box::isobmff::BoxType;
using cmaf::box::v3c::AtlasSampleEntry;
using cmaf::box::v3c::AtlasTileSampleEntry;
using cmaf::box::v3c::BitstreamSampleEntry;
using cmaf::box::v3c::SetupUnitArray;
using cmaf::box::v3c::V3E1SampleEntry;
using cmaf::box::v3c::V3EGSampleEntry;
using cmaf::muxer::V3CCodecData;
using cmaf::muxer::V3CHandler;
using cmaf::muxer::V3CUnitHeader;
using cmaf::muxer::V3CUnitType;

// Copies out the bytes the handler has collected for the current sample, from the pointer and size
// pair GetSample returns.
ByteVector SampleOf(V3CHandler& handler)
{
    const auto [data, size] = handler.GetSample();
    return ByteVector(data, data + size);
}

// The handler's sample entry as a bitstream entry; a dynamic_cast to a reference throws
// std::bad_cast if the entry is of another kind, so a wrong entry type fails the test.
const BitstreamSampleEntry& EntryOf(const V3CHandler& handler)
{
    return dynamic_cast<const BitstreamSampleEntry&>(*handler.GetSampleEntry());
}

// ---- the unit header -------------------------------------------------------

struct HeaderCase {
    // name becomes the test name's suffix through CaseName; bytes are the four header bytes read;
    // the fields after type are what each getter is expected to return.
    const char* name;
    ByteVector bytes;
    V3CUnitType type;
    uint8_t parameterSetId;
    uint8_t atlasId;
    uint8_t attributeIndex;
    uint8_t partitionIndex;
    uint8_t mapIndex;
    uint8_t auxiliary;
    // What writing the header gives: the input bytes, except that reserved bits set in the input
    // come back as zero.
    ByteVector written;
};

class V3CUnitHeaderFields : public testing::TestWithParam<HeaderCase> {};

TEST_P(V3CUnitHeaderFields, ReadsItsFieldsAndWritesThemWithReservedBitsCleared)
{
    const HeaderCase& param = GetParam();
    // The header is read straight from the start of the bytes; every case gives exactly four.
    const V3CUnitHeader header(param.bytes.data());
    EXPECT_EQ(header.GetUnitType(), param.type);
    EXPECT_EQ(header.GetV3CParameterSetId(), param.parameterSetId);
    EXPECT_EQ(header.GetAtlasId(), param.atlasId);
    EXPECT_EQ(header.GetAttributeIndex(), param.attributeIndex);
    EXPECT_EQ(header.GetAttributePartitionIndex(), param.partitionIndex);
    EXPECT_EQ(header.GetMapIndex(), param.mapIndex);
    EXPECT_EQ(header.GetAuxiliaryVideoFlag(), param.auxiliary);
    // Writing back keeps only the fields the getters expose, which is how the reserved-bits cases
    // end up cleared.
    EXPECT_EQ(testing_support::WriteToBytes(header), param.written);
}

// The two cases with reserved bits set (0884FFFF and 48FFFFFF) read the same fields as their
// cleared forms and write those forms back. Type 9 has no named enumerator, so the case casts it
// from the number.
INSTANTIATE_TEST_SUITE_P(
    Headers, V3CUnitHeaderFields,
    testing::Values(
        HeaderCase{"ParameterSet", HexBytes("00000000"), V3CUnitType::ParameterSet, 0, 0, 0, 0, 0, 0,
                   HexBytes("00000000")},
        HeaderCase{"AtlasData", HexBytes("08840000"), V3CUnitType::AtlasData, 1, 2, 0, 0, 0, 0, HexBytes("08840000")},
        HeaderCase{"AtlasDataWithReservedBits", HexBytes("0884FFFF"), V3CUnitType::AtlasData, 1, 2, 0, 0, 0, 0,
                   HexBytes("08840000")},
        HeaderCase{"GeometryVideo", HexBytes("18003000"), V3CUnitType::GeometryVideo, 0, 0, 0, 0, 1, 1,
                   HexBytes("18003000")},
        HeaderCase{"AttributeVideo", HexBytes("20840C25"), V3CUnitType::AttributeVideo, 1, 2, 3, 1, 2, 1,
                   HexBytes("20840C25")},
        HeaderCase{"CommonAtlasData", HexBytes("31000000"), V3CUnitType::CommonAtlasData, 2, 0, 0, 0, 0, 0,
                   HexBytes("31000000")},
        HeaderCase{"ReservedType9", HexBytes("48FFFFFF"), static_cast<V3CUnitType>(9), 0, 0, 0, 0, 0, 0,
                   HexBytes("48000000")}),
    testing_support::CaseName{});

// ---- muxing ------------------------------------------------------------------

// One atlas-data unit of a 4-byte NAL unit, size fields of 4 and 2 bytes.
const ByteVector kFifteenByteSample = HexBytes("0000000B 08000000 20 0004 02 01 AA BB");

// 60 >> 5 is 3, so this first frame says its unit sizes take 3 + 1 = 4 bytes; the units behind it
// are 4 + 11 bytes, the 11 being the size field's value.
TEST(V3CHandlerMuxing, FirstFrameGivesThePrecisionAndIsStoredWithoutItsHeaderByte)
{
    V3CHandler handler(nullptr);
    // Sixteen bytes given, fifteen reported: the header byte is not part of the sample.
    EXPECT_EQ(MuxFrame(handler, Concat({HexBytes("60"), kFifteenByteSample})), 15u);
    EXPECT_EQ(SampleOf(handler), kFifteenByteSample);
}

// The track refusing a first frame the handler took makes the handler
// forget its header byte, so the frame is sent again as it was.
TEST(V3CHandlerMuxing, AFirstFrameTheTrackRefusedIsTakenAgainWithItsHeaderByte)
{
    V3CHandler handler(nullptr);
    const ByteVector first = Concat({HexBytes("60"), kFifteenByteSample});
    MuxFrame(handler, first);
    // Dropping from offset 0 undoes the whole first frame. The same sixteen bytes are then taken
    // again as a first frame, and the sample holds a single copy.
    handler.DropSampleBytesFrom(0);
    EXPECT_EQ(MuxFrame(handler, first), 15u);
    EXPECT_EQ(SampleOf(handler), kFifteenByteSample);
}

// What the frame's data points at: a descriptor, one whose version is not
// 1, or the stream's bytes themselves, as a host that skips the descriptor
// gives them or a buffer cleared with its storage kept still holds them.
enum class Given { descriptor, otherVersion, streamBytes };

// size is what ProcessFrame is told the data holds; taken says whether the handler reads the data
// as a descriptor and muxes the stream it points at.
struct FrameSizeCase {
    const char* name;
    Given given;
    uint32_t size;
    bool taken;
};

class V3CFrameGiven : public testing::TestWithParam<FrameSizeCase> {};

// The data is read as a descriptor only when its size can be one's, and at
// size 0 only when its version is a descriptor's: data of no bytes is refused
// as empty without following what is not a pointer.
TEST_P(V3CFrameGiven, IsTakenOnlyAsADescriptor)
{
    const FrameSizeCase& c = GetParam();
    const ByteVector stream = Concat({HexBytes("60"), kFifteenByteSample});
    // Only the otherVersion cases get version 2. The version is checked only at size 0, since
    // OtherVersionOfItsSize is still taken at size 24.
    const int32_t version = c.given == Given::otherVersion ? 2 : 1;
    const cmaf::muxer::V3CFrameDescriptor descriptor{version, stream.data(), static_cast<uint32_t>(stream.size()), 0};
    // For streamBytes the handler is pointed at the raw stream instead of a descriptor.
    const uint8_t* data = c.given == Given::streamBytes ? stream.data() : reinterpret_cast<const uint8_t*>(&descriptor);
    V3CHandler handler(nullptr);
    if (c.taken) {
        EXPECT_EQ(handler.ProcessFrame(data, c.size), 15u);
        EXPECT_EQ(SampleOf(handler), kFifteenByteSample);
        return;
    }
    // The stream's first four bytes, 60 00 00 00, read as a little-endian
    // version.
    const std::string message =
        c.size == 0 ? "Frame data is empty: a V3C frame of size 0 is read as the address of a V3CFrameDescriptor, "
                      "whose version is 1, and the bytes there give version " +
                          std::to_string(c.given == Given::streamBytes ? 0x60 : version) +
                          "; give Frame::SetData the descriptor's address and its size (kV3CFrameDescriptorSize), "
                          "or leave the frame out"
                    : "V3C frame data must be the address of a V3CFrameDescriptor, of size 0 or 24, that gives the "
                      "sample-stream bytes; " +
                          std::to_string(c.size) + " bytes given";
    // Whatever the reason for the refusal, nothing reaches the sample.
    EXPECT_QV_ERROR(handler.ProcessFrame(data, c.size), message.c_str());
    EXPECT_EQ(handler.GetSample().second, 0u);
}

// 24 is the descriptor's size, as the message's "of size 0 or 24" says; 23 and 25 are refused even
// with a good descriptor. Version 2 passes at 24 but not at 0.
INSTANTIATE_TEST_SUITE_P(Sizes, V3CFrameGiven,
                         testing::Values(FrameSizeCase{"DescriptorOfItsSize", Given::descriptor, 24, true},
                                         FrameSizeCase{"DescriptorOfSizeZero", Given::descriptor, 0, true},
                                         FrameSizeCase{"StreamBytes", Given::streamBytes, 16, false},
                                         FrameSizeCase{"StreamBytesOfSizeZero", Given::streamBytes, 0, false},
                                         FrameSizeCase{"OtherVersionOfItsSize", Given::otherVersion, 24, true},
                                         FrameSizeCase{"OtherVersionOfSizeZero", Given::otherVersion, 0, false},
                                         FrameSizeCase{"OneByteShort", Given::descriptor, 23, false},
                                         FrameSizeCase{"OneByteOver", Given::descriptor, 25, false}),
                         [](const testing::TestParamInfo<FrameSizeCase>& info) { return info.param.name; });

// frame becomes the descriptor's stream bytes through MuxFrame; message is the exact error
// expected.
struct RefusedFrame {
    const char* name;
    ByteVector frame;
    const char* message;
};

class V3CRefusedFrame : public testing::TestWithParam<RefusedFrame> {};

// Every size is checked against the bytes it sits in, and a refused frame
// leaves nothing in the sample.
TEST_P(V3CRefusedFrame, RaisesAndLeavesNoSampleBytes)
{
    V3CHandler handler(nullptr);
    EXPECT_QV_ERROR(MuxFrame(handler, GetParam().frame), GetParam().message);
    EXPECT_EQ(handler.GetSample().second, 0u);
    // The same handler then takes a proper first frame, header byte included, so a refused frame
    // leaves it still waiting for its first frame.
    EXPECT_EQ(MuxFrame(handler, Concat({HexBytes("60"), kFifteenByteSample})), 15u);
}

// Shared by the cases whose frame holds no unit: no bytes at all, or only the header byte.
constexpr const char* kNoV3CUnit = "Frame data is empty: the V3CFrameDescriptor gives no V3C unit; give it the "
                                   "frame's sample-stream bytes, or leave the frame out";

// After the first frame too: the track takes the next frame as if the
// empty one had not come.
TEST(V3CHandlerMuxing, AFrameWithoutUnitsAfterTheFirstIsRefusedAndLeavesNoSampleBytes)
{
    V3CHandler handler(nullptr);
    MuxFrame(handler, Concat({HexBytes("60"), kFifteenByteSample}));
    // An empty stream after the first frame is refused with the same message as an empty first
    // frame.
    EXPECT_QV_ERROR(MuxFrame(handler, {}), kNoV3CUnit);
    // No header byte now, since only the first frame carries one: the call reports 15 and the
    // sample gains one more copy.
    EXPECT_EQ(MuxFrame(handler, kFifteenByteSample), 15u);
    EXPECT_EQ(SampleOf(handler), Concat({kFifteenByteSample, kFifteenByteSample}));
}

// Frames starting 00 use 1-byte sizes (0 >> 5, plus 1). In NALUnitRunsPastItsUnit the 11-byte unit
// holds the NAL precision byte 20 (2-byte NAL sizes) and a NAL size of 9, but only 4 bytes follow.
// In SecondUnitRunsPastTheFrame the first unit of 5 bytes is whole, while the second claims 9 with
// 4 left. UnitSize3's size is below the 4-byte unit header. GoodUnitThenUnknownType shows the
// whole frame is refused after a good unit.
INSTANTIATE_TEST_SUITE_P(
    Frames, V3CRefusedFrame,
    testing::Values(
        RefusedFrame{"HeaderByteWithReservedBits", HexBytes("61 0000000B 08000000 20 0004 02 01 AA BB"),
                     "First frame must be started with SampleSizePrecision"},
        RefusedFrame{"EmptyFirstFrame", {}, kNoV3CUnit}, RefusedFrame{"HeaderByteAlone", HexBytes("60"), kNoV3CUnit},
        RefusedFrame{"UnitSize3", HexBytes("60 00000003 080000"), "Unexpected v3cUnitSize. Must be >= 4"},
        RefusedFrame{"UnknownUnitType", HexBytes("00 05 38000000 00"), "Unknown v3c unit type"},
        RefusedFrame{"UnitRunsPastTheFrame", HexBytes("60 00000010 08000000 20"),
                     "V3C unit runs past the end of the frame"},
        RefusedFrame{"UnitSizeCutShort", HexBytes("60 0000"), "V3C unit size runs past the end of the frame"},
        RefusedFrame{"SecondUnitRunsPastTheFrame", HexBytes("00 05 18000000 AA 09 18000000"),
                     "V3C unit runs past the end of the frame"},
        RefusedFrame{"NALUnitRunsPastItsUnit", HexBytes("00 0B 08000000 20 0009 02 01 AA BB"),
                     "Atlas NAL unit runs past its V3C unit"},
        RefusedFrame{"NALUnitSizeCutShort", HexBytes("00 06 08000000 20 00"),
                     "Atlas NAL unit size runs past its V3C unit"},
        RefusedFrame{"NALUnitShorterThanItsHeader", HexBytes("00 08 08000000 20 0001 02"),
                     "Atlas NAL unit shorter than its header"},
        RefusedFrame{"AtlasDataWithoutPrecision", HexBytes("00 04 08000000"),
                     "Atlas data unit without its NAL unit size precision"},
        RefusedFrame{"ParameterSetEndsEarly", HexBytes("00 06 00000000 0100"), "V3C parameter set ends early"},
        RefusedFrame{"GoodUnitThenUnknownType", HexBytes("00 05 18000000 AA 05 40000000 AA"), "Unknown v3c unit type"}),
    testing_support::CaseName{});

// Two frames with 3-byte unit sizes (0x40 >> 5, plus 1); the second frame's parameter set differs
// from the first.
TEST(V3CHandlerMuxing, OnlyTheFirstParameterSetGoesIntoTheConfigurationAndEverySetStaysInTheSamples)
{
    V3CHandler handler(nullptr);
    const ByteVector firstUnits = Concat({Unit(3, kParameterSetHeader, kParameterSet), Unit(3, kGeometryHeader, {1})});
    ByteVector secondSet = kParameterSet;
    // Flipping one bit of the last byte gives a second, different parameter set of the same
    // length.
    secondSet.back() ^= 0x10;
    const ByteVector secondUnits = Unit(3, kParameterSetHeader, secondSet);
    // Each call reports its units' size, the first without its header byte.
    EXPECT_EQ(MuxFrame(handler, Concat({HexBytes("40"), firstUnits})), firstUnits.size());
    EXPECT_EQ(MuxFrame(handler, secondUnits), secondUnits.size());

    EXPECT_EQ(SampleOf(handler), Concat({firstUnits, secondUnits}));
    const auto& configuration = EntryOf(handler).GetV3CConfigurationBox();
    EXPECT_EQ(EntryOf(handler).GetType(), BoxType::v3eg);
    // Three-byte sizes are stored as bytes minus 1, so 2.
    EXPECT_EQ(configuration.GetUnitSizePrecisionBytesMinus1(), 2);
    // Only the first set is kept, although both sets stay in the sample.
    EXPECT_EQ(configuration.GetV3CParameterSets(), std::vector<ByteVector>{kParameterSet});
}

// Reading refuses an entry whose units pass the bound, so muxing never
// writes one: each parameter set counts with a unit header and the widest
// unit size field, 4 + 8 bytes.
TEST(V3CHandlerMuxing, AParameterSetPastTheSetupBoundIsRefusedAsReadingWouldRefuseIt)
{
    // past false builds a set that reaches the bound exactly, past true one byte over it.
    for (const bool past : {false, true}) {
        ByteVector parameterSet = kParameterSet;
        // resize pads kParameterSet with zero bytes. The set's 4-byte header and 8-byte size field
        // then bring it exactly to kMostSetupBytes, or one past it.
        parameterSet.resize(cmaf::muxer::kMostSetupBytes - 12 + (past ? 1 : 0), 0);
        const ByteVector units = Unit(4, kParameterSetHeader, parameterSet);
        V3CHandler handler(nullptr);
        if (past) {
            EXPECT_QV_ERROR(MuxFrame(handler, Concat({HexBytes("60"), units})),
                            "Parameter sets and setup units beyond any real stream's: 'v3cC'");
            EXPECT_EQ(handler.GetSample().second, 0u);
            // After the refusal the handler still takes a first frame, and the configuration kept
            // no parameter set.
            EXPECT_EQ(MuxFrame(handler, Concat({HexBytes("60"), kFifteenByteSample})), 15u);
            EXPECT_TRUE(EntryOf(handler).GetV3CConfigurationBox().GetV3CParameterSets().empty());
            continue;
        }
        EXPECT_EQ(MuxFrame(handler, Concat({HexBytes("60"), units})), units.size());
        // A reading handler built on the muxed entry accepts it and hands the key-frame sample
        // back unchanged.
        V3CHandler reading(*handler.GetSampleEntry());
        EXPECT_EQ(BuildFrame(reading, units, true).bytes, units);
    }
}

// One-byte sizes (header byte 00). Frames are appended in order, and each call reports only its
// own units' size.
TEST(V3CHandlerMuxing, FramesBeforeACutLieBackToBackEachReportingItsOwnSize)
{
    V3CHandler handler(nullptr);
    const std::vector<ByteVector> units = {Unit(1, kGeometryHeader, {1, 2}), Unit(1, kGeometryHeader, {3}),
                                           Unit(1, kAtlasDataHeader, AtlasPayload(1, {NALUnit(1, {9})}))};
    EXPECT_EQ(MuxFrame(handler, Concat({HexBytes("00"), units[0]})), units[0].size());
    EXPECT_EQ(MuxFrame(handler, units[1]), units[1].size());
    EXPECT_EQ(MuxFrame(handler, units[2]), units[2].size());
    EXPECT_EQ(SampleOf(handler), Concat({units[0], units[1], units[2]}));
}

TEST(V3CHandlerMuxing, HeaderReservedBitsAreClearedInTheSample)
{
    V3CHandler handler(nullptr);
    // The unit header with reserved bits set is written back cleared, while the size field and
    // payload stay as given.
    MuxFrame(handler, Concat({HexBytes("00"), Unit(1, HexBytes("0884FFFF"), AtlasPayload(1, {NALUnit(1, {})}))}));
    EXPECT_EQ(SampleOf(handler), Unit(1, HexBytes("08840000"), AtlasPayload(1, {NALUnit(1, {})})));
}

// A handler on a 'v3e1' entry leaves out of its samples what the entry
// holds: the parameter set and the atlas parameter sets.
TEST(V3CHandlerMuxing, IntoAnOutOfBandEntryParameterSetsStayOutOfTheSamples)
{
    V3E1SampleEntry entry;
    V3CHandler handler(entry);
    // The NAL units of types 36 and 37 are taken out of the atlas-data unit, which is rebuilt with
    // only the type-1 unit, so its size field shrinks too.
    const ByteVector atlasData = Unit(1, kAtlasDataHeader, AtlasPayload(1, {NALUnit(36, {1}), NALUnit(37, {2}),
                                                                           NALUnit(1, {3})}));
    const ByteVector geometry = Unit(1, kGeometryHeader, {4});
    const ByteVector frame = Concat({HexBytes("00"), Unit(1, kParameterSetHeader, kParameterSet), atlasData, geometry});
    const ByteVector kept = Concat({Unit(1, kAtlasDataHeader, AtlasPayload(1, {NALUnit(1, {3})})), geometry});
    // The reported size is that of the bytes kept, not of the frame given.
    EXPECT_EQ(MuxFrame(handler, frame), kept.size());
    EXPECT_EQ(SampleOf(handler), kept);
}

// Without a parameter set the entry still says the stream's unit-size
// precision, so its samples read back.
TEST(V3CHandlerMuxing, WithoutAParameterSetTheEntryStillStatesThePrecision)
{
    // Four-byte unit sizes. The second frame's atlas payload uses 2-byte NAL sizes, independent of
    // the unit size width.
    V3CHandler muxing(nullptr);
    const ByteVector first = Unit(4, kGeometryHeader, {1, 2});
    const ByteVector second = Unit(4, kAtlasDataHeader, AtlasPayload(2, {NALUnit(1, {7})}));
    MuxFrame(muxing, Concat({HexBytes("60"), first}));
    MuxFrame(muxing, second);
    const auto& configuration = EntryOf(muxing).GetV3CConfigurationBox();
    // Four-byte sizes are stored as 3.
    EXPECT_EQ(configuration.GetUnitSizePrecisionBytesMinus1(), 3);
    EXPECT_TRUE(configuration.GetV3CParameterSets().empty());

    // The entry is written to bytes and read back as v3eg, so demuxing sees only what the written
    // entry holds.
    auto read = testing_support::ReadFromBytes<V3EGSampleEntry>(testing_support::WriteToBytes(EntryOf(muxing)));
    V3CHandler demuxing(read);
    const ByteVector samples = SampleOf(muxing);
    // Both samples form one chunk; each BuildFrame call takes the next sample, of the size it is
    // given, from the input.
    demuxing.SetInput(samples.data(), static_cast<uint32_t>(samples.size()));
    for (const ByteVector& expected : {first, second}) {
        const uint8_t* frame = nullptr;
        uint32_t frameSize = 0;
        demuxing.BuildFrame(frame, frameSize, static_cast<uint32_t>(expected.size()), true);
        const auto& descriptor = *reinterpret_cast<const cmaf::muxer::V3CFrameDescriptor*>(frame);
        EXPECT_EQ(ByteVector(descriptor.data, descriptor.data + descriptor.size), expected);
        EXPECT_EQ(descriptor.unitCount, 1u);
    }
}

TEST(V3CHandlerMuxing, CodecDataIsTheHostsCopy)
{
    V3CCodecData codecData;
    codecData.frameTimescale = {1, 25};
    codecData.frameDuration = 1;
    V3CHandler handler(&codecData);
    EXPECT_EQ(handler.GetFrameTimescale().denominator, 25u);
    EXPECT_EQ(handler.GetFrameDuration(), 1u);
    EXPECT_EQ(handler.GetCodec().description, std::string("v3c"));
}

// ---- demuxing ------------------------------------------------------------------

const ByteVector kAsps0 = NALUnit(36, {0xA0});
// kAsps1 has a body different from kAsps0, so atlas 0's and atlas 1's setup units can be told
// apart in the rebuilt frames.
const ByteVector kAsps1 = NALUnit(36, {0xA1, 0xA1});
const ByteVector kAfps0 = NALUnit(37, {0xF0});
const ByteVector kTile = NALUnit(1, {0x77, 0x77, 0x77});

// A 'v3e1' entry with 2-byte unit sizes: the parameter set, atlas sequence
// parameter sets for atlases 0 and 1 and a frame parameter set for atlas 0.
std::unique_ptr<V3E1SampleEntry> OutOfBandEntry()
{
    auto entry = std::make_unique<V3E1SampleEntry>();
    auto& configuration = entry->GetV3CConfigurationBox();
    // Precision minus 1 of 1 means 2-byte unit sizes, which every sample built against this entry
    // uses.
    configuration.SetUnitSizePrecisionBytesMinus1(1);
    configuration.SetV3CParameterSets({kParameterSet});
    SetupUnitArray sequence;
    sequence.nalUnitType = 36;
    // Within an array the unit at index i goes to atlas i: kAsps0 to atlas 0 and kAsps1 to atlas
    // 1, as the cases below show.
    sequence.nalUnits = {kAsps0, kAsps1};
    SetupUnitArray frame;
    frame.nalUnitType = 37;
    frame.nalUnits = {kAfps0};
    configuration.SetSetupUnitArrays({sequence, frame});
    return entry;
}

// header picks the atlas of the sample's atlas-data unit; expected is the rebuilt frame and
// unitCount its number of V3C units.
struct OutOfBandCase {
    const char* name;
    ByteVector header;
    bool key;
    ByteVector expected;
    uint32_t unitCount;
};

class V3CRebuiltFrame : public testing::TestWithParam<OutOfBandCase> {};

TEST_P(V3CRebuiltFrame, GetsTheEntrysUnitsBack)
{
    auto entry = OutOfBandEntry();
    V3CHandler handler(*entry);
    const ByteVector sample = Concat({Unit(2, GetParam().header, AtlasPayload(1, {kTile})),
                                      Unit(2, kGeometryHeader, {5, 6})});
    // frameSize is the descriptor's size, 24, not the rebuilt stream's.
    const BuiltFrame built = BuildFrame(handler, sample, GetParam().key);
    EXPECT_EQ(built.bytes, GetParam().expected);
    EXPECT_EQ(built.unitCount, GetParam().unitCount);
    EXPECT_EQ(built.frameSize, 24u);
}

// Only a key frame gets the parameter set unit in front, so the key case counts 3 units and the
// others 2. Setup units go in front of the tile inside the atlas unit, in array order, whatever
// the key flag.
INSTANTIATE_TEST_SUITE_P(
    V3E1, V3CRebuiltFrame,
    testing::Values(
        OutOfBandCase{"KeyFrameOfAtlas0",
                      kAtlasDataHeader,
                      true,
                      Concat({Unit(2, kParameterSetHeader, kParameterSet),
                              Unit(2, kAtlasDataHeader, AtlasPayload(1, {kAsps0, kAfps0, kTile})),
                              Unit(2, kGeometryHeader, {5, 6})}),
                      3},
        OutOfBandCase{"OtherFrameOfAtlas0",
                      kAtlasDataHeader,
                      false,
                      Concat({Unit(2, kAtlasDataHeader, AtlasPayload(1, {kAsps0, kAfps0, kTile})),
                              Unit(2, kGeometryHeader, {5, 6})}),
                      2},
        // The frame parameter set array holds no unit for atlas 1: it adds none.
        OutOfBandCase{"ArrayShorterThanTheAtlasId",
                      kSecondAtlasDataHeader,
                      false,
                      Concat({Unit(2, kSecondAtlasDataHeader, AtlasPayload(1, {kAsps1, kTile})),
                              Unit(2, kGeometryHeader, {5, 6})}),
                      2}),
    testing_support::CaseName{});

// However many atlas-data units a sample holds, each atlas gets its setup
// units back once, in its first unit: the frame is the sample plus the
// entry's units at most.
TEST(V3CHandlerDemuxing, SetupUnitsGoBackOncePerAtlasInAFrame)
{
    auto entry = OutOfBandEntry();
    V3CHandler handler(*entry);
    const ByteVector atlas0 = Unit(2, kAtlasDataHeader, AtlasPayload(1, {kTile}));
    const ByteVector atlas1 = Unit(2, kSecondAtlasDataHeader, AtlasPayload(1, {kTile}));
    // Five atlas-data units, three of atlas 0 and two of atlas 1, in a frame that is not a key
    // frame. Only the first unit of each atlas gains setup units, and the count stays 5 with no
    // parameter set added.
    const BuiltFrame built = BuildFrame(handler, Concat({atlas0, atlas0, atlas1, atlas1, atlas0}), false);
    EXPECT_EQ(built.bytes, Concat({Unit(2, kAtlasDataHeader, AtlasPayload(1, {kAsps0, kAfps0, kTile})), atlas0,
                                   Unit(2, kSecondAtlasDataHeader, AtlasPayload(1, {kAsps1, kTile})), atlas1, atlas0}));
    EXPECT_EQ(built.unitCount, 5u);
}

// unitSize is the setup NAL unit's whole size, its two header bytes included; read says whether
// the entry is accepted.
struct SetupBoundCase {
    const char* name;
    size_t unitSize;
    bool read;
};

class V3CSetupBound : public testing::TestWithParam<SetupBoundCase> {};

// The entry's units go back into every frame, so an entry whose units pass
// the bound is refused as the track is read. Each is counted with the widest
// size field, 8 bytes, and a parameter set with its unit header too: the
// parameter set below counts 29 bytes, the setup unit 8 more than its size.
TEST_P(V3CSetupBound, RefusesAnEntryPastItAndPutsBackAllUpToIt)
{
    // A body of unitSize - 2 bytes makes the NAL unit, with its two header bytes, exactly unitSize
    // long.
    const ByteVector setupUnit = NALUnit(36, ByteVector(GetParam().unitSize - 2, 0x5A));
    V3E1SampleEntry entry;
    auto& configuration = entry.GetV3CConfigurationBox();
    configuration.SetUnitSizePrecisionBytesMinus1(1);
    configuration.SetV3CParameterSets({kParameterSet});
    SetupUnitArray array;
    array.nalUnitType = 36;
    array.nalUnits = {setupUnit};
    configuration.SetSetupUnitArrays({array});
    if (!GetParam().read) {
        // The refusal comes when the handler is constructed on the entry, before any sample.
        EXPECT_QV_ERROR(V3CHandler refused(entry), "Parameter sets and setup units beyond any real stream's: 'v3cC'");
        return;
    }
    V3CHandler handler(entry);
    // Key frame: the parameter set unit comes first, and the setup unit goes before the tile,
    // written with the sample's own 2-byte NAL sizes.
    const BuiltFrame built = BuildFrame(handler, Unit(2, kAtlasDataHeader, AtlasPayload(2, {kTile})), true);
    EXPECT_EQ(built.bytes, Concat({Unit(2, kParameterSetHeader, kParameterSet),
                                   Unit(2, kAtlasDataHeader, AtlasPayload(2, {setupUnit, kTile}))}));
}

// 29 is 4 + 8 + 17: the parameter set with its unit header and the widest size field. The setup
// unit adds 8 for its size field, so AtTheBound fills the bound exactly.
INSTANTIATE_TEST_SUITE_P(Entries, V3CSetupBound,
                         testing::Values(SetupBoundCase{"AtTheBound", cmaf::muxer::kMostSetupBytes - 29 - 8, true},
                                         SetupBoundCase{"OneBytePast", cmaf::muxer::kMostSetupBytes - 29 - 8 + 1,
                                                        false}),
                         testing_support::CaseName{});

// room is the limit handed to SetFrameSizeLimit; message is the expected error, or null when the
// frame is built.
struct FrameLimitCase {
    const char* name;
    uint64_t room;
    const char* message; // null: built
};

class V3CFrameSizeLimit : public testing::TestWithParam<FrameLimitCase> {};

// The key frame below takes 52 bytes: the entry's parameter set (2 + 4 + 17),
// the atlas-data unit with both setup units in front of its tile (2 + 4 + 1
// + 4 + 4 + 6) and the geometry unit (2 + 4 + 2).
TEST_P(V3CFrameSizeLimit, RefusesAFrameThatWouldPassIt)
{
    auto entry = OutOfBandEntry();
    V3CHandler handler(*entry);
    // The limit holds for the rebuilt frame (52 bytes), not for the 21-byte sample.
    handler.SetFrameSizeLimit(GetParam().room);
    const ByteVector sample =
        Concat({Unit(2, kAtlasDataHeader, AtlasPayload(1, {kTile})), Unit(2, kGeometryHeader, {5, 6})});
    if (GetParam().message == nullptr) {
        EXPECT_EQ(BuildFrame(handler, sample, true).bytes.size(), 52u);
    } else {
        EXPECT_QV_ERROR(BuildFrame(handler, sample, true), GetParam().message);
    }
}

// 22 is below even the 23 bytes of the parameter set unit (2 + 4 + 17). A limit beyond any 32-bit
// size, 1 << 40, still builds the frame.
INSTANTIATE_TEST_SUITE_P(
    Limits, V3CFrameSizeLimit,
    testing::Values(FrameLimitCase{"JustRoom", 52, nullptr},
                    FrameLimitCase{"OneByteShort", 51, "V3C frame exceeds the reader's memory limit"},
                    FrameLimitCase{"NoRoomForTheParameterSet", 22, "V3C frame exceeds the reader's memory limit"},
                    FrameLimitCase{"BeyondTheSizeField", uint64_t{1} << 40, nullptr}),
    testing_support::CaseName{});

// A v3eg entry leaves its parameter sets in the samples, so frames come back just as the samples
// are.
TEST(V3CHandlerDemuxing, InBandTrackGivesEachSampleBackUnchangedAndInOrder)
{
    V3EGSampleEntry entry;
    entry.GetV3CConfigurationBox().SetUnitSizePrecisionBytesMinus1(0);
    entry.GetV3CConfigurationBox().SetV3CParameterSets({kParameterSet});
    V3CHandler handler(entry);
    // The codec data handed out is identified as V3CCodecData by its data type. Its precision
    // counts bytes, 1 for the stored minus-1 value 0.
    EXPECT_EQ(handler.GetCodecData()->dataType, V3CCodecData::kDataType);
    EXPECT_EQ(static_cast<V3CCodecData*>(handler.GetCodecData())->v3cUnitSizePrecision, 1);
    const ByteVector first = Concat({Unit(1, kParameterSetHeader, kParameterSet), Unit(1, kGeometryHeader, {1})});
    const ByteVector second = Unit(1, kAtlasDataHeader, AtlasPayload(1, {kAsps0}));
    const ByteVector chunk = Concat({first, second});
    handler.SetInput(chunk.data(), static_cast<uint32_t>(chunk.size()));
    // Two samples from one chunk: the first holds two units, the second one. Both are read as key
    // frames, and nothing is added.
    for (const auto& [expected, units] : {std::pair{first, 2u}, std::pair{second, 1u}}) {
        const uint8_t* frame = nullptr;
        uint32_t frameSize = 0;
        handler.BuildFrame(frame, frameSize, static_cast<uint32_t>(expected.size()), true);
        const auto& descriptor = *reinterpret_cast<const cmaf::muxer::V3CFrameDescriptor*>(frame);
        EXPECT_EQ(descriptor.version, 1);
        EXPECT_EQ(ByteVector(descriptor.data, descriptor.data + descriptor.size), expected);
        EXPECT_EQ(descriptor.unitCount, units);
    }
}

// An atlas tile entry's configuration gives only the precision; its samples go back unchanged.
TEST(V3CHandlerDemuxing, AtlasTileTrackGivesItsSamplesBackAsTheyAre)
{
    AtlasTileSampleEntry entry;
    entry.GetV3CAtlasTileConfigurationBox().SetUnitSizePrecisionBytesMinus1(1);
    V3CHandler handler(entry);
    const ByteVector sample = Unit(2, kAtlasDataHeader, AtlasPayload(2, {kTile}));
    EXPECT_EQ(BuildFrame(handler, sample, true).bytes, sample);
}

struct RefusedSample {
    const char* name;
    ByteVector sample;
    const char* message;
};

class V3CRefusedSample : public testing::TestWithParam<RefusedSample> {};

TEST_P(V3CRefusedSample, Raises)
{
    auto entry = OutOfBandEntry();
    V3CHandler handler(*entry);
    // The sample-side checks give the same messages as the muxing ones.
    EXPECT_QV_ERROR(BuildFrame(handler, GetParam().sample, false), GetParam().message);
}

// Two-byte sizes. UnitSize3's size is below the 4-byte unit header; UnitRunsPastTheSample claims 9
// bytes with 5 left.
INSTANTIATE_TEST_SUITE_P(
    Samples, V3CRefusedSample,
    testing::Values(RefusedSample{"UnitSize3", HexBytes("0003 080000"), "Unexpected v3cUnitSize. Must be >= 4"},
                    RefusedSample{"UnitRunsPastTheSample", HexBytes("0009 18000000 AA"),
                                  "V3C unit runs past the end of the frame"},
                    RefusedSample{"AtlasDataWithoutPrecision", HexBytes("0004 08000000"),
                                  "Atlas data unit without its NAL unit size precision"}),
    testing_support::CaseName{});

TEST(V3CHandlerDemuxing, EntryOfAnotherTypeIsRefused)
{
    AtlasSampleEntry entry(BoxType::avc1);
    // An entry of type avc1 still yields a handler; the refusal comes at the first BuildFrame.
    V3CHandler handler(entry);
    EXPECT_QV_ERROR(BuildFrame(handler, Unit(1, kGeometryHeader, {}), true), "Unexpected v3c sample entry type");
}

TEST(V3CHandlerDemuxing, SampleRunningPastTheChunkIsRefused)
{
    auto entry = OutOfBandEntry();
    V3CHandler handler(*entry);
    const ByteVector sample = Unit(2, kGeometryHeader, {1});
    handler.SetInput(sample.data(), static_cast<uint32_t>(sample.size()));
    const uint8_t* frame = nullptr;
    uint32_t frameSize = 0;
    // The sample is said to be one byte longer than the input, so it runs past the chunk.
    EXPECT_QV_ERROR(handler.BuildFrame(frame, frameSize, static_cast<uint32_t>(sample.size() + 1), false),
                    "Sample runs past the chunk's media data");
}

} // namespace
