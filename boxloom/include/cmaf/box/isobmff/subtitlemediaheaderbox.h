/*
 * Declares 'sthd', a MediaHeader that adds no content of its own.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/mediaheader.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// Its members are the declared overrides; it holds no data members.
class BOXLOOM_API SubtitleMediaHeaderBox : public MediaHeader {
public:
    static constexpr BoxType kType = BoxType::sthd;

    SubtitleMediaHeaderBox();
    explicit SubtitleMediaHeaderBox(uint32_t size);
    SubtitleMediaHeaderBox(const SubtitleMediaHeaderBox&) = default;
    SubtitleMediaHeaderBox(SubtitleMediaHeaderBox&&) noexcept = default;
    SubtitleMediaHeaderBox& operator=(const SubtitleMediaHeaderBox&) = default;
    SubtitleMediaHeaderBox& operator=(SubtitleMediaHeaderBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~SubtitleMediaHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

private:
    // The parameters are unnamed because there is nothing to visit. A field added here would need
    // a member and a line of the form v(name, member).
    template <class Self, class V>
    static void Fields(Self&, V&)
    {
    }
};

} // namespace cmaf::box::isobmff
