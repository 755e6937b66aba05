#pragma once

#include "v3cconfigurationbox.h"
#include "v3cunitheader.h"

#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/mediahandler.h>
#include <cmaf/muxer/v3ccodec.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace cmaf::muxer {

// The sample-entry types the plug-in files and makes handlers for, in
// ascending order: '6vpt', 'dyvm', 'v3ag', 'v3c1', 'v3cb', 'v3cg', 'v3e1',
// 'v3eg', 'v3t1'.
inline constexpr std::array<uint32_t, 9> kV3CSampleEntryTypes = {
    common::Fourcc("6vpt"), common::Fourcc("dyvm"), common::Fourcc("v3ag"), common::Fourcc("v3c1"),
    common::Fourcc("v3cb"), common::Fourcc("v3cg"), common::Fourcc("v3e1"), common::Fourcc("v3eg"),
    common::Fourcc("v3t1")};

// V3C volumetric video. Muxing takes V3C sample streams, one frame at a time
// through a V3CFrameDescriptor, and stores each frame's units as one sample
// in a 'v3eg' track whose 'v3cC' keeps the first V3C parameter set.
// Demuxing gives each sample back as a V3C sample stream without its header
// byte; tracks that keep parameter sets or atlas setup units only in their
// entry ('v3e1', 'v3c1', 'v3a1') get them put back: the parameter sets in
// front of each key frame, an atlas's setup units in the first atlas-data
// unit of that atlas in each frame. A 'v3cC' whose units would put back more
// than kMostSetupBytes is refused, muxing as demuxing.
class V3CHandler final : public MediaHandler {
public:
    // Muxing: copies the host's V3CCodecData record.
    explicit V3CHandler(const void* codecData);
    // Demuxing: refers to the entry read from the track's header, which must
    // outlive the handler.
    explicit V3CHandler(box::isobmff::SampleEntry& entry);
    ~V3CHandler();

    CodecInfo GetCodec() const override;
    CodecData* GetCodecData() override;
    void SetupTrack(CMAFHeader& header) override;
    SampleFlags GetDefaultSampleFlags() const override;
    SampleFlags GetSyncSampleFlags() const override;
    SampleFlags GetNonSyncSampleFlags() const override;
    uint32_t ProcessFrame(const uint8_t* data, uint32_t size) override;
    // Takes back the precision and the parameter set the frame gave, so the
    // frame is sent again with its header byte.
    void ForgetLastFrame() override;
    void BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool keyFrame) override;

    std::shared_ptr<box::isobmff::SampleEntry> GetSampleEntry() const { return sampleEntry_; }

private:
    // The muxing entry is made by the first SetupTrack, or by the first
    // frame of a handler never set up.
    box::isobmff::SampleEntry& EnsureSampleEntry();
    void ConvertUnit(uint8_t precision, const V3CUnitHeader& header, std::span<const uint8_t> payload);
    void AppendAtlasData(uint8_t precision, const V3CUnitHeader& header, std::span<const uint8_t> payload,
                         bool outOfBand);
    void TakeParameterSet(std::vector<uint8_t> payload);
    // Calls take(header, payload) for each unit of the frame made from the
    // sample, in order: on a key frame of an out-of-band entry its
    // parameter sets first, and each atlas's first atlas-data unit with its
    // setup units put back.
    template <class Take>
    void ForEachFrameUnit(std::span<const uint8_t> sample, bool keyFrame, Take&& take);
    std::vector<uint8_t> WithAtlasSetupUnits(const V3CUnitHeader& header, std::span<const uint8_t> payload,
                                             const box::v3c::V3CConfigurationBox& configuration);
    // A frame must stay within the frame size limit and its 32-bit size
    // field.
    void CheckFrameSize(uint64_t bytes) const;

    std::shared_ptr<box::isobmff::SampleEntry> sampleEntry_;
    V3CCodecData codecData_;
    bool vpsParsed_ = false;
    uint8_t v3cUnitSizePrecision_ = 0;
    // As they were before the frame taken last; the entry's configuration
    // only when that frame changed it.
    bool vpsParsedBefore_ = false;
    uint8_t precisionBefore_ = 0;
    std::optional<box::v3c::V3CConfigurationBox> configurationBefore_;
    V3CFrameDescriptor frameDescriptor_;
};

// The most bytes a 'v3cC' may put back into one frame that demuxing builds.
// A parameter set or setup unit of a real stream takes at most a few
// hundred bytes and a record holds a few, so real records stay far below
// this; since their units go back into every frame read, the bound keeps
// the bytes handed out within a fixed multiple of the bytes read.
inline constexpr uint64_t kMostSetupBytes = 16 * 1024;

// The most bytes the units of a record put back into one frame: each
// parameter set behind a unit header and the widest unit size field, each
// setup unit behind the widest NAL unit size field.
uint64_t SetupBytesOf(std::span<const std::vector<uint8_t>> parameterSets,
                      std::span<const box::v3c::SetupUnitArray> setupUnitArrays);

// The plug-in's handler functions behind its exports: null for a record
// that is not V3C codec data or an entry of another type; a handler made
// here goes back to DestroyV3CHandler only, which ignores any other.
MediaHandler* CreateV3CHandlerFromCodecData(const void* codecData);
MediaHandler* CreateV3CHandlerFromSampleEntry(box::isobmff::SampleEntry* entry);
void DestroyV3CHandler(MediaHandler* handler);

} // namespace cmaf::muxer
