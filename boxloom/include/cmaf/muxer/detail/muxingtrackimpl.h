#pragma once

#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/detail/accesspoints.h>
#include <cmaf/muxer/detail/cutpolicy.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/detail/iohandler.h>
#include <cmaf/muxer/detail/outputset.h>
#include <cmaf/muxer/detail/sampleprotector.h>
#include <cmaf/muxer/detail/tracktimeline.h>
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
// header once, lets the media handler make the samples, times them on the
// track's timeline, protects them, lists them in every output's current
// chunk and cuts chunks, fragments and segments as the cut policy says.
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
    // track goes on with the next frame. A frame is cut into a new chunk,
    // fragment or segment only once it is taken, so an output failing at
    // that cut raises OutputFailure once the frame is taken by the others.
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
    // The track owns the output. One added once the track has samples takes
    // part from the next fragment, so that its first chunk begins with a
    // sync sample.
    void AddIOHandler(std::unique_ptr<IOHandler> handler);
    // Keeps a weak handle and starts the timeline and the durations afresh.
    void SetMuxer(const std::shared_ptr<Muxer>& muxer);

    std::shared_ptr<Muxer> GetMuxer() const;
    MediaHandler* GetMediaHandler() const;
    std::vector<IOHandler*> GetIOHandlers() const;

private:
    // Claims the track for the calling thread.
    class ThreadClaim;

    void TakeFrame(const Frame& frame, const Muxer& muxer, OutputErrors& outputErrors);
    box::isobmff::SampleFlags SampleFlagsOf(const Frame& frame, PictureAccess access) const;
    PictureAccess AccessOf(const Frame& frame) const;
    void SetUpHeaders(const std::vector<IOHandler*>& outputs, const Muxer& muxer);
    static void ForgetHeaders(const std::vector<IOHandler*>& outputs);
    void CompleteTrackHeader(IOHandler& output);
    void DescribeTrack(CMAFHeader& header, const Muxer& muxer);
    void DescribeTimescale(CMAFHeader& header) const;
    void AppendSample(uint32_t sampleSize, const SampleTiming& timing, const box::isobmff::SampleFlags& flags,
                      PictureAccess access, const std::optional<SampleEncryptionInfo>& encryptionInfo,
                      OutputErrors& errors);
    void AppendSampleTo(IOHandler& output, const box::isobmff::TrackRunBox::Sample& entry, const SampleTiming& timing,
                        uint8_t accessPointType, const std::optional<SampleEncryptionInfo>& encryptionInfo);
    const CutLimits& LimitsOf(const Muxer& muxer);
    uint64_t CollectedBytes() const;
    CutKind CutBefore(const Frame& frame, const Muxer& muxer, bool sync);
    // Raises when the frame would take the chunk in progress past the
    // longest a chunk lasts.
    void CheckChunkSpan(const SampleTiming& timing) const;
    void Refuse(CutKind cut, const std::vector<IOHandler*>& setUp);
    void EndLastChunk(OutputErrors& errors);
    void SplitOffLastSample(OutputErrors& errors);
    void Cut(CutKind cut, int64_t end, OutputErrors& errors);
    void Retime(const ChunkRetiming& retiming, OutputErrors& errors);
    static void EndUnit(IOHandler& output, CutKind cut);
    void RefuseReentry() const;

    CodecInfo codec_ = Codec::UNKNOWN;
    int32_t trackId_ = 0;
    std::string language_;
    std::string extraText1_;
    std::string extraText2_;
    std::string selectionSetName_;
    std::string switchingSetName_;
    std::string trackName_;
    TrackTimeline timeline_;
    CutPolicy cutPolicy_;
    MediaCutLimits cutLimits_;
    AccessPointTypes accessPoints_;
    std::weak_ptr<Muxer> muxer_;
    std::shared_ptr<MediaHandler> mediaHandler_;
    SampleProtector protector_;
    OutputSet outputs_;
    // The chunk's bytes, taken from the handler at a cut until the outputs
    // have written them; its storage serves the handler again at the next
    // (chunkstorage.h).
    std::vector<uint8_t> chunkBytes_;
    void* userData_ = nullptr;
    bool closed_ = false;
    // The first error of the first Close.
    std::exception_ptr closeFailure_;
    // The thread inside a call of the track; no thread when none is.
    std::atomic<std::thread::id> owner_{};
};

} // namespace cmaf::muxer
