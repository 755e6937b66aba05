#pragma once

#include <cmaf/box/mpeg/basedescriptor.h>
#include <cmaf/box/mpeg/decoderconfigdescriptor.h>
#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box::mpeg {

// The elementary stream descriptor of one AAC stream: its decoder
// configuration, then a predefined SL configuration descriptor. ES_ID,
// flags and the SL configuration are written as constants, not kept.
class BOXLOOM_API ESDescriptor : public BaseDescriptor {
public:
    ESDescriptor(uint32_t bufferSizeDB, uint32_t maxBitrate, uint32_t avgBitrate);
    ESDescriptor(const ESDescriptor&) = default;
    ESDescriptor(ESDescriptor&&) noexcept = default;
    ESDescriptor& operator=(const ESDescriptor&) = default;
    ESDescriptor& operator=(ESDescriptor&&) noexcept = default;
    ~ESDescriptor() override;

    uint32_t GetContentSize() const override;
    Logger& Print(Logger& logger) const override;

    const DecoderConfigDescriptor& GetDecoderConfigDescriptor() const { return decoderConfigDescriptor_; }
    DecoderConfigDescriptor& GetDecoderConfigDescriptor() { return decoderConfigDescriptor_; }

protected:
    void ReadContent(BoundedInputStream& window) override;
    void WriteContent(OutputStream& stream) const override;

private:
    DecoderConfigDescriptor decoderConfigDescriptor_;
};

} // namespace cmaf::box::mpeg
