#include <cmaf/common/types.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/handler/media/aachandler.h>
#include <cmaf/muxer/handlerprovider.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace cmaf::muxer {

namespace {

using box::isobmff::BoxType;
using box::isobmff::BrandType;
using box::mpeg::AudioObjectType;
using box::mpeg::AudioSpecificConfig;
using box::mpeg::ChannelConfiguration;
using box::mpeg::MPEG4AudioSampleEntry;
using common::Fourcc;
using qv::common::io::Bits;

constexpr const char* kInvalidHeader = "Invalid adts header";
constexpr const char* kFrameTooLong = "AAC frame too long for ADTS";
constexpr uint32_t kHeaderSize = 7;
constexpr uint32_t kHeaderWithCrcSize = 9;
// frame_length has 13 bits and counts the header.
constexpr uint32_t kMaxFrameLength = 0x1FFF;
constexpr uint32_t kMaxRawFrameLength = kMaxFrameLength - kHeaderSize;
constexpr uint8_t kFirstReservedFrequencyIndex = 13;
// Channel configuration 7 is 7.1: eight channels.
constexpr uint32_t kEightChannelConfiguration = 7;
constexpr uint16_t kChannelsOfUnknownLayout = 2;
constexpr uint32_t kMaxEntrySampleRate = 0xFFFF;

// The size of the ADTS header the frame begins with, 0 for a raw frame. A
// first byte FF followed by four bits that are not all 0 is taken for a
// header, which must then hold the whole sync word and announce the frame's
// own length.
uint32_t HeaderSize(std::span<const uint8_t> frame)
{
    if (frame.size() < 2 || frame[0] != 0xFF || (frame[1] & 0xF0) == 0) {
        return 0;
    }
    if ((frame[1] & 0xF0) != 0xF0 || frame.size() < kHeaderSize) {
        throw std::runtime_error(kInvalidHeader);
    }
    const bool protectionAbsent = (frame[1] & 0x01) != 0;
    const uint32_t headerSize = protectionAbsent ? kHeaderSize : kHeaderWithCrcSize;
    const uint32_t frameLength = ((frame[3] & 0x03u) << 11) | (uint32_t{frame[4]} << 3) | (frame[5] >> 5);
    if (frame.size() < headerSize || frameLength != frame.size()) {
        throw std::runtime_error(kInvalidHeader);
    }
    return headerSize;
}

// The channels of a channel configuration; 0 (the layout given in the
// stream) and the reserved ones give the entry's usual 2.
uint16_t ChannelCount(uint32_t configuration)
{
    if (configuration == kEightChannelConfiguration) {
        return 8;
    }
    return configuration >= 1 && configuration < kEightChannelConfiguration ? static_cast<uint16_t>(configuration)
                                                                             : kChannelsOfUnknownLayout;
}

void AppendHeader(std::vector<uint8_t>& frame, const AudioCodecData& codecData, uint32_t rawSize)
{
    qv::common::io::ByteArrayOutputStream stream(kHeaderSize);
    stream << Bits<12> << uint16_t{0xFFF} << Bits<1> << uint8_t{0} << Bits<2> << uint8_t{0} << Bits<1> << uint8_t{1};
    stream << Bits<2> << (codecData.audioObjectType - 1) << Bits<4> << codecData.samplingFrequency;
    stream << Bits<1> << uint8_t{0} << Bits<3> << codecData.channelConfiguration << Bits<4> << uint8_t{0};
    stream << Bits<13> << (rawSize + kHeaderSize) << Bits<11> << uint16_t{0} << Bits<2> << uint8_t{0};
    const std::span<const uint8_t> header = stream.GetData();
    frame.insert(frame.end(), header.begin(), header.end());
}

} // namespace

AACHandler::AACHandler(const void* codecData) : AudioHandler(codecData) {}

AACHandler::AACHandler(MPEG4AudioSampleEntry& entry) : sampleEntry_(std::shared_ptr<MPEG4AudioSampleEntry>(), &entry)
{
    const AudioSpecificConfig& config =
        entry.GetESDBox().GetESDescriptor().GetDecoderConfigDescriptor().GetDecSpecificInfo();
    codecData_.audioObjectType = static_cast<uint32_t>(config.GetAudioObjectType());
    TakeSamplingFrequency(static_cast<SamplingFrequency>(config.GetSamplingFrequencyIndex()));
    codecData_.channelConfiguration = static_cast<uint32_t>(config.GetChannelConfiguration());
}

AACHandler::~AACHandler() = default;

CodecInfo AACHandler::GetCodec() const
{
    return Codec::AAC;
}

void AACHandler::SetupTrack(CMAFHeader& header)
{
    AudioHandler::SetupTrack(header);
    header.GetFileTypeBox().AddCompatibleBrand(static_cast<BrandType>(Fourcc("caac")));
    EnsureSampleEntry();
    AddSampleEntry(header, sampleEntry_);
}

// A raw frame that no ADTS header could announce would be refused when the
// track is read back, so it is refused here.
uint32_t AACHandler::ProcessFrame(const uint8_t* data, uint32_t size)
{
    const std::span<const uint8_t> frame(data, size);
    const uint32_t headerSize = HeaderSize(frame);
    if (frame.size() == headerSize) {
        QV_THROW(-1, std::string(kEmptyFrameData) + ": the frame holds no AAC data" +
                         (headerSize != 0 ? ", only its ADTS header" : "") +
                         "; give Frame::SetData the frame's bytes, or leave the frame out");
    }
    parametersTakenLast_ = headerSize != 0 && !streamParametersTaken_;
    if (parametersTakenLast_) {
        codecDataBefore_ = codecData_;
        TakeStreamParameters(frame);
    }
    // Configuration 0 leaves the layout to a program config element that the
    // AudioSpecificConfig written here never holds: readers refuse the track.
    if (codecData_.channelConfiguration == 0) {
        throw std::runtime_error(
            "AAC channel configuration unknown: set channelConfiguration in the codec data (2 for stereo) or give "
            "frames with ADTS headers that carry it");
    }
    const std::span<const uint8_t> raw = frame.subspan(headerSize);
    if (raw.size() > kMaxRawFrameLength) {
        ForgetLastFrame();
        throw std::runtime_error(kFrameTooLong);
    }
    const size_t start = sample_.size();
    sample_.insert(sample_.end(), raw.begin(), raw.end());
    cryptables_.assign(1, Cryptable{0, static_cast<uint32_t>(raw.size())});
    cryptableBase_ = sample_.data() + start;
    return static_cast<uint32_t>(raw.size());
}

void AACHandler::BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool keyFrame)
{
    const uint8_t* input = TakeInput(sampleSize);
    if (keyFrame && sampleSize > kMaxRawFrameLength) {
        throw std::runtime_error(kFrameTooLong);
    }
    const uint32_t headerSize = keyFrame ? kHeaderSize : 0;
    StartFrame(uint64_t{headerSize} + sampleSize, 1);
    if (keyFrame) {
        AppendHeader(sample_, codecData_, sampleSize);
    }
    sample_.insert(sample_.end(), input, input + sampleSize);
    cryptables_.assign(1, Cryptable{headerSize, sampleSize});
    HandOutFrame(frame, frameSize);
}

std::shared_ptr<box::isobmff::SampleEntry> AACHandler::GetSampleEntry()
{
    return sampleEntry_;
}

// The first ADTS header describes the stream as it is: its frequency,
// object type and (unless the layout is in the stream) channels stand over
// what the host gave.
void AACHandler::ForgetLastFrame()
{
    if (!std::exchange(parametersTakenLast_, false)) {
        return;
    }
    codecData_ = codecDataBefore_;
    streamParametersTaken_ = false;
    if (sampleEntry_) {
        DescribeStream(*sampleEntry_);
    }
}

void AACHandler::TakeStreamParameters(std::span<const uint8_t> header)
{
    const uint8_t frequencyIndex = (header[2] >> 2) & 0x0F;
    if (frequencyIndex >= kFirstReservedFrequencyIndex) {
        throw std::runtime_error(kInvalidHeader);
    }
    TakeSamplingFrequency(static_cast<SamplingFrequency>(frequencyIndex));
    codecData_.audioObjectType = (header[2] >> 6) + 1u;
    const uint32_t channels = ((header[2] & 0x01u) << 2) | (header[3] >> 6);
    if (channels != 0) {
        codecData_.channelConfiguration = channels;
    }
    if (sampleEntry_) {
        DescribeStream(*sampleEntry_);
    }
    streamParametersTaken_ = true;
}

MPEG4AudioSampleEntry& AACHandler::EnsureSampleEntry()
{
    if (!sampleEntry_) {
        auto entry = std::make_shared<MPEG4AudioSampleEntry>();
        DescribeStream(*entry);
        sampleEntry_ = std::move(entry);
    }
    return *sampleEntry_;
}

// The entry's rate and channel count repeat what the AudioSpecificConfig
// says; a rate above what its 16.16 field holds is written as 0, as the
// AudioSpecificConfig alone can say it.
void AACHandler::DescribeStream(MPEG4AudioSampleEntry& entry) const
{
    AudioSpecificConfig& config = entry.GetESDBox().GetESDescriptor().GetDecoderConfigDescriptor().GetDecSpecificInfo();
    config.SetAudioObjectType(static_cast<AudioObjectType>(codecData_.audioObjectType));
    config.SetChannelConfiguration(static_cast<ChannelConfiguration>(codecData_.channelConfiguration));
    config.SetSamplingFrequencyIndex(static_cast<uint8_t>(codecData_.samplingFrequency));
    const uint32_t rate = SamplingFrequencyToValue(codecData_.samplingFrequency);
    entry.SetSampleRate(rate <= kMaxEntrySampleRate ? static_cast<float>(rate) : 0.0f);
    entry.SetChannelCount(ChannelCount(codecData_.channelConfiguration));
}

MediaHandler* CreateAACHandlerFromCodecData(const void* codecData)
{
    return provider::CreateFromCodecData<AACHandler>(codecData, CodecDataType::CDT_AUDIO_DATA);
}

MediaHandler* CreateAACHandlerFromSampleEntry(box::isobmff::SampleEntry* entry)
{
    return provider::CreateFromSampleEntry<AACHandler, MPEG4AudioSampleEntry>(entry, {BoxType::mp4a});
}

void DestroyAACHandler(MediaHandler* handler)
{
    provider::Destroy<AACHandler>(handler);
}

} // namespace cmaf::muxer
