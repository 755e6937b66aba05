/*
 * Holds the five composition timing values of a 'cslg' box, each stored as a variant of 32-bit and
 * 64-bit signed integers. The accessors present every value as int64_t through Get and Set. Fields
 * picks the width from the version and passes each field through VersionField, so the version
 * decides the byte layout: at version 0 the five fields take 20 bytes, and at any other version
 * they take 40.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/versionform.h>
#include <cmaf/export.h>

#include <cstdint>
#include <variant>

namespace cmaf::box::isobmff {

// 'cslg': how composition times relate to decoding times; 32-bit fields at
// version 0, 64-bit at any other version.
class BOXLOOM_API CompositionToDecodeBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::cslg;

    // The version decides which form the accessors, Write and Print use.
    using Value = std::variant<int32_t, int64_t>;

    CompositionToDecodeBox();
    explicit CompositionToDecodeBox(uint32_t size);
    CompositionToDecodeBox(const CompositionToDecodeBox&) = default;
    CompositionToDecodeBox(CompositionToDecodeBox&&) noexcept = default;
    CompositionToDecodeBox& operator=(const CompositionToDecodeBox&) = default;
    CompositionToDecodeBox& operator=(CompositionToDecodeBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~CompositionToDecodeBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // Each getter returns int64_t whatever the version, so callers need not inspect the variant.
    int64_t GetCompositionToDtsShift() const { return Get(compositionToDtsShift_); }
    int64_t GetLeastDecodeToDisplayDelta() const { return Get(leastDecodeToDisplayDelta_); }
    int64_t GetGreatestDecodeToDisplayDelta() const { return Get(greatestDecodeToDisplayDelta_); }
    int64_t GetCompositionStartTime() const { return Get(compositionStartTime_); }
    int64_t GetCompositionEndTime() const { return Get(compositionEndTime_); }

    // At version 0 only the low 32 bits are kept.
    void SetCompositionToDtsShift(int64_t value) { Set(compositionToDtsShift_, value); }
    // These setters follow the same 32-bit rule at version 0 as the one above.
    void SetLeastDecodeToDisplayDelta(int64_t value) { Set(leastDecodeToDisplayDelta_, value); }
    void SetGreatestDecodeToDisplayDelta(int64_t value) { Set(greatestDecodeToDisplayDelta_, value); }
    void SetCompositionStartTime(int64_t value) { Set(compositionStartTime_, value); }
    void SetCompositionEndTime(int64_t value) { Set(compositionEndTime_, value); }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The width is decided once for all five fields, so they are always the same size within
        // one box.
        const bool wide = self.GetVersion() != 0;
        VersionField(v, "composition to DTS shift", self.compositionToDtsShift_, wide);
        VersionField(v, "least decode to display delta", self.leastDecodeToDisplayDelta_, wide);
        VersionField(v, "greatest decode to display delta", self.greatestDecodeToDisplayDelta_, wide);
        VersionField(v, "composition start time", self.compositionStartTime_, wide);
        VersionField(v, "composition end time", self.compositionEndTime_, wide);
    }

    // Keeps the width choice in one place. The visitor is passed into VersionForm along with the
    // field, so the form can work with the visitor in use.
    template <class V, class Field>
    static void VersionField(V& v, const char* label, Field& field, bool wide)
    {
        if (wide) {
            v(label, fields::VersionForm<int64_t>(field, v));
        } else {
            v(label, fields::VersionForm<int32_t>(field, v));
        }
    }

    int64_t Get(const Value& field) const;
    // The field is passed in explicitly, so one helper serves all five members.
    void Set(Value& field, int64_t value) const;

    // The declaration order matches the visiting order in Fields.
    Value compositionToDtsShift_;
    Value leastDecodeToDisplayDelta_;
    Value greatestDecodeToDisplayDelta_;
    Value compositionStartTime_;
    Value compositionEndTime_;
};

} // namespace cmaf::box::isobmff
