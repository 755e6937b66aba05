#pragma once

#include "v3cconfigurationbox.h"

#include <cstdint>

namespace cmaf::box::v3c {

// 'vunt': the four-byte V3C unit header that every sample of an atlas track
// shares, first byte most significant.
class V3CUnitHeaderBox : public isobmff::FullBox {
public:
    static constexpr BoxType kType = BoxType::vunt;

    V3CUnitHeaderBox();
    explicit V3CUnitHeaderBox(uint32_t size);
    V3CUnitHeaderBox(const V3CUnitHeaderBox&) = default;
    // A move leaves the source's header at 0.
    V3CUnitHeaderBox(V3CUnitHeaderBox&& other) noexcept;
    V3CUnitHeaderBox& operator=(const V3CUnitHeaderBox&) = default;
    V3CUnitHeaderBox& operator=(V3CUnitHeaderBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~V3CUnitHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint32_t GetUnitHeader() const { return unitHeader_; }
    void SetUnitHeader(uint32_t header) { unitHeader_ = header; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("v3c_unit_header", fields::AsHex(self.unitHeader_));
    }

    uint32_t unitHeader_ = 0;
};

} // namespace cmaf::box::v3c
