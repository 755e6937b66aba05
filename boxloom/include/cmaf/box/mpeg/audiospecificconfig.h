/*
 * Declares the AudioSpecificConfig descriptor, whose content is always two bytes whatever its
 * fields hold. BaseDescriptor handles the tag and size header and hands ReadContent a window of
 * the declared size, so this class deals only with the packed fields. The object type, the
 * sampling frequency index and the channel configuration each have a copy getter, a reference
 * getter and a setter.
 */
#pragma once

#include <cmaf/box/mpeg/decoderspecificinfo.h>
#include <cmaf/export.h>
#include <qv/common/types/buint.h>

#include <cstdint>

namespace cmaf::box::mpeg {

// The two-byte AudioSpecificConfig of an AAC stream: object type, sampling
// frequency index and channel configuration, then the three flags of the
// GASpecificConfig. No escape forms.
class BOXLOOM_API AudioSpecificConfig : public DecoderSpecificInfo {
public:
    AudioSpecificConfig();
    AudioSpecificConfig(const AudioSpecificConfig&) = default;
    AudioSpecificConfig(AudioSpecificConfig&&) noexcept = default;
    AudioSpecificConfig& operator=(const AudioSpecificConfig&) = default;
    AudioSpecificConfig& operator=(AudioSpecificConfig&&) noexcept = default;
    ~AudioSpecificConfig() override;

    // With the five-byte header that BaseDescriptor::GetSize adds, the whole descriptor takes 2 +
    // 5 = 7 bytes.
    uint32_t GetContentSize() const override { return kContentSize; }
    Logger& Print(Logger& logger) const override;

    AudioObjectType GetAudioObjectType() const { return audioObjectType_; }
    AudioObjectType& GetAudioObjectType() { return audioObjectType_; }
    uint8_t GetSamplingFrequencyIndex() const { return samplingFrequencyIndex_; }
    uint8_t& GetSamplingFrequencyIndex() { return samplingFrequencyIndex_; }
    ChannelConfiguration GetChannelConfiguration() const { return channelConfiguration_; }
    ChannelConfiguration& GetChannelConfiguration() { return channelConfiguration_; }

    void SetAudioObjectType(AudioObjectType type) { audioObjectType_ = type; }
    void SetSamplingFrequencyIndex(uint8_t index) { samplingFrequencyIndex_ = index; }
    void SetChannelConfiguration(ChannelConfiguration configuration) { channelConfiguration_ = configuration; }

    static constexpr uint32_t kContentSize = 2;

protected:
    void ReadContent(BoundedInputStream& window) override;
    void WriteContent(OutputStream& stream) const override;

private:
    AudioObjectType audioObjectType_{};
    uint8_t samplingFrequencyIndex_ = 15;
    ChannelConfiguration channelConfiguration_{};
    // The three flags have no getters or setters, so only the class's own members, such as
    // ReadContent, can change them.
    qv::common::types::BBool frameLengthFlag_;
    qv::common::types::BBool dependsOnCoreCoder_;
    qv::common::types::BBool extensionFlag_;
};

} // namespace cmaf::box::mpeg
