#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'tfdt': the decode time of a fragment's first sample. A box read in a
// version other than 1 takes its 32-bit time and becomes version 1, so it is
// written back in the 64-bit form.
class BOXLOOM_API TrackFragmentBaseMediaDecodeTimeBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::tfdt;

    TrackFragmentBaseMediaDecodeTimeBox();
    explicit TrackFragmentBaseMediaDecodeTimeBox(uint32_t size);
    TrackFragmentBaseMediaDecodeTimeBox(const TrackFragmentBaseMediaDecodeTimeBox&) = default;
    TrackFragmentBaseMediaDecodeTimeBox(TrackFragmentBaseMediaDecodeTimeBox&&) noexcept = default;
    TrackFragmentBaseMediaDecodeTimeBox& operator=(const TrackFragmentBaseMediaDecodeTimeBox&) = default;
    TrackFragmentBaseMediaDecodeTimeBox& operator=(TrackFragmentBaseMediaDecodeTimeBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~TrackFragmentBaseMediaDecodeTimeBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint64_t GetBaseMediaDecodeTime() const { return baseMediaDecodeTime_; }
    uint64_t& GetBaseMediaDecodeTime() { return baseMediaDecodeTime_; }
    void SetBaseMediaDecodeTime(uint64_t time) { baseMediaDecodeTime_ = time; }

private:
    // A version set to something other than 1 in memory writes the 32-bit
    // form, the form a reader of that version expects.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        if (self.GetVersion() == 1) {
            v("base media decode time", self.baseMediaDecodeTime_);
        } else {
            v("base media decode time", fields::As<uint32_t>(self.baseMediaDecodeTime_));
        }
        if constexpr (V::kReading) {
            self.SetVersion(1);
        }
    }

    uint64_t baseMediaDecodeTime_ = 0;
};

} // namespace cmaf::box::isobmff
