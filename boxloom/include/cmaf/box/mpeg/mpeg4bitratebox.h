/*
 * Declares 'btrt' as a Box that takes its bitrate fields from BitRateFields. The layout is
 * therefore the same as the plain BitRateBox's, while Box supplies the header and the type.
 */
#pragma once

#include <cmaf/box/isobmff/bitratebox.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box::mpeg {

using isobmff::BoxType;
using isobmff::InputStream;
using isobmff::Logger;
using isobmff::OutputStream;

// 'btrt' as the AVC and HEVC sample entries hold it; the layout of the plain
// BitRateBox.
class BOXLOOM_API MPEG4BitRateBox : public isobmff::Box, public isobmff::BitRateFields {
public:
    // The 'btrt' type this box is written and matched under.
    static constexpr BoxType kType = BoxType::btrt;

    MPEG4BitRateBox();
    explicit MPEG4BitRateBox(uint32_t size);
    MPEG4BitRateBox(const MPEG4BitRateBox&) = default;
    MPEG4BitRateBox(MPEG4BitRateBox&&) noexcept = default;
    MPEG4BitRateBox& operator=(const MPEG4BitRateBox&) = default;
    MPEG4BitRateBox& operator=(MPEG4BitRateBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~MPEG4BitRateBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;
};

} // namespace cmaf::box::mpeg
