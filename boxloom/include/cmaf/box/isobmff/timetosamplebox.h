/*
 * Declares 'stts' as a FullBox holding a vector of (count, delta) runs. Fields hands the list,
 * under a 32-bit count, to the visitor.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'stts': decoding time deltas, run-length coded.
class BOXLOOM_API TimeToSampleBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::stts;

    // One run is sample_count samples in a row, each lasting sample_delta. For example, {3, 1000}
    // then {1, 500} describes four samples with deltas 1000, 1000, 1000 and 500, 3500 units in
    // total.
    struct Entry {
        uint32_t sample_count = 0;
        uint32_t sample_delta = 0;

        bool operator==(const Entry&) const = default;

        // Count comes before delta. Entry's own Fields gives the visitor both, so the outer list
        // only names the entries.
        template <class Self, class V>
        static void Fields(Self& self, V& v)
        {
            v("sample count", self.sample_count);
            v("sample delta", self.sample_delta);
        }
    };

    TimeToSampleBox();
    explicit TimeToSampleBox(uint32_t size);
    TimeToSampleBox(const TimeToSampleBox&) = default;
    TimeToSampleBox(TimeToSampleBox&&) noexcept = default;
    TimeToSampleBox& operator=(const TimeToSampleBox&) = default;
    TimeToSampleBox& operator=(TimeToSampleBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~TimeToSampleBox() override;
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
        v.List("entries", self.entries_, fields::Count<uint32_t>, fields::kIndexedRecords);
    }

    std::vector<Entry> entries_;
};

} // namespace cmaf::box::isobmff
