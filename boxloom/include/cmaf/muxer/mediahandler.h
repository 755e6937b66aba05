#pragma once

#include <cmaf/box/isobmff/sampleflags.h>
#include <cmaf/export.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/timescale.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace cmaf::box::isobmff {
class SampleEntry;
class VisualSampleEntry;
} // namespace cmaf::box::isobmff

namespace cmaf::muxer {

class CMAFHeader;

using box::isobmff::SampleFlags;

// What an access unit's own bytes show of where decoding can start. The
// pictures after an access point that present before it (its leading
// pictures) tell which type of stream access point it is.
enum class PictureAccess : uint8_t {
    // Nothing: an ordinary picture, or bytes the handler cannot judge.
    none,
    // Decoding can start here and every picture after it decodes: H.264
    // IDR, HEVC IDR and BLA without skipped leading pictures, an AV1 key
    // frame shown with its sequence header.
    closedPoint,
    // Decoding can start here, but leading pictures may need pictures
    // before it: HEVC CRA and BLA_W_LP.
    openPoint,
    // A leading picture that decodes from its access point (HEVC RADL).
    decodableLeading,
    // A leading picture that needs pictures before its access point (HEVC
    // RASL).
    skippedLeading,
};

// The per-codec half of a track: converts access units to samples and back,
// lists the protected ranges of each and fills in the codec part of a CMAF
// header. Handlers cross library boundaries as live objects, so the layout
// and the order of the virtual operations are fixed. There is no virtual
// destructor: a handler is destroyed as its own class by the provider that
// created it, never through this base.
class BOXLOOM_API MediaHandler {
public:
    MediaHandler(const MediaHandler&) = delete;
    MediaHandler& operator=(const MediaHandler&) = delete;

    // The samples collected since the last Reset (muxing) or the last frame
    // built (demuxing).
    virtual std::pair<const uint8_t*, uint64_t> GetSample();
    // The media data of the next chunk to demux; not owned.
    virtual void SetInput(const uint8_t* input, uint32_t size);
    virtual CodecInfo GetCodec() const = 0;
    // The handler's own codec-data record, which begins with CodecData.
    virtual CodecData* GetCodecData() = 0;
    virtual void SetupTrack(CMAFHeader& header) = 0;
    virtual SampleFlags GetDefaultSampleFlags() const = 0;
    virtual SampleFlags GetSyncSampleFlags() const = 0;
    virtual SampleFlags GetNonSyncSampleFlags() const = 0;
    // Appends the sample made from one access unit; returns its size.
    virtual uint32_t ProcessFrame(const uint8_t* data, uint32_t size) = 0;
    // Converts the next sampleSize bytes of the input into a frame, valid
    // until the next BuildFrame or Reset. It gives the frame its room at
    // once, before making it (StartFrame), so that a demuxing track holds
    // the frame within its limit beside the chunk it comes from.
    virtual void BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool keyFrame) = 0;
    // Whether the samples come with their protected ranges; without them a
    // track cannot be protected, as its entry would claim protection over
    // clear samples.
    virtual bool ListsCryptables() const;
    // The track refused the frame ProcessFrame took last: the handler
    // forgets what that frame taught it (parameter sets, a precision), so
    // that the same frame can be given again as it was. By default nothing.
    virtual void ForgetLastFrame();
    // What the access unit's own bytes show: an access point (an IDR
    // picture, say) is a sync sample though the host did not flag it, and
    // its leading pictures give the type the 'sidx' states. Never raises:
    // bytes it cannot read show none, and ProcessFrame reports what is
    // wrong with them. By default none, so the host's flag decides.
    virtual PictureAccess GetPictureAccess(const uint8_t* data, uint32_t size) const;

    Timescale GetFrameTimescale();
    Timescale GetMediaTimescale();
    uint32_t GetFrameDuration();
    void SetFrameTimescale(Timescale timescale);

    // Lets go of the sample buffer, its storage and its ranges, and forgets
    // the input: a demuxing track holds no frame while it reads a chunk.
    void Reset();
    // Drops what the sample buffer gathered beyond its first `size` bytes,
    // the sample of a frame the track refused after the handler took it in,
    // and has the handler forget that frame.
    void DropSampleBytesFrom(uint64_t size);
    // Makes `buffer` the sample buffer and hands the caller the one it
    // replaces: a track cutting a chunk keeps the chunk's bytes where they
    // were made while the next sample begins a buffer of its own, so no
    // sample byte is moved. The ranges, counted in the buffer handed over,
    // are forgotten.
    void ExchangeSampleBuffer(std::vector<uint8_t>& buffer);

    // Reports the protected ranges of the last sample or frame and returns
    // its first byte, which their offsets count from.
    uint8_t* GetCryptables(const Cryptable*& cryptables, uint32_t& count);

    // The most bytes a frame that BuildFrame makes may take (unbounded
    // unless set): a handler whose frames carry more than their samples
    // refuses a frame that would pass it.
    void SetFrameSizeLimit(uint64_t bytes) { frameSizeLimit_ = bytes; }
    // Whether the track encrypts the samples (not unless set). A handler may
    // measure what must stay clear in a sample only when it does, and list
    // coarser ranges otherwise.
    void SetProtected(bool isProtected) { protected_ = isProtected; }

protected:
    MediaHandler() = default;
    ~MediaHandler() = default;

    // The next sampleSize bytes of the input, consumed; a size that runs past
    // the input raises instead of reading beyond it.
    const uint8_t* TakeInput(uint32_t sampleSize);
    // Empties the sample buffer and the ranges and gives them room for a
    // frame of `bytes` bytes and `ranges` ranges. Storage held from the
    // frames before is kept; in a demuxing track, storage that must grow is
    // held within what the track's limit leaves beside the frame's chunk,
    // and a frame that would pass it raises before any of it is taken.
    void StartFrame(uint64_t bytes, uint64_t ranges);
    // Hands out the sample buffer as the frame built; its ranges count from
    // its first byte.
    void HandOutFrame(const uint8_t*& frame, uint32_t& frameSize);

    // Lists the codec's entry in the track's sample description.
    static void AddSampleEntry(CMAFHeader& header, std::shared_ptr<box::isobmff::SampleEntry> entry);

    std::vector<uint8_t> sample_;
    const uint8_t* input_ = nullptr;
    uint64_t inputSize_ = 0;
    uint64_t inputPosition_ = 0;
    std::vector<Cryptable> cryptables_;
    uint8_t* cryptableBase_ = nullptr;
    uint64_t frameSizeLimit_ = ~uint64_t{0};
    bool protected_ = false;
};

// The base of audio codecs: handler type 'soun' and a sound media header.
class BOXLOOM_API AudioHandler : public MediaHandler {
public:
    CodecData* GetCodecData() override;
    // Sets the handler type and name and a new 'smhd'; the codec adds its
    // sample entry and brands after calling this.
    void SetupTrack(CMAFHeader& header) override;
    SampleFlags GetDefaultSampleFlags() const override;
    SampleFlags GetSyncSampleFlags() const override;
    SampleFlags GetNonSyncSampleFlags() const override;
    // Empty until the codec has built or been given its entry.
    virtual std::shared_ptr<box::isobmff::SampleEntry> GetSampleEntry() = 0;

    uint32_t GetChannelConfiguration() const { return codecData_.channelConfiguration; }
    void SetChannelConfiguration(uint32_t configuration) { codecData_.channelConfiguration = configuration; }
    SamplingFrequency GetSamplingFrequency() const { return codecData_.samplingFrequency; }
    void SetSamplingFrequency(SamplingFrequency frequency) { codecData_.samplingFrequency = frequency; }
    uint32_t GetAudioObjectType() const { return codecData_.audioObjectType; }
    void SetAudioObjectType(uint32_t type) { codecData_.audioObjectType = type; }

protected:
    AudioHandler() = default;
    // Copies the whole AudioCodecData record; a null record keeps the
    // defaults. Timescales left at those of the default frequency follow the
    // record's frequency.
    explicit AudioHandler(const void* codecData);
    ~AudioHandler() = default;

    // The stream's own frequency; timescales that count samples of the old
    // one follow it.
    void TakeSamplingFrequency(SamplingFrequency frequency);

    AudioCodecData codecData_;
};

// The base of video codecs: handler type 'vide' and a video media header.
class BOXLOOM_API VideoHandler : public MediaHandler {
public:
    CodecData* GetCodecData() override;
    // Sets the handler type and name and a new 'vmhd' (flags 1); the codec
    // adds its sample entry and brands after calling this.
    void SetupTrack(CMAFHeader& header) override;
    SampleFlags GetDefaultSampleFlags() const override;
    SampleFlags GetSyncSampleFlags() const override;
    SampleFlags GetNonSyncSampleFlags() const override;
    // Empty until the codec has built or been given its entry.
    virtual std::shared_ptr<box::isobmff::SampleEntry> GetSampleEntry() = 0;

    std::pair<uint32_t, uint32_t> GetPictureSize() const { return {codecData_.width, codecData_.height}; }
    void SetPictureSize(uint16_t width, uint16_t height)
    {
        codecData_.width = width;
        codecData_.height = height;
    }
    // The most frames that may follow a frame in decode order yet be
    // presented before it, as the current sequence's parameter sets state,
    // at most kMostReorderedFrames; kUnstatedReorderDepth for a codec that
    // does not say.
    uint8_t GetReorderDepth() const { return reorderDepth_; }
    // Whether the parameter sets rule out reordering, so that presentation
    // times must rise from frame to frame.
    bool PresentsInDecodeOrder() const { return reorderDepth_ == 0; }
    static constexpr uint8_t kMostReorderedFrames = 16;
    static constexpr uint8_t kUnstatedReorderDepth = 0xFF;
    std::pair<uint16_t, uint16_t> GetResolution() const
    {
        return {codecData_.horizontalResolution, codecData_.verticalResolution};
    }
    void SetResolution(uint16_t horizontal, uint16_t vertical)
    {
        codecData_.horizontalResolution = horizontal;
        codecData_.verticalResolution = vertical;
    }

protected:
    VideoHandler() = default;
    // Copies the whole VideoCodecData record; a null record keeps the defaults.
    explicit VideoHandler(const void* codecData);
    // Demuxing: video data of the picture size and resolution of the entry
    // read from the track's header.
    explicit VideoHandler(const box::isobmff::VisualSampleEntry& entry);
    ~VideoHandler() = default;

    // Gives a new entry the picture size and resolution of the codec data.
    void DescribePicture(box::isobmff::VisualSampleEntry& entry) const;
    // The stream's picture size for each dimension the host left at 0; a
    // dimension the host set otherwise raises std::runtime_error.
    void TakePictureSize(uint32_t width, uint32_t height);
    // Gives the track header the picture size known so far: a handler set up
    // before its first frame may have none yet, and the track gives a header
    // left at 0x0 the size that frame taught the handler once it is taken.
    void DescribeTrackPicture(CMAFHeader& header) const;

    void SetReorderDepth(uint32_t depth)
    {
        reorderDepth_ = static_cast<uint8_t>(depth < kMostReorderedFrames ? depth : kMostReorderedFrames);
    }

    VideoCodecData codecData_;
    uint8_t reorderDepth_ = kUnstatedReorderDepth;
};

} // namespace cmaf::muxer
