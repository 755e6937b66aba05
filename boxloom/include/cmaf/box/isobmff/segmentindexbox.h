#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/versionform.h>

#include <concepts>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace cmaf::box::isobmff {

// 'sidx': the index of a track file's subsegments. The version selects the
// width of the two times: 32 bits in version 0, 64 bits in any other. Each
// time is held in the alternative the version selected when it was stored;
// reaching it under the other version raises std::bad_variant_access.
class BOXLOOM_API SegmentIndexBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::sidx;

    using Time = std::variant<uint32_t, uint64_t>;

    // One index entry, held as the three words it is written in: an index
    // of any length, read or being built, takes about its bytes in memory.
    // A setter keeps the bits its field has and drops the rest.
    class Reference {
    public:
        uint8_t GetReferenceType() const { return Type::Of(typeAndSize_).Get(); }
        uint32_t GetReferencedSize() const { return Size::Of(typeAndSize_).Get(); }
        uint32_t GetSubsegmentDuration() const { return subsegmentDuration_; }
        bool StartsWithSAP() const { return StartsWithSAPBit::Of(sap_).Get(); }
        uint8_t GetSAPType() const { return SAPType::Of(sap_).Get(); }
        uint32_t GetSAPDeltaTime() const { return SAPDeltaTime::Of(sap_).Get(); }

        void SetReferenceType(uint8_t type) { Type::Of(typeAndSize_).Set(type); }
        void SetReferencedSize(uint32_t size) { Size::Of(typeAndSize_).Set(size); }
        void SetSubsegmentDuration(uint32_t duration) { subsegmentDuration_ = duration; }
        void SetStartsWithSAP(bool starts) { StartsWithSAPBit::Of(sap_).Set(starts); }
        void SetSAPType(uint8_t type) { SAPType::Of(sap_).Set(type); }
        void SetSAPDeltaTime(uint32_t delta) { SAPDeltaTime::Of(sap_).Set(delta); }

        template <class Self, class V>
        static void Fields(Self& self, V& v)
        {
            v("reference type", Type::Of(self.typeAndSize_));
            v("referenced size", Size::Of(self.typeAndSize_));
            v("subsegment duration", self.subsegmentDuration_);
            v("starts with SAP", StartsWithSAPBit::Of(self.sap_));
            v("SAP type", SAPType::Of(self.sap_));
            v("SAP delta time", SAPDeltaTime::Of(self.sap_));
        }

    private:
        // Where each field lies in its word, for the accessors and the
        // field list alike.
        template <class Value, unsigned Shift, unsigned Width>
        struct Part {
            template <class Word>
            static fields::WordPartField<Value, Shift, Width, Word> Of(Word& word)
            {
                return {word};
            }
        };
        using Type = Part<uint8_t, 31, 1>;
        using Size = Part<uint32_t, 0, 31>;
        using StartsWithSAPBit = Part<bool, 31, 1>;
        using SAPType = Part<uint8_t, 28, 3>;
        using SAPDeltaTime = Part<uint32_t, 0, 28>;

        uint32_t typeAndSize_ = 0;
        uint32_t subsegmentDuration_ = 0;
        uint32_t sap_ = 0;
    };

    // reference_count is 16 bits wide.
    static constexpr uint64_t kMaxReferences = 0xFFFF;

    SegmentIndexBox();
    explicit SegmentIndexBox(uint32_t size);
    SegmentIndexBox(const SegmentIndexBox&) = default;
    SegmentIndexBox(SegmentIndexBox&& other) noexcept;
    SegmentIndexBox& operator=(const SegmentIndexBox&) = default;
    SegmentIndexBox& operator=(SegmentIndexBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~SegmentIndexBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint32_t GetReferenceId() const { return referenceId_; }
    uint32_t& GetReferenceId() { return referenceId_; }
    uint32_t GetTimescale() const { return timescale_; }
    uint32_t& GetTimescale() { return timescale_; }
    uint64_t GetEarliestPresentationTime() const { return TimeOf(earliestPresentationTime_); }
    uint64_t GetFirstOffset() const { return TimeOf(firstOffset_); }
    const std::vector<Reference>& GetReferences() const { return references_; }
    std::vector<Reference>& GetReferences() { return references_; }

    void SetReferenceId(uint32_t id) { referenceId_ = id; }
    void SetTimescale(uint32_t timescale) { timescale_ = timescale; }
    // Set the version first: it selects the alternative the time is stored in.
    void SetEarliestPresentationTime(uint64_t time) { earliestPresentationTime_ = TimeFor(time); }
    void SetFirstOffset(uint64_t offset) { firstOffset_ = TimeFor(offset); }
    void SetReferences(std::vector<Reference> references) { references_ = std::move(references); }

private:
    bool IsWide() const { return GetVersion() != 0; }
    uint64_t TimeOf(const Time& time) const;
    Time TimeFor(uint64_t value) const;

    // A list longer than its 16-bit count cannot be written truthfully.
    static void CheckReferenceCount(uint64_t count);

    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Sizing comes before any byte of the box is written.
        if constexpr (std::same_as<V, fields::FieldSizer> || std::same_as<V, fields::FieldWriter>) {
            CheckReferenceCount(self.references_.size());
        }
        v("reference ID", self.referenceId_);
        v("timescale", self.timescale_);
        if (self.IsWide()) {
            v("earliest presentation time", fields::VersionForm<uint64_t>(self.earliestPresentationTime_, v));
            v("first offset", fields::VersionForm<uint64_t>(self.firstOffset_, v));
        } else {
            v("earliest presentation time", fields::VersionForm<uint32_t>(self.earliestPresentationTime_, v));
            v("first offset", fields::VersionForm<uint32_t>(self.firstOffset_, v));
        }
        v("reserved", fields::Reserved(uint16_t{0}));
        if constexpr (V::kReading) {
            self.references_.clear();
        }
        v.List("references", self.references_, fields::Count<uint16_t>, fields::kIndexedRecords);
    }

    uint32_t referenceId_ = 0;
    uint32_t timescale_ = 0;
    Time earliestPresentationTime_{uint32_t{0}};
    Time firstOffset_{uint32_t{0}};
    std::vector<Reference> references_;
};

} // namespace cmaf::box::isobmff
