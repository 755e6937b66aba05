/*
 * Groups the three boxes that describe how a sample entry was protected, each held by value, so
 * copying or moving this box copies or moves all three. SampleEntry keeps it as an optional child
 * and stores a copy of it through SetProtectionSchemeInformationBox. Fields hands each member to
 * the visitor's Child in turn. As a plain Box it has no version or flags.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/originalformatbox.h>
#include <cmaf/box/isobmff/schemeinformationbox.h>
#include <cmaf/box/isobmff/schemetypebox.h>

namespace cmaf::box::isobmff {

// 'sinf': how a protected sample entry was protected. Always holds all
// three children and writes them in the order 'frma', 'schm', 'schi'.
class BOXLOOM_API ProtectionSchemeInformationBox : public Box {
public:
    static constexpr BoxType kType = BoxType::sinf;

    ProtectionSchemeInformationBox();
    explicit ProtectionSchemeInformationBox(uint32_t size);
    ProtectionSchemeInformationBox(const ProtectionSchemeInformationBox&) = default;
    ProtectionSchemeInformationBox(ProtectionSchemeInformationBox&&) noexcept = default;
    ProtectionSchemeInformationBox& operator=(const ProtectionSchemeInformationBox&) = default;
    ProtectionSchemeInformationBox& operator=(ProtectionSchemeInformationBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~ProtectionSchemeInformationBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const OriginalFormatBox& GetOriginalFormatBox() const { return originalFormat_; }
    OriginalFormatBox& GetOriginalFormatBox() { return originalFormat_; }
    const SchemeTypeBox& GetSchemeTypeBox() const { return schemeType_; }
    SchemeTypeBox& GetSchemeTypeBox() { return schemeType_; }
    const SchemeInformationBox& GetSchemeInformationBox() const { return schemeInformation_; }
    SchemeInformationBox& GetSchemeInformationBox() { return schemeInformation_; }
    // Each setter replaces one child with a copy of the given box; the non-const getters allow
    // editing a child in place instead.
    void SetOriginalFormatBox(const OriginalFormatBox& box) { originalFormat_ = box; }
    void SetSchemeTypeBox(const SchemeTypeBox& box) { schemeType_ = box; }
    void SetSchemeInformationBox(const SchemeInformationBox& box) { schemeInformation_ = box; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v.Child("original format", self.originalFormat_);
        v.Child("scheme type", self.schemeType_);
        v.Child("scheme information", self.schemeInformation_);
    }

    // These are plain members rather than ZeroOrOne, so a default-constructed box already carries
    // three default-constructed children waiting to be filled.
    OriginalFormatBox originalFormat_;
    SchemeTypeBox schemeType_;
    SchemeInformationBox schemeInformation_;
};

} // namespace cmaf::box::isobmff
