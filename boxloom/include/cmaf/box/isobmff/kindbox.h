/*
 * Stores a track role as two UTF-8 strings in a full box: the scheme URI first, then the value in
 * that scheme. The getters return copies of the Utf8String, and the setters take one by value and
 * move it into place.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/utfstring.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'kind': a role of the track, as a scheme URI and a value in that scheme.
class BOXLOOM_API KindBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::kind;

    KindBox();
    explicit KindBox(uint32_t size);
    KindBox(const KindBox&) = default;
    KindBox(KindBox&&) noexcept = default;
    KindBox& operator=(const KindBox&) = default;
    KindBox& operator=(KindBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~KindBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // Both overloads return by value, so changing the result leaves the box unchanged; use the
    // setters for that.
    Utf8String GetSchemeURI() const { return schemeUri_; }
    Utf8String GetSchemeURI() { return schemeUri_; }
    Utf8String GetValue() const { return value_; }
    Utf8String GetValue() { return value_; }
    void SetSchemeURI(Utf8String schemeUri) { schemeUri_ = std::move(schemeUri); }
    void SetValue(Utf8String value) { value_ = std::move(value); }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The scheme comes first in the payload, then the value.
        v("scheme URI", self.schemeUri_);
        v("value", self.value_);
    }

    Utf8String schemeUri_;
    Utf8String value_;
};

} // namespace cmaf::box::isobmff
