/*
 * Tests the HEVC parameter-set parsers and slice-header measuring against units built bit by bit.
 * BitWriter writes fixed-width fields and Exp-Golomb codes and closes each unit with the stop bit
 * and byte alignment. The Write helpers lay out profile, scaling lists, reference picture sets,
 * HRD and VUI, so the parsers must walk past each optional structure before reaching the value
 * checked. The parsers fill an HEVCConfigurationBox, and their sequence and picture results go
 * into a ParameterSets table that SliceHeaderSize reads. Emulation prevention removal and the
 * start-code search are checked against small reference cases.
 */
#include <cmaf/box/hevc/hevcconfigurationbox.h>
#include <cmaf/muxer/detail/handler/media/hevcparametersets.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// Parameter sets written bit by bit here, each with the syntax elements the
// parser must walk past, and a known value after them.

namespace {

using cmaf::box::hevc::HEVCConfigurationBox;
using Bytes = std::vector<uint8_t>;

// Collects bits most significant first. Each writer returns the writer so fields chain in syntax
// order, and nothing is packed into bytes until Finish.
class BitWriter {
public:
    BitWriter& Bits(unsigned count, uint64_t value)
    {
        // Writes the low count bits of value, highest first: Bits(3, 5) appends 1, 0, 1, and bits
        // above count are dropped.
        for (unsigned i = count; i > 0; --i) {
            bits_.push_back(((value >> (i - 1)) & 1) != 0);
        }
        return *this;
    }

    BitWriter& Flag(bool value) { return Bits(1, value ? 1 : 0); }

    // For value 3, word is 4 (binary 100) with width 3, so two zeros then 100 give 00100. Value 0
    // is the single bit 1.
    BitWriter& Ue(uint64_t value)
    {
        const uint64_t word = value + 1;
        const auto width = static_cast<unsigned>(std::bit_width(word));
        return Bits(width - 1, 0).Bits(width, word);
    }

    // Maps positive v to 2v − 1 and zero or negative v to −2v: 1 → 1, −1 → 2, −3 → 6, 0 → 0.
    BitWriter& Se(int64_t value)
    {
        return Ue(value > 0 ? 2 * static_cast<uint64_t>(value) - 1 : 2 * static_cast<uint64_t>(-value));
    }

    // With the stop bit and the alignment zeros.
    Bytes Finish()
    {
        Flag(true);
        while (bits_.size() % 8 != 0) {
            Flag(false);
        }
        // The bit count is now a multiple of 8. Bit i sets mask 0x80 >> (i % 8) in byte i / 8, so
        // the first bit lands at the top of the first byte.
        Bytes bytes(bits_.size() / 8);
        for (size_t i = 0; i < bits_.size(); ++i) {
            bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (bits_[i] ? 0x80 >> (i % 8) : 0));
        }
        return bytes;
    }

private:
    std::vector<bool> bits_;
};

// General profile: space 0, tier 1, Main (1), a compatibility word, a
// constraint word and level 93. Sub-layer 0, when there is one, carries a
// profile and a level the parser skips.
void WriteProfileTierLevel(BitWriter& writer, unsigned maxSubLayersMinus1)
{
    // Space 2 bits, tier 1, profile 5, then the 32-bit and 48-bit words and the 8-bit level: 96
    // bits for the general part.
    writer.Bits(2, 0).Bits(1, 1).Bits(5, 1).Bits(32, 0x60000000).Bits(48, 0x900000000000).Bits(8, 93);
    // One profile-present and one level-present flag per sub-layer, both set only for sub-layer 0.
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        writer.Flag(i == 0).Flag(i == 0);
    }
    if (maxSubLayersMinus1 > 0) {
        // With any sub-layer, the flags are padded with 2-bit fields up to eight entries.
        // Sub-layer 0's 88-bit profile and 8-bit level then follow as all ones.
        for (unsigned i = maxSubLayersMinus1; i < 8; ++i) {
            writer.Bits(2, 0);
        }
        writer.Bits(32, 0xFFFFFFFF).Bits(32, 0xFFFFFFFF).Bits(24, 0xFFFFFF).Bits(8, 0xFF);
    }
}

void ExpectProfileTierLevel(const HEVCConfigurationBox& config)
{
    EXPECT_EQ(config.GetGeneralProfileSpace(), 0);
    EXPECT_EQ(config.GetGeneralTierFlag(), 1);
    EXPECT_EQ(config.GetGeneralProfileIdc(), 1);
    EXPECT_EQ(config.GetGeneralProfileCompatibilityFlags(), 0x60000000u);
    EXPECT_EQ(config.GetGeneralConstraintIndicatorFlags(), 0x900000000000u);
    EXPECT_EQ(config.GetGeneralLevelIdc(), 93);
}

Bytes VideoParameterSet(unsigned maxSubLayersMinus1)
{
    BitWriter writer;
    // 0x40 shifted right once is type 32. The 3-bit field carries maxSubLayersMinus1, which sets
    // how far the temporal layer count is raised.
    writer.Bits(16, 0x4001).Bits(4, 0).Bits(2, 3).Bits(6, 0).Bits(3, maxSubLayersMinus1).Bits(1, 1).Bits(16, 0xFFFF);
    WriteProfileTierLevel(writer, maxSubLayersMinus1);
    writer.Flag(true).Ue(1);
    return writer.Finish();
}

// Switches for SequenceParameterSet. Each true flag adds one optional structure for the parser to
// walk through, and the numeric fields are the values a test reads back.
struct SequenceOptions {
    const char* name = "";
    unsigned maxSubLayersMinus1 = 0;
    bool orderingInfoForEveryLayer = true;
    uint64_t reorderedPictures = 2;
    uint64_t chromaFormatIdc = 1;
    uint64_t bitDepthLumaMinus8 = 0;
    uint64_t bitDepthChromaMinus8 = 0;
    bool conformanceWindow = false;
    bool scalingLists = false;
    bool pcm = false;
    bool referencePictureSets = false;
    bool longTermPictures = false;
    bool vui = false;
    bool hrd = false;
    bool restriction = false;
    uint64_t minSpatialSegmentation = 0;
};

void WriteScalingListData(BitWriter& writer)
{
    for (unsigned sizeId = 0; sizeId < 4; ++sizeId) {
        // Size 3 steps by 3, keeping only matrices 0 and 3, so 6 + 6 + 6 + 2 = 20 lists are
        // written.
        for (unsigned matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            // Even matrices carry explicit coefficients. Odd ones write only a prediction delta of
            // 1, pointing at the matrix just before.
            const bool explicitList = matrixId % 2 == 0;
            writer.Flag(explicitList);
            if (!explicitList) {
                writer.Ue(1);
                continue;
            }
            // Sizes 2 and 3 start with a DC coefficient; 4x4 lists then hold 16 deltas and larger
            // ones 64, cycling through −2 to 2.
            if (sizeId > 1) {
                writer.Se(-3);
            }
            const unsigned coefficients = sizeId == 0 ? 16 : 64;
            for (unsigned i = 0; i < coefficients; ++i) {
                writer.Se(static_cast<int64_t>(i % 5) - 2);
            }
        }
    }
}

// Set 0: two negative and one positive picture. Sets 1 and 2 are predicted
// from the set before them, each keeping three of its four entries.
void WriteReferencePictureSets(BitWriter& writer)
{
    writer.Ue(3);
    // Set 0: 2 negative and 1 positive picture, the used flags true, false, true.
    writer.Ue(2).Ue(1).Ue(0).Flag(true).Ue(1).Flag(false).Ue(0).Flag(true);
    for (int set = 1; set <= 2; ++set) {
        // Prediction on, positive sign and a delta of 1 from the set before.
        writer.Flag(true).Flag(false).Ue(0);
        // Four entries cover set 0's three pictures and the current one: used; unused but kept;
        // dropped; used. Three entries are kept.
        writer.Flag(true);
        writer.Flag(false).Flag(true);
        writer.Flag(false).Flag(false);
        writer.Flag(true);
    }
}

void WriteSubLayerHrd(BitWriter& writer, uint64_t cpbCountMinus1)
{
    for (uint64_t i = 0; i <= cpbCountMinus1; ++i) {
        // Bit rate, buffer size, the two sub-picture values and the constant-bit-rate flag, set
        // only for the first buffer.
        writer.Ue(1000).Ue(2000).Ue(30).Ue(40).Flag(i == 0);
    }
}

// NAL and VCL parameters with sub-picture parameters; layer 0 gives two
// buffers, layer 1 a fixed rate and one.
void WriteHrd(BitWriter& writer, unsigned maxSubLayersMinus1)
{
    // NAL, VCL and sub-picture parameters all present, so each buffer below carries the
    // sub-picture values too.
    writer.Flag(true).Flag(true).Flag(true);
    writer.Bits(8, 90).Bits(5, 23).Flag(true).Bits(5, 23);
    writer.Bits(4, 1).Bits(4, 2).Bits(4, 3);
    writer.Bits(5, 23).Bits(5, 23).Bits(5, 23);
    for (unsigned i = 0; i <= maxSubLayersMinus1; ++i) {
        uint64_t cpbCountMinus1 = 1;
        if (i == 0) {
            writer.Flag(false).Flag(false).Flag(false).Ue(cpbCountMinus1);
        } else {
            cpbCountMinus1 = 0;
            writer.Flag(true).Ue(5).Ue(cpbCountMinus1);
        }
        // Written once for the NAL and once for the VCL parameters.
        WriteSubLayerHrd(writer, cpbCountMinus1);
        WriteSubLayerHrd(writer, cpbCountMinus1);
    }
}

void WriteVui(BitWriter& writer, const SequenceOptions& options)
{
    // Aspect ratio index 255 is followed by an explicit 4:3 ratio in two 16-bit fields.
    writer.Flag(true).Bits(8, 255).Bits(16, 4).Bits(16, 3);
    writer.Flag(true).Flag(false);
    writer.Flag(true).Bits(3, 5).Flag(false).Flag(true).Bits(8, 1).Bits(8, 1).Bits(8, 1);
    writer.Flag(true).Ue(2).Ue(2);
    writer.Flag(false).Flag(false).Flag(false);
    writer.Flag(true).Ue(1).Ue(2).Ue(3).Ue(4);
    // Timing of 1001 over 60000 in 32-bit fields, then the POC-proportional flag and its count.
    writer.Flag(true).Bits(32, 1001).Bits(32, 60000).Flag(true).Ue(0);
    writer.Flag(options.hrd);
    if (options.hrd) {
        WriteHrd(writer, options.maxSubLayersMinus1);
    }
    writer.Flag(options.restriction);
    // Only the restriction block carries the minimum spatial segmentation the tests read back.
    if (options.restriction) {
        writer.Flag(true).Flag(true).Flag(false).Ue(options.minSpatialSegmentation).Ue(2).Ue(1).Ue(15).Ue(15);
    }
}

Bytes SequenceParameterSet(const SequenceOptions& options)
{
    BitWriter writer;
    // 0x42 shifted right once is type 33. The last bit is the nesting flag that
    // GetTemporalIdNested must read back as 1.
    writer.Bits(16, 0x4201).Bits(4, 0).Bits(3, options.maxSubLayersMinus1).Bits(1, 1);
    WriteProfileTierLevel(writer, options.maxSubLayersMinus1);
    writer.Ue(0).Ue(options.chromaFormatIdc);
    // Chroma format 3 adds the separate colour plane flag, written false.
    if (options.chromaFormatIdc == 3) {
        writer.Flag(false);
    }
    writer.Ue(1920).Ue(1080).Flag(options.conformanceWindow);
    if (options.conformanceWindow) {
        // Crops 4 units from the bottom of the 1920x1080 picture.
        writer.Ue(0).Ue(0).Ue(0).Ue(4);
    }
    writer.Ue(options.bitDepthLumaMinus8).Ue(options.bitDepthChromaMinus8);
    // Ue(4) means 8-bit POC LSBs. With ordering info for every layer, each sub-layer writes
    // buffering, reorder count and latency; otherwise only the top layer does. Either way
    // reorderDepth must equal reorderedPictures.
    writer.Ue(4).Flag(options.orderingInfoForEveryLayer);
    const unsigned firstLayer = options.orderingInfoForEveryLayer ? 0 : options.maxSubLayersMinus1;
    for (unsigned i = firstLayer; i <= options.maxSubLayersMinus1; ++i) {
        writer.Ue(4).Ue(options.reorderedPictures).Ue(0);
    }
    // Coding blocks from 8x8 up to 64x64, the tree size the slice tests below count addresses in.
    writer.Ue(0).Ue(3).Ue(0).Ue(3).Ue(2).Ue(2);
    writer.Flag(options.scalingLists);
    if (options.scalingLists) {
        writer.Flag(true);
        WriteScalingListData(writer);
    }
    // AMP and SAO are on. PCM adds its bit depths, block sizes and loop filter flag.
    writer.Flag(true).Flag(true).Flag(options.pcm);
    if (options.pcm) {
        writer.Bits(4, 7).Bits(4, 7).Ue(0).Ue(1).Flag(true);
    }
    if (options.referencePictureSets) {
        WriteReferencePictureSets(writer);
    } else {
        writer.Ue(0);
    }
    writer.Flag(options.longTermPictures);
    if (options.longTermPictures) {
        // Two long-term candidates with 8-bit POC LSBs, only the first used by the current
        // picture.
        writer.Ue(2).Bits(8, 0xA5).Flag(true).Bits(8, 0x5A).Flag(false);
    }
    writer.Flag(true).Flag(true).Flag(options.vui);
    if (options.vui) {
        WriteVui(writer, options);
    }
    writer.Flag(false);
    return writer.Finish();
}

Bytes PictureParameterSet(bool tiles, bool wavefront)
{
    BitWriter writer;
    // 0x44 shifted right once is type 34. The fields run up to the tiles and entropy-sync flags,
    // which decide the parallelism type.
    writer.Bits(16, 0x4401).Ue(0).Ue(0).Bits(7, 0x15).Ue(2).Ue(0).Se(-4).Flag(false).Flag(true);
    writer.Flag(true).Ue(1).Se(2).Se(-2).Bits(4, 0x9).Flag(tiles).Flag(wavefront);
    if (tiles) {
        // Tiles add two columns, two rows and uniform spacing.
        writer.Ue(1).Ue(1).Flag(true);
    }
    return writer.Finish();
}

// Escapes the payload as an encoder would, so every parse goes through
// emulation prevention removal first.
Bytes Escaped(const Bytes& payload)
{
    Bytes unit;
    int zeros = 0;
    for (const uint8_t byte : payload) {
        // After two zeros, a byte of 0 to 3 gets 0x03 in front and the zero count restarts:
        // payload 00 00 01 becomes 00 00 03 01.
        if (zeros == 2 && byte <= 3) {
            unit.push_back(0x03);
            zeros = 0;
        }
        unit.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return unit;
}

Bytes Unescaped(const Bytes& unit)
{
    return cmaf::muxer::nal::RemoveEmulationPrevention(unit);
}

// Every switch on with two sub-layers, 4:4:4 and 10-bit depths, so one unit goes through each
// optional structure. The truncation test reuses it.
SequenceOptions Everything()
{
    SequenceOptions options;
    options.name = "everything";
    options.maxSubLayersMinus1 = 1;
    options.chromaFormatIdc = 3;
    options.bitDepthLumaMinus8 = 2;
    options.bitDepthChromaMinus8 = 2;
    options.conformanceWindow = true;
    options.scalingLists = true;
    options.pcm = true;
    options.referencePictureSets = true;
    options.longTermPictures = true;
    options.vui = true;
    options.hrd = true;
    options.restriction = true;
    options.minSpatialSegmentation = 3000;
    return options;
}

// Each structure alone or in small mixes. subLayers also writes ordering info only for the top of
// its three layers.
std::vector<SequenceOptions> SequenceCases()
{
    std::vector<SequenceOptions> cases;
    cases.push_back({.name = "plain"});
    cases.push_back({.name = "inDecodeOrder", .reorderedPictures = 0});
    cases.push_back({.name = "mainTen", .chromaFormatIdc = 1, .bitDepthLumaMinus8 = 2, .bitDepthChromaMinus8 = 2});
    cases.push_back({.name = "restrictionOnly", .vui = true, .restriction = true, .minSpatialSegmentation = 180});
    cases.push_back({.name = "referenceSets",
                     .referencePictureSets = true,
                     .longTermPictures = true,
                     .vui = true,
                     .restriction = true,
                     .minSpatialSegmentation = 7});
    cases.push_back({.name = "subLayers",
                     .maxSubLayersMinus1 = 2,
                     .orderingInfoForEveryLayer = false,
                     .scalingLists = true,
                     .vui = true,
                     .hrd = true,
                     .restriction = true,
                     .minSpatialSegmentation = 11});
    cases.push_back(Everything());
    return cases;
}

class SequenceParameterSetParse : public testing::TestWithParam<SequenceOptions> {};

TEST_P(SequenceParameterSetParse, StoresTheFormatAndTheValueBehindTheWalk)
{
    const SequenceOptions& options = GetParam();
    HEVCConfigurationBox config;
    // Escaping then unescaping gives the parser exactly the payload an encoder's unit would yield.
    const auto facts =
        cmaf::muxer::hevc::ParseSequenceParameterSet(Unescaped(Escaped(SequenceParameterSet(options))), config);
    EXPECT_EQ(facts.reorderDepth, options.reorderedPictures);
    ExpectProfileTierLevel(config);
    EXPECT_EQ(config.GetNumTemporalLayers(), options.maxSubLayersMinus1 + 1);
    EXPECT_EQ(config.GetTemporalIdNested(), 1);
    EXPECT_EQ(config.GetChromaFormatIdc(), options.chromaFormatIdc);
    EXPECT_EQ(config.GetBitDepthLumaMinus8(), options.bitDepthLumaMinus8);
    EXPECT_EQ(config.GetBitDepthChromaMinus8(), options.bitDepthChromaMinus8);
    EXPECT_EQ(config.GetMinSpatialSegmentationIdc(), options.minSpatialSegmentation);
}

INSTANTIATE_TEST_SUITE_P(Forms, SequenceParameterSetParse, testing::ValuesIn(SequenceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HEVCParameterSets, VideoParameterSetRaisesTemporalLayersAndSetsTheProfile)
{
    HEVCConfigurationBox config;
    config.SetNumTemporalLayers(2);
    cmaf::muxer::hevc::ParseVideoParameterSet(VideoParameterSet(0), config);
    EXPECT_EQ(config.GetNumTemporalLayers(), 2);
    ExpectProfileTierLevel(config);
    cmaf::muxer::hevc::ParseVideoParameterSet(VideoParameterSet(3), config);
    EXPECT_EQ(config.GetNumTemporalLayers(), 4);
    ExpectProfileTierLevel(config);
}

TEST(HEVCParameterSets, SequenceLayersFollowAVideoParameterSet)
{
    HEVCConfigurationBox config;
    cmaf::muxer::hevc::ParseVideoParameterSet(VideoParameterSet(0), config);
    SequenceOptions options;
    options.maxSubLayersMinus1 = 2;
    cmaf::muxer::hevc::ParseSequenceParameterSet(SequenceParameterSet(options), config);
    EXPECT_EQ(config.GetNumTemporalLayers(), 3);
}

TEST(HEVCParameterSets, ParallelismFollowsTilesAndWavefronts)
{
    struct Case {
        bool tiles;
        bool wavefront;
        uint8_t parallelism;
    };
    // Neither gives 1, tiles 2, wavefront 3, both 0.
    for (const Case& c : {Case{false, false, 1}, Case{true, false, 2}, Case{false, true, 3}, Case{true, true, 0}}) {
        HEVCConfigurationBox config;
        cmaf::muxer::hevc::ParsePictureParameterSet(PictureParameterSet(c.tiles, c.wavefront), config);
        EXPECT_EQ(config.GetParallelismType(), c.parallelism) << c.tiles << c.wavefront;
    }
}

// No truncated payload is read past its end: one that ends well before the
// parser's last element raises, naming the kind of parameter set. (Bits
// missing behind the last 1 of an Exp-Golomb code at the very end read as 0,
// so a cut close to the end may parse.)
TEST(HEVCParameterSets, TruncatedPayloadsRaiseNamingTheirSet)
{
    using Parser = std::function<void(std::span<const uint8_t>, HEVCConfigurationBox&)>;
    // unreadTail is how many bytes may be cut from the end without a raise, since missing bits
    // there read as zero.
    const struct {
        Bytes payload;
        size_t unreadTail;
        Parser parse;
        const char* message;
    } sets[] = {{VideoParameterSet(2), 2, &cmaf::muxer::hevc::ParseVideoParameterSet,
                 "Invalid hevc video parameter set"},
                {SequenceParameterSet(Everything()), 8,
                 [](std::span<const uint8_t> payload, HEVCConfigurationBox& config) {
                     cmaf::muxer::hevc::ParseSequenceParameterSet(payload, config);
                 },
                 "Invalid hevc sequence parameter set"},
                {PictureParameterSet(true, true), 2, &cmaf::muxer::hevc::ParsePictureParameterSet,
                 "Invalid hevc picture parameter set"}};
    for (const auto& set : sets) {
        // Every prefix from empty to one byte short of the whole is tried.
        for (size_t size = 0; size < set.payload.size(); ++size) {
            const Bytes truncated(set.payload.begin(), set.payload.begin() + static_cast<std::ptrdiff_t>(size));
            HEVCConfigurationBox config;
            bool raised = false;
            try {
                set.parse(truncated, config);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), set.message) << size;
                raised = true;
            }
            // For the SPS, a prefix of payload.size() − 8 bytes or more may parse; any shorter
            // prefix must raise.
            EXPECT_TRUE(raised || size + set.unreadTail >= set.payload.size()) << size;
        }
    }
}

TEST(HEVCParameterSets, OutOfRangePictureOrderCountWidthRaises)
{
    BitWriter writer;
    writer.Bits(16, 0x4201).Bits(4, 0).Bits(3, 0).Bits(1, 1);
    WriteProfileTierLevel(writer, 0);
    // After the profile: id 0, chroma 1, a 64x64 picture with no window and 8-bit depths. Then
    // Ue(13) as the POC LSB width field, the value that must raise.
    writer.Ue(0).Ue(1).Ue(64).Ue(64).Flag(false).Ue(0).Ue(0);
    writer.Ue(13).Flag(true).Ue(0).Ue(0).Ue(0);
    writer.Ue(0).Ue(0).Ue(0).Ue(0).Ue(0).Ue(0).Flag(false).Flag(false).Flag(false).Flag(false);
    writer.Ue(0).Flag(true).Ue(1).Bits(32, 0);
    HEVCConfigurationBox config;
    try {
        cmaf::muxer::hevc::ParseSequenceParameterSet(writer.Finish(), config);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid hevc sequence parameter set");
    }
}

// A picture parameter set with every field a slice segment header depends
// on switched on: dependent slice segments, an output flag, two extra bits,
// CABAC initialisation, two default L0 references, chroma QP offsets,
// weighted prediction, tiles, deblocking override, list modification, the
// header extension and, from the range extension, chroma QP offset lists.
Bytes FullPictureParameterSet()
{
    BitWriter writer;
    writer.Bits(16, 0x4401).Ue(0).Ue(0).Flag(true).Flag(true).Bits(3, 2).Flag(false).Flag(true).Ue(1).Ue(0);
    writer.Se(0).Flag(false).Flag(false).Flag(false).Se(0).Se(0).Flag(true).Flag(true).Flag(true).Flag(false);
    writer.Flag(true).Flag(false).Ue(1).Ue(1).Flag(true).Flag(true);
    writer.Flag(true).Flag(true).Flag(true).Flag(false).Se(0).Se(0);
    writer.Flag(false).Flag(true).Ue(0).Flag(true);
    writer.Flag(true).Flag(true).Bits(3, 0).Bits(4, 0);
    writer.Flag(false).Flag(true).Ue(0).Ue(0).Se(0).Se(0).Ue(0).Ue(0);
    return writer.Finish();
}

// The sets of the "referenceSets" sequence: three short-term sets (each
// with two of three pictures used) and two long-term candidates (the first
// used), 1920x1080 in 64x64 coding trees, 8-bit POC LSBs.
cmaf::muxer::hevc::ParameterSets ReferenceSetParameterSets()
{
    // This SPS has no VUI, so its parse ends after the long-term candidates.
    SequenceOptions options;
    options.referencePictureSets = true;
    options.longTermPictures = true;
    HEVCConfigurationBox config;
    cmaf::muxer::hevc::ParameterSets sets;
    const auto facts = cmaf::muxer::hevc::ParseSequenceParameterSet(SequenceParameterSet(options), config);
    // SliceHeaderSize finds the sets through these ids, the SPS id keying sequences and the PPS id
    // keying pictures.
    sets.sequences[facts.slices.id] = facts.slices;
    const auto picture = cmaf::muxer::hevc::ParsePictureParameterSet(FullPictureParameterSet(), config);
    sets.pictures[picture.id] = picture;
    return sets;
}

// A B slice (not first) using the sequence's set 1, a long-term candidate
// and a long-term picture of its own, so NumPicTotalCurr is 4: list
// changes of 2 bits per entry, collocated from L1, weights in both lists.
void WriteBSliceUsingTheSequencesSets(BitWriter& writer, uint64_t shortTermSet)
{
    // 0x02 shifted right once is type 1. The 9-bit address fits the 510 coding trees of 1920x1080
    // in 64x64 units (30 × 17).
    writer.Bits(16, 0x0201).Flag(false).Ue(0).Flag(false).Bits(9, 5).Bits(2, 0).Ue(0).Flag(true).Bits(8, 7);
    // The 2-bit index picks one of the sequence's three sets, so 3 names none.
    writer.Flag(true).Bits(2, shortTermSet).Ue(1).Ue(1).Bits(1, 0).Flag(false).Bits(8, 3).Flag(true).Flag(true).Ue(2);
    writer.Flag(true).Flag(true).Flag(false).Flag(true).Ue(2).Ue(1);
    writer.Flag(true).Bits(6, 0x1B).Flag(true).Bits(4, 0x9);
    writer.Flag(false).Flag(true).Flag(false).Ue(1);
    writer.Ue(6).Se(-1).Flag(true).Flag(false).Flag(true).Flag(false).Flag(true).Flag(false);
    writer.Se(1).Se(-1).Se(2).Se(-2).Se(3).Se(-3).Se(1).Se(1);
    writer.Flag(false).Flag(false).Flag(true).Flag(false).Se(4).Se(4).Se(4).Se(4);
    writer.Ue(2).Se(3).Se(-1).Se(1).Flag(true).Flag(true).Flag(false).Se(1).Se(-1).Flag(true);
    writer.Ue(1).Ue(7).Bits(8, 0x44).Ue(2).Bits(16, 0xBEEF);
}

// An I slice, first of its picture, with a short-term set of its own
// predicted from the sequence's last; the deblocking of the picture
// parameter set.
void WriteISliceWithItsOwnSet(BitWriter& writer, uint64_t deltaIndexMinus1)
{
    writer.Bits(16, 0x0201).Flag(true).Ue(0).Bits(2, 3).Ue(2).Flag(false).Bits(8, 9);
    writer.Flag(false).Flag(true).Ue(deltaIndexMinus1).Flag(false).Ue(0);
    writer.Flag(true).Flag(false).Flag(true).Flag(false).Flag(false).Flag(true);
    writer.Ue(0).Ue(0).Flag(false).Flag(false).Flag(false);
    writer.Se(-2).Se(0).Se(0).Flag(false).Flag(false).Flag(true).Ue(0).Ue(0);
}

// A dependent slice segment: its address, then the entry points.
void WriteDependentSegment(BitWriter& writer)
{
    // Address 300 in the same 9 bits, then two entry point offsets of 3 + 1 = 4 bits each and an
    // empty header extension.
    writer.Bits(16, 0x0201).Flag(false).Ue(0).Flag(true).Bits(9, 300).Ue(2).Ue(3).Bits(4, 1).Bits(4, 2).Ue(0);
}

// An IDR slice: no POC and no reference sets.
void WriteIdrSlice(BitWriter& writer)
{
    // 0x26 shifted right once is type 19.
    writer.Bits(16, 0x2601).Flag(true).Flag(false).Ue(0).Bits(2, 0).Ue(2).Flag(true).Flag(true).Flag(false);
    writer.Se(1).Se(0).Se(0).Flag(true).Flag(true).Flag(true).Flag(false).Ue(0).Ue(0);
}

// Slice segment headers the encoders at hand do not write, walked through
// the sequence's reference picture sets and long-term candidates and every
// optional field of the picture parameter set; the slice data starts right
// after the header's byte_alignment(). A set index or prediction source
// that does not exist leaves the header unmeasured.
TEST(HEVCSliceHeaderSize, FollowsTheParameterSetsOfEveryField)
{
    const cmaf::muxer::hevc::ParameterSets sets = ReferenceSetParameterSets();
    ASSERT_EQ(sets.sequences.at(0).shortTermSets.size(), 3u);
    ASSERT_TRUE(sets.pictures.at(0).measurable);
    const struct {
        const char* name;
        std::function<void(BitWriter&)> write;
        bool measured;
    } cases[] = {
        {"B slice, sequence set", [](BitWriter& w) { WriteBSliceUsingTheSequencesSets(w, 1); }, true},
        {"B slice, set 3 of 3", [](BitWriter& w) { WriteBSliceUsingTheSequencesSets(w, 3); }, false},
        {"I slice, own set", [](BitWriter& w) { WriteISliceWithItsOwnSet(w, 0); }, true},
        {"I slice, own set from set -1", [](BitWriter& w) { WriteISliceWithItsOwnSet(w, 3); }, false},
        {"dependent segment", &WriteDependentSegment, true},
        {"IDR", &WriteIdrSlice, true},
    };
    for (const auto& c : cases) {
        BitWriter writer;
        c.write(writer);
        // Finish writes the byte_alignment, so these bytes are exactly the slice header.
        const Bytes header = writer.Finish();
        Bytes payload = header;
        payload.insert(payload.end(), 300, 0x00);
        const Bytes unit = Escaped(payload);
        // Escaping can add bytes inside the header, so the expected size is the header's payload
        // length mapped into unit bytes. An unmeasured header must give 0.
        const size_t expected = c.measured ? cmaf::muxer::nal::UnitBytesOfPayload(unit, header.size()) : 0;
        EXPECT_EQ(cmaf::muxer::hevc::SliceHeaderSize(unit, sets), expected) << c.name;
    }
}

TEST(NALUnits, RemovingEmulationPrevention)
{
    // A 03 after two zeros goes, even at the very end. It stays after a single zero, and also when
    // it directly follows a removed 03, as in 42 00 00 03 03.
    const struct {
        Bytes unit;
        Bytes payload;
    } cases[] = {
        {{}, {}},
        {{0x00, 0x00, 0x03}, {0x00, 0x00}},
        {{0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {{0x00, 0x03, 0x00, 0x00}, {0x00, 0x03, 0x00, 0x00}},
        {{0x00, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00}},
        {{0x00, 0x00}, {0x00, 0x00}},
        {{0x42, 0x00, 0x00, 0x03, 0x03}, {0x42, 0x00, 0x00, 0x03}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Unescaped(c.unit), c.payload);
    }
}

// Bytes from a small alphabet hold start codes, runs of zeros and near
// misses at every place, both within the wide comparisons and in the tail;
// from a larger one, mostly none.
TEST(NALUnits, StartCodePrefixIsTheFirstAtOrAfterTheStart)
{
    // First index of 00 00 01 at or after from, or the size when there is none, including for a
    // from past the end.
    const auto naive = [](const Bytes& bytes, size_t from) {
        for (size_t i = from; i + 2 < bytes.size(); ++i) {
            if (bytes[i] == 0x00 && bytes[i + 1] == 0x00 && bytes[i + 2] == 0x01) {
                return i;
            }
        }
        return bytes.size();
    };
    // The first alphabet is half zeros, so start codes and zero runs are frequent; the second has
    // few zeros.
    const Bytes alphabets[] = {{0x00, 0x00, 0x00, 0x01, 0x03, 0x42},
                               {0x00, 0x01, 0x03, 0x17, 0x42, 0x55, 0x80, 0x99, 0xAA, 0xFF}};
    // A fixed seed gives the same bytes on every run.
    std::mt19937 random(7);
    for (size_t size = 0; size < 160; ++size) {
        for (int round = 0; round < 8; ++round) {
            const Bytes& alphabet = alphabets[round % std::size(alphabets)];
            Bytes bytes(size);
            for (uint8_t& byte : bytes) {
                byte = alphabet[random() % alphabet.size()];
            }
            // from runs to size + 1, so starts at and past the end are covered.
            for (size_t from = 0; from <= size + 1; ++from) {
                ASSERT_EQ(cmaf::muxer::nal::FindStartCodePrefix(bytes, from), naive(bytes, from))
                    << "size " << size << " from " << from;
            }
        }
    }
}

} // namespace
