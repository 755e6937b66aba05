#pragma once

#include "av1codecconfigurationbox.h"

#include <cmaf/box/isobmff/sample/visualsampleentry.h>

#include <cstdint>

namespace cmaf::box::av1 {

// 'av01': an AV1 visual sample entry. Its first child must be the 'av1C';
// a 'sinf' after it is kept as for the other entries.
class AV1SampleEntry : public isobmff::VisualSampleEntry {
public:
    static constexpr BoxType kType = BoxType::av01;

    // A new entry, named "\nAOM Coding" in its compressorname field.
    AV1SampleEntry();
    // An entry about to be read; reading fills the name.
    explicit AV1SampleEntry(uint32_t size);
    AV1SampleEntry(const AV1SampleEntry&) = default;
    AV1SampleEntry(AV1SampleEntry&&) noexcept = default;
    AV1SampleEntry& operator=(const AV1SampleEntry&) = default;
    AV1SampleEntry& operator=(AV1SampleEntry&&) = default;

    // A first child other than 'av1C' raises QvException "Unexpected box type".
    InputStream& Read(InputStream& stream) override;
    ~AV1SampleEntry() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const AV1CodecConfigurationBox& GetAV1CodecConfigurationBox() const { return configuration_; }
    AV1CodecConfigurationBox& GetAV1CodecConfigurationBox() { return configuration_; }
    void SetAV1CodecConfigurationBox(const AV1CodecConfigurationBox& box) { configuration_ = box; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        VisualFields(self, v);
        if constexpr (V::kReading) {
            self.configuration_ = isobmff::ReadSingleBox<AV1CodecConfigurationBox>(v.GetStream());
        } else {
            v.Child("configuration", self.configuration_);
        }
        ProtectionField(self, v);
    }

    AV1CodecConfigurationBox configuration_;
};

} // namespace cmaf::box::av1
