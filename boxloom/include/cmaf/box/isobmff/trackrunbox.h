#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/sampleflags.h>

#include <concepts>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace cmaf::box::isobmff {

// 'trun': the samples of a run. Every record holds all four fields; the flags
// word alone decides which of them, and which of the run's own optional
// fields, are read, written and counted. Records of no field take no bytes,
// so a run read with them keeps only their count: a box of a few bytes may
// declare 2^32 of them.
class BOXLOOM_API TrackRunBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::trun;

    enum class Flags : uint32_t {
        none = 0,
        dataOffsetPresent = 0x000001,
        firstSampleFlagsPresent = 0x000004,
        sampleDurationPresent = 0x000100,
        sampleSizePresent = 0x000200,
        sampleFlagsPresent = 0x000400,
        sampleCompositionTimeOffsetsPresent = 0x000800,
    };

    friend constexpr Flags operator&(Flags a, Flags b)
    {
        return static_cast<Flags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
    }
    friend constexpr Flags operator|(Flags a, Flags b)
    {
        return static_cast<Flags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
    }
    static constexpr bool HasFlags(Flags value, Flags wanted) { return (value & wanted) == wanted; }
    static constexpr Flags ToFlags(uint32_t flags) { return static_cast<Flags>(flags); }
    static constexpr uint32_t FromFlags(Flags flags) { return static_cast<uint32_t>(flags); }

    // The composition offset is held signed in every version: a version-0
    // offset is kept bit for bit and written back unchanged.
    struct Sample {
        uint32_t sample_duration = 0;
        uint32_t sample_size = 0;
        SampleFlags sample_flags;
        int32_t sample_composition_time_offset = 0;
    };
    // A record takes 4 to 16 bytes of the box; in memory no more than 16.
    static_assert(sizeof(Sample) == 16);

    TrackRunBox();
    explicit TrackRunBox(uint32_t size);
    TrackRunBox(const TrackRunBox&) = default;
    TrackRunBox(TrackRunBox&&) noexcept = default;
    TrackRunBox& operator=(const TrackRunBox&) = default;
    TrackRunBox& operator=(TrackRunBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~TrackRunBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    int32_t GetDataOffset() const { return dataOffset_; }
    int32_t& GetDataOffset() { return dataOffset_; }
    const SampleFlags& GetFirstSampleFlags() const { return firstSampleFlags_; }
    SampleFlags& GetFirstSampleFlags() { return firstSampleFlags_; }
    const std::vector<Sample>& GetSamples() const { return samples_; }
    std::vector<Sample>& GetSamples() { return samples_; }
    // The records held, or the count of a run read with records of no field.
    uint32_t GetSampleCount() const;
    // Whether the flags give the records any field.
    bool HasRecordFields() const;

    // Both store the offset; the first makes the run version 1, the second 0.
    void SetDataOffset(int32_t offset);
    void SetDataOffsetV0(int32_t offset);
    void SetFirstSampleFlags(const SampleFlags& flags) { firstSampleFlags_ = flags; }
    void SetSamples(std::span<const Sample> samples)
    {
        samples_.assign(samples.begin(), samples.end());
        fieldlessCount_ = 0;
    }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        const Flags flags = ToFlags(self.GetFlags());
        // The count stands apart from the records, so it is read into a local
        // and the records are read as exactly that many.
        uint32_t sampleCount = self.GetSampleCount();
        v("sample count", sampleCount);
        if (HasFlags(flags, Flags::dataOffsetPresent)) {
            v("data offset", self.dataOffset_);
        }
        if (HasFlags(flags, Flags::firstSampleFlagsPresent)) {
            v("first sample flags", self.firstSampleFlags_);
        }
        if constexpr (V::kReading) {
            self.samples_.clear();
            self.fieldlessCount_ = self.HasRecordFields() ? 0 : sampleCount;
        }
        if (!self.HasRecordFields()) {
            return;
        }
        uint64_t index = 0;
        v.List("samples", self.samples_, fields::Exactly(sampleCount), [flags, &index](auto& sample, auto& entry) {
            // Printed records are numbered; the number is not part of the box.
            if constexpr (std::same_as<std::remove_cvref_t<decltype(entry)>, fields::FieldPrinter>) {
                entry("sample", index++);
            }
            if (HasFlags(flags, Flags::sampleDurationPresent)) {
                entry("sample duration", sample.sample_duration);
            }
            if (HasFlags(flags, Flags::sampleSizePresent)) {
                entry("sample size", sample.sample_size);
            }
            if (HasFlags(flags, Flags::sampleFlagsPresent)) {
                entry("sample flags", sample.sample_flags);
            }
            if (HasFlags(flags, Flags::sampleCompositionTimeOffsetsPresent)) {
                entry("sample composition time offset", sample.sample_composition_time_offset);
            }
        });
    }

    int32_t dataOffset_ = 0;
    SampleFlags firstSampleFlags_;
    std::vector<Sample> samples_;
    uint32_t fieldlessCount_ = 0;
};

} // namespace cmaf::box::isobmff
