#pragma once

#include <cmaf/box/hevc/hevcconfigurationbox.h>
#include <cmaf/box/isobmff/sample/codecvisualsampleentry.h>
#include <cmaf/export.h>

#include <cstdint>
#include <memory>

namespace cmaf::box::hevc {

// An HEVC visual sample entry: its 'hvcC' and the optional 'btrt' and 'm4ds'.
class BOXLOOM_API HEVCSampleEntry : public isobmff::CodecVisualSampleEntry<HEVCConfigurationBox> {
public:
    // A new entry, named "\vHEVC Coding" in its compressorname field.
    explicit HEVCSampleEntry(BoxType type);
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

    const HEVCConfigurationBox& GetHEVCConfigurationBox() const { return GetConfiguration(); }
    HEVCConfigurationBox& GetHEVCConfigurationBox() { return GetConfiguration(); }
    void SetHEVCConfigurationBox(const HEVCConfigurationBox& box) { SetConfiguration(box); }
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
