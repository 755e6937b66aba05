#pragma once

#include <cmaf/box/isobmff/box.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// The base of every media header box, built-in or from a plug-in; on its own
// a media header with no fields.
class BOXLOOM_API MediaHeader : public FullBox {
public:
    explicit MediaHeader(BoxType type);
    MediaHeader(BoxType type, uint32_t size);
    MediaHeader(BoxType type, uint8_t version, uint32_t flags);
    MediaHeader(const MediaHeader&) = default;
    MediaHeader(MediaHeader&&) noexcept = default;
    MediaHeader& operator=(const MediaHeader&) = default;
    MediaHeader& operator=(MediaHeader&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~MediaHeader() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;
};

} // namespace cmaf::box::isobmff
