#pragma once

#include "av1sampleentry.h"
#include "obuheader.h"

#include <cmaf/muxer/av1codec.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/mediahandler.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace cmaf::muxer {

// AV1 tracks. Muxing takes temporal units in the low-overhead format (every
// OBU with its size field) and stores their OBUs unchanged, temporal
// delimiters left out; the track's first sequence header also goes into
// 'av1C'. Demuxing puts a temporal delimiter before each sample again. No
// byte range is listed for protection.
class AV1Handler final : public VideoHandler {
public:
    // Muxing: copies the VideoCodecData record; the 'av01' entry is made when
    // first needed.
    explicit AV1Handler(const void* codecData);
    // Demuxing: refers to the entry read from the track's header, which must
    // outlive the handler.
    explicit AV1Handler(box::av1::AV1SampleEntry& entry);
    ~AV1Handler();

    CodecInfo GetCodec() const override;
    void SetupTrack(CMAFHeader& header) override;
    // Raises on an OBU without a size field or one that runs past the unit,
    // and, before the track is configured, on a first OBU that is not a
    // sequence header (temporal delimiters aside) or is one that AV1 does not
    // allow or whose frames are wider or taller than a track's 16-bit fields
    // hold ("Invalid av1 sequence header"); a refused unit adds nothing to
    // the sample buffer.
    uint32_t ProcessFrame(const uint8_t* data, uint32_t size) override;
    void BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool keyFrame) override;
    std::shared_ptr<box::isobmff::SampleEntry> GetSampleEntry() override;
    // A refused unit that configured the track leaves it unconfigured again,
    // with the picture size it had before.
    void ForgetLastFrame() override;
    // A temporal unit that carries a sequence header and whose first frame
    // is a key frame shown at once is a closed access point: AV1 presents
    // in decoding order, so nothing after it needs what came before.
    PictureAccess GetPictureAccess(const uint8_t* data, uint32_t size) const override;

    // One OBU of a temporal unit: its header and all its bytes.
    struct OBU {
        OBUHeader header;
        std::span<const uint8_t> bytes;
    };

private:
    // A track with no output is never set up, so its first unit creates the
    // entry instead.
    box::av1::AV1SampleEntry& EnsureSampleEntry();
    // Fills 'av1C' from the unit's first OBU, which must be a sequence header.
    void Configure(const OBU& first);

    std::shared_ptr<box::av1::AV1SampleEntry> sampleEntry_;
    bool configured_ = false;
    // The picture size before the last unit, when that unit configured the
    // track.
    std::optional<std::pair<uint32_t, uint32_t>> pictureBeforeConfiguring_;
};

} // namespace cmaf::muxer
