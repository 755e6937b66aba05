#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <qv/common/io/readwrite.h>
#include <qv/common/util/printable.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace cmaf::box::isobmff {

// One group description of an 'sgpd'. It reads exactly its own bytes, writes
// them again and reports how many they are.
class BOXLOOM_API SampleGroupDescriptionEntry : public qv::common::io::Readable<SampleGroupDescriptionEntry>,
                                                public qv::common::io::Writable<SampleGroupDescriptionEntry>,
                                                public qv::common::util::Printable<SampleGroupDescriptionEntry> {
public:
    virtual ~SampleGroupDescriptionEntry();
    virtual uint32_t GetSize() const = 0;
};

// 'sgpd': the descriptions of the sample groups of one grouping type.
// Entries are held by shared handles: copies of the box share them.
class BOXLOOM_API SampleGroupDescriptionBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::sgpd;

    using Entries = std::vector<std::shared_ptr<SampleGroupDescriptionEntry>>;

    SampleGroupDescriptionBox();
    explicit SampleGroupDescriptionBox(uint32_t size);
    SampleGroupDescriptionBox(const SampleGroupDescriptionBox&) = default;
    SampleGroupDescriptionBox(SampleGroupDescriptionBox&& other) noexcept;
    SampleGroupDescriptionBox& operator=(const SampleGroupDescriptionBox&) = default;
    SampleGroupDescriptionBox& operator=(SampleGroupDescriptionBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~SampleGroupDescriptionBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint32_t GetGroupingType() const { return groupingType_; }
    uint32_t& GetGroupingType() { return groupingType_; }
    uint32_t GetDefaultLength() const { return defaultLength_; }
    uint32_t& GetDefaultLength() { return defaultLength_; }
    uint32_t GetDefaultSampleDescriptionIndex() const { return defaultSampleDescriptionIndex_; }
    uint32_t& GetDefaultSampleDescriptionIndex() { return defaultSampleDescriptionIndex_; }
    const Entries& GetEntries() const { return entries_; }
    Entries& GetEntries() { return entries_; }
    void SetGroupingType(uint32_t groupingType) { groupingType_ = groupingType; }
    void SetDefaultLength(uint32_t length) { defaultLength_ = length; }
    void SetDefaultSampleDescriptionIndex(uint32_t index) { defaultSampleDescriptionIndex_ = index; }
    void SetEntries(const Entries& entries) { entries_ = entries; }

    // A new, unread entry for the box's grouping type, or none when no entry
    // type is known for it. An entry without a type is kept as raw bytes
    // when the box gives its length (version 1 on).
    virtual std::shared_ptr<SampleGroupDescriptionEntry> CreateEntry() const;

    // Version 0 does not delimit its entries: when no entry type is known
    // for the grouping type, they are kept as one block of bytes with their
    // count, and written back after the entries held as objects.
    uint32_t GetUndelimitedEntryCount() const { return undelimitedCount_; }
    const std::vector<uint8_t>& GetUndelimitedEntries() const { return undelimitedEntries_; }

private:
    template <class Self, class V>
    static void HeaderFields(Self& self, V& v)
    {
        v("grouping type", self.groupingType_);
        if (self.GetVersion() >= 1) {
            v("default length", self.defaultLength_);
        }
        if (self.GetVersion() >= 2) {
            v("default sample description index", self.defaultSampleDescriptionIndex_);
        }
    }

    uint32_t GetEntryCount() const;
    bool HasDescriptionLengths() const { return GetVersion() >= 1 && defaultLength_ == 0; }
    void ReadEntries(fields::FieldReader& reader);
    std::shared_ptr<SampleGroupDescriptionEntry> ReadEntry(InputStream& stream, uint64_t length) const;

    uint32_t groupingType_ = 0;
    uint32_t defaultLength_ = 0;
    uint32_t defaultSampleDescriptionIndex_ = 0;
    Entries entries_;
    uint32_t undelimitedCount_ = 0;
    std::vector<uint8_t> undelimitedEntries_;
};

} // namespace cmaf::box::isobmff
