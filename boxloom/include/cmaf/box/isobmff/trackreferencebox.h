#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/trackreferencetypebox.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'tref': the track's references to other tracks, one child per reference type.
class BOXLOOM_API TrackReferenceBox : public Box {
public:
    static constexpr BoxType kType = BoxType::tref;

    TrackReferenceBox();
    explicit TrackReferenceBox(uint32_t size);
    TrackReferenceBox(const TrackReferenceBox&) = default;
    TrackReferenceBox(TrackReferenceBox&&) noexcept = default;
    TrackReferenceBox& operator=(const TrackReferenceBox&) = default;
    TrackReferenceBox& operator=(TrackReferenceBox&&) = default;

    // Children of other types than the nine reference types are refused.
    InputStream& Read(InputStream& stream) override;
    ~TrackReferenceBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    // Holds the logger's print lock; the children stand at the same level.
    Logger& Print(Logger& logger) const override;

    const std::vector<TrackReferenceTypeBox>& GetTrackReferenceTypeBoxes() const { return trackReferenceTypeBoxes_; }
    std::vector<TrackReferenceTypeBox>& GetTrackReferenceTypeBoxes() { return trackReferenceTypeBoxes_; }

private:
    // The children share one class over many codes, so reading takes them
    // through the reader's fallback instead of a dispatch by type.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        if constexpr (V::kReading) {
            v.OnOtherChild([&self](InputStream& window, const BoxHeader& header) { self.ReadReference(window, header); });
        } else {
            v.Child("references", self.trackReferenceTypeBoxes_);
        }
    }

    void ReadReference(InputStream& window, const BoxHeader& header);

    std::vector<TrackReferenceTypeBox> trackReferenceTypeBoxes_;
};

} // namespace cmaf::box::isobmff
