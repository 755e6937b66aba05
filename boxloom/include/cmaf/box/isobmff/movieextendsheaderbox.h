/*
 * Holds the total duration of a fragmented track in a 64-bit member and lists it to a visitor at
 * 64 bits under version 1 and as a 32-bit view otherwise.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'mehd': the duration of the whole fragmented track; 64 bits at version 1.
class BOXLOOM_API MovieExtendsHeaderBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::mehd;

    MovieExtendsHeaderBox();
    explicit MovieExtendsHeaderBox(uint32_t size);
    MovieExtendsHeaderBox(const MovieExtendsHeaderBox&) = default;
    MovieExtendsHeaderBox(MovieExtendsHeaderBox&& other) noexcept;
    MovieExtendsHeaderBox& operator=(const MovieExtendsHeaderBox&) = default;
    MovieExtendsHeaderBox& operator=(MovieExtendsHeaderBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~MovieExtendsHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint64_t GetFragmentDuration() const { return fragmentDuration_; }
    uint64_t& GetFragmentDuration() { return fragmentDuration_; }
    void SetFragmentDuration(uint64_t duration) { fragmentDuration_ = duration; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Version 0 gives a 4-byte body and version 1 an 8-byte one, after the version and flags;
        // a duration of 5000000000 fits only the latter, since 32 bits top out at 4294967295.
        if (self.GetVersion() == 1) {
            v("fragment duration", self.fragmentDuration_);
        } else {
            v("fragment duration", fields::As<uint32_t>(self.fragmentDuration_));
        }
    }

    uint64_t fragmentDuration_ = 0;
};

} // namespace cmaf::box::isobmff
