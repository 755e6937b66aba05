/*
 * Declares 'trak' as a Box whose track header and media box always exist as members, with seven
 * optional child boxes held in ZeroOrOne slots. Fields hands every child to the visitor through
 * v.Child in one fixed order. Four of the optional slots have const and mutable getters returning
 * references; the reference, group and type slots are returned by value.
 */
#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/editbox.h>
#include <cmaf/box/isobmff/generaltypebox.h>
#include <cmaf/box/isobmff/mediabox.h>
#include <cmaf/box/isobmff/metabox.h>
#include <cmaf/box/isobmff/trackgroupbox.h>
#include <cmaf/box/isobmff/trackheaderbox.h>
#include <cmaf/box/isobmff/trackreferencebox.h>
#include <cmaf/box/isobmff/userdatabox.h>
#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'trak': the header, media and optional descriptions of one track.
class BOXLOOM_API TrackBox : public Box {
public:
    static constexpr BoxType kType = BoxType::trak;

    TrackBox();
    explicit TrackBox(uint32_t size);
    TrackBox(const TrackBox&) = default;
    TrackBox(TrackBox&& other) noexcept = default;
    TrackBox& operator=(const TrackBox&) = default;
    TrackBox& operator=(TrackBox&& other) = default;

    InputStream& Read(InputStream& stream) override;
    ~TrackBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // Header and media are plain members, not ZeroOrOne, so a TrackBox holds one of each even when
    // freshly constructed.
    const TrackHeaderBox& GetTrackHeaderBox() const { return trackHeader_; }
    TrackHeaderBox& GetTrackHeaderBox() { return trackHeader_; }
    const MediaBox& GetMediaBox() const { return media_; }
    MediaBox& GetMediaBox() { return media_; }
    // Copies: changing what they return leaves the track unchanged.
    ZeroOrOne<TrackReferenceBox> GetTrackReferenceBox() const { return trackReference_; }
    ZeroOrOne<TrackGroupBox> GetTrackGroupBox() const { return trackGroup_; }
    ZeroOrOne<TrackTypeBox> GetTrackTypeBox() const { return trackType_; }
    // These are mutable references, so edits to the edit, user data, meta and sample encryption
    // boxes made through them land in the track itself.
    const ZeroOrOne<EditBox>& GetEditBox() const { return edit_; }
    ZeroOrOne<EditBox>& GetEditBox() { return edit_; }
    const ZeroOrOne<UserDataBox>& GetUserDataBox() const { return userData_; }
    ZeroOrOne<UserDataBox>& GetUserDataBox() { return userData_; }
    const ZeroOrOne<MetaBox>& GetMetaBox() const { return meta_; }
    ZeroOrOne<MetaBox>& GetMetaBox() { return meta_; }
    const ZeroOrOne<cenc::SampleEncryptionBox>& GetSampleEncryptionBox() const { return sampleEncryption_; }
    ZeroOrOne<cenc::SampleEncryptionBox>& GetSampleEncryptionBox() { return sampleEncryption_; }

    // Each setter copies the whole box in, replacing what the slot held.
    void SetTrackHeaderBox(const TrackHeaderBox& box) { trackHeader_ = box; }
    void SetMediaBox(const MediaBox& box) { media_ = box; }
    // For the reference, group and type slots, the setters are the way to change them, since their
    // getters hand out copies.
    void SetTrackReferenceBox(const TrackReferenceBox& box) { trackReference_ = box; }
    void SetTrackGroupBox(const TrackGroupBox& box) { trackGroup_ = box; }
    void SetTrackTypeBox(const TrackTypeBox& box) { trackType_ = box; }
    void SetEditBox(const EditBox& box) { edit_ = box; }
    void SetUserDataBox(const UserDataBox& box) { userData_ = box; }
    void SetMetaBox(const MetaBox& box) { meta_ = box; }
    void SetSampleEncryptionBox(const cenc::SampleEncryptionBox& box) { sampleEncryption_ = box; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The visitor meets the children in the order of these lines: header, media, then the
        // optional boxes. Reordering the lines reorders what every visitor sees.
        v.Child("track header", self.trackHeader_);
        v.Child("media", self.media_);
        v.Child("track reference", self.trackReference_);
        v.Child("track group", self.trackGroup_);
        v.Child("track type", self.trackType_);
        v.Child("edit", self.edit_);
        v.Child("user data", self.userData_);
        v.Child("meta", self.meta_);
        v.Child("sample encryption", self.sampleEncryption_);
    }

    TrackHeaderBox trackHeader_;
    MediaBox media_;
    ZeroOrOne<TrackReferenceBox> trackReference_;
    ZeroOrOne<TrackGroupBox> trackGroup_;
    ZeroOrOne<TrackTypeBox> trackType_;
    ZeroOrOne<EditBox> edit_;
    ZeroOrOne<UserDataBox> userData_;
    ZeroOrOne<MetaBox> meta_;
    ZeroOrOne<cenc::SampleEncryptionBox> sampleEncryption_;
};

} // namespace cmaf::box::isobmff
