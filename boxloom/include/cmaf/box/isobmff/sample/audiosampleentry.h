/*
 * Carries the audio fields shared by audio sample entries and lays them out through AudioFields,
 * which subclasses call before their own children. Fields here adds only the protection child
 * after them, so a plain audio entry's only possible child is a 'sinf'.
 */
#pragma once

#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/common/templateval.h>
#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// The fields of an audio sample entry; base of the 'mp4a' entry.
class BOXLOOM_API AudioSampleEntry : public SampleEntry {
public:
    explicit AudioSampleEntry(BoxType type);
    AudioSampleEntry(BoxType type, uint32_t size);
    AudioSampleEntry(const AudioSampleEntry&) = default;
    AudioSampleEntry(AudioSampleEntry&&) noexcept = default;
    AudioSampleEntry& operator=(const AudioSampleEntry&) = default;
    AudioSampleEntry& operator=(AudioSampleEntry&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~AudioSampleEntry() override;
    uint64_t GetContentSize() const override;
    void SetProtectedType() override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint16_t GetChannelCount() const { return channelCount_; }
    uint16_t& GetChannelCount() { return channelCount_; }
    uint16_t GetSampleSize() const { return sampleSize_; }
    uint16_t& GetSampleSize() { return sampleSize_; }
    // There is no reference getter for the rate, because it is stored as Fixed16_16 and converted
    // to and from float on each access.
    float GetSampleRate() const { return sampleRate_; }

    void SetChannelCount(uint16_t count) { channelCount_ = count; }
    void SetSampleSize(uint16_t size) { sampleSize_ = size; }
    void SetSampleRate(float rate) { sampleRate_ = rate; }

protected:
    // The entry fields and the audio fields, 28 bytes; children follow.
    template <class Self, class V>
    static void AudioFields(Self& self, V& v)
    {
        EntryFields(self, v);
        // The 28 bytes break down as: EntryFields 8, the two reserved words 8, channelcount and
        // samplesize 4, pre_defined and reserved 4, and samplerate 4.
        v("reserved", fields::Reserved<uint32_t>(0));
        v("reserved", fields::Reserved<uint32_t>(0));
        v("channelcount", self.channelCount_);
        v("samplesize", self.sampleSize_);
        v("pre_defined", fields::Reserved<uint16_t>(0));
        v("reserved", fields::Reserved<uint16_t>(0));
        v("samplerate", self.sampleRate_);
    }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        AudioFields(self, v);
        ProtectionField(self, v);
    }

    // The defaults describe a stereo, 16-bit, 48000 Hz entry until Read or the setters replace
    // them.
    uint16_t channelCount_ = 2;
    uint16_t sampleSize_ = 16;
    common::Fixed16_16 sampleRate_{48000.0f};
};

} // namespace cmaf::box::isobmff
