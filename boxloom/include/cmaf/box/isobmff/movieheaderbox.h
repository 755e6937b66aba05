/*
 * Holds the presentation-wide timing, rate, volume, matrix and next track ID, and lists them to a
 * visitor in the box's layout. As in the media header, times and duration live in 64-bit members
 * and are viewed as 32 bits unless the version is 1. Rate and volume are fixed-point members,
 * converted to and from float by their accessors, so they have no reference getters.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/isobmffmatrix.h>
#include <cmaf/common/templateval.h>
#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'mvhd': the timescale, duration and times of the presentation.
class BOXLOOM_API MovieHeaderBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::mvhd;

    MovieHeaderBox();
    explicit MovieHeaderBox(uint32_t size);
    MovieHeaderBox(const MovieHeaderBox&) = default;
    MovieHeaderBox(MovieHeaderBox&& other) noexcept;
    MovieHeaderBox& operator=(const MovieHeaderBox&) = default;
    MovieHeaderBox& operator=(MovieHeaderBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~MovieHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint64_t GetCreationTime() const { return creationTime_; }
    uint64_t& GetCreationTime() { return creationTime_; }
    uint64_t GetModificationTime() const { return modificationTime_; }
    uint64_t& GetModificationTime() { return modificationTime_; }
    uint32_t GetTimescale() const { return timescale_; }
    uint32_t& GetTimescale() { return timescale_; }
    uint64_t GetDuration() const { return duration_; }
    uint64_t& GetDuration() { return duration_; }
    float GetRate() const { return rate_.ToFloat(); }
    // Converted from the stored fixed-point value, so a volume given to SetVolume comes back only
    // as close as 8 fractional bits allow, in steps of 1/256.
    float GetVolume() const { return volume_.ToFloat(); }
    const IsobmffMatrix& GetMatrix() const { return matrix_; }
    IsobmffMatrix& GetMatrix() { return matrix_; }
    uint32_t GetNextTrackId() const { return nextTrackId_; }
    uint32_t& GetNextTrackId() { return nextTrackId_; }

    void SetCreationTime(uint64_t time) { creationTime_ = time; }
    void SetModificationTime(uint64_t time) { modificationTime_ = time; }
    void SetTimescale(uint32_t timescale) { timescale_ = timescale; }
    void SetDuration(uint64_t duration) { duration_ = duration; }
    void SetRate(float rate) { rate_ = rate; }
    void SetVolume(float volume) { volume_ = volume; }
    void SetMatrix(const IsobmffMatrix& matrix) { matrix_ = matrix; }
    void SetNextTrackId(uint32_t id) { nextTrackId_ = id; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Only version 1 has the 64-bit times; every other version is narrow.
        if (self.GetVersion() == 1) {
            v("creation time", self.creationTime_);
            v("modification time", self.modificationTime_);
            v("timescale", self.timescale_);
            v("duration", self.duration_);
        } else {
            v("creation time", fields::As<uint32_t>(self.creationTime_));
            v("modification time", fields::As<uint32_t>(self.modificationTime_));
            v("timescale", self.timescale_);
            v("duration", fields::As<uint32_t>(self.duration_));
        }
        v("rate", self.rate_);
        v("volume", self.volume_);
        // Two reserved runs of 2 and 8 bytes follow the volume and are always handed to the
        // visitor as zero.
        v("reserved", fields::Reserved<uint16_t>(0));
        v("reserved", fields::Reserved<uint64_t>(0));
        v("matrix", self.matrix_);
        // Six 32-bit pre-defined words, 24 bytes of zeros, between the matrix and the next track
        // ID.
        for (int i = 0; i < 6; ++i) {
            v("pre-defined", fields::Reserved<uint32_t>(0));
        }
        v("next track ID", self.nextTrackId_);
    }

    uint64_t creationTime_ = 0;
    uint64_t modificationTime_ = 0;
    uint32_t timescale_ = 0;
    uint64_t duration_ = 0;
    common::Fixed16_16 rate_{int32_t{1}};
    common::Fixed8_8 volume_{1.0f};
    IsobmffMatrix matrix_;
    // Starts at 0; by the format it is larger than every track ID in use.
    uint32_t nextTrackId_ = 0;
};

} // namespace cmaf::box::isobmff
