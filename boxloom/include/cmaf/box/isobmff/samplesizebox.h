#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'stsz': one size for every sample, or a table of sizes when that size is 0.
class BOXLOOM_API SampleSizeBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::stsz;

    SampleSizeBox();
    explicit SampleSizeBox(uint32_t size);
    SampleSizeBox(const SampleSizeBox&) = default;
    SampleSizeBox(SampleSizeBox&& other) noexcept;
    SampleSizeBox& operator=(const SampleSizeBox&) = default;
    SampleSizeBox& operator=(SampleSizeBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~SampleSizeBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    // Prints the sample size and the number of table entries, not the table.
    Logger& Print(Logger& logger) const override;

    uint32_t GetSampleSize() const { return sampleSize_; }
    uint32_t& GetSampleSize() { return sampleSize_; }
    void SetSampleSize(uint32_t sampleSize) { sampleSize_ = sampleSize; }

    // The count read from the file when there is one, else the table's length.
    uint64_t GetSampleCount() const { return sampleCount_ != 0 ? sampleCount_ : entries_.size(); }

    std::vector<uint32_t>& GetEntries() { return entries_; }
    const std::vector<uint32_t>& GetEntries() const { return entries_; }
    void SetEntries(const std::vector<uint32_t>& entries)
    {
        entries_ = entries;
        sampleCount_ = 0;
    }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("sample size", self.sampleSize_);
        uint32_t count = self.CountInFile();
        v("sample count", count);
        if constexpr (V::kReading) {
            self.sampleCount_ = count;
        }
        if (self.sampleSize_ == 0) {
            // Reading replaces the table rather than adding to it.
            if constexpr (V::kReading) {
                self.entries_.clear();
            }
            v.List("entry sizes", self.entries_, fields::Exactly(count));
        }
    }

    uint32_t CountInFile() const { return static_cast<uint32_t>(sampleSize_ == 0 ? entries_.size() : GetSampleCount()); }

    uint32_t sampleSize_ = 0;
    // Meaningful when sampleSize_ is not 0 and the box carries no table.
    uint32_t sampleCount_ = 0;
    std::vector<uint32_t> entries_;
};

} // namespace cmaf::box::isobmff
