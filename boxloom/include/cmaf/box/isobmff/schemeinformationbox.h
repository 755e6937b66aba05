/*
 * Declares the 'schi' box with a single optional child, a 'tenc' held in a ZeroOrOne. Its one
 * Fields template visits that child on every pass.
 */
#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/cenc/trackencryptionbox.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

namespace cmaf::box::isobmff {

// 'schi': the parameters of the protection scheme, at most one 'tenc'.
class BOXLOOM_API SchemeInformationBox : public Box {
public:
    static constexpr BoxType kType = BoxType::schi;

    SchemeInformationBox();
    explicit SchemeInformationBox(uint32_t size);
    SchemeInformationBox(const SchemeInformationBox&) = default;
    SchemeInformationBox(SchemeInformationBox&&) noexcept = default;
    SchemeInformationBox& operator=(const SchemeInformationBox&) = default;
    SchemeInformationBox& operator=(SchemeInformationBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~SchemeInformationBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const ZeroOrOne<cenc::TrackEncryptionBox>& GetTrackEncryptionBox() const { return trackEncryption_; }
    // The holder may be empty; check it before taking the box out.
    ZeroOrOne<cenc::TrackEncryptionBox>& GetTrackEncryptionBox() { return trackEncryption_; }
    // This copies the given box into the holder, so afterwards the child is present.
    void SetTrackEncryptionBox(const cenc::TrackEncryptionBox& box) { trackEncryption_ = box; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // This is the only child the visitor is asked for by name.
        v.Child("track encryption", self.trackEncryption_);
    }

    ZeroOrOne<cenc::TrackEncryptionBox> trackEncryption_;
};

} // namespace cmaf::box::isobmff
