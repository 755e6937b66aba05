#pragma once

#include <cmaf/box/isobmff/generaltypebox.h>

namespace cmaf::box::isobmff {

// 'styp': the brands of a segment, laid out as 'ftyp'.
class BOXLOOM_API SegmentTypeBox : public GeneralTypeBox {
public:
    static constexpr BoxType kType = BoxType::styp;

    SegmentTypeBox() : GeneralTypeBox(kType) {}
    explicit SegmentTypeBox(uint32_t size) : GeneralTypeBox(kType, size) {}
};

} // namespace cmaf::box::isobmff
