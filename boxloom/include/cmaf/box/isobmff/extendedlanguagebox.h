/*
 * Stores the track's language as a single UTF-8 string that forms the whole payload of a full box.
 * GetExtendedLanguage returns a copy as std::string, and SetExtendedLanguage takes a C string.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/utfstring.h>
#include <cmaf/export.h>

#include <cstdint>
#include <string>

namespace cmaf::box::isobmff {

// 'elng': the track's language as a BCP 47 tag such as "en-US".
class BOXLOOM_API ExtendedLanguageBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::elng;

    ExtendedLanguageBox();
    explicit ExtendedLanguageBox(uint32_t size);
    ExtendedLanguageBox(const ExtendedLanguageBox&) = default;
    ExtendedLanguageBox(ExtendedLanguageBox&& other) noexcept = default;
    ExtendedLanguageBox& operator=(const ExtendedLanguageBox&) = default;
    ExtendedLanguageBox& operator=(ExtendedLanguageBox&& other) = default;

    InputStream& Read(InputStream& stream) override;
    ~ExtendedLanguageBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    std::string GetExtendedLanguage() const { return extendedLanguage_.GetString(); }
    // The tag is stored as given; nothing in this class checks its form.
    void SetExtendedLanguage(const char* language) { extendedLanguage_ = language; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The only field, so the payload is just this string in the form Utf8String reads and
        // writes.
        v("extended language", self.extendedLanguage_);
    }

    Utf8String extendedLanguage_;
};

} // namespace cmaf::box::isobmff
