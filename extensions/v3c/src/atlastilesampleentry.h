/*
 * Declares the atlas tile entry, which is fixed to 'v3t1' and holds one 'v3tC' box reached through
 * its two getters.
 */
#pragma once

#include "v3catlastileconfigurationbox.h"
#include "volumetricvisualsampleentry.h"

#include <cstdint>

namespace cmaf::box::v3c {

// 'v3t1': an atlas tile track's entry with its 'v3tC'.
class AtlasTileSampleEntry : public VolumetricVisualSampleEntry {
public:
    static constexpr BoxType kType = BoxType::v3t1;

    // Both constructors pass kType, so every object of this class is a 'v3t1'.
    AtlasTileSampleEntry();
    explicit AtlasTileSampleEntry(uint32_t size);
    AtlasTileSampleEntry(const AtlasTileSampleEntry&) = default;
    AtlasTileSampleEntry(AtlasTileSampleEntry&&) noexcept = default;
    AtlasTileSampleEntry& operator=(const AtlasTileSampleEntry&) = default;
    AtlasTileSampleEntry& operator=(AtlasTileSampleEntry&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~AtlasTileSampleEntry() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const V3CAtlasTileConfigurationBox& GetV3CAtlasTileConfigurationBox() const { return configuration_; }
    V3CAtlasTileConfigurationBox& GetV3CAtlasTileConfigurationBox() { return configuration_; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        VolumetricFields(self, v);
        // The 'v3tC' is visited between the volumetric base fields and the protection field, which
        // is its place in the box; unlike the atlas entry, this entry has no 'vunt'.
        MemberBox("v3tC", self.configuration_, v);
        ProtectionField(self, v);
    }

    V3CAtlasTileConfigurationBox configuration_;
};

} // namespace cmaf::box::v3c
