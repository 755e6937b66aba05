/*
 * Declares the null media header, a media header full box with an empty field list, so its body
 * holds nothing beyond its version and flags.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/mediaheader.h>

#include <cstdint>

namespace cmaf::box::isobmff {

class BOXLOOM_API NullMediaHeaderBox : public MediaHeader {
public:
    static constexpr BoxType kType = BoxType::nmhd;

    NullMediaHeaderBox();
    explicit NullMediaHeaderBox(uint32_t size);
    NullMediaHeaderBox(const NullMediaHeaderBox&) = default;
    NullMediaHeaderBox(NullMediaHeaderBox&&) noexcept = default;
    NullMediaHeaderBox& operator=(const NullMediaHeaderBox&) = default;
    NullMediaHeaderBox& operator=(NullMediaHeaderBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~NullMediaHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

private:
    // Nothing to list: the box adds no field to those of its full box.
    template <class Self, class V>
    static void Fields(Self&, V&)
    {
    }
};

} // namespace cmaf::box::isobmff
