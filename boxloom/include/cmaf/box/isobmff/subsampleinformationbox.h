/*
 * Declares 'subs' as a FullBox holding a list of entries, each a sample delta with its own list of
 * sub-samples. The private Fields template drives both lists through the visitor. It visits a
 * 32-bit entry count, then, for each entry, the delta, a 16-bit sub-sample count and the
 * sub-samples. Each sub-sample's size field is 32 bits in version 1 and 16 bits otherwise.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'subs': the sub-samples of samples, each entry a sample delta and its parts.
class BOXLOOM_API SubSampleInformationBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::subs;

    struct SubSample {
        uint32_t subsampleSize = 0;
        uint8_t subsamplePriority = 0;
        uint8_t discardable = 0;
        uint32_t codecSpecificParameters = 0;

        bool operator==(const SubSample&) const = default;
    };

    struct Entry {
        uint32_t sampleDelta = 0;
        std::vector<SubSample> subsamples;

        bool operator==(const Entry&) const = default;
    };

    SubSampleInformationBox();
    explicit SubSampleInformationBox(uint32_t size);
    SubSampleInformationBox(const SubSampleInformationBox&) = default;
    SubSampleInformationBox(SubSampleInformationBox&&) noexcept = default;
    SubSampleInformationBox& operator=(const SubSampleInformationBox&) = default;
    SubSampleInformationBox& operator=(SubSampleInformationBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~SubSampleInformationBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const std::vector<Entry>& GetEntries() const { return entries_; }
    std::vector<Entry>& GetEntries() { return entries_; }
    void SetEntries(const std::vector<Entry>& entries) { entries_ = entries; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The version is read once, before the lists, so every sub-sample in the box uses the same
        // size width. With version 0 each sub-sample takes 2+1+1+4 = 8 bytes; with version 1 it
        // takes 4+1+1+4 = 10.
        const bool wideSizes = self.GetVersion() == 1;
        v.List("entries", self.entries_, fields::Count<uint32_t>, [wideSizes](auto& entry, auto& ev) {
            ev("sample delta", entry.sampleDelta);
            // Skipped when reading, since the count is not known until the inner list reads it. In
            // every other pass the vector size is checked before the 16-bit count is visited.
            if constexpr (!std::decay_t<decltype(ev)>::kReading) {
                CheckSubSampleCount(entry.subsamples.size());
            }
            ev.List("subsamples", entry.subsamples, fields::Count<uint16_t>, [wideSizes](auto& subsample, auto& sv) {
                if (wideSizes) {
                    sv("size", subsample.subsampleSize);
                } else {
                    sv("size", fields::As<uint16_t>(subsample.subsampleSize));
                }
                sv("priority", subsample.subsamplePriority);
                sv("discardable", subsample.discardable);
                sv("codec specific parameters", subsample.codecSpecificParameters);
            });
        });
    }

    // The count is 16 bits on the wire; more would be written truncated.
    static void CheckSubSampleCount(uint64_t count);

    std::vector<Entry> entries_;
};

} // namespace cmaf::box::isobmff
