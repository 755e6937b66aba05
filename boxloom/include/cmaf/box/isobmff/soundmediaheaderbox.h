/*
 * Declares the 'smhd' header: a MediaHeader whose content is an 8.8 balance followed by 16
 * reserved bits, both listed by the private Fields template.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/mediaheader.h>
#include <cmaf/common/templateval.h>

#include <cstdint>

namespace cmaf::box::isobmff {

class BOXLOOM_API SoundMediaHeaderBox : public MediaHeader {
public:
    static constexpr BoxType kType = BoxType::smhd;

    SoundMediaHeaderBox();
    explicit SoundMediaHeaderBox(uint32_t size);
    SoundMediaHeaderBox(const SoundMediaHeaderBox&) = default;
    SoundMediaHeaderBox(SoundMediaHeaderBox&&) noexcept = default;
    SoundMediaHeaderBox& operator=(const SoundMediaHeaderBox&) = default;
    SoundMediaHeaderBox& operator=(SoundMediaHeaderBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~SoundMediaHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // The 8.8 value as a number: raw / 256.
    float GetBalance() const { return balance_; }
    // The float is kept as Fixed8_8, so only multiples of 1/256 come back exactly from GetBalance.
    // For example, 0.5 (raw 128) survives unchanged.
    void SetBalance(float balance) { balance_ = balance; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("balance", self.balance_);
        // No member stands behind this field: the visitor always gets a fixed zero, so nothing
        // read here is kept.
        v("reserved", fields::Reserved<uint16_t>(0));
    }

    common::Fixed8_8 balance_{0.0f};
};

} // namespace cmaf::box::isobmff
