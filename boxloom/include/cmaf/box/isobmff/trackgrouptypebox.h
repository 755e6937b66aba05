/*
 * Models a track group type box as a full box whose type code is given at construction rather than
 * fixed, holding one 32-bit track group ID that Fields visits alone. Fields is protected and the
 * ID accessors are virtual, so a subclass can extend or replace what is visited.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// A track group type box; its four-character code is the grouping type.
class BOXLOOM_API TrackGroupTypeBox : public FullBox {
public:
    // There is no default constructor, so the caller must always supply the type code.
    explicit TrackGroupTypeBox(BoxType type);
    TrackGroupTypeBox(BoxType type, uint32_t size);
    TrackGroupTypeBox(const TrackGroupTypeBox&) = default;
    TrackGroupTypeBox(TrackGroupTypeBox&&) noexcept = default;
    TrackGroupTypeBox& operator=(const TrackGroupTypeBox&) = default;
    TrackGroupTypeBox& operator=(TrackGroupTypeBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~TrackGroupTypeBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    virtual uint32_t GetTrackGroupId() const { return trackGroupId_; }
    virtual uint32_t& GetTrackGroupId() { return trackGroupId_; }
    virtual void SetTrackGroupId(uint32_t trackGroupId) { trackGroupId_ = trackGroupId; }

protected:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("track group ID", self.trackGroupId_);
    }

private:
    uint32_t trackGroupId_ = 0;
};

} // namespace cmaf::box::isobmff
