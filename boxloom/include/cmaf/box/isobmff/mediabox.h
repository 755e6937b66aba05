/*
 * Groups the three children a track's media holds, the media header, the handler and the media
 * information, with an optional extended language box. All four are held by value. The three
 * required ones exist from construction, and the language holder starts empty. Children are
 * visited in the order of Fields.
 */
#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/extendedlanguagebox.h>
#include <cmaf/box/isobmff/handlerbox.h>
#include <cmaf/box/isobmff/mediaheaderbox.h>
#include <cmaf/box/isobmff/mediainformationbox.h>
#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'mdia': the media header, handler and media information of a track.
class BOXLOOM_API MediaBox : public Box {
public:
    static constexpr BoxType kType = BoxType::mdia;

    MediaBox();
    explicit MediaBox(uint32_t size);
    MediaBox(const MediaBox&) = default;
    MediaBox(MediaBox&& other) noexcept = default;
    // Keeps this box's extended language when the source has none.
    MediaBox& operator=(const MediaBox& other);
    MediaBox& operator=(MediaBox&& other) = default;

    InputStream& Read(InputStream& stream) override;
    ~MediaBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const MediaHeaderBox& GetMediaHeaderBox() const { return mediaHeader_; }
    MediaHeaderBox& GetMediaHeaderBox() { return mediaHeader_; }
    const HandlerBox& GetHandlerBox() const { return handler_; }
    HandlerBox& GetHandlerBox() { return handler_; }
    const MediaInformationBox& GetMediaInformationBox() const { return mediaInformation_; }
    MediaInformationBox& GetMediaInformationBox() { return mediaInformation_; }
    const ZeroOrOne<ExtendedLanguageBox>& GetExtendedLanguageBox() const { return extendedLanguage_; }
    ZeroOrOne<ExtendedLanguageBox>& GetExtendedLanguageBox() { return extendedLanguage_; }

    void SetMediaHeaderBox(const MediaHeaderBox& box) { mediaHeader_ = box; }
    void SetHandlerBox(const HandlerBox& box) { handler_ = box; }
    void SetMediaInformationBox(const MediaInformationBox& box) { mediaInformation_ = box; }
    // Fills the optional holder with a copy, so GetExtendedLanguageBox then holds a box.
    void SetExtendedLanguageBox(const ExtendedLanguageBox& box) { extendedLanguage_ = box; }

private:
    // The extended language comes last, after the three required children; as a ZeroOrOne it may
    // be absent.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v.Child("media header", self.mediaHeader_);
        v.Child("handler", self.handler_);
        v.Child("media information", self.mediaInformation_);
        v.Child("extended language", self.extendedLanguage_);
    }

    // The required children, each default-built with the media box.
    MediaHeaderBox mediaHeader_;
    HandlerBox handler_;
    MediaInformationBox mediaInformation_;
    ZeroOrOne<ExtendedLanguageBox> extendedLanguage_;
};

} // namespace cmaf::box::isobmff
