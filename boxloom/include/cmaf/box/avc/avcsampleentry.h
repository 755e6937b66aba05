#pragma once

#include <cmaf/box/avc/avcconfigurationbox.h>
#include <cmaf/box/isobmff/sample/codecvisualsampleentry.h>
#include <cmaf/export.h>

#include <cstdint>
#include <memory>

namespace cmaf::box::avc {

// An H.264 visual sample entry: its 'avcC' and the optional 'btrt' and 'm4ds'.
class BOXLOOM_API AVCSampleEntry : public isobmff::CodecVisualSampleEntry<AVCConfigurationBox> {
public:
    // A new entry, named "\nAVC Coding" in its compressorname field.
    explicit AVCSampleEntry(BoxType type);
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

    const AVCConfigurationBox& GetAVCConfigurationBox() const { return GetConfiguration(); }
    AVCConfigurationBox& GetAVCConfigurationBox() { return GetConfiguration(); }
    void SetAVCConfigurationBox(const AVCConfigurationBox& box) { SetConfiguration(box); }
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
