/*
 * Holds a track's media timing and language and lists them, in order, to a field visitor whose
 * layout depends on the box version. Times and duration are kept in 64-bit members whatever the
 * version; only the visitor's view of them narrows to 32 bits when the version is not 1. The
 * getters return values or references, so callers may edit fields in place.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/packedlanguage.h>
#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'mdhd': the media timescale, duration, times and language of a track.
class BOXLOOM_API MediaHeaderBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::mdhd;

    MediaHeaderBox();
    explicit MediaHeaderBox(uint32_t size);
    MediaHeaderBox(const MediaHeaderBox&) = default;
    MediaHeaderBox(MediaHeaderBox&& other) noexcept = default;
    MediaHeaderBox& operator=(const MediaHeaderBox&) = default;
    MediaHeaderBox& operator=(MediaHeaderBox&& other) = default;

    InputStream& Read(InputStream& stream) override;
    ~MediaHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint64_t GetCreationTime() const { return creationTime_; }
    uint64_t& GetCreationTime() { return creationTime_; }
    uint64_t GetModificationTime() const { return modificationTime_; }
    uint64_t& GetModificationTime() { return modificationTime_; }
    uint32_t GetTimescale() const { return timescale_; }
    uint32_t& GetTimescale() { return timescale_; }
    uint64_t GetDuration() const { return duration_; }
    uint64_t& GetDuration() { return duration_; }
    // Points into the box's own letters, whose fourth character is always zero, so the text is
    // NUL-terminated; a box that has been moved from reads as empty, since the move zeroes the
    // letters.
    const char* GetLanguage() const { return language_.GetLetters().data(); }

    void SetCreationTime(uint64_t time) { creationTime_ = time; }
    void SetModificationTime(uint64_t time) { modificationTime_ = time; }
    void SetTimescale(uint32_t timescale) { timescale_ = timescale; }
    void SetDuration(uint64_t duration) { duration_ = duration; }
    // Copies three letters and the NUL; a shorter text is padded with NULs.
    void SetLanguage(const char* language);

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Only version 1 has the 64-bit times; every other version is narrow.
        if (self.GetVersion() == 1) {
            v("creation time", self.creationTime_);
            v("modification time", self.modificationTime_);
            v("timescale", self.timescale_);
            v("duration", self.duration_);
        } else {
            v("creation time", fields::As<uint32_t>(self.creationTime_));
            v("modification time", fields::As<uint32_t>(self.modificationTime_));
            v("timescale", self.timescale_);
            v("duration", fields::As<uint32_t>(self.duration_));
        }
        v("language", self.language_);
        v("pre-defined", fields::Reserved<uint16_t>(0));
    }

    uint64_t creationTime_ = 0;
    uint64_t modificationTime_ = 0;
    uint32_t timescale_ = 0;
    // Counted in ticks of the timescale: a timescale of 90000 and a duration of 180000 make two
    // seconds.
    uint64_t duration_ = 0;
    PackedLanguage language_;
};

} // namespace cmaf::box::isobmff
