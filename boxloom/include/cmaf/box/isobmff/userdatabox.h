#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/copyrightbox.h>
#include <cmaf/box/isobmff/kindbox.h>
#include <cmaf/box/isobmff/trackselectionbox.h>

#include <cstdint>
#include <span>
#include <vector>

namespace cmaf::box::isobmff {

// 'udta': descriptive information about a presentation or a track. Children
// of other types than 'cprt', 'tsel' and 'kind' are kept but not written.
class BOXLOOM_API UserDataBox : public Box {
public:
    static constexpr BoxType kType = BoxType::udta;

    UserDataBox();
    explicit UserDataBox(uint32_t size);
    UserDataBox(const UserDataBox&) = default;
    UserDataBox(UserDataBox&&) noexcept = default;
    UserDataBox& operator=(const UserDataBox&) = default;
    UserDataBox& operator=(UserDataBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~UserDataBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    // Holds the logger's print lock; the children stand at the same level.
    Logger& Print(Logger& logger) const override;

    const std::vector<CopyrightBox>& GetCopyrightBoxes() const { return copyrightBoxes_; }
    std::vector<CopyrightBox>& GetCopyrightBoxes() { return copyrightBoxes_; }
    const std::vector<KindBox>& GetKindBoxes() const { return kindBoxes_; }
    std::vector<KindBox>& GetKindBoxes() { return kindBoxes_; }
    ZeroOrOne<TrackSelectionBox> GetTrackSelectionBox() const { return trackSelectionBox_; }
    ZeroOrOne<TrackSelectionBox> GetTrackSelectionBox() { return trackSelectionBox_; }

    void AddCopyrightBoxes(std::span<const CopyrightBox> boxes);
    void AddKindBoxes(std::span<const KindBox> boxes);
    void SetTrackSelectionBox(const TrackSelectionBox& box) { trackSelectionBox_ = box; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The visiting order is fixed here; it does not follow the order in which the children
        // appeared when read.
        v.Child("copyrights", self.copyrightBoxes_);
        v.Child("track selection", self.trackSelectionBox_);
        v.Child("kinds", self.kindBoxes_);
    }

    std::vector<CopyrightBox> copyrightBoxes_;
    // At most one selection is held, whereas the lists around it hold any number of boxes.
    ZeroOrOne<TrackSelectionBox> trackSelectionBox_;
    std::vector<KindBox> kindBoxes_;
};

} // namespace cmaf::box::isobmff
