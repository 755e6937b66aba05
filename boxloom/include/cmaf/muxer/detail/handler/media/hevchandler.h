#pragma once

#include <cmaf/box/hevc/hevcsampleentry.h>
#include <cmaf/muxer/detail/handler/media/hevcparametersets.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>
#include <cmaf/muxer/mediahandler.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace cmaf::muxer {

// HEVC tracks: as H.264, but every VPS, SPS and PPS of the first access unit
// goes into the array of its type in 'hvcC', whose profile, tier, level and
// format fields come from parsing them. SEI units stay in the samples.
class HEVCHandler final : public VideoHandler {
public:
    // Muxing: copies the VideoCodecData record; the 'hvc1' entry is made when
    // first needed.
    explicit HEVCHandler(const void* codecData);
    // Demuxing: refers to the entry read from the track's header, which must
    // outlive the handler.
    explicit HEVCHandler(box::hevc::HEVCSampleEntry& entry);
    ~HEVCHandler();

    CodecInfo GetCodec() const override;
    void SetupTrack(CMAFHeader& header) override;
    uint32_t ProcessFrame(const uint8_t* data, uint32_t size) override;
    void BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool keyFrame) override;
    std::shared_ptr<box::isobmff::SampleEntry> GetSampleEntry() override;
    bool ListsCryptables() const override { return true; }
    void ForgetLastFrame() override;
    // IRAP pictures are access points: IDR and BLA without skipped leading
    // pictures closed ones, CRA and BLA_W_LP open ones, whose skipped
    // leading pictures (RASL) a decoder that starts there drops. RADL and
    // RASL pictures are leading pictures.
    PictureAccess GetPictureAccess(const uint8_t* data, uint32_t size) const override;

private:
    // A track with no output is never set up, so its first frame creates the
    // entry instead.
    box::hevc::HEVCSampleEntry& EnsureSampleEntry();
    void Configure(std::span<const uint8_t> accessUnit, const std::vector<nal::NALUnit>& units);
    uint32_t TakeAccessUnit(std::span<const uint8_t> accessUnit);

    std::shared_ptr<box::hevc::HEVCSampleEntry> sampleEntry_;
    nal::StreamKnowledge known_{codecData_.width, codecData_.height, reorderDepth_};
    // The parameter sets of 'hvcC' and of the samples so far, by which the
    // slice headers are measured, and, when the last access unit changed
    // them, those before it.
    hevc::ParameterSets parameterSets_;
    hevc::ParameterSets parameterSetsBefore_;
    bool lastUnitChangedSets_ = false;
    // The reorder depth of the record's sequence parameter set.
    uint8_t configuredReorderDepth_ = 0;
};

// The built-in HEVC provider's handler functions, with the signatures of a
// plug-in's exports. The first returns null for a record that is not video
// data, the second for an entry that is not an HEVC one; a handler made here
// goes back to DestroyHEVCHandler only, which ignores any other handler.
MediaHandler* CreateHEVCHandlerFromCodecData(const void* codecData);
MediaHandler* CreateHEVCHandlerFromSampleEntry(box::isobmff::SampleEntry* entry);
void DestroyHEVCHandler(MediaHandler* handler);

} // namespace cmaf::muxer
