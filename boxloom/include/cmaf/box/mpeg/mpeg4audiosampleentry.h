/*
 * Declares the 'mp4a' sample entry, which extends AudioSampleEntry with one ESDBox held by value.
 * Its Fields visits the common audio fields, then the 'esds' child, then whatever ProtectionField
 * adds. CreateMPEG4AudioSampleEntry builds the entry for the 'mp4a' type and returns null for any
 * other.
 */
#pragma once

#include <cmaf/box/isobmff/esdbox.h>
#include <cmaf/box/isobmff/sample/audiosampleentry.h>
#include <cmaf/export.h>

#include <cstdint>
#include <memory>

namespace cmaf::box::mpeg {

using isobmff::BoxType;

// 'mp4a': the audio sample entry of MPEG-4 audio, always with one 'esds'.
class BOXLOOM_API MPEG4AudioSampleEntry : public isobmff::AudioSampleEntry {
public:
    static constexpr BoxType kType = BoxType::mp4a;

    MPEG4AudioSampleEntry();
    explicit MPEG4AudioSampleEntry(uint32_t size);
    MPEG4AudioSampleEntry(const MPEG4AudioSampleEntry&) = default;
    MPEG4AudioSampleEntry(MPEG4AudioSampleEntry&&) noexcept = default;
    MPEG4AudioSampleEntry& operator=(const MPEG4AudioSampleEntry&) = default;
    MPEG4AudioSampleEntry& operator=(MPEG4AudioSampleEntry&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~MPEG4AudioSampleEntry() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const isobmff::ESDBox& GetESDBox() const { return esds_; }
    isobmff::ESDBox& GetESDBox() { return esds_; }
    // Copies the given box over the one held. The entry never lacks an 'esds', because the box is
    // a member and not a pointer.
    void SetESDBox(const isobmff::ESDBox& box) { esds_ = box; }

private:
    // The order is the box's layout: the child comes after the audio fields and before the
    // protection fields.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        AudioFields(self, v);
        v.Child("esds", self.esds_);
        ProtectionField(self, v);
    }

    isobmff::ESDBox esds_;
};

// The built-in AAC entry by type: 'mp4a'; null for any other.
BOXLOOM_API std::unique_ptr<isobmff::SampleEntry> CreateMPEG4AudioSampleEntry(BoxType type, uint32_t size);

} // namespace cmaf::box::mpeg
