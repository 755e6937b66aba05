#pragma once

#include <cmaf/box/isobmff/sample/visualsampleentry.h>
#include <cmaf/box/mpeg/mpeg4bitratebox.h>
#include <cmaf/box/mpeg/mpeg4extensiondescriptorsbox.h>
#include <cmaf/export.h>

#include <cstdint>
#include <string>
#include <utility>

namespace cmaf::box::isobmff {

// A visual entry of a codec that keeps its decoder configuration in one box,
// followed by the optional 'btrt' and 'm4ds'. The codec's entry names the
// configuration accessors and defines its operations from Fields with a size
// message of its own.
template <class Configuration>
class BOXLOOM_API CodecVisualSampleEntry : public VisualSampleEntry {
public:
    const ZeroOrOne<mpeg::MPEG4BitRateBox>& GetBitRateBox() const { return btrt_; }
    ZeroOrOne<mpeg::MPEG4BitRateBox>& GetBitRateBox() { return btrt_; }
    void SetBitRateBox(mpeg::MPEG4BitRateBox&& box) { btrt_ = std::move(box); }

    const ZeroOrOne<mpeg::MPEG4ExtensionDescriptorsBox>& GetExtensionDescriptorsBox() const { return m4ds_; }
    ZeroOrOne<mpeg::MPEG4ExtensionDescriptorsBox>& GetExtensionDescriptorsBox() { return m4ds_; }
    void SetExtensionDescriptorsBox(mpeg::MPEG4ExtensionDescriptorsBox&& box) { m4ds_ = std::move(box); }

protected:
    // A new entry, with the codec's name in its compressorname field.
    CodecVisualSampleEntry(BoxType type, std::string compressorName) : VisualSampleEntry(type)
    {
        SetCompressorName(std::move(compressorName));
    }

    // An entry about to be read; reading fills the name.
    CodecVisualSampleEntry(BoxType type, uint32_t size) : VisualSampleEntry(type, size) {}

    const Configuration& GetConfiguration() const { return configuration_; }
    Configuration& GetConfiguration() { return configuration_; }
    void SetConfiguration(const Configuration& box) { configuration_ = box; }

    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        VisualFields(self, v);
        v.Child("configuration", self.configuration_);
        v.Child("btrt", self.btrt_);
        v.Child("m4ds", self.m4ds_);
        ProtectionField(self, v);
    }

private:
    Configuration configuration_;
    ZeroOrOne<mpeg::MPEG4BitRateBox> btrt_;
    ZeroOrOne<mpeg::MPEG4ExtensionDescriptorsBox> m4ds_;
};

} // namespace cmaf::box::isobmff
