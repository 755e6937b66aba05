#pragma once

#include <cmaf/box/avc/avcconfigurationbox.h>
#include <cmaf/box/isobmff/sample/visualsampleentry.h>
#include <cmaf/box/mpeg/mpeg4bitratebox.h>
#include <cmaf/box/mpeg/mpeg4extensiondescriptorsbox.h>
#include <cmaf/export.h>

#include <cstdint>
#include <memory>

namespace cmaf::box::avc {

// An H.264 visual sample entry: its 'avcC' and the optional 'btrt' and 'm4ds'.
class BOXLOOM_API AVCSampleEntry : public isobmff::VisualSampleEntry {
public:
    // A new entry, named "\nAVC Coding" in its compressorname field.
    explicit AVCSampleEntry(BoxType type);
    // An entry about to be read; reading fills the name.
    AVCSampleEntry(BoxType type, uint32_t size);
    AVCSampleEntry(const AVCSampleEntry&) = default;
    AVCSampleEntry(AVCSampleEntry&&) noexcept = default;
    AVCSampleEntry& operator=(const AVCSampleEntry&) = default;
    AVCSampleEntry& operator=(AVCSampleEntry&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~AVCSampleEntry() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const AVCConfigurationBox& GetAVCConfigurationBox() const { return avcC_; }
    AVCConfigurationBox& GetAVCConfigurationBox() { return avcC_; }
    void SetAVCConfigurationBox(const AVCConfigurationBox& box) { avcC_ = box; }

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
        v.Child("avcC", self.avcC_);
        v.Child("btrt", self.btrt_);
        v.Child("m4ds", self.m4ds_);
        ProtectionField(self, v);
    }

    AVCConfigurationBox avcC_;
    isobmff::ZeroOrOne<mpeg::MPEG4BitRateBox> btrt_;
    isobmff::ZeroOrOne<mpeg::MPEG4ExtensionDescriptorsBox> m4ds_;
};

class BOXLOOM_API AVC1SampleEntry : public AVCSampleEntry {
public:
    static constexpr BoxType kType = BoxType::avc1;

    AVC1SampleEntry() : AVCSampleEntry(kType) {}
    explicit AVC1SampleEntry(uint32_t size) : AVCSampleEntry(kType, size) {}
};

class BOXLOOM_API AVC3SampleEntry : public AVCSampleEntry {
public:
    static constexpr BoxType kType = BoxType::avc3;

    AVC3SampleEntry() : AVCSampleEntry(kType) {}
    explicit AVC3SampleEntry(uint32_t size) : AVCSampleEntry(kType, size) {}
};

// The built-in H.264 entries by type: 'avc1' and 'avc3'; null for any other.
BOXLOOM_API std::unique_ptr<isobmff::SampleEntry> CreateAVCSampleEntry(BoxType type, uint32_t size);

} // namespace cmaf::box::avc
