#pragma once

#include <cmaf/export.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/frame.h>
#include <qv/common/exceptions/qvexception.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The interfaces through which a host writes CMAF. None has a virtual
// destructor: every object is destroyed by the deleter of the handle it came
// in, as its implementation class. The destructors are protected so that a
// plain interface pointer cannot be deleted by mistake.
//
// Errors: every one derives from std::exception. QvException
// (<qv/common/exceptions/qvexception.h>) stands for a frame or input the
// library cannot take and a call in the wrong state; std::runtime_error for
// settings it refuses; std::filesystem::filesystem_error for a file system
// that refuses an output. A message begins with a fixed text and adds,
// after a colon, the values and what to do.

namespace cmaf::muxer {

class Muxer;
class MuxingTrack;
class MuxingTrackBuilder;

using Seconds = std::chrono::duration<double>;

class BOXLOOM_API MuxerBuilder {
public:
    virtual MuxerBuilder& SetSegmentDirectory(std::filesystem::path directory) = 0;
    virtual MuxerBuilder& SetTrackFileDirectory(std::filesystem::path directory) = 0;
    virtual MuxerBuilder& SetChunkDuration(double seconds) = 0;
    virtual MuxerBuilder& SetChunkDuration(Seconds duration) = 0;
    virtual MuxerBuilder& SetFragmentDuration(double seconds) = 0;
    virtual MuxerBuilder& SetFragmentDuration(Seconds duration) = 0;
    virtual MuxerBuilder& SetSegmentDuration(double seconds) = 0;
    virtual MuxerBuilder& SetSegmentDuration(Seconds duration) = 0;
    virtual MuxerBuilder& SetDataEntryName(const char* name) = 0;
    virtual MuxerBuilder& SetDataEntryLocation(const char* location) = 0;
    virtual MuxerBuilder& SetBufferSize(uint64_t size) = 0;
    // std::runtime_error for a duration that is not positive, a chunk longer
    // than a fragment or a fragment longer than a segment, and an output
    // root that cannot be created or written in (tried, then removed).
    virtual std::shared_ptr<Muxer> Build() = 0;

protected:
    MuxerBuilder() = default;
    MuxerBuilder(const MuxerBuilder&) = default;
    MuxerBuilder(MuxerBuilder&&) = default;
    MuxerBuilder& operator=(const MuxerBuilder&) = default;
    MuxerBuilder& operator=(MuxerBuilder&&) = default;
    ~MuxerBuilder() = default;
};

} // namespace cmaf::muxer

// The handle of Muxer::Builder destroys the builder as the library's
// implementation class.
template <>
struct std::default_delete<cmaf::muxer::MuxerBuilder> {
    constexpr default_delete() noexcept = default;
    BOXLOOM_API void operator()(cmaf::muxer::MuxerBuilder* builder) const;
};

namespace cmaf::muxer {

// Receives each header and chunk the callback output writes. The bytes are
// valid only during the call.
using MuxingTrackCallback = std::function<void(MuxingTrack* track, const uint8_t* bytes, uint64_t size)>;

// Names a callback output for RemoveCallback.
using CallbackHandle = void*;

// Raised by MuxingTrack::AddFrame when the frame was taken (every healthy
// output has it and the track counts it) but an output failed while ending
// a chunk: that output lost the chunk, the others lost nothing. The host
// must not add the frame again. Code and message are the failing output's
// own error (a failed write's status and "Write error"); any other error
// that is not a QvException gives code -1 and its what() text.
class BOXLOOM_API OutputFailure : public qv::common::exceptions::QvException {
public:
    OutputFailure(const qv::common::exceptions::QvException& error, std::string output, CallbackHandle callback,
                  std::exception_ptr cause);
    OutputFailure(const OutputFailure&) noexcept;
    OutputFailure& operator=(const OutputFailure&) noexcept;
    ~OutputFailure() override;

    // The failing output: "track file <path>", "segment directory <path>"
    // or "callback".
    const std::string& GetOutput() const;
    // The failing callback output's handle; null for any other output.
    CallbackHandle GetCallback() const;
    // The error the output raised, as it was raised.
    std::exception_ptr GetCause() const;

private:
    std::shared_ptr<const std::string> output_;
    CallbackHandle callback_ = nullptr;
    std::exception_ptr cause_;
};

class BOXLOOM_API Muxer {
public:
    // A builder with the default durations 0.5 s, 2.0 s and 10.0 s.
    static std::unique_ptr<MuxerBuilder> Builder();

    virtual std::string GetDataEntryName() const = 0;
    virtual std::string GetDataEntryLocation() const = 0;
    virtual uint64_t GetBufferSize() const = 0;
    virtual Seconds GetChunkDuration() const = 0;
    virtual Seconds GetFragmentDuration() const = 0;
    virtual Seconds GetSegmentDuration() const = 0;
    virtual bool IsValid() const = 0;
    virtual void Close() = 0;
    // QvException for a null or foreign track; std::runtime_error for a
    // name already taken (the same track added again included) and for an
    // output directory that cannot be created or written.
    virtual void AddTrack(std::shared_ptr<MuxingTrack> track) = 0;
    virtual const std::vector<std::shared_ptr<MuxingTrack>>& GetTracks() const = 0;
    virtual std::string ToMPDString() const = 0;
    virtual std::shared_ptr<MuxingTrackBuilder> NewTrackBuilder() = 0;

protected:
    Muxer() = default;
    Muxer(const Muxer&) = default;
    Muxer(Muxer&&) = default;
    Muxer& operator=(const Muxer&) = default;
    Muxer& operator=(Muxer&&) = default;
    ~Muxer() = default;
};

class BOXLOOM_API MuxingTrackBuilder {
public:
    virtual MuxingTrackBuilder& SetCodec(const CodecInfo& codec) = 0;
    virtual MuxingTrackBuilder& SetLanguage(const char* language) = 0;
    virtual MuxingTrackBuilder& SetExtraText1(const char* text) = 0;
    virtual MuxingTrackBuilder& SetExtraText2(const char* text) = 0;
    // A CodecData record or one derived from it; read during Build only.
    virtual MuxingTrackBuilder& SetCodecData(const void* codecData) = 0;
    virtual MuxingTrackBuilder& SetUserData(void* userData) = 0;
    virtual MuxingTrackBuilder& SetSelectionSetName(const char* name) = 0;
    virtual MuxingTrackBuilder& SetSwitchingSetName(const char* name) = 0;
    virtual MuxingTrackBuilder& SetTrackName(const char* name) = 0;
    virtual MuxingTrackBuilder& SetTrackFilePath(std::filesystem::path path) = 0;
    // Read during Build only.
    virtual MuxingTrackBuilder& SetCryptoInfo(const CryptoInfo* info) = 0;
    // std::runtime_error for missing or mismatched codec data, a media
    // timescale that is not 1/N, an unsupported or unserved protection
    // scheme and a track-file path that cannot be written; QvException for
    // a key or system ID that is not UUID text.
    virtual std::shared_ptr<MuxingTrack> Build() = 0;

protected:
    MuxingTrackBuilder() = default;
    MuxingTrackBuilder(const MuxingTrackBuilder&) = default;
    MuxingTrackBuilder(MuxingTrackBuilder&&) = default;
    MuxingTrackBuilder& operator=(const MuxingTrackBuilder&) = default;
    MuxingTrackBuilder& operator=(MuxingTrackBuilder&&) = default;
    ~MuxingTrackBuilder() = default;
};

class BOXLOOM_API MuxingTrack {
public:
    virtual CodecInfo GetCodec() const = 0;
    virtual int32_t GetTrackId() const = 0;
    virtual const char* GetLanguage() const = 0;
    virtual const char* GetExtraText1() const = 0;
    virtual const char* GetExtraText2() const = 0;
    // Ends the chunk in progress and finishes every output. When an output
    // cannot write what it still holds (a full disk), Close raises, and so
    // does every later Close of the track or its muxer: a Close that
    // returns means every frame taken is in every output.
    virtual void Close() = 0;
    // What a raise means:
    // - OutputFailure: the frame was taken and is in every healthy output;
    //   the output it names lost a chunk. Do not add the frame again.
    // - any other exception: the frame was not taken (it is in no output,
    //   counted nowhere, and left no state behind), so adding it again, or
    //   going on with the next frame, is always right.
    // A closed track, or one with no output, refuses every frame.
    // Frames are refused with QvException for a track without a muxer, a
    // frame without a valid timescale or duration, and presentation times
    // that do not rise where the stream cannot reorder (audio, and video
    // whose sequence parameter set allows no reordering); with
    // std::runtime_error from the codec for a frame it cannot take (not
    // Annex B, a first frame without parameter sets, a size or channel
    // layout that contradicts the codec data).
    virtual bool AddFrame(const std::shared_ptr<Frame>& frame) = 0;
    virtual bool ResendHeader() = 0;
    virtual CallbackHandle AddCallback(MuxingTrackCallback callback) = 0;
    virtual void RemoveCallback(CallbackHandle handle) = 0;
    virtual void* GetUserData() const = 0;
    virtual const char* GetSelectionSetName() const = 0;
    virtual const char* GetSwitchingSetName() const = 0;
    virtual const char* GetTrackName() const = 0;

protected:
    MuxingTrack() = default;
    MuxingTrack(const MuxingTrack&) = default;
    MuxingTrack(MuxingTrack&&) = default;
    MuxingTrack& operator=(const MuxingTrack&) = default;
    MuxingTrack& operator=(MuxingTrack&&) = default;
    ~MuxingTrack() = default;
};

} // namespace cmaf::muxer
