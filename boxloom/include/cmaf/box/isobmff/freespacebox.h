/*
 * Keeps the payload of a free-space box as raw bytes, so that it survives being read and written
 * again. The data takes all bytes up to the end of the box; GetDataSize reports how many there
 * are, and SetData copies a span in.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>
#include <span>
#include <vector>

namespace cmaf::box::isobmff {

// Free space that keeps its bytes.
class BOXLOOM_API FreeSpaceBox : public Box {
public:
    static constexpr BoxType kType = BoxType::free;

    FreeSpaceBox();
    explicit FreeSpaceBox(uint32_t size);
    FreeSpaceBox(const FreeSpaceBox&) = default;
    FreeSpaceBox(FreeSpaceBox&& other) noexcept;
    FreeSpaceBox& operator=(const FreeSpaceBox&) = default;
    FreeSpaceBox& operator=(FreeSpaceBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~FreeSpaceBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint64_t GetDataSize() const { return data_.size(); }
    const std::vector<uint8_t>& GetData() const { return data_; }
    std::vector<uint8_t>& GetData() { return data_; }
    void SetData(std::span<const uint8_t> data) { data_.assign(data.begin(), data.end()); }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // ToEnd takes every remaining payload byte, so a payload of N bytes gives N data bytes,
        // and N of zero gives an empty vector.
        v.Bytes("data", self.data_, fields::ToEnd);
    }

    std::vector<uint8_t> data_;
};

} // namespace cmaf::box::isobmff
