/*
 * Declares the decoder configuration descriptor of an audio stream: a BaseDescriptor whose content
 * is its fixed fields followed by a nested AudioSpecificConfig. The object type indication and the
 * stream type start at fixed values. The buffer size and both bitrates come from the constructor
 * and have getters but no setters. The nested config is reached by reference, so callers can fill
 * in its object type, index and channel configuration in place.
 */
#pragma once

#include <cmaf/box/mpeg/audiospecificconfig.h>
#include <cmaf/box/mpeg/basedescriptor.h>
#include <cmaf/export.h>
#include <qv/common/types/buint.h>

#include <cstdint>

namespace cmaf::box::mpeg {

// The decoder configuration descriptor of an audio stream; its decoder
// specific information is the AudioSpecificConfig.
class BOXLOOM_API DecoderConfigDescriptor : public BaseDescriptor {
public:
    DecoderConfigDescriptor(uint32_t bufferSizeDB, uint32_t maxBitrate, uint32_t avgBitrate);
    DecoderConfigDescriptor(const DecoderConfigDescriptor&) = default;
    DecoderConfigDescriptor(DecoderConfigDescriptor&& other) noexcept;
    DecoderConfigDescriptor& operator=(const DecoderConfigDescriptor&) = default;
    DecoderConfigDescriptor& operator=(DecoderConfigDescriptor&& other) noexcept;
    ~DecoderConfigDescriptor() override;

    uint32_t GetContentSize() const override;
    Logger& Print(Logger& logger) const override;

    ObjectTypeIndication GetObjectTypeIndication() const { return objectTypeIndication_; }
    uint8_t GetStreamType() const { return streamType_; }
    bool GetUpStream() const { return upStream_; }
    uint32_t GetBufferSizeDB() const { return bufferSizeDB_; }
    uint32_t GetMaxBitrate() const { return maxBitrate_; }
    uint32_t GetAvgBitrate() const { return avgBitrate_; }

    const AudioSpecificConfig& GetDecSpecificInfo() const { return decSpecificInfo_; }
    AudioSpecificConfig& GetDecSpecificInfo() { return decSpecificInfo_; }

protected:
    void ReadContent(BoundedInputStream& window) override;
    void WriteContent(OutputStream& stream) const override;

private:
    ObjectTypeIndication objectTypeIndication_ = ObjectTypeIndication::Audio;
    qv::common::types::BUint<6> streamType_{5};
    qv::common::types::BBool upStream_;
    qv::common::types::BUint<24> bufferSizeDB_;
    uint32_t maxBitrate_;
    uint32_t avgBitrate_;
    // The nested config is a whole descriptor, header included: its GetSize is 5 + 2 = 7 bytes.
    AudioSpecificConfig decSpecificInfo_;
};

} // namespace cmaf::box::mpeg
