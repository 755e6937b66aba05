#pragma once

#include <cmaf/box/isobmff/box.h>

#include <cstdint>
#include <span>
#include <vector>

namespace cmaf::box::isobmff {

// A box of a type its container does not handle, kept byte for byte.
class BOXLOOM_API UnknownBox : public Box {
public:
    UnknownBox(BoxType type, uint32_t size);
    UnknownBox(const UnknownBox& other) = default;
    UnknownBox(UnknownBox&& other) noexcept;
    UnknownBox& operator=(const UnknownBox& other) = default;
    UnknownBox& operator=(UnknownBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~UnknownBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    std::span<const uint8_t> GetData() const { return payload_; }

private:
    std::vector<uint8_t> payload_;
};

} // namespace cmaf::box::isobmff
