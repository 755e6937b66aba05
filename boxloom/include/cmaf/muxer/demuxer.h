#pragma once

#include <cmaf/export.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/timescale.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

// The interfaces through which a host reads CMAF back. As with the muxing
// side, destructors are protected and not virtual: the handles' deleters
// destroy the implementation classes.

namespace cmaf::muxer {

class Demuxer;
class DemuxingTrack;
class DemuxingTrackBuilder;

class BOXLOOM_API DemuxerBuilder {
public:
    virtual std::shared_ptr<Demuxer> Build() = 0;

protected:
    DemuxerBuilder() = default;
    DemuxerBuilder(const DemuxerBuilder&) = default;
    DemuxerBuilder(DemuxerBuilder&&) = default;
    DemuxerBuilder& operator=(const DemuxerBuilder&) = default;
    DemuxerBuilder& operator=(DemuxerBuilder&&) = default;
    ~DemuxerBuilder() = default;
};

} // namespace cmaf::muxer

// The handle of Demuxer::Builder destroys the builder as the library's
// implementation class.
template <>
struct std::default_delete<cmaf::muxer::DemuxerBuilder> {
    constexpr default_delete() noexcept = default;
    BOXLOOM_API void operator()(cmaf::muxer::DemuxerBuilder* builder) const;
};

namespace cmaf::muxer {

class BOXLOOM_API Demuxer {
public:
    static std::unique_ptr<DemuxerBuilder> Builder();
    // No manifest is read: always an empty handle.
    static std::shared_ptr<Demuxer> FromMPDString(std::string_view mpd);

    virtual void Close() = 0;
    virtual void AddTrack(std::shared_ptr<DemuxingTrack> track) = 0;
    virtual const std::vector<std::shared_ptr<DemuxingTrack>>& GetTracks() const = 0;
    virtual std::shared_ptr<DemuxingTrackBuilder> NewTrackBuilder() = 0;

protected:
    Demuxer() = default;
    Demuxer(const Demuxer&) = default;
    Demuxer(Demuxer&&) = default;
    Demuxer& operator=(const Demuxer&) = default;
    Demuxer& operator=(Demuxer&&) = default;
    ~Demuxer() = default;
};

class BOXLOOM_API DemuxingTrackBuilder {
public:
    // Without a path the track reads bytes the host pushes in; an empty
    // path makes Build raise std::invalid_argument.
    virtual DemuxingTrackBuilder& SetTrackFilePath(std::filesystem::path path) = 0;
    virtual DemuxingTrackBuilder& SetBufferSize(uint64_t size) = 0;
    virtual DemuxingTrackBuilder& SetUserData(void* userData) = 0;
    virtual std::shared_ptr<DemuxingTrack> Build() = 0;
    // The most memory a track on pushed bytes holds, as the heap counts it
    // (64 MiB unless set): its buffer and the chunk being read with the
    // frame handed out from it (the chunk's bytes, what they become and the
    // frame, a protected one decrypted in place), and apart from those the
    // header, within the same limit. A box takes memory as its bytes
    // arrive, not for the size it declares. A header, chunk or frame that
    // would pass what the buffer leaves is refused before that memory is
    // taken, with "Header exceeds the memory limit: ...", "Chunk exceeds
    // the memory limit: ..." or "Chunk with its frame exceeds the memory
    // limit: ...", saying which bound was passed, whether the host set it
    // or it is the default, and by how much. From a file or pushed, a
    // header, or a chunk with its frame, may also take no more than 8 times
    // its bytes plus 1 MiB, whatever the limit. A buffer size that leaves
    // nothing makes Build raise std::out_of_range.
    virtual DemuxingTrackBuilder& SetMemoryLimit(uint64_t bytes) = 0;

protected:
    DemuxingTrackBuilder() = default;
    DemuxingTrackBuilder(const DemuxingTrackBuilder&) = default;
    DemuxingTrackBuilder(DemuxingTrackBuilder&&) = default;
    DemuxingTrackBuilder& operator=(const DemuxingTrackBuilder&) = default;
    DemuxingTrackBuilder& operator=(DemuxingTrackBuilder&&) = default;
    ~DemuxingTrackBuilder() = default;
};

class BOXLOOM_API DemuxingTrack {
public:
    virtual CodecInfo GetCodec() const = 0;
    // The codec-data record of the track's codec; null before Open.
    virtual const void* GetCodecData() const = 0;
    virtual uint32_t GetTrackId() const = 0;
    virtual Timescale GetTimescale() const = 0;
    // The three texts are copies the track keeps, valid until the same getter
    // is called again.
    virtual const char* GetLanguage() = 0;
    virtual const char* GetDataEntryLocation() = 0;
    virtual const char* GetDataEntryName() = 0;
    virtual bool Open() = 0;
    // False at the end of the track. The frame's data stays valid until the
    // next ReadFrame. On pushed bytes it waits for the bytes it needs, until
    // EndOfInput or Close. QvException for input that is not a CMAF track or is
    // damaged (the message names the box and the byte where it starts in
    // the input) or whose sample entry no loaded plug-in reads, and, once,
    // on the first read of a protected track without a decryption key.
    virtual bool ReadFrame(const std::shared_ptr<Frame>& frame) = 0;
    virtual bool Unsupported(uint64_t value) = 0;
    // Blocks while the buffer is full; returns the number of bytes taken.
    // Bytes pushed before Open wait in the buffer and are read after it.
    virtual uint64_t PushData(const uint8_t* data, uint64_t size) = 0;
    virtual void* GetUserData() const = 0;
    virtual bool HasProtectionHeaders() const = 0;
    virtual CryptoInfo GetCryptoInfo() const = 0;
    virtual void SetDecryptionKey(const AesBlock& key, const AesBlock& iv) = 0;
    virtual void SetDecryptionIV(const AesBlock& iv) = 0;
    // No more bytes will be pushed: those already pushed are all read, then
    // ReadFrame returns false; later pushes return 0. Close, by contrast,
    // drops what is not read yet.
    virtual void EndOfInput() = 0;

protected:
    DemuxingTrack() = default;
    DemuxingTrack(const DemuxingTrack&) = default;
    DemuxingTrack(DemuxingTrack&&) = default;
    DemuxingTrack& operator=(const DemuxingTrack&) = default;
    DemuxingTrack& operator=(DemuxingTrack&&) = default;
    ~DemuxingTrack() = default;
};

} // namespace cmaf::muxer
