/*
 * Declares the 'schm' full box: a scheme type and a scheme version that are always present,
 * followed by a UTF-8 URI that is visited only when flag bit 0 is set. Fields tests the flags as
 * they stand at each pass, so the flags decide the size, the written bytes and what is read,
 * whatever URI is held.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/utfstring.h>

#include <cstdint>
#include <string>

namespace cmaf::box::isobmff {

// 'schm': the protection scheme and its version, and with flag bit 0 a URI.
class BOXLOOM_API SchemeTypeBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::schm;
    // This is bit 0 of the full box flags. With flags 0x000001 the URI follows the scheme version;
    // with flags 0 the content is just the two 32-bit words, 8 bytes.
    static constexpr uint32_t kSchemeUriPresent = 0x1;

    SchemeTypeBox();
    explicit SchemeTypeBox(uint32_t size);
    SchemeTypeBox(const SchemeTypeBox&) = default;
    SchemeTypeBox(SchemeTypeBox&& other) noexcept;
    SchemeTypeBox& operator=(const SchemeTypeBox&) = default;
    SchemeTypeBox& operator=(SchemeTypeBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~SchemeTypeBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint32_t GetSchemeType() const { return schemeType_; }
    uint32_t& GetSchemeType() { return schemeType_; }
    uint32_t GetSchemeVersion() const { return schemeVersion_; }
    uint32_t& GetSchemeVersion() { return schemeVersion_; }
    // This returns the held string even when flag bit 0 is clear, so the URI it returns may be one
    // that will not be written.
    std::string GetSchemeUri() const { return schemeUri_.GetString(); }
    void SetSchemeType(uint32_t schemeType) { schemeType_ = schemeType; }
    void SetSchemeVersion(uint32_t schemeVersion) { schemeVersion_ = schemeVersion; }

    // Written only once flag bit 0 is set; the flags are left as they are.
    void SetSchemeUri(const std::string& uri) { schemeUri_ = uri; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("scheme type", self.schemeType_);
        v("scheme version", self.schemeVersion_);
        // If the bit is cleared, a held URI is left out of the size and the output, and when
        // reading no URI bytes are consumed.
        if (self.GetFlags() & kSchemeUriPresent) {
            v("scheme uri", self.schemeUri_);
        }
    }

    uint32_t schemeType_ = 0;
    uint32_t schemeVersion_ = 0;
    Utf8String schemeUri_;
};

} // namespace cmaf::box::isobmff
