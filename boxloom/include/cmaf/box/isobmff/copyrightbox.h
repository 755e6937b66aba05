#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/packedlanguage.h>
#include <cmaf/box/isobmff/utfstring.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'cprt': a copyright notice in a given language.
class BOXLOOM_API CopyrightBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::cprt;

    CopyrightBox();
    explicit CopyrightBox(uint32_t size);
    CopyrightBox(const CopyrightBox&) = default;
    // The source's language becomes all zero.
    CopyrightBox(CopyrightBox&&) noexcept = default;
    CopyrightBox& operator=(const CopyrightBox&) = default;
    CopyrightBox& operator=(CopyrightBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~CopyrightBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // Three lower-case letters and a terminating zero.
    const PackedLanguage::Letters& GetLanguage() const { return language_.GetLetters(); }
    const PackedLanguage::Letters& GetLanguage() { return language_.GetLetters(); }
    void SetLanguage(const char* language) { language_.SetLetters(language); }

    const UtfString& GetNotice() const { return notice_; }
    UtfString& GetNotice() { return notice_; }
    // Copies the whole notice; the non-const GetNotice gives a reference for edits without a copy.
    void SetNotice(const UtfString& notice) { notice_ = notice; }

private:
    // Field order here is payload order: the language comes before the notice, so swapping the two
    // calls changes the byte layout.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("language", self.language_);
        v("notice", self.notice_);
    }

    // Kept packed; the letters are produced by GetLetters on each call to GetLanguage.
    PackedLanguage language_;
    UtfString notice_;
};

} // namespace cmaf::box::isobmff
