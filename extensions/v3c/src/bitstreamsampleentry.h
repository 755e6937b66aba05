/*
 * Declares the bitstream entry, which holds one 'v3cC', and two subclasses that only fix its box
 * type to 'v3e1' or 'v3eg'. The subclasses add no fields, so the base class's reading, writing and
 * copying serve them unchanged.
 */
#pragma once

#include "v3cconfigurationbox.h"
#include "volumetricvisualsampleentry.h"

#include <cstdint>

namespace cmaf::box::v3c {

// A V3C bitstream track's entry: its 'v3cC' holds the parameter sets.
class BitstreamSampleEntry : public VolumetricVisualSampleEntry {
public:
    // The type is not checked here; any BoxType is accepted.
    explicit BitstreamSampleEntry(BoxType type);
    BitstreamSampleEntry(BoxType type, uint32_t size);
    BitstreamSampleEntry(const BitstreamSampleEntry&) = default;
    BitstreamSampleEntry(BitstreamSampleEntry&&) noexcept = default;
    BitstreamSampleEntry& operator=(const BitstreamSampleEntry&) = default;
    BitstreamSampleEntry& operator=(BitstreamSampleEntry&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~BitstreamSampleEntry() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const V3CConfigurationBox& GetV3CConfigurationBox() const { return configuration_; }
    V3CConfigurationBox& GetV3CConfigurationBox() { return configuration_; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Box order is the volumetric base fields, then the 'v3cC', then the protection field.
        VolumetricFields(self, v);
        MemberBox("v3cC", self.configuration_, v);
        ProtectionField(self, v);
    }

    V3CConfigurationBox configuration_;
};

// 'v3e1': parameter sets and atlas setup units only in the entry.
class V3E1SampleEntry : public BitstreamSampleEntry {
public:
    static constexpr BoxType kType = BoxType::v3e1;

    // Each constructor passes kType, so an object's type always matches its class.
    V3E1SampleEntry() : BitstreamSampleEntry(kType) {}
    explicit V3E1SampleEntry(uint32_t size) : BitstreamSampleEntry(kType, size) {}
};

// 'v3eg': parameter sets in the entry and in the samples.
class V3EGSampleEntry : public BitstreamSampleEntry {
public:
    static constexpr BoxType kType = BoxType::v3eg;

    V3EGSampleEntry() : BitstreamSampleEntry(kType) {}
    explicit V3EGSampleEntry(uint32_t size) : BitstreamSampleEntry(kType, size) {}
};

} // namespace cmaf::box::v3c
