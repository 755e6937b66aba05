/*
 * Declares one entry class for every atlas sample entry type, with the type picked by whoever
 * calls the constructor. The class owns a 'v3cC' configuration and a 'vunt' unit header, each
 * reached through a pair of getters. Fields names these two boxes together with the base fields
 * and the protection field.
 */
#pragma once

#include "v3cconfigurationbox.h"
#include "v3cunitheaderbox.h"
#include "volumetricvisualsampleentry.h"

#include <cstdint>

namespace cmaf::box::v3c {

// An atlas track's entry ('v3c1', 'v3cg', 'v3cb', 'v3a1', 'v3ag'): its
// 'v3cC' and the unit header its samples share.
class AtlasSampleEntry : public VolumetricVisualSampleEntry {
public:
    explicit AtlasSampleEntry(BoxType type);
    AtlasSampleEntry(BoxType type, uint32_t size);
    AtlasSampleEntry(const AtlasSampleEntry&) = default;
    AtlasSampleEntry(AtlasSampleEntry&&) noexcept = default;
    AtlasSampleEntry& operator=(const AtlasSampleEntry&) = default;
    AtlasSampleEntry& operator=(AtlasSampleEntry&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~AtlasSampleEntry() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const V3CConfigurationBox& GetV3CConfigurationBox() const { return configuration_; }
    V3CConfigurationBox& GetV3CConfigurationBox() { return configuration_; }
    const V3CUnitHeaderBox& GetV3CUnitHeaderBox() const { return unitHeader_; }
    V3CUnitHeaderBox& GetV3CUnitHeaderBox() { return unitHeader_; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Fields are visited in the order they lie in the box: the volumetric base fields first,
        // then 'v3cC', then 'vunt', and the protection field last.
        VolumetricFields(self, v);
        MemberBox("v3cC", self.configuration_, v);
        MemberBox("vunt", self.unitHeader_, v);
        ProtectionField(self, v);
    }

    V3CConfigurationBox configuration_;
    V3CUnitHeaderBox unitHeader_;
};

} // namespace cmaf::box::v3c
