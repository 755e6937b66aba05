/*
 * Holds one producer reference time record: a 32-bit reference track ID, a 64-bit NTP timestamp
 * and the media time, which is always kept as 64 bits in memory. Fields lists the three in wire
 * order for any visitor and reads the FullBox version to pick the width of the media time. The
 * version must therefore be set, or read from the header, before the fields are visited.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'prft': a wall-clock time and the same instant in a track's media time;
// the media time is 32 bits in version 0, 64 bits in any other.
class BOXLOOM_API ProducerReferenceTimeBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::prft;

    ProducerReferenceTimeBox();
    explicit ProducerReferenceTimeBox(uint32_t size);
    ProducerReferenceTimeBox(const ProducerReferenceTimeBox&) = default;
    ProducerReferenceTimeBox(ProducerReferenceTimeBox&& other) noexcept;
    ProducerReferenceTimeBox& operator=(const ProducerReferenceTimeBox&) = default;
    ProducerReferenceTimeBox& operator=(ProducerReferenceTimeBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~ProducerReferenceTimeBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint32_t GetReferenceTrackId() const { return referenceTrackId_; }
    uint32_t& GetReferenceTrackId() { return referenceTrackId_; }
    uint64_t GetNtpTimestamp() const { return ntpTimestamp_; }
    uint64_t& GetNtpTimestamp() { return ntpTimestamp_; }
    uint64_t GetMediaTime() const { return mediaTime_; }
    uint64_t& GetMediaTime() { return mediaTime_; }

    void SetReferenceTrackId(uint32_t trackId) { referenceTrackId_ = trackId; }
    void SetNtpTimestamp(uint64_t timestamp) { ntpTimestamp_ = timestamp; }
    void SetMediaTime(uint64_t time) { mediaTime_ = time; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("reference track ID", self.referenceTrackId_);
        v("NTP timestamp", self.ntpTimestamp_);
        // Version 1 and any higher version take the 64-bit form. For example, version 0 gives 4 +
        // 8 + 4 = 16 bytes of fields, and version 1 gives 4 + 8 + 8 = 20.
        if (self.GetVersion() != 0) {
            v("media time", self.mediaTime_);
        } else {
            // The member stays 64-bit; only its field view here is 32 bits wide, so both versions
            // share one in-memory layout.
            v("media time", fields::As<uint32_t>(self.mediaTime_));
        }
    }

    uint32_t referenceTrackId_ = 0;
    uint64_t ntpTimestamp_ = 0;
    uint64_t mediaTime_ = 0;
};

} // namespace cmaf::box::isobmff
