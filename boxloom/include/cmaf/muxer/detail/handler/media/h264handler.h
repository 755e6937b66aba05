#pragma once

#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/muxer/detail/handler/media/h264parametersets.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>
#include <cmaf/muxer/mediahandler.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace cmaf::muxer {

// H.264 tracks: Annex B access units in, samples of NAL units behind 4-byte
// lengths out; the first sequence and picture parameter sets of the first
// access unit go into 'avcC', and come back in front of every key frame.
// Parameter sets that differ from them stay in the samples.
class H264Handler final : public VideoHandler {
public:
    // Muxing: copies the VideoCodecData record; the 'avc1' entry is made when
    // first needed.
    explicit H264Handler(const void* codecData);
    // Demuxing: refers to the entry read from the track's header, which must
    // outlive the handler.
    explicit H264Handler(box::avc::AVCSampleEntry& entry);
    ~H264Handler();

    CodecInfo GetCodec() const override;
    void SetupTrack(CMAFHeader& header) override;
    uint32_t ProcessFrame(const uint8_t* data, uint32_t size) override;
    void BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool keyFrame) override;
    std::shared_ptr<box::isobmff::SampleEntry> GetSampleEntry() override;
    bool ListsCryptables() const override { return true; }
    void ForgetLastFrame() override;
    // IDR pictures are closed access points; nothing else shows one.
    PictureAccess GetPictureAccess(const uint8_t* data, uint32_t size) const override;

private:
    // A track with no output is never set up, so its first frame creates the
    // entry instead.
    box::avc::AVCSampleEntry& EnsureSampleEntry();
    void Configure(std::span<const uint8_t> accessUnit, const std::vector<nal::NALUnit>& units);
    uint32_t TakeAccessUnit(std::span<const uint8_t> accessUnit);

    std::shared_ptr<box::avc::AVCSampleEntry> sampleEntry_;
    nal::StreamKnowledge known_{codecData_.width, codecData_.height, reorderDepth_};
    // The parameter sets of 'avcC' and of the samples so far, by which the
    // slice headers are measured, and, when the last access unit changed
    // them, those before it.
    h264::ParameterSets parameterSets_;
    h264::ParameterSets parameterSetsBefore_;
    bool lastUnitChangedSets_ = false;
    // The reorder depth of the record's sequence parameter set.
    uint8_t configuredReorderDepth_ = 0;
};

// The built-in H.264 provider's handler functions, with the signatures of a
// plug-in's exports. The first returns null for a record that is not video
// data, the second for an entry that is not an H.264 one; a handler made here
// goes back to DestroyH264Handler only, which ignores any other handler.
MediaHandler* CreateH264HandlerFromCodecData(const void* codecData);
MediaHandler* CreateH264HandlerFromSampleEntry(box::isobmff::SampleEntry* entry);
void DestroyH264Handler(MediaHandler* handler);

} // namespace cmaf::muxer
