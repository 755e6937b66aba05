/*
 * Declares 'ster', a TrackGroupTypeBox that adds one 32-bit word made of a single left-view bit
 * and then 31 reserved bits. Fields runs the base class's list first, so the group's own fields
 * come before that word.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/trackgrouptypebox.h>
#include <qv/common/types/buint.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'ster': the track group of the two views of a stereoscopic pair.
class BOXLOOM_API StereoVideoGroupBox : public TrackGroupTypeBox {
public:
    static constexpr BoxType kType = BoxType::ster;

    StereoVideoGroupBox();
    explicit StereoVideoGroupBox(uint32_t size);
    StereoVideoGroupBox(const StereoVideoGroupBox&) = default;
    StereoVideoGroupBox(StereoVideoGroupBox&&) noexcept = default;
    StereoVideoGroupBox& operator=(const StereoVideoGroupBox&) = default;
    StereoVideoGroupBox& operator=(StereoVideoGroupBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~StereoVideoGroupBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    // Holds the logger's print lock.
    Logger& Print(Logger& logger) const override;

    // These reach the bool inside the BBool. The non-const overload lets a caller flip the bit in
    // place.
    bool GetLeftViewFlag() const { return leftViewFlag_.value; }
    bool& GetLeftViewFlag() { return leftViewFlag_.value; }
    void SetLeftViewFlag(bool leftViewFlag) { leftViewFlag_ = leftViewFlag; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        TrackGroupTypeBox::Fields(self, v);
        v("left view", self.leftViewFlag_);
        // A 31-bit zero that fills out the word after the one-bit flag; no member keeps these
        // bits.
        v("reserved", fields::Reserved(qv::common::types::BUint<31>()));
    }

    qv::common::types::BBool leftViewFlag_;
};

} // namespace cmaf::box::isobmff
