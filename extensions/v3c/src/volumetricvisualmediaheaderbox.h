/*
 * Declares the 'vvhd' media header box, a MediaHeader whose type is fixed and whose own field list
 * is empty, so reading, writing, sizing and printing cover only what MediaHeader carries.
 */
#pragma once

#include <cmaf/box/isobmff/mediaheader.h>

#include <cstdint>

namespace cmaf::box::v3c {

using isobmff::BoxType;
using isobmff::InputStream;
using isobmff::Logger;
using isobmff::OutputStream;

// 'vvhd': the media header of a volumetric track, with no fields of its own.
class VolumetricVisualMediaHeaderBox : public isobmff::MediaHeader {
public:
    // The plug-in entry points compare incoming type codes with this value and create this box
    // only when they match.
    static constexpr BoxType kType = BoxType::vvhd;

    VolumetricVisualMediaHeaderBox();
    // Takes the size declared for the box.
    explicit VolumetricVisualMediaHeaderBox(uint32_t size);
    VolumetricVisualMediaHeaderBox(const VolumetricVisualMediaHeaderBox&) = default;
    VolumetricVisualMediaHeaderBox(VolumetricVisualMediaHeaderBox&&) noexcept = default;
    VolumetricVisualMediaHeaderBox& operator=(const VolumetricVisualMediaHeaderBox&) = default;
    VolumetricVisualMediaHeaderBox& operator=(VolumetricVisualMediaHeaderBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~VolumetricVisualMediaHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

private:
    // The field visitor that the box operations walk; it visits nothing because the box adds no
    // fields.
    template <class Self, class V>
    static void Fields(Self&, V&)
    {
    }
};

} // namespace cmaf::box::v3c
