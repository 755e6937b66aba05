#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/common/templateval.h>
#include <cmaf/common/types.h>

#include <cstdint>
#include <span>
#include <vector>

namespace cmaf::box::isobmff {

using common::Types::AttributeType;

// 'tsel': the switch group of the track and the attributes that tell the
// tracks of that group apart.
class BOXLOOM_API TrackSelectionBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::tsel;

    TrackSelectionBox();
    explicit TrackSelectionBox(uint32_t size);
    TrackSelectionBox(const TrackSelectionBox&) = default;
    TrackSelectionBox(TrackSelectionBox&&) noexcept = default;
    TrackSelectionBox& operator=(const TrackSelectionBox&) = default;
    TrackSelectionBox& operator=(TrackSelectionBox&&) = default;

    // An attribute area that is not whole attributes is refused with the
    // box's size message.
    InputStream& Read(InputStream& stream) override;
    ~TrackSelectionBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint32_t GetSwitchGroup() const { return switchGroup_.value; }
    uint32_t& GetSwitchGroup() { return switchGroup_.value; }
    void SetSwitchGroup(uint16_t switchGroup) { switchGroup_ = switchGroup; }

    const std::vector<AttributeType>& GetAttributes() const { return attributes_; }
    std::vector<AttributeType>& GetAttributes() { return attributes_; }
    void SetAttributes(std::span<const AttributeType> attributes) { attributes_.assign(attributes.begin(), attributes.end()); }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("switch group", self.switchGroup_);
        v.List("attributes", self.attributes_, fields::ToEnd);
    }

    common::Fixed32_0 switchGroup_;
    std::vector<AttributeType> attributes_;
};

} // namespace cmaf::box::isobmff
