/*
 * Declares 'trex' as a FullBox of five 32-bit fields: the track ID and the defaults for sample
 * description index, duration, size and flags. Fields lists them to the visitor in that order, 5 ×
 * 4 = 20 bytes of content. Each field has a value getter, a reference getter and a setter.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'trex': the defaults that the track's movie fragments start from.
class BOXLOOM_API TrackExtendsBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::trex;

    TrackExtendsBox();
    explicit TrackExtendsBox(uint32_t size);
    TrackExtendsBox(const TrackExtendsBox&) = default;
    TrackExtendsBox(TrackExtendsBox&& other) noexcept;
    TrackExtendsBox& operator=(const TrackExtendsBox&) = default;
    TrackExtendsBox& operator=(TrackExtendsBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~TrackExtendsBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // The const overloads return the value. The non-const ones return a reference, so a caller can
    // change a field without the setter.
    uint32_t GetTrackId() const { return trackId_; }
    uint32_t& GetTrackId() { return trackId_; }
    uint32_t GetDefaultSampleDescriptionIndex() const { return defaultSampleDescriptionIndex_; }
    uint32_t& GetDefaultSampleDescriptionIndex() { return defaultSampleDescriptionIndex_; }
    uint32_t GetDefaultSampleDuration() const { return defaultSampleDuration_; }
    uint32_t& GetDefaultSampleDuration() { return defaultSampleDuration_; }
    uint32_t GetDefaultSampleSize() const { return defaultSampleSize_; }
    uint32_t& GetDefaultSampleSize() { return defaultSampleSize_; }
    uint32_t GetDefaultSampleFlags() const { return defaultSampleFlags_; }
    uint32_t& GetDefaultSampleFlags() { return defaultSampleFlags_; }

    void SetTrackId(uint32_t trackId) { trackId_ = trackId; }
    void SetDefaultSampleDescriptionIndex(uint32_t index) { defaultSampleDescriptionIndex_ = index; }
    void SetDefaultSampleDuration(uint32_t duration) { defaultSampleDuration_ = duration; }
    void SetDefaultSampleSize(uint32_t size) { defaultSampleSize_ = size; }
    void SetDefaultSampleFlags(uint32_t flags) { defaultSampleFlags_ = flags; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The track ID must stay first. This is the order the visitor sees, and it matches the
        // 'trex' layout of track ID followed by the four defaults.
        v("track ID", self.trackId_);
        v("default sample description index", self.defaultSampleDescriptionIndex_);
        v("default sample duration", self.defaultSampleDuration_);
        v("default sample size", self.defaultSampleSize_);
        v("default sample flags", self.defaultSampleFlags_);
    }

    uint32_t trackId_ = 0;
    // Sample description indexes count from 1 in ISO BMFF, so the 0 left here by construction
    // refers to no description until it is set.
    uint32_t defaultSampleDescriptionIndex_ = 0;
    uint32_t defaultSampleDuration_ = 0;
    uint32_t defaultSampleSize_ = 0;
    // The plain flags word: the fragments' own headers carry the split form.
    uint32_t defaultSampleFlags_ = 0;
};

} // namespace cmaf::box::isobmff
