#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <qv/common/io/readwrite.h>
#include <qv/common/util/printable.h>

#include <cstdint>
#include <memory>
#include <span>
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
// Entries of a type an entry class knows are held by shared handles, which
// copies of the box share; others are kept as raw bytes.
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
    // type is known for it.
    virtual std::shared_ptr<SampleGroupDescriptionEntry> CreateEntry() const;

    // Entries without a type are kept as one block of bytes with their
    // count, whatever their number, and written back after the entries held
    // as objects. From version 1 on the box delimits them, and each can be
    // had by its index; version 0 does not.
    uint32_t GetRawEntryCount() const { return rawCount_; }
    const std::vector<uint8_t>& GetRawEntries() const { return rawEntries_; }
    std::span<const uint8_t> GetRawEntry(uint32_t index) const;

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
    uint64_t ReadLength(fields::FieldReader& reader) const;
    std::shared_ptr<SampleGroupDescriptionEntry> ReadEntry(fields::FieldReader& reader, uint64_t length) const;

    uint32_t groupingType_ = 0;
    uint32_t defaultLength_ = 0;
    uint32_t defaultSampleDescriptionIndex_ = 0;
    Entries entries_;
    uint32_t rawCount_ = 0;
    std::vector<uint8_t> rawEntries_;
    // Where each raw entry ends in rawEntries_, when the box gives lengths.
    std::vector<uint64_t> rawEnds_;
};

} // namespace cmaf::box::isobmff
