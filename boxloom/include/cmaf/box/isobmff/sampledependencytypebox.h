#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>
#include <qv/common/types/buint.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'sdtp': one byte of dependency flags per sample. The box carries no count:
// the number of samples comes from elsewhere (the sample sizes), or from the
// box's own size when none was set.
class BOXLOOM_API SampleDependencyTypeBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::sdtp;

    struct Entry {
        qv::common::types::BUint<2> is_leading;
        qv::common::types::BUint<2> sample_depends_on;
        qv::common::types::BUint<2> sample_is_depended_on;
        qv::common::types::BUint<2> sample_has_redundancy;

        template <class Self, class V>
        static void Fields(Self& self, V& v)
        {
            v("is leading", self.is_leading);
            v("sample depends on", self.sample_depends_on);
            v("sample is depended on", self.sample_is_depended_on);
            v("sample has redundancy", self.sample_has_redundancy);
        }
    };

    SampleDependencyTypeBox();
    explicit SampleDependencyTypeBox(uint32_t size);
    SampleDependencyTypeBox(const SampleDependencyTypeBox&) = default;
    SampleDependencyTypeBox(SampleDependencyTypeBox&& other) noexcept;
    SampleDependencyTypeBox& operator=(const SampleDependencyTypeBox&) = default;
    SampleDependencyTypeBox& operator=(SampleDependencyTypeBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~SampleDependencyTypeBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    std::vector<Entry>& GetEntries() { return entries_; }
    const std::vector<Entry>& GetEntries() const { return entries_; }
    void SetEntries(const std::vector<Entry>& entries) { entries_ = entries; }

    // How many entries Read takes; 0: as many as the box holds.
    uint32_t GetSampleCount() const { return sampleCount_; }
    void SetSampleCount(uint32_t sampleCount) { sampleCount_ = sampleCount; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Reading replaces the table rather than adding to it.
        if constexpr (V::kReading) {
            self.entries_.clear();
        }
        if (self.sampleCount_ != 0) {
            v.List("entries", self.entries_, fields::Exactly(self.sampleCount_), fields::kFlatRecordLines);
        } else {
            v.List("entries", self.entries_, fields::ToEnd, fields::kFlatRecordLines);
        }
    }

    uint32_t sampleCount_ = 0;
    std::vector<Entry> entries_;
};

} // namespace cmaf::box::isobmff
