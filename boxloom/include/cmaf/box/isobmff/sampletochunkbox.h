/*
 * Declares the 'stsc' box as a counted list of Entry records, each naming the first chunk of a
 * run, how many samples each chunk in the run holds, and which sample description they use. A run
 * lasts until the next entry's first_chunk. One Fields template drives every visitor.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'stsc': runs of chunks with the same number of samples and description.
class BOXLOOM_API SampleToChunkBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::stsc;

    // Fields lists the members in their order on disk, three 32-bit words, so each entry takes 12
    // bytes.
    struct Entry {
        uint32_t first_chunk = 0;
        uint32_t samples_per_chunk = 0;
        uint32_t sample_description_index = 0;

        // The defaulted comparison treats two entries as equal when all three fields match.
        bool operator==(const Entry&) const = default;

        template <class Self, class V>
        static void Fields(Self& self, V& v)
        {
            v("first chunk", self.first_chunk);
            v("samples per chunk", self.samples_per_chunk);
            v("sample description index", self.sample_description_index);
        }
    };

    SampleToChunkBox();
    explicit SampleToChunkBox(uint32_t size);
    SampleToChunkBox(const SampleToChunkBox&) = default;
    SampleToChunkBox(SampleToChunkBox&&) noexcept = default;
    SampleToChunkBox& operator=(const SampleToChunkBox&) = default;
    SampleToChunkBox& operator=(SampleToChunkBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~SampleToChunkBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    std::vector<Entry>& GetEntries() { return entries_; }
    const std::vector<Entry>& GetEntries() const { return entries_; }
    void SetEntries(const std::vector<Entry>& entries) { entries_ = entries; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // A 32-bit count comes before the records, so 3 entries take 4 + 3 * 12 = 40 content bytes
        // after the full box header.
        v.List("entries", self.entries_, fields::Count<uint32_t>, fields::kRecordLines);
    }

    std::vector<Entry> entries_;
};

} // namespace cmaf::box::isobmff
