#pragma once

#include <cmaf/box/hevc/hevcconfigurationbox.h>
#include <cmaf/box/isobmff/sample/visualsampleentry.h>
#include <cmaf/box/mpeg/mpeg4bitratebox.h>
#include <cmaf/box/mpeg/mpeg4extensiondescriptorsbox.h>
#include <cmaf/export.h>

#include <cstdint>
#include <memory>

namespace cmaf::box::hevc {

// An HEVC visual sample entry: its 'hvcC' and the optional 'btrt' and 'm4ds'.
class BOXLOOM_API HEVCSampleEntry : public isobmff::VisualSampleEntry {
public:
    // A new entry, named "\vHEVC Coding" in its compressorname field.
    explicit HEVCSampleEntry(BoxType type);
    // An entry about to be read; reading fills the name.
    HEVCSampleEntry(BoxType type, uint32_t size);
    HEVCSampleEntry(const HEVCSampleEntry&) = default;
    HEVCSampleEntry(HEVCSampleEntry&&) noexcept = default;
    HEVCSampleEntry& operator=(const HEVCSampleEntry&) = default;
    HEVCSampleEntry& operator=(HEVCSampleEntry&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~HEVCSampleEntry() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const HEVCConfigurationBox& GetHEVCConfigurationBox() const { return hvcC_; }
    HEVCConfigurationBox& GetHEVCConfigurationBox() { return hvcC_; }
    void SetHEVCConfigurationBox(const HEVCConfigurationBox& box) { hvcC_ = box; }

    const isobmff::ZeroOrOne<mpeg::MPEG4BitRateBox>& GetBitRateBox() const { return btrt_; }
    isobmff::ZeroOrOne<mpeg::MPEG4BitRateBox>& GetBitRateBox() { return btrt_; }
    void SetBitRateBox(mpeg::MPEG4BitRateBox&& box) { btrt_ = std::move(box); }

    const isobmff::ZeroOrOne<mpeg::MPEG4ExtensionDescriptorsBox>& GetExtensionDescriptorsBox() const { return m4ds_; }
    isobmff::ZeroOrOne<mpeg::MPEG4ExtensionDescriptorsBox>& GetExtensionDescriptorsBox() { return m4ds_; }
    void SetExtensionDescriptorsBox(mpeg::MPEG4ExtensionDescriptorsBox&& box) { m4ds_ = std::move(box); }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        VisualFields(self, v);
        v.Child("hvcC", self.hvcC_);
        v.Child("btrt", self.btrt_);
        v.Child("m4ds", self.m4ds_);
        ProtectionField(self, v);
    }

    HEVCConfigurationBox hvcC_;
    isobmff::ZeroOrOne<mpeg::MPEG4BitRateBox> btrt_;
    isobmff::ZeroOrOne<mpeg::MPEG4ExtensionDescriptorsBox> m4ds_;
};

class BOXLOOM_API HVC1SampleEntry : public HEVCSampleEntry {
public:
    static constexpr BoxType kType = BoxType::hvc1;

    HVC1SampleEntry() : HEVCSampleEntry(kType) {}
    explicit HVC1SampleEntry(uint32_t size) : HEVCSampleEntry(kType, size) {}
};

class BOXLOOM_API HEV1SampleEntry : public HEVCSampleEntry {
public:
    static constexpr BoxType kType = BoxType::hev1;

    HEV1SampleEntry() : HEVCSampleEntry(kType) {}
    explicit HEV1SampleEntry(uint32_t size) : HEVCSampleEntry(kType, size) {}
};

// The built-in HEVC entries by type: 'hvc1' and 'hev1'; null for any other.
BOXLOOM_API std::unique_ptr<isobmff::SampleEntry> CreateHEVCSampleEntry(BoxType type, uint32_t size);

} // namespace cmaf::box::hevc
