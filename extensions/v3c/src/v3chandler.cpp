#include "atlassampleentry.h"
#include "atlastilesampleentry.h"
#include "bitstreamsampleentry.h"
#include "v3chandler.h"
#include "volumetricvisualmediaheaderbox.h"

#include <cmaf/box/boundedstream.h>
#include <cmaf/common/bitreader.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/handlerprovider.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>
#include <qv/common/io/nbit.h>
#include <qv/common/io/vectorstream.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace cmaf::muxer {

namespace {

using box::isobmff::BoxType;
using box::isobmff::BrandType;
using box::isobmff::HandlerType;
using box::isobmff::SampleEntry;
using box::v3c::AtlasSampleEntry;
using box::v3c::AtlasTileSampleEntry;
using box::v3c::BitstreamSampleEntry;
using box::v3c::SetupUnitArray;
using box::v3c::V3CConfigurationBox;
using box::v3c::V3EGSampleEntry;
using common::Fourcc;

constexpr uint32_t kDefaultSampleFlags = 0x010100C0;
constexpr uint32_t kSyncSampleFlags = 0x02400040;
constexpr uint32_t kNonSyncSampleFlags = 0x010100C0;
constexpr uint32_t kMaxKnownUnitType = 6;
// The NAL-unit-size precision byte of an atlas-data payload.
constexpr uint64_t kPrecisionByteSize = 1;
constexpr uint64_t kNALHeaderSize = 2;
// Atlas parameter sets and SEI, which tracks of the out-of-band entry types
// keep in their entry instead of their samples.
constexpr std::array<uint8_t, 7> kOutOfBandNALTypes = {36, 37, 43, 44, 45, 46, 47};
// vuh_atlas_id is six bits wide.
constexpr size_t kAtlasIds = 64;
// The frame descriptor states a frame's size in 32 bits.
constexpr uint64_t kMaxFrameSize = 0xFFFFFFFF;
// Unit sizes and atlas NAL unit sizes take 1 to 8 bytes.
constexpr uint64_t kWidestSizeField = 8;

// Entries whose samples leave out what the entry holds; a frame rebuilt from
// them gets it back.
bool IsOutOfBandType(BoxType type)
{
    return type == BoxType::v3e1 || type == BoxType::v3c1 || type == BoxType::v3a1;
}

bool IsInBandType(BoxType type)
{
    return type == BoxType::v3eg || type == BoxType::v3cg || type == BoxType::v3cb || type == BoxType::v3ag ||
           type == BoxType::v3t1;
}

// The 'v3cC' of a bitstream or atlas entry; null for the 'v3t1' entry.
V3CConfigurationBox* ConfigurationOf(SampleEntry& entry)
{
    if (auto* bitstream = dynamic_cast<BitstreamSampleEntry*>(&entry)) {
        return &bitstream->GetV3CConfigurationBox();
    }
    if (auto* atlas = dynamic_cast<AtlasSampleEntry*>(&entry)) {
        return &atlas->GetV3CConfigurationBox();
    }
    return nullptr;
}

uint8_t PrecisionFieldOf(SampleEntry& entry)
{
    if (const V3CConfigurationBox* configuration = ConfigurationOf(entry)) {
        return configuration->GetUnitSizePrecisionBytesMinus1();
    }
    if (auto* tile = dynamic_cast<AtlasTileSampleEntry*>(&entry)) {
        return tile->GetV3CAtlasTileConfigurationBox().GetUnitSizePrecisionBytesMinus1();
    }
    QV_THROW(-1, "Unexpected v3c sample entry type");
}

// The 1 to 8 bytes of a precision field: its top 3 bits, plus one.
uint8_t PrecisionOf(uint8_t headerByte)
{
    return static_cast<uint8_t>((headerByte >> 5) + 1);
}

uint8_t PrecisionByte(uint8_t precision)
{
    return static_cast<uint8_t>((precision - 1) << 5);
}

// Bytes taken from the front of a span, each take checked against what is
// left, so no size read from the input reaches past it.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool AtEnd() const { return bytes_.empty(); }

    std::span<const uint8_t> Take(uint64_t count, const char* shortMessage)
    {
        if (count > bytes_.size()) {
            QV_THROW(-1, shortMessage);
        }
        const std::span<const uint8_t> taken = bytes_.first(count);
        bytes_ = bytes_.subspan(count);
        return taken;
    }

    // A size field of width bytes, most significant first.
    uint64_t TakeNumber(uint64_t width, const char* shortMessage)
    {
        return common::BitReader(Take(width, shortMessage)).Bits(8 * width);
    }

private:
    std::span<const uint8_t> bytes_;
};

void AppendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void AppendNumber(std::vector<uint8_t>& out, uint64_t value, uint64_t width)
{
    if (width < 8 && value >> (8 * width) != 0) {
        QV_THROW(-1, "V3C size does not fit its size field");
    }
    std::vector<uint8_t> field;
    qv::common::io::VectorOutputStream<unsigned char> stream(field);
    stream << qv::common::io::NBit(8 * width) << value;
    AppendBytes(out, field);
}

void AppendHeader(std::vector<uint8_t>& out, const V3CUnitHeader& header)
{
    qv::common::io::ByteArrayOutputStream stream(V3CUnitHeader::kSize);
    stream << header;
    AppendBytes(out, stream.GetData());
}

// Appends [unit size][header][payload]; returns the bytes written.
uint64_t AppendUnit(std::vector<uint8_t>& out, uint8_t precision, const V3CUnitHeader& header,
                    std::span<const uint8_t> payload)
{
    AppendNumber(out, V3CUnitHeader::kSize + payload.size(), precision);
    AppendHeader(out, header);
    AppendBytes(out, payload);
    return precision + V3CUnitHeader::kSize + payload.size();
}

// Calls take(header, payload) for each unit of a V3C sample stream without
// its header byte.
template <class Take>
void ForEachUnit(std::span<const uint8_t> stream, uint8_t precision, Take&& take)
{
    ByteCursor cursor(stream);
    while (!cursor.AtEnd()) {
        const uint64_t unitSize = cursor.TakeNumber(precision, "V3C unit size runs past the end of the frame");
        if (unitSize < V3CUnitHeader::kSize) {
            QV_THROW(-1, "Unexpected v3cUnitSize. Must be >= 4");
        }
        const std::span<const uint8_t> unit = cursor.Take(unitSize, "V3C unit runs past the end of the frame");
        take(V3CUnitHeader(unit.data()), unit.subspan(V3CUnitHeader::kSize));
    }
}

struct AtlasNALUnit {
    uint8_t type;
    std::span<const uint8_t> bytes;
};

// The NAL-unit-size width and the NAL units of an atlas-data payload.
std::pair<uint8_t, std::vector<AtlasNALUnit>> SplitAtlasData(std::span<const uint8_t> payload)
{
    ByteCursor cursor(payload);
    const uint8_t width =
        PrecisionOf(cursor.Take(kPrecisionByteSize, "Atlas data unit without its NAL unit size precision")[0]);
    std::vector<AtlasNALUnit> units;
    while (!cursor.AtEnd()) {
        const uint64_t size = cursor.TakeNumber(width, "Atlas NAL unit size runs past its V3C unit");
        if (size < kNALHeaderSize) {
            QV_THROW(-1, "Atlas NAL unit shorter than its header");
        }
        const std::span<const uint8_t> bytes = cursor.Take(size, "Atlas NAL unit runs past its V3C unit");
        units.push_back({static_cast<uint8_t>((bytes[0] >> 1) & 0x3F), bytes});
    }
    return {width, std::move(units)};
}

// A parameter set's bits; running past its end raises instead of yielding
// zeros.
constexpr common::BitReaderRules kParameterSetRules{
    .endStatus = -1,
    .endMessage = "V3C parameter set ends early",
    .maxCodePrefix = 32,
    .codePrefixEndMessage = "V3C parameter set ends early"};

void WalkProfileTierLevel(common::BitReader& bits)
{
    for (const uint64_t width : {1, 7, 8, 8, 16, 4, 12, 8}) {
        bits.Bits(width);
    }
    const uint64_t subProfiles = bits.Bits(6);
    const uint64_t subProfileBits = bits.Bits(1) == 1 ? 64 : 32;
    for (uint64_t i = 0; i < subProfiles; ++i) {
        bits.Bits(subProfileBits);
    }
    if (bits.Bits(1) == 1) {
        for (const uint64_t width : {1, 1, 4, 4, 1, 1, 6, 6, 1, 1, 1, 5}) {
            bits.Bits(width);
        }
        const uint64_t reservedBytes = bits.Bits(8);
        for (uint64_t i = 0; i < reservedBytes; ++i) {
            bits.Bits(8);
        }
    }
}

// Checks that the parameter set holds what its first atlas needs. The
// occupancy, geometry and attribute information that follow each atlas are
// not parsed, so the fields of any further atlas cannot be found; nothing
// read here is kept.
void WalkParameterSet(std::span<const uint8_t> payload)
{
    common::BitReader bits(payload, kParameterSetRules);
    WalkProfileTierLevel(bits);
    bits.Bits(4);
    bits.Bits(8);
    bits.Bits(6);
    bits.Bits(6);
    bits.UnsignedCode();
    bits.UnsignedCode();
    const uint64_t mapCountMinus1 = bits.Bits(4);
    const bool multipleMapStreams = mapCountMinus1 > 0 && bits.Bits(1) == 1;
    for (uint64_t map = 1; map <= mapCountMinus1; ++map) {
        const bool absoluteCoding = multipleMapStreams ? bits.Bits(1) == 1 : true;
        if (!absoluteCoding) {
            bits.UnsignedCode();
        }
    }
    bits.Bits(4);
}

// Records past the bound our own reading keeps are refused, so a record
// that reading would refuse is never written either.
void CheckSetupBytes(std::span<const std::vector<uint8_t>> parameterSets, std::span<const SetupUnitArray> arrays)
{
    if (SetupBytesOf(parameterSets, arrays) > kMostSetupBytes) {
        QV_THROW(-1, box::NamingBox("Parameter sets and setup units beyond any real stream's", BoxType::v3cC));
    }
}

// Size 0 stands for the descriptor's size, as hosts that take the size to
// be ignored give it; but data of no bytes at an address, such as a cleared
// buffer that keeps its storage, has size 0 too, and its bytes are no
// descriptor: reading them as one follows a pointer that is not one. Only
// the version tells the two apart (where the bytes point, and how many lie
// at the address, nothing here can tell). A first frame's bytes never read
// as version 1: the sample-stream header byte's low five bits are 0.
void CheckDescriptorVersion(const uint8_t* data)
{
    constexpr int32_t kVersion = V3CFrameDescriptor{}.version;
    int32_t version = 0;
    std::memcpy(&version, data, sizeof(version));
    if (version != kVersion) {
        QV_THROW(-1, "Frame data is empty: a V3C frame of size 0 is read as the address of a V3CFrameDescriptor, "
                     "whose version is " +
                         std::to_string(kVersion) + ", and the bytes there give version " + std::to_string(version) +
                         "; give Frame::SetData the descriptor's address and its size (kV3CFrameDescriptorSize), or "
                         "leave the frame out");
    }
}

} // namespace

uint64_t SetupBytesOf(std::span<const std::vector<uint8_t>> parameterSets,
                      std::span<const SetupUnitArray> setupUnitArrays)
{
    uint64_t bytes = 0;
    for (const std::vector<uint8_t>& parameterSet : parameterSets) {
        bytes += kWidestSizeField + V3CUnitHeader::kSize + parameterSet.size();
    }
    for (const SetupUnitArray& array : setupUnitArrays) {
        for (const std::vector<uint8_t>& unit : array.nalUnits) {
            bytes += kWidestSizeField + unit.size();
        }
    }
    return bytes;
}

V3CHandler::V3CHandler(const void* codecData)
    : codecData_(codecData == nullptr ? V3CCodecData{} : *static_cast<const V3CCodecData*>(codecData))
{
}

V3CHandler::V3CHandler(SampleEntry& entry)
    : sampleEntry_(std::shared_ptr<SampleEntry>(), &entry), vpsParsed_(true)
{
    codecData_.v3cUnitSizePrecision = static_cast<uint8_t>(PrecisionFieldOf(entry) + 1);
    if (const V3CConfigurationBox* configuration = ConfigurationOf(entry)) {
        CheckSetupBytes(configuration->GetV3CParameterSets(), configuration->GetSetupUnitArrays());
    }
}

V3CHandler::~V3CHandler() = default;

CodecInfo V3CHandler::GetCodec() const
{
    return kV3CCodec;
}

CodecData* V3CHandler::GetCodecData()
{
    return &codecData_;
}

void V3CHandler::SetupTrack(CMAFHeader& header)
{
    box::isobmff::MediaBox& media = header.GetMovieBox().GetTrackBox().GetMediaBox();
    media.GetHandlerBox().SetHandlerType(HandlerType::volv);
    media.GetHandlerBox().SetName("OVRA V3C Handler");
    media.GetMediaInformationBox().SetMediaHeader(std::make_shared<box::v3c::VolumetricVisualMediaHeaderBox>());
    header.GetFileTypeBox().AddCompatibleBrand(static_cast<BrandType>(Fourcc("v3st")));
    EnsureSampleEntry();
    AddSampleEntry(header, sampleEntry_);
}

SampleFlags V3CHandler::GetDefaultSampleFlags() const
{
    return SampleFlags(kDefaultSampleFlags);
}

SampleFlags V3CHandler::GetSyncSampleFlags() const
{
    return SampleFlags(kSyncSampleFlags);
}

SampleFlags V3CHandler::GetNonSyncSampleFlags() const
{
    return SampleFlags(kNonSyncSampleFlags);
}

// A frame that fails leaves nothing behind: the sample buffer, the
// precision and the entry change only once every unit has been converted.
// A frame of any other size than 0 or the descriptor's cannot be one, and
// would be read as one (the sample-stream bytes given as the frame, say).
uint32_t V3CHandler::ProcessFrame(const uint8_t* data, uint32_t size)
{
    if (size != 0 && size != kV3CFrameDescriptorSize) {
        QV_THROW(-1, "V3C frame data must be the address of a V3CFrameDescriptor, of size 0 or " +
                         std::to_string(kV3CFrameDescriptorSize) + ", that gives the sample-stream bytes; " +
                         std::to_string(size) + " bytes given");
    }
    if (data != nullptr && size == 0) {
        CheckDescriptorVersion(data);
    }
    const auto* descriptor = reinterpret_cast<const V3CFrameDescriptor*>(data);
    if (descriptor == nullptr || (descriptor->data == nullptr && descriptor->size != 0)) {
        QV_THROW(-1, "V3C frame without its descriptor");
    }
    // The first frame's sample-stream header byte is no unit.
    if (descriptor->size <= (v3cUnitSizePrecision_ == 0 ? kPrecisionByteSize : 0)) {
        QV_THROW(-1, "Frame data is empty: the V3CFrameDescriptor gives no V3C unit; give it the frame's "
                     "sample-stream bytes, or leave the frame out");
    }
    EnsureSampleEntry();
    std::span<const uint8_t> stream(descriptor->data, descriptor->size);
    uint8_t precision = v3cUnitSizePrecision_;
    if (precision == 0) {
        if (stream.empty() || (stream[0] & 0x1F) != 0) {
            QV_THROW(-1, "First frame must be started with SampleSizePrecision");
        }
        precision = PrecisionOf(stream[0]);
        stream = stream.subspan(1);
    }
    const size_t start = sample_.size();
    std::optional<std::vector<uint8_t>> firstParameterSet;
    try {
        ForEachUnit(stream, precision, [&](const V3CUnitHeader& header, std::span<const uint8_t> payload) {
            if (static_cast<uint32_t>(header.GetUnitType()) > kMaxKnownUnitType) {
                QV_THROW(-1, "Unknown v3c unit type");
            }
            if (header.GetUnitType() == V3CUnitType::ParameterSet && !vpsParsed_ && !firstParameterSet) {
                WalkParameterSet(payload);
                firstParameterSet.emplace(payload.begin(), payload.end());
                CheckSetupBytes(std::span(&*firstParameterSet, 1),
                                ConfigurationOf(*sampleEntry_)->GetSetupUnitArrays());
            }
            ConvertUnit(precision, header, payload);
        });
    } catch (...) {
        sample_.resize(start);
        throw;
    }
    vpsParsedBefore_ = vpsParsed_;
    precisionBefore_ = v3cUnitSizePrecision_;
    v3cUnitSizePrecision_ = precision;
    configurationBefore_.reset();
    if (!vpsParsed_) {
        // The entry states the precision from the first frame on, so a track
        // that never holds a parameter set reads back too.
        V3CConfigurationBox& configuration = *ConfigurationOf(*sampleEntry_);
        configurationBefore_ = configuration;
        configuration.SetUnitSizePrecisionBytesMinus1(static_cast<uint8_t>(precision - 1));
    }
    if (firstParameterSet) {
        TakeParameterSet(std::move(*firstParameterSet));
    }
    return static_cast<uint32_t>(sample_.size() - start);
}

void V3CHandler::ForgetLastFrame()
{
    vpsParsed_ = vpsParsedBefore_;
    v3cUnitSizePrecision_ = precisionBefore_;
    if (configurationBefore_) {
        *ConfigurationOf(*sampleEntry_) = std::move(*configurationBefore_);
        configurationBefore_.reset();
    }
}

void V3CHandler::ConvertUnit(uint8_t precision, const V3CUnitHeader& header, std::span<const uint8_t> payload)
{
    const bool outOfBand = IsOutOfBandType(sampleEntry_->GetType());
    switch (header.GetUnitType()) {
    case V3CUnitType::ParameterSet:
        if (!outOfBand) {
            AppendUnit(sample_, precision, header, payload);
        }
        break;
    case V3CUnitType::AtlasData:
        AppendAtlasData(precision, header, payload, outOfBand);
        break;
    default:
        AppendUnit(sample_, precision, header, payload);
        break;
    }
}

// Entries of the out-of-band types keep no atlas parameter sets or SEI in
// their samples.
void V3CHandler::AppendAtlasData(uint8_t precision, const V3CUnitHeader& header, std::span<const uint8_t> payload,
                                 bool outOfBand)
{
    const auto [width, units] = SplitAtlasData(payload);
    std::vector<uint8_t> kept{PrecisionByte(width)};
    for (const AtlasNALUnit& unit : units) {
        const bool inEntry = std::find(kOutOfBandNALTypes.begin(), kOutOfBandNALTypes.end(), unit.type) !=
                             kOutOfBandNALTypes.end();
        if (!outOfBand || !inEntry) {
            AppendNumber(kept, unit.bytes.size(), width);
            AppendBytes(kept, unit.bytes);
        }
    }
    AppendUnit(sample_, precision, header, kept);
}

// The first parameter set is the entry's. Only a muxing handler's own
// entry, a bitstream one, takes it.
void V3CHandler::TakeParameterSet(std::vector<uint8_t> payload)
{
    V3CConfigurationBox& configuration = *ConfigurationOf(*sampleEntry_);
    configuration.SetV3CParameterSets({std::move(payload)});
    vpsParsed_ = true;
}

// The frame is measured before it is made, so that it takes its room at
// once, and only when it fits.
void V3CHandler::BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool keyFrame)
{
    frameDescriptor_ = V3CFrameDescriptor{};
    const std::span<const uint8_t> sample(TakeInput(sampleSize), sampleSize);
    SampleEntry& entry = EnsureSampleEntry();
    const BoxType type = entry.GetType();
    if (!IsOutOfBandType(type) && !IsInBandType(type)) {
        QV_THROW(-1, "Unexpected v3c sample entry type");
    }
    const uint8_t precision = static_cast<uint8_t>(PrecisionFieldOf(entry) + 1);
    uint64_t bytes = 0;
    ForEachFrameUnit(sample, keyFrame, [&](const V3CUnitHeader&, std::span<const uint8_t> payload) {
        bytes += precision + V3CUnitHeader::kSize + payload.size();
        CheckFrameSize(bytes);
    });
    StartFrame(bytes, 0);
    ForEachFrameUnit(sample, keyFrame, [&](const V3CUnitHeader& header, std::span<const uint8_t> payload) {
        AppendUnit(sample_, precision, header, payload);
        ++frameDescriptor_.unitCount;
    });
    frameDescriptor_.data = sample_.data();
    frameDescriptor_.size = static_cast<uint32_t>(sample_.size());
    frame = reinterpret_cast<const uint8_t*>(&frameDescriptor_);
    frameSize = kV3CFrameDescriptorSize;
}

// An atlas's setup units go back once per frame, so a frame stays in
// proportion to its sample and the entry however many units it holds.
template <class Take>
void V3CHandler::ForEachFrameUnit(std::span<const uint8_t> sample, bool keyFrame, Take&& take)
{
    SampleEntry& entry = EnsureSampleEntry();
    const bool outOfBand = IsOutOfBandType(entry.GetType());
    if (keyFrame && outOfBand) {
        for (const std::vector<uint8_t>& parameterSet : ConfigurationOf(entry)->GetV3CParameterSets()) {
            take(V3CUnitHeader(), parameterSet);
        }
    }
    std::bitset<kAtlasIds> atlasesSetUp;
    ForEachUnit(sample, static_cast<uint8_t>(PrecisionFieldOf(entry) + 1),
                [&](const V3CUnitHeader& header, std::span<const uint8_t> payload) {
                    if (outOfBand && header.GetUnitType() == V3CUnitType::AtlasData &&
                        !atlasesSetUp.test(header.GetAtlasId())) {
                        atlasesSetUp.set(header.GetAtlasId());
                        take(header, WithAtlasSetupUnits(header, payload, *ConfigurationOf(entry)));
                    } else {
                        take(header, payload);
                    }
                });
}

// The setup unit of the unit's atlas from every array goes in front of the
// sample's NAL units. An array with no unit at that atlas ID adds nothing:
// the sample's own units still come back whole.
std::vector<uint8_t> V3CHandler::WithAtlasSetupUnits(const V3CUnitHeader& header, std::span<const uint8_t> payload,
                                                     const V3CConfigurationBox& configuration)
{
    ByteCursor cursor(payload);
    const uint8_t width =
        PrecisionOf(cursor.Take(kPrecisionByteSize, "Atlas data unit without its NAL unit size precision")[0]);
    std::vector<uint8_t> rebuilt{PrecisionByte(width)};
    for (const SetupUnitArray& array : configuration.GetSetupUnitArrays()) {
        if (header.GetAtlasId() < array.nalUnits.size()) {
            const std::vector<uint8_t>& unit = array.nalUnits[header.GetAtlasId()];
            AppendNumber(rebuilt, unit.size(), width);
            AppendBytes(rebuilt, unit);
        }
    }
    AppendBytes(rebuilt, payload.subspan(kPrecisionByteSize));
    return rebuilt;
}

void V3CHandler::CheckFrameSize(uint64_t bytes) const
{
    const uint64_t limit = std::min(frameSizeLimit_, kMaxFrameSize);
    if (bytes > limit) {
        QV_THROW(-1, limit == kMaxFrameSize ? "V3C frame larger than its 32-bit size field can state"
                                            : "V3C frame exceeds the reader's memory limit");
    }
}

SampleEntry& V3CHandler::EnsureSampleEntry()
{
    if (!sampleEntry_) {
        sampleEntry_ = std::make_shared<V3EGSampleEntry>();
        vpsParsed_ = false;
    }
    return *sampleEntry_;
}

MediaHandler* CreateV3CHandlerFromCodecData(const void* codecData)
{
    return provider::CreateFromCodecData<V3CHandler>(codecData, V3CCodecData::kDataType);
}

MediaHandler* CreateV3CHandlerFromSampleEntry(SampleEntry* entry)
{
    auto* own = dynamic_cast<box::v3c::VolumetricVisualSampleEntry*>(entry);
    if (own == nullptr || std::ranges::find(kV3CSampleEntryTypes, static_cast<uint32_t>(own->GetType())) ==
                              kV3CSampleEntryTypes.end()) {
        return nullptr;
    }
    return std::make_unique<V3CHandler>(*own).release();
}

void DestroyV3CHandler(MediaHandler* handler)
{
    provider::Destroy<V3CHandler>(handler);
}

} // namespace cmaf::muxer
