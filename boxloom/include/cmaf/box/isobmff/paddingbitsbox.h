#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>
#include <qv/common/types/buint.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'padb': the padding bits at the end of each sample, two samples a byte.
class BOXLOOM_API PaddingBitsBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::padb;

    PaddingBitsBox();
    explicit PaddingBitsBox(uint32_t size);
    PaddingBitsBox(const PaddingBitsBox&) = default;
    PaddingBitsBox(PaddingBitsBox&&) noexcept = default;
    PaddingBitsBox& operator=(const PaddingBitsBox&) = default;
    PaddingBitsBox& operator=(PaddingBitsBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~PaddingBitsBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // Pad values of 3 bits each; higher bits are not written.
    std::vector<uint8_t>& GetEntries() { return entries_; }
    const std::vector<uint8_t>& GetEntries() const { return entries_; }
    void SetEntries(const std::vector<uint8_t>& entries) { entries_ = entries; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        using qv::common::types::BUint;
        uint32_t count = static_cast<uint32_t>(self.entries_.size());
        v("sample count", count);
        v.List("pad values", self.entries_, fields::Exactly(count), [](auto& pad, auto& entryVisitor) {
            entryVisitor("reserved", fields::Reserved(BUint<1>(0)));
            entryVisitor("pad", fields::As<BUint<3>>(pad));
        }, fields::ListPrint{.records = fields::ListPrint::kIndexedLine, .count = false, .deeper = false});
        // Two samples share a byte; an odd count leaves half a byte.
        if (count % 2 != 0) {
            v("padding", fields::Reserved(BUint<4>(0)));
        }
    }

    std::vector<uint8_t> entries_;
};

} // namespace cmaf::box::isobmff
