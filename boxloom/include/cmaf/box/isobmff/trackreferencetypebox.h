#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// One typed list of referenced track IDs inside 'tref'; its four-character
// code is the reference type ('cdsc', 'vdep' and the others).
class BOXLOOM_API TrackReferenceTypeBox : public Box {
public:
    explicit TrackReferenceTypeBox(BoxType type);
    TrackReferenceTypeBox(BoxType type, uint32_t size);
    TrackReferenceTypeBox(const TrackReferenceTypeBox&) = default;
    TrackReferenceTypeBox(TrackReferenceTypeBox&&) noexcept = default;
    TrackReferenceTypeBox& operator=(const TrackReferenceTypeBox&) = default;
    TrackReferenceTypeBox& operator=(TrackReferenceTypeBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~TrackReferenceTypeBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    // Holds the logger's print lock and ends the record.
    Logger& Print(Logger& logger) const override;

    const std::vector<uint32_t>& GetTrackIds() const { return trackIds_; }
    std::vector<uint32_t>& GetTrackIds() { return trackIds_; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v.List("track IDs", self.trackIds_, fields::ToEnd);
    }

    std::vector<uint32_t> trackIds_;
};

} // namespace cmaf::box::isobmff
