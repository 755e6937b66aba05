/*
 * Declares the 'sbgp' box: a grouping type, a parameter present only in version 1, and a counted
 * list of runs. Each Entry maps sampleCount consecutive samples to groupDescriptionIndex, a
 * description of the same grouping type. One Fields template serves every visitor, so the version
 * must be set before the box is sized, written or printed for the parameter to be included.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'sbgp': runs of samples and the group description each run belongs to.
class BOXLOOM_API SampleToGroupBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::sbgp;

    // Fields lists the members in their order on disk, two 32-bit words, so each entry takes 8
    // bytes.
    struct Entry {
        uint32_t sampleCount = 0;
        uint32_t groupDescriptionIndex = 0;

        bool operator==(const Entry&) const = default;

        template <class Self, class V>
        static void Fields(Self& self, V& v)
        {
            v("sample count", self.sampleCount);
            v("group description index", self.groupDescriptionIndex);
        }
    };

    SampleToGroupBox();
    explicit SampleToGroupBox(uint32_t size);
    SampleToGroupBox(const SampleToGroupBox&) = default;
    SampleToGroupBox(SampleToGroupBox&& other) noexcept;
    SampleToGroupBox& operator=(const SampleToGroupBox&) = default;
    SampleToGroupBox& operator=(SampleToGroupBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~SampleToGroupBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint32_t GetGroupingType() const { return groupingType_; }
    uint32_t& GetGroupingType() { return groupingType_; }
    // This is meaningful only in version 1; under any other version the value is kept in memory
    // but neither read nor written.
    uint32_t GetGroupingTypeParameter() const { return groupingTypeParameter_; }
    uint32_t& GetGroupingTypeParameter() { return groupingTypeParameter_; }
    const std::vector<Entry>& GetEntries() const { return entries_; }
    std::vector<Entry>& GetEntries() { return entries_; }
    void SetGroupingType(uint32_t groupingType) { groupingType_ = groupingType; }
    void SetGroupingTypeParameter(uint32_t parameter) { groupingTypeParameter_ = parameter; }
    void SetEntries(const std::vector<Entry>& entries) { entries_ = entries; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("grouping type", self.groupingType_);
        // The test is for equality with 1, so version 0 and any higher version both leave the
        // parameter out.
        if (self.GetVersion() == 1) {
            v("grouping type parameter", self.groupingTypeParameter_);
        }
        // A 32-bit count comes before the entries; version 1 with 2 entries takes 4 + 4 + 4 + 2 *
        // 8 = 28 content bytes after the full box header.
        v.List("entries", self.entries_, fields::Count<uint32_t>);
    }

    uint32_t groupingType_ = 0;
    uint32_t groupingTypeParameter_ = 0;
    std::vector<Entry> entries_;
};

} // namespace cmaf::box::isobmff
