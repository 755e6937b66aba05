/*
 * Models the 'tkhd' track header as a full box whose version picks 32- or 64-bit widths for the
 * creation time, modification time and duration. Every other field has one layout. The times and
 * duration are kept at 64 bits in memory whatever the version, and Fields narrows them with
 * fields::As when the version is not 1. Layer, alternate group, volume, width and height are held
 * in common fixed-point types and are reached through plain-number getters and setters.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/isobmffmatrix.h>
#include <cmaf/common/templateval.h>
#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'tkhd': the identity, duration and presentation of one track.
class BOXLOOM_API TrackHeaderBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::tkhd;
    // Flags: readers treat a track that is not enabled as absent.
    static constexpr uint32_t kTrackEnabled = 0x1;
    // Fields never uses these constants; they are masks for the full box flags word, which the
    // caller sets.
    static constexpr uint32_t kTrackInMovie = 0x2;

    TrackHeaderBox();
    explicit TrackHeaderBox(uint32_t size);
    TrackHeaderBox(const TrackHeaderBox&) = default;
    TrackHeaderBox(TrackHeaderBox&& other) noexcept;
    TrackHeaderBox& operator=(const TrackHeaderBox&) = default;
    TrackHeaderBox& operator=(TrackHeaderBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~TrackHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint64_t GetCreationTime() const { return creationTime_; }
    uint64_t& GetCreationTime() { return creationTime_; }
    uint64_t GetModificationTime() const { return modificationTime_; }
    uint64_t& GetModificationTime() { return modificationTime_; }
    uint32_t GetTrackId() const { return trackId_; }
    uint32_t& GetTrackId() { return trackId_; }
    uint64_t GetDuration() const { return duration_; }
    uint64_t& GetDuration() { return duration_; }
    uint16_t GetLayer() const { return layer_.GetInteger(); }
    uint16_t GetAlternateGroup() const { return alternateGroup_.GetInteger(); }
    // Volume is 8.8 fixed point, so it moves in steps of 1/256, and 1.0 is full volume.
    float GetVolume() const { return volume_.ToFloat(); }
    const IsobmffMatrix& GetMatrix() const { return matrix_; }
    IsobmffMatrix& GetMatrix() { return matrix_; }
    uint32_t GetWidth() const { return width_.GetInteger(); }
    uint32_t GetHeight() const { return height_.GetInteger(); }

    void SetCreationTime(uint64_t time) { creationTime_ = time; }
    void SetModificationTime(uint64_t time) { modificationTime_ = time; }
    void SetTrackId(uint32_t id) { trackId_ = id; }
    void SetDuration(uint64_t duration) { duration_ = duration; }
    void SetLayer(uint16_t layer) { layer_ = layer; }
    void SetAlternateGroup(uint16_t group) { alternateGroup_ = group; }
    void SetVolume(float volume) { volume_ = volume; }
    // Width and height are 16.16 fixed point in the box, as the member types say; a width of 1920
    // is 0x07800000 there.
    void SetWidth(uint32_t width) { width_ = width; }
    void SetHeight(uint32_t height) { height_ = height; }

private:
    // In version 1 the fields before the shared part take 8+8+4+4+8 = 32 bytes. In any other
    // version they take 4+4+4+4+4 = 20 bytes.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Only version 1 has the 64-bit times; every other version is narrow.
        if (self.GetVersion() == 1) {
            v("creation time", self.creationTime_);
            v("modification time", self.modificationTime_);
            v("track ID", self.trackId_);
            v("reserved", fields::Reserved<uint32_t>(0));
            v("duration", self.duration_);
        } else {
            // Each value is presented at 32-bit width. A time or duration that does not fit in 32
            // bits needs version 1.
            v("creation time", fields::As<uint32_t>(self.creationTime_));
            v("modification time", fields::As<uint32_t>(self.modificationTime_));
            v("track ID", self.trackId_);
            v("reserved", fields::Reserved<uint32_t>(0));
            v("duration", fields::As<uint32_t>(self.duration_));
        }
        // Eight reserved bytes come after the duration in both versions.
        v("reserved", fields::Reserved<uint64_t>(0));
        v("layer", self.layer_);
        v("alternate group", self.alternateGroup_);
        v("volume", self.volume_);
        v("reserved", fields::Reserved<uint16_t>(0));
        v("matrix", self.matrix_);
        v("width", self.width_);
        v("height", self.height_);
    }

    uint64_t creationTime_ = 0;
    uint64_t modificationTime_ = 0;
    uint32_t trackId_ = 0;
    uint64_t duration_ = 0;
    common::Fixed16_0 layer_{uint16_t{0}};
    common::Fixed16_0 alternateGroup_{uint16_t{0}};
    // The volume starts at 0, which is silence, until SetVolume is called.
    common::Fixed8_8 volume_{0.0f};
    IsobmffMatrix matrix_;
    common::Fixed16_16 width_{int32_t{0}};
    common::Fixed16_16 height_{int32_t{0}};
};

} // namespace cmaf::box::isobmff
