#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/versionform.h>
#include <qv/common/types/buint.h>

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

    // One index entry: 12 bytes, bit fields packed most significant bit first.
    struct Reference {
        qv::common::types::BUint<1> reference_type;
        qv::common::types::BUint<31> referenced_size;
        uint32_t subsegment_duration = 0;
        qv::common::types::BBool starts_with_SAP;
        qv::common::types::BUint<3> SAP_type;
        qv::common::types::BUint<28> SAP_delta_time;

        template <class Self, class V>
        static void Fields(Self& self, V& v)
        {
            v("reference type", self.reference_type);
            v("referenced size", self.referenced_size);
            v("subsegment duration", self.subsegment_duration);
            v("starts with SAP", self.starts_with_SAP);
            v("SAP type", self.SAP_type);
            v("SAP delta time", self.SAP_delta_time);
        }
    };

    // A reference as the 12 bytes it is written in, for an index held in
    // memory while a long track runs: Reference's field objects cost many
    // times that.
    struct PackedReference {
        static constexpr uint32_t kSizeMask = 0x7FFFFFFF;

        uint32_t typeAndSize = 0; // reference_type in the top bit, then referenced_size
        uint32_t subsegmentDuration = 0;
        uint32_t sap = 0; // starts_with_SAP in the top bit, SAP_type (3 bits), SAP_delta_time (28 bits)

        static PackedReference Of(const Reference& reference)
        {
            return {(uint32_t{reference.reference_type} << 31) | reference.referenced_size,
                    reference.subsegment_duration,
                    (uint32_t{reference.starts_with_SAP} << 31) | (uint32_t{reference.SAP_type} << 28) |
                        reference.SAP_delta_time};
        }

        Reference Unpack() const
        {
            Reference reference;
            reference.reference_type = typeAndSize >> 31;
            reference.referenced_size = typeAndSize & kSizeMask;
            reference.subsegment_duration = subsegmentDuration;
            reference.starts_with_SAP = (sap >> 31) != 0;
            reference.SAP_type = (sap >> 28) & 0x7;
            reference.SAP_delta_time = sap & 0x0FFFFFFF;
            return reference;
        }

        uint32_t GetReferencedSize() const { return typeAndSize & kSizeMask; }
        void SetReferencedSize(uint32_t size) { typeAndSize = (typeAndSize & ~kSizeMask) | (size & kSizeMask); }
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
    void SetReferences(const std::vector<Reference>& references)
    {
        references_ = references;
        packedReferences_.clear();
    }
    // Replaces the references with packed ones, which writing, sizing and
    // printing then take as they would the same references unpacked; they
    // do not show in GetReferences(). Reading fills GetReferences().
    void SetReferences(std::vector<PackedReference> references)
    {
        references_.clear();
        packedReferences_ = std::move(references);
    }

private:
    // The packed references read one at a time as references, so the visitors
    // walk them without an unpacked copy of the index.
    class UnpackedReferences {
    public:
        class Iterator {
        public:
            explicit Iterator(std::vector<PackedReference>::const_iterator at) : at_(at) {}
            Reference operator*() const { return at_->Unpack(); }
            Iterator& operator++()
            {
                ++at_;
                return *this;
            }
            bool operator==(const Iterator&) const = default;

        private:
            std::vector<PackedReference>::const_iterator at_;
        };

        explicit UnpackedReferences(const std::vector<PackedReference>& packed) : packed_(packed) {}
        Iterator begin() const { return Iterator(packed_.begin()); }
        Iterator end() const { return Iterator(packed_.end()); }
        uint64_t size() const { return packed_.size(); }

    private:
        const std::vector<PackedReference>& packed_;
    };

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
            CheckReferenceCount(self.references_.size() + self.packedReferences_.size());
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
            self.packedReferences_.clear();
        } else if (!self.packedReferences_.empty()) {
            const UnpackedReferences unpacked(self.packedReferences_);
            v.List("references", unpacked, fields::Count<uint16_t>, fields::kIndexedRecords);
            return;
        }
        v.List("references", self.references_, fields::Count<uint16_t>, fields::kIndexedRecords);
    }

    uint32_t referenceId_ = 0;
    uint32_t timescale_ = 0;
    Time earliestPresentationTime_{uint32_t{0}};
    Time firstOffset_{uint32_t{0}};
    std::vector<Reference> references_;
    std::vector<PackedReference> packedReferences_;
};

} // namespace cmaf::box::isobmff
