#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'trgr': kept as an empty box; whatever it carries is skipped on reading
// and it is always written as its 8-byte header.
class BOXLOOM_API TrackGroupBox : public Box {
public:
    static constexpr BoxType kType = BoxType::trgr;

    TrackGroupBox();
    explicit TrackGroupBox(uint32_t size);
    TrackGroupBox(const TrackGroupBox&) = default;
    TrackGroupBox(TrackGroupBox&&) noexcept = default;
    TrackGroupBox& operator=(const TrackGroupBox&) = default;
    TrackGroupBox& operator=(TrackGroupBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~TrackGroupBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

private:
    template <class Self, class V>
    static void Fields(Self&, V&)
    {
    }
};

} // namespace cmaf::box::isobmff
