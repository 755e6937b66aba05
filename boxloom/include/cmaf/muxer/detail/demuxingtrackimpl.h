#pragma once

#include <cmaf/box/isobmff/trackfragmentbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/detail/fragmentsamples.h>
#include <cmaf/muxer/detail/iohandler.h>
#include <cmaf/muxer/mediahandler.h>
#include <cmaf/muxer/detail/sampleprotection.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cmaf::box::isobmff {
class ProtectionSchemeInformationBox;
class SampleEntry;
} // namespace cmaf::box::isobmff

namespace cmaf::muxer {

class AsyncHandler;

// Collects a demuxing track's settings; every Build gives an independent
// track and leaves the builder as it was.
class DemuxingTrackBuilderImpl final : public DemuxingTrackBuilder {
public:
    DemuxingTrackBuilderImpl() = default;
    ~DemuxingTrackBuilderImpl() = default;

    DemuxingTrackBuilder& SetTrackFilePath(std::filesystem::path path) override;
    DemuxingTrackBuilder& SetBufferSize(uint64_t size) override;
    DemuxingTrackBuilder& SetUserData(void* userData) override;
    // A track on the track file, or without a path on a pushed stream whose
    // ring holds the buffer size. An empty path raises
    // std::invalid_argument. The ring counts in 32 bits, so a size of 0 or
    // of 4 GiB and more raises std::out_of_range instead of being cut, and
    // so does a size that leaves nothing of the memory limit for the boxes
    // being read.
    std::shared_ptr<DemuxingTrack> Build() override;
    DemuxingTrackBuilder& SetMemoryLimit(uint64_t bytes) override;

    static constexpr uint64_t kDefaultMemoryLimit = uint64_t{64} << 20;

private:
    // Unset for a pushed track.
    std::optional<std::filesystem::path> trackFilePath_;
    uint64_t bufferSize_ = 0x1000000;
    void* userData_ = nullptr;
    // Unset for the default.
    std::optional<uint64_t> memoryLimit_;
};

// Reads one CMAF track back, frame by frame, from its input: the header
// when opened, then chunk after chunk, each sample converted to the codec's
// stream form by a media handler made for the header's sample entry.
//
// PushData and EndOfInput may run on a second thread, and Close may come
// from one to wake a reader that waits on a pushed stream; everything else
// belongs to the reading thread.
class DemuxingTrackImpl final : public DemuxingTrack {
public:
    DemuxingTrackImpl();
    ~DemuxingTrackImpl();

    // Codec::UNKNOWN before Open.
    CodecInfo GetCodec() const override;
    // Null before Open.
    const void* GetCodecData() const override;
    // The header getters read the input's header, the default one until
    // Open has read it.
    uint32_t GetTrackId() const override;
    Timescale GetTimescale() const override;
    const char* GetLanguage() override;
    const char* GetDataEntryLocation() override;
    const char* GetDataEntryName() override;
    // Reads the header and makes the media handler. False when the demuxer
    // is gone or the track was closed; true at once when already open, as
    // opening the input again would lose the chunks' place. Raises
    // std::runtime_error "Could not create media handler" when no provider
    // serves the header's first sample entry, and QvException "File holds N
    // tracks; a track file holds one: 'moov'" for a header of several.
    bool Open() override;
    // The next frame with its pts, duration, timescale (GetTimescale) and
    // key flag; false at the end of the track, or once it is closed, and
    // from then on. The frame's data is the media handler's, valid until the
    // next ReadFrame, which lets it go before reading on. Raises
    // std::runtime_error "Cannot access demuxer object" when the demuxer is
    // gone. After an error the track goes on as far as it safely can: a
    // damaged sample, or one whose frame does not fit beside its chunk
    // ("Chunk with its frame exceeds the memory limit: ..."), is passed
    // over, a chunk whose runs do not fit it ("No duration information",
    // "Sample runs past the chunk's media data", "Sample data begins before
    // the chunk's media data: 'trun'", "Too many empty samples in a chunk",
    // a track fragment of another track) or whose list of runs would pass
    // its bounds is passed over whole, and a chunk that cannot be read
    // leaves the input's place unknown, so every later read raises that
    // error again.
    bool ReadFrame(const std::shared_ptr<Frame>& frame) override;
    bool Unsupported(uint64_t value) override;
    // Blocks while the ring is full. 0 on a track that reads a file, or once
    // the track is closed.
    uint64_t PushData(const uint8_t* data, uint64_t size) override;
    // Safe from any thread; nothing on a track that reads a file.
    void EndOfInput() override;
    void* GetUserData() const override;
    bool HasProtectionHeaders() const override;
    CryptoInfo GetCryptoInfo() const override;
    // Frames are decrypted from then on, each sample as the file describes
    // it ('tenc', 'senc', 'saiz' and 'saio'), by a context the registry
    // makes for the track's scheme; the IV given serves only a file that
    // carries no IV. Raises QvException "Not protected track" when the
    // header's first sample entry has no 'sinf', QvException for a 'tenc'
    // that cannot be served, and std::runtime_error when no loaded
    // extension serves the scheme. Damaged auxiliary information makes
    // ReadFrame raise QvException and pass over the chunk.
    void SetDecryptionKey(const AesBlock& key, const AesBlock& iv) override;
    // Raises QvException "No decryption key" before SetDecryptionKey.
    void SetDecryptionIV(const AesBlock& iv) override;

    // Closes the input, which wakes a reader waiting on a pushed stream; the
    // frame handed out last stays valid until the reader's next ReadFrame.
    // Raises "Cannot access demuxer object" when the demuxer is gone. A
    // closed track stays closed: Open returns false.
    void Close();
    void SetDemuxer(const std::shared_ptr<Demuxer>& demuxer);
    void SetIndex(int32_t index);
    // The track owns the input.
    void SetIOHandler(std::unique_ptr<IOHandler> input);
    void SetUserData(void* userData);

    int32_t GetIndex() const;
    IOHandler* GetIOHandler() const;

private:
    std::shared_ptr<Demuxer> RequireDemuxer() const;
    bool OpenLocked();
    bool OpenInput();
    void ReadHeaderOrExplain();
    void ReportKeylessRead();
    void CreateMediaHandler();
    // The current chunk while it has samples left, else the next chunk that
    // has any; null at the end of the input.
    CMAFChunk* ChunkWithNextSample();
    CMAFChunk* NextChunk();
    void StartChunk(CMAFChunk& chunk);
    bool IsClosed();
    void ReadSampleProtection(CMAFChunk& chunk);
    void BuildFrame(const CMAFChunk& chunk, std::span<uint8_t> sample, uint32_t index, bool key, const uint8_t*& data,
                    uint32_t& size);
    void LetGoOfFrame();
    void DecryptInPlace(std::span<uint8_t> sample, uint32_t index);
    const box::isobmff::ProtectionSchemeInformationBox* ProtectionScheme() const;

    std::weak_ptr<Demuxer> demuxer_;
    int32_t index_ = 0;
    // Declared before the media handler and the entry, which refer into the
    // input's chunk and header, so that it goes last.
    std::unique_ptr<IOHandler> input_;
    // The input when it is a pushed stream; PushData reaches it from the
    // pushing thread.
    AsyncHandler* pushedInput_ = nullptr;
    // The entry the media handler was made from, which the handler refers
    // to without owning it.
    std::shared_ptr<box::isobmff::SampleEntry> sampleEntry_;
    std::shared_ptr<MediaHandler> mediaHandler_;
    void* userData_ = nullptr;
    // The samples of the current chunk.
    FragmentSamples samples_;
    // The failure of a chunk read, raised again by every later read.
    std::exception_ptr inputFailure_;
    // Made by the registry, which remembers the provider that destroys it.
    std::shared_ptr<Crypto> decryptionContext_;
    // A protected track read without a key says so once; reads after that
    // hand out the samples as stored.
    bool keylessReadReported_ = false;
    std::unique_ptr<SampleProtection> sampleProtection_;
    AesBlock hostIV_{};
    // Chunks started so far, and the one whose auxiliary information the
    // sample protection holds.
    uint64_t chunkNumber_ = 0;
    uint64_t protectionChunk_ = 0;
    // What the current chunk's bounds leave for the storage of its frames.
    uint64_t frameRoom_ = 0;
    std::string language_;
    std::string dataEntryLocation_;
    std::string dataEntryName_;
    // Serialises opening the input against closing it, so a close can never
    // come between the check and the opening and leave a reader waiting on a
    // stream nobody will close.
    std::mutex inputMutex_;
    bool closed_ = false;
    // Held by Open, ReadFrame and the decryption setters, whose state is the
    // reading thread's; Close, from any thread, takes only inputMutex_.
    std::mutex readMutex_;
};

} // namespace cmaf::muxer
