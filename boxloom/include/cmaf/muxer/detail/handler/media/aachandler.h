#pragma once

#include <cmaf/box/mpeg/mpeg4audiosampleentry.h>
#include <cmaf/muxer/mediahandler.h>

#include <cstdint>
#include <memory>
#include <span>

namespace cmaf::muxer {

// AAC tracks: frames come raw or behind an ADTS header and are stored raw;
// frames go back behind a 7-byte ADTS header. The whole raw frame is the
// protected range.
class AACHandler final : public AudioHandler {
public:
    // Muxing: copies the AudioCodecData record; the 'mp4a' entry is made
    // when first needed.
    explicit AACHandler(const void* codecData);
    // Demuxing: refers to the entry read from the track's header, which must
    // outlive the handler, and takes the stream's parameters from it.
    explicit AACHandler(box::mpeg::MPEG4AudioSampleEntry& entry);
    ~AACHandler();

    CodecInfo GetCodec() const override;
    void SetupTrack(CMAFHeader& header) override;
    // A frame whose first byte is FF and whose next four bits are not all 0
    // is taken to begin with an ADTS header, which is dropped whole (9 bytes
    // with CRC). Such a frame without the sync word, shorter than its header
    // or whose frame_length is not its size raises std::runtime_error
    // "Invalid adts header". The first ADTS header gives the track its
    // frequency, object type and channels. A raw frame longer than ADTS can
    // announce raises "AAC frame too long for ADTS".
    uint32_t ProcessFrame(const uint8_t* data, uint32_t size) override;
    // A sample too long for the 13-bit frame_length raises std::runtime_error
    // "AAC frame too long for ADTS".
    void BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool keyFrame) override;
    std::shared_ptr<box::isobmff::SampleEntry> GetSampleEntry() override;
    bool ListsCryptables() const override { return true; }
    // A first ADTS frame the track refused gives back its stream parameters.
    void ForgetLastFrame() override;

private:
    // A track with no output is never set up, so its first frame creates the
    // entry instead.
    box::mpeg::MPEG4AudioSampleEntry& EnsureSampleEntry();
    void TakeStreamParameters(std::span<const uint8_t> header);
    void DescribeStream(box::mpeg::MPEG4AudioSampleEntry& entry) const;

    std::shared_ptr<box::mpeg::MPEG4AudioSampleEntry> sampleEntry_;
    bool streamParametersTaken_ = false;
    // The last frame gave the stream parameters; the codec data before it.
    bool parametersTakenLast_ = false;
    AudioCodecData codecDataBefore_;
};

// The built-in AAC provider's handler functions, with the signatures of a
// plug-in's exports. The first returns null for a record that is not audio
// data, the second for an entry that is not an 'mp4a' one; a handler made
// here goes back to DestroyAACHandler only, which ignores any other handler.
MediaHandler* CreateAACHandlerFromCodecData(const void* codecData);
MediaHandler* CreateAACHandlerFromSampleEntry(box::isobmff::SampleEntry* entry);
void DestroyAACHandler(MediaHandler* handler);

} // namespace cmaf::muxer
