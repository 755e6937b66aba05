#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/isobmff/sample/compressorname.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>

#include <cstdint>
#include <string>

namespace cmaf::box::v3c {

using isobmff::BoxType;
using isobmff::InputStream;
using isobmff::Logger;
using isobmff::OutputStream;

// The base of the V3C sample entries: the entry fields and a 32-byte
// compressor name, then the member boxes of the derived entry, each required
// in its place, then an optional 'sinf'.
class VolumetricVisualSampleEntry : public isobmff::SampleEntry {
public:
    VolumetricVisualSampleEntry(BoxType type);
    VolumetricVisualSampleEntry(BoxType type, uint32_t size);
    VolumetricVisualSampleEntry(const VolumetricVisualSampleEntry&) = default;
    VolumetricVisualSampleEntry(VolumetricVisualSampleEntry&&) noexcept = default;
    VolumetricVisualSampleEntry& operator=(const VolumetricVisualSampleEntry&) = default;
    VolumetricVisualSampleEntry& operator=(VolumetricVisualSampleEntry&&) = default;
    ~VolumetricVisualSampleEntry() override;

    void SetProtectedType() override;

    std::string GetCompressorName() const { return compressorName_.GetName(); }

protected:
    template <class Self, class V>
    static void VolumetricFields(Self& self, V& v)
    {
        EntryFields(self, v);
        v("compressorname", self.compressorName_);
    }

    // A member box that must come next: any other type is refused.
    template <class T, class V>
    static void MemberBox(const char* label, T& box, V& v)
    {
        if constexpr (V::kReading) {
            box = isobmff::ReadSingleBox<T>(v.GetStream());
        } else {
            v.Child(label, box);
        }
    }

private:
    isobmff::CompressorName compressorName_;
};

} // namespace cmaf::box::v3c
