#pragma once

#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/detail/iohandler.h>
#include <cmaf/muxer/mediahandler.h>
#include <cmaf/muxer/muxer.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cmaf::muxer {

// Turns the host's frames for one stream into CMAF: builds each output's
// header once, lets the media handler make the samples, lists them in every
// output's current chunk and cuts chunks, fragments and segments by the
// muxer's durations. Fragments and segments begin with a sync sample: a cut
// that is due waits for the next one, while chunks are cut by duration.
//
// The decode timeline starts at the first frame's presentation time and
// advances by the host's durations, summed in the host's own timescale and
// rescaled as a whole, so it never drifts from the host's clock.
//
// One thread drives a track at a time: a call from a second thread while
// one is under way raises QvException "Track is used by another thread".
class MuxingTrackImpl final : public MuxingTrack {
public:
    MuxingTrackImpl();
    // Closes the track first; errors of that close cannot be reported here,
    // so a host that needs them calls Close itself.
    virtual ~MuxingTrackImpl();

    CodecInfo GetCodec() const override;
    int32_t GetTrackId() const override;
    const char* GetLanguage() const override;
    const char* GetExtraText1() const override;
    const char* GetExtraText2() const override;
    // Ends the chunk in progress as a segment, so that no sample is lost,
    // then closes and releases every output. Every output is ended and
    // closed even when one fails; the first error is raised afterwards, and
    // again by every later Close. Called from inside one of the track's
    // callbacks it raises QvException "Track is busy", as AddFrame does.
    void Close() override;
    // Raises QvException "Muxer not available" when the muxer is gone, and
    // "Track is closed" or "Track has no output" when nothing can take the
    // frame. A frame whose timing cannot be written (no duration, a
    // duration below one media tick, a composition offset past 32 bits, no
    // usable timescale) is refused before anything is written, and the
    // track goes on with the next frame. An output failing at a cut raises
    // OutputFailure once the frame is taken by the others; when the frame
    // is refused as well, the refusal is raised and the output's failure by
    // the next AddFrame that takes its frame, or by Close.
    bool AddFrame(const std::shared_ptr<Frame>& frame) override;
    bool ResendHeader() override;
    CallbackHandle AddCallback(MuxingTrackCallback callback) override;
    // The output is released without being closed.
    void RemoveCallback(CallbackHandle handle) override;
    void* GetUserData() const override;
    const char* GetSelectionSetName() const override;
    const char* GetSwitchingSetName() const override;
    const char* GetTrackName() const override;

    void SetCodec(const CodecInfo& codec);
    // The handle destroys the handler through the provider that created it.
    // A media timescale whose second is not a whole number of ticks cannot
    // be written into 'mdhd' and raises std::runtime_error.
    void SetMediaHandler(std::shared_ptr<MediaHandler> handler);
    void SetUserData(void* userData);
    // Protects the track: every output's header gets the context's 'pssh'
    // boxes and 'sinf', every sample is encrypted in place under its own IV
    // (counted over the whole track) and every chunk describes its samples
    // in 'senc', 'saiz' and 'saio'.
    void SetCrypto(CryptoPtr crypto);
    void SetTrackId(int32_t trackId);
    void SetLanguage(const char* language);
    void SetExtraText1(const char* text);
    void SetExtraText2(const char* text);
    void SetSelectionSetName(const char* name);
    void SetSwitchingSetName(const char* name);
    void SetTrackName(const char* name);
    // The track owns the output. One added while a chunk is in progress
    // takes part from the next cut, since it has not seen that chunk's
    // earlier samples.
    void AddIOHandler(std::unique_ptr<IOHandler> handler);
    // Keeps a weak handle and starts the timeline and the durations afresh.
    void SetMuxer(const std::shared_ptr<Muxer>& muxer);

    std::shared_ptr<Muxer> GetMuxer() const;
    MediaHandler* GetMediaHandler() const;
    std::vector<IOHandler*> GetIOHandlers() const;

private:
    enum class CutKind { none, chunk, fragment, segment };

    // Keeps the first error of a walk over the outputs.
    class FirstError;
    // Claims the track for the calling thread.
    class ThreadClaim;

    struct Output {
        std::unique_ptr<IOHandler> handler;
        // Has seen every sample of the chunk in progress.
        bool active = false;
        // Removed by the host, possibly from inside one of its callbacks;
        // released once no walk over the outputs is under way.
        bool removed = false;
    };

    // The host's durations summed since the timeline's anchor, in the
    // timescale they were given in; the anchor moves only when that
    // timescale changes.
    struct HostClock {
        int64_t anchorTicks = 0;
        Timescale timescale{0, 0};
        int64_t elapsed = 0;
    };

    struct SampleTiming {
        int32_t compositionOffset = 0;
        uint32_t duration = 0;
        // The codec's constant sample duration in media ticks; 0 when it has
        // none or it is not a whole number of ticks.
        uint32_t constantDuration = 0;
        int64_t decodeTime = 0;
        // The clock once this sample is counted.
        HostClock clock;
        int64_t nextDecodeTime = 0;
        // The presentation time in media ticks.
        int64_t pts = 0;
    };

    // What 'senc' and 'saiz' say of one protected sample.
    struct SampleEncryptionInfo {
        box::cenc::SampleEncryptionBox::SampleInfo entry;
        uint8_t ivSize = 0;
        uint8_t auxiliaryInfoSize = 0;
    };

    struct CutLimits {
        int64_t chunk = 0;
        int64_t fragment = 0;
        int64_t segment = 0;
    };

    void TakeFrame(const Frame& frame, const box::isobmff::SampleFlags& flags, const Muxer& muxer,
                   FirstError& outputErrors);
    Timescale FrameTimescaleOf(const Frame& frame) const;
    SampleTiming ConvertTiming(const Frame& frame) const;
    box::isobmff::SampleFlags SampleFlagsOf(const Frame& frame) const;
    void InitTrackHeader(IOHandler& output, const Muxer& muxer);
    std::optional<SampleEncryptionInfo> ProtectSample(uint32_t sampleSize);
    void AddDuration(uint32_t duration);
    void AppendSample(uint32_t sampleSize, const SampleTiming& timing, const box::isobmff::SampleFlags& flags,
                      const std::optional<SampleEncryptionInfo>& encryptionInfo, FirstError& errors);
    void AppendSampleTo(IOHandler& output, const box::isobmff::TrackRunBox::Sample& entry, const SampleTiming& timing,
                        const std::optional<SampleEncryptionInfo>& encryptionInfo);
    CutLimits LimitsOf(const Muxer& muxer) const;
    CutKind DecideCut(const CutLimits& limits) const;
    void CutBeforeSample(const Muxer& muxer, bool sync, FirstError& errors);
    void CutAfterSample(const Muxer& muxer, FirstError& errors);
    void Cut(CutKind cut, FirstError& errors);
    void AnchorTimeline(FirstError& errors);
    bool FirstChunkAwaitsReorderedFrames() const;
    static void EndUnit(IOHandler& output, CutKind cut);
    void ResetDurations(CutKind cut);
    void RefuseReentry() const;
    void ReleaseRemovedOutputs();

    // Calls the operation on every output that takes part in the chunk in
    // progress, going on past a failing one. Indexed, so that a callback
    // adding an output cannot invalidate the walk.
    template <class Operation>
    void ForEachActiveOutput(Operation operation, FirstError& errors);

    CodecInfo codec_ = Codec::UNKNOWN;
    int32_t trackId_ = 0;
    std::string language_;
    std::string extraText1_;
    std::string extraText2_;
    std::string selectionSetName_;
    std::string switchingSetName_;
    std::string trackName_;
    // Decode time of the next sample in media ticks.
    int64_t decodeTime_ = 0;
    HostClock clock_;
    bool started_ = false;
    // The presentation time of the last sample, in media ticks.
    int64_t lastPts_ = 0;
    // What the first chunk shows until the first cut anchors the timeline.
    struct FirstChunk {
        bool anchored = false;
        int64_t firstDecodeTime = 0;
        // How far the decode times run ahead of the presentation times
        // (reordered frames).
        int64_t reorderLead = 0;
        // The presentation span and the durations it holds: they match once
        // every reordered frame has come.
        int64_t presentedStart = 0;
        int64_t presentedEnd = 0;
        int64_t presentedDuration = 0;

        void Add(int64_t decodeTime, int32_t compositionOffset, int64_t duration, bool first);
        bool AwaitsReorderedFrames() const;
    };
    FirstChunk firstChunk_;
    int64_t chunkDuration_ = 0;
    int64_t fragmentDuration_ = 0;
    int64_t segmentDuration_ = 0;
    // Samples appended since the last cut.
    uint64_t chunkSamples_ = 0;
    std::weak_ptr<Muxer> muxer_;
    std::shared_ptr<MediaHandler> mediaHandler_;
    CryptoPtr crypto_;
    // Samples protected so far: the index of the next one.
    uint64_t protectedSamples_ = 0;
    std::vector<Output> outputs_;
    void* userData_ = nullptr;
    // A walk over the outputs is under way.
    bool busy_ = false;
    bool closed_ = false;
    // The first error of the first Close.
    std::exception_ptr closeFailure_;
    // An output's failure at a cut before a frame that was then refused.
    std::exception_ptr unreportedFailure_;
    // The thread inside a call of the track; no thread when none is.
    std::atomic<std::thread::id> owner_{};
};

} // namespace cmaf::muxer
