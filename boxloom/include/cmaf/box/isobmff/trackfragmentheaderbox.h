/*
 * Models the 'tfhd' box of a track fragment as a full box: a track ID followed by up to five
 * optional fields, each gated by one bit of the full box flags. The one Fields template maps the
 * box, handing each field whose bit is set to a visitor V in box order. Setters and non-const
 * getters change only the stored values and never the flags, so a value reaches the box only when
 * its bit is also set.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/sampleflags.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'tfhd': the track of a fragment and the defaults of its samples. Every
// optional field is held in memory; the flags word alone decides which are
// read, written and counted.
class BOXLOOM_API TrackFragmentHeaderBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::tfhd;

    // Bits of the full box flags word. ToFlags is a plain cast, so bits with no name here are kept
    // as they are.
    enum class Flags : uint32_t {
        none = 0,
        baseDataOffsetPresent = 0x000001,
        sampleDescriptionIndexPresent = 0x000002,
        defaultSampleDurationPresent = 0x000008,
        defaultSampleSizePresent = 0x000010,
        defaultSampleFlagsPresent = 0x000020,
        // No field depends on this bit. Fields never tests it, so setting it adds no field to the
        // list that is visited.
        defaultBaseIsMoof = 0x020000,
    };

    friend constexpr Flags operator&(Flags a, Flags b)
    {
        return static_cast<Flags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
    }
    friend constexpr Flags operator|(Flags a, Flags b)
    {
        return static_cast<Flags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
    }
    // True only when every bit of wanted is set in value. With value 0x03, wanted 0x03 gives true,
    // and wanted 0x0A gives false because 0x03 & 0x0A is 0x02. Wanted none is always true.
    static constexpr bool HasFlags(Flags value, Flags wanted) { return (value & wanted) == wanted; }
    static constexpr Flags ToFlags(uint32_t flags) { return static_cast<Flags>(flags); }

    TrackFragmentHeaderBox();
    explicit TrackFragmentHeaderBox(uint32_t size);
    TrackFragmentHeaderBox(const TrackFragmentHeaderBox&) = default;
    TrackFragmentHeaderBox(TrackFragmentHeaderBox&&) noexcept = default;
    TrackFragmentHeaderBox& operator=(const TrackFragmentHeaderBox&) = default;
    TrackFragmentHeaderBox& operator=(TrackFragmentHeaderBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~TrackFragmentHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint32_t GetTrackId() const { return trackId_; }
    // The reference lets a caller edit the value in place; like the setters, this leaves the flags
    // alone.
    uint32_t& GetTrackId() { return trackId_; }
    uint64_t GetBaseDataOffset() const { return baseDataOffset_; }
    uint64_t& GetBaseDataOffset() { return baseDataOffset_; }
    uint32_t GetSampleDescriptionIndex() const { return sampleDescriptionIndex_; }
    uint32_t& GetSampleDescriptionIndex() { return sampleDescriptionIndex_; }
    uint32_t GetDefaultSampleDuration() const { return defaultSampleDuration_; }
    uint32_t& GetDefaultSampleDuration() { return defaultSampleDuration_; }
    uint32_t GetDefaultSampleSize() const { return defaultSampleSize_; }
    uint32_t& GetDefaultSampleSize() { return defaultSampleSize_; }
    const SampleFlags& GetDefaultSampleFlags() const { return defaultSampleFlags_; }
    SampleFlags& GetDefaultSampleFlags() { return defaultSampleFlags_; }

    void SetTrackId(uint32_t trackId) { trackId_ = trackId; }
    void SetBaseDataOffset(uint64_t offset) { baseDataOffset_ = offset; }
    void SetSampleDescriptionIndex(uint32_t index) { sampleDescriptionIndex_ = index; }
    void SetDefaultSampleDuration(uint32_t duration) { defaultSampleDuration_ = duration; }
    void SetDefaultSampleSize(uint32_t size) { defaultSampleSize_ = size; }
    void SetDefaultSampleFlags(const SampleFlags& flags) { defaultSampleFlags_ = flags; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The flags are taken once, before any field is visited, so when reading they must already
        // hold the flags from the full box header.
        const Flags flags = ToFlags(self.GetFlags());
        v("track ID", self.trackId_);
        // With flags 0x000009, for example, the visitor sees the track ID, the base data offset
        // and the default sample duration, and nothing else.
        if (HasFlags(flags, Flags::baseDataOffsetPresent)) {
            v("base data offset", self.baseDataOffset_);
        }
        if (HasFlags(flags, Flags::sampleDescriptionIndexPresent)) {
            v("sample description index", self.sampleDescriptionIndex_);
        }
        if (HasFlags(flags, Flags::defaultSampleDurationPresent)) {
            v("default sample duration", self.defaultSampleDuration_);
        }
        if (HasFlags(flags, Flags::defaultSampleSizePresent)) {
            v("default sample size", self.defaultSampleSize_);
        }
        if (HasFlags(flags, Flags::defaultSampleFlagsPresent)) {
            v("default sample flags", self.defaultSampleFlags_);
        }
    }

    uint32_t trackId_ = 0;
    // The only 64-bit integer field of the box; the other integers are 32-bit.
    uint64_t baseDataOffset_ = 0;
    uint32_t sampleDescriptionIndex_ = 0;
    uint32_t defaultSampleDuration_ = 0;
    uint32_t defaultSampleSize_ = 0;
    SampleFlags defaultSampleFlags_;
};

} // namespace cmaf::box::isobmff
