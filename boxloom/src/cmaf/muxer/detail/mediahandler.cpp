/*
 * Holds the per-sample state that the audio and video handlers share: a borrowed input buffer that
 * TakeInput walks forward, an owned sample buffer that StartFrame prepares and HandOutFrame
 * exposes, and the cryptable ranges with the base pointer that GetCryptables reports. AudioHandler
 * and VideoHandler each own a copy of their codec record, reached through GetCodecData, and fill
 * in the header's handler, media header and sample flags for their kind. Audio keeps its
 * timescales in step with the sampling frequency. Video checks the host's picture size against the
 * stream's before writing it to the track header and the sample entry.
 */
#include <cmaf/box/isobmff/sample/visualsampleentry.h>
#include <cmaf/box/isobmff/soundmediaheaderbox.h>
#include <cmaf/box/isobmff/videomediaheaderbox.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/framebudget.h>
#include <cmaf/muxer/mediahandler.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace cmaf::muxer {

namespace {

using box::isobmff::HandlerType;
using box::isobmff::MediaBox;

// Audio gives sync and non-sync samples the same value, so its flags never tell audio samples
// apart. The video default equals the non-sync value, so only video sync samples differ from the
// default.
constexpr uint32_t kAudioDefaultSampleFlags = 0x02800040;
constexpr uint32_t kAudioSampleFlags = 0x00000000;
constexpr uint32_t kVideoDefaultSampleFlags = 0x010100C0;
constexpr uint32_t kVideoSyncSampleFlags = 0x02400040;
constexpr uint32_t kVideoNonSyncSampleFlags = 0x010100C0;

MediaBox& MediaOf(CMAFHeader& header)
{
    return header.GetMovieBox().GetTrackBox().GetMediaBox();
}

template <class Record>
Record CopyOf(const void* codecData)
{
    // A null pointer yields a default-constructed record. Otherwise the host's record is copied,
    // so later changes on the host side are not seen.
    return codecData == nullptr ? Record{} : *static_cast<const Record*>(codecData);
}

// The integer part of an entry's 16.16 resolution. The getter's float
// rounds the largest fixed values up to 65536, which no uint16_t holds.
uint16_t ResolutionInteger(float resolution)
{
    // Clamping before the cast keeps the value in range: a getter result of 65536.0f becomes 65535
    // rather than overflowing the uint16_t.
    return static_cast<uint16_t>(std::min(resolution, 65535.0f));
}

VideoCodecData PictureOf(const box::isobmff::VisualSampleEntry& entry)
{
    VideoCodecData codecData;
    codecData.dataType = CodecDataType::CDT_VIDEO_DATA;
    codecData.horizontalResolution = ResolutionInteger(entry.GetHorizResolution());
    codecData.verticalResolution = ResolutionInteger(entry.GetVertResolution());
    codecData.width = entry.GetWidth();
    codecData.height = entry.GetHeight();
    return codecData;
}

bool IsTimescaleOf(const Timescale& timescale, SamplingFrequency frequency)
{
    // Both parts are compared, so a timescale only counts as the frequency's own when its
    // numerator and denominator both match.
    const Timescale ofFrequency(frequency);
    return timescale.numerator == ofFrequency.numerator && timescale.denominator == ofFrequency.denominator;
}

// Timescales that count the samples of one frequency count those of the
// other; any other timescale is the host's own choice and stays.
void MoveSampleTimescales(CodecData& codecData, SamplingFrequency from, SamplingFrequency to)
{
    // Only the frame and media timescales are checked, each one separately. A frame timescale
    // equal to Timescale(from) becomes Timescale(to), while a media timescale the host picked
    // differently is left alone.
    for (Timescale* timescale : {&codecData.frameTimescale, &codecData.mediaTimescale}) {
        if (IsTimescaleOf(*timescale, from)) {
            *timescale = Timescale(to);
        }
    }
}

} // namespace

// The pointer points into sample_ and stays valid only until the next call that changes or swaps
// that buffer.
std::pair<const uint8_t*, uint64_t> MediaHandler::GetSample()
{
    return {sample_.data(), sample_.size()};
}

void MediaHandler::SetInput(const uint8_t* input, uint32_t size)
{
    // Only the pointer is stored, not the bytes, so the caller must keep the buffer alive while
    // TakeInput reads from it. Position restarts at 0 for each new input.
    input_ = input;
    inputSize_ = size;
    inputPosition_ = 0;
}

Timescale MediaHandler::GetFrameTimescale()
{
    return GetCodecData()->frameTimescale;
}

Timescale MediaHandler::GetMediaTimescale()
{
    return GetCodecData()->mediaTimescale;
}

uint32_t MediaHandler::GetFrameDuration()
{
    return GetCodecData()->frameDuration;
}

void MediaHandler::SetFrameTimescale(Timescale timescale)
{
    GetCodecData()->frameTimescale = timescale;
}

void MediaHandler::Reset()
{
    // Swapping with empty vectors frees the capacity, which clear would keep.
    std::vector<uint8_t>().swap(sample_);
    std::vector<Cryptable>().swap(cryptables_);
    cryptableBase_ = nullptr;
    input_ = nullptr;
}

void MediaHandler::DropSampleBytesFrom(uint64_t size)
{
    // This only ever shortens the sample; a size at or past the end leaves the bytes as they are.
    if (size < sample_.size()) {
        sample_.resize(size);
    }
    // Cryptable ranges may describe bytes that were just cut off, so they are dropped, and
    // subclasses get the ForgetLastFrame hook, which does nothing here.
    cryptables_.clear();
    ForgetLastFrame();
}

void MediaHandler::ExchangeSampleBuffer(std::vector<uint8_t>& buffer)
{
    sample_.swap(buffer);
    cryptables_.clear();
    // The base pointed into the buffer that was just swapped out, so it is cleared until
    // HandOutFrame sets it again.
    cryptableBase_ = nullptr;
}

bool MediaHandler::ListsCryptables() const
{
    return false;
}

void MediaHandler::ForgetLastFrame() {}

PictureAccess MediaHandler::GetPictureAccess(const uint8_t*, uint32_t) const
{
    return PictureAccess::none;
}

uint8_t* MediaHandler::GetCryptables(const Cryptable*& cryptables, uint32_t& count)
{
    cryptables = cryptables_.data();
    count = static_cast<uint32_t>(cryptables_.size());
    // The base is null until HandOutFrame runs, and null again after Reset or
    // ExchangeSampleBuffer.
    return cryptableBase_;
}

const uint8_t* MediaHandler::TakeInput(uint32_t sampleSize)
{
    // Subtracting instead of adding cannot overflow, because inputPosition_ only moves forward
    // after this check passes. With size 100 and position 90, a request for 20 bytes is more than
    // the 10 left, so it throws.
    if (input_ == nullptr || sampleSize > inputSize_ - inputPosition_) {
        QV_THROW(-1, "Sample runs past the chunk's media data");
    }
    const uint8_t* bytes = input_ + inputPosition_;
    inputPosition_ += sampleSize;
    return bytes;
}

void MediaHandler::StartFrame(uint64_t bytes, uint64_t ranges)
{
    // clear keeps the capacity, so FrameBudget::Grow is called only when this frame needs more
    // bytes or ranges than any earlier one.
    sample_.clear();
    cryptables_.clear();
    if (bytes > sample_.capacity() || ranges > cryptables_.capacity()) {
        FrameBudget::Grow(sample_, bytes, cryptables_, ranges);
    }
}

void MediaHandler::HandOutFrame(const uint8_t*& frame, uint32_t& frameSize)
{
    frame = sample_.data();
    frameSize = static_cast<uint32_t>(sample_.size());
    // Remembers where this frame's bytes start, so that GetCryptables can report it alongside the
    // ranges.
    cryptableBase_ = sample_.data();
}

void MediaHandler::AddSampleEntry(CMAFHeader& header, std::shared_ptr<box::isobmff::SampleEntry> entry)
{
    header.GetSampleEntries().push_back(std::move(entry));
}

// A host that sets only the sampling frequency leaves the timescales the
// record's constructor derived from its default frequency.
AudioHandler::AudioHandler(const void* codecData) : codecData_(CopyOf<AudioCodecData>(codecData))
{
    // Moves only the timescales that still match the default record's frequency. If the host set
    // that same frequency, nothing changes.
    MoveSampleTimescales(codecData_, AudioCodecData().samplingFrequency, codecData_.samplingFrequency);
}

void AudioHandler::TakeSamplingFrequency(SamplingFrequency frequency)
{
    // This must run before the frequency is stored, because the old frequency is what picks out
    // which timescales to move.
    MoveSampleTimescales(codecData_, codecData_.samplingFrequency, frequency);
    codecData_.samplingFrequency = frequency;
}

CodecData* AudioHandler::GetCodecData()
{
    return &codecData_;
}

void AudioHandler::SetupTrack(CMAFHeader& header)
{
    MediaBox& media = MediaOf(header);
    media.GetHandlerBox().SetHandlerType(HandlerType::soun);
    media.GetHandlerBox().SetName("OVRA CMAF AoundHandler");
    auto soundHeader = std::make_shared<box::isobmff::SoundMediaHeaderBox>();
    // Audio uses a sound media header with its balance set to 0.
    soundHeader->SetBalance(0.0f);
    media.GetMediaInformationBox().SetMediaHeader(std::move(soundHeader));
}

SampleFlags AudioHandler::GetDefaultSampleFlags() const
{
    return SampleFlags(kAudioDefaultSampleFlags);
}

SampleFlags AudioHandler::GetSyncSampleFlags() const
{
    return SampleFlags(kAudioSampleFlags);
}

SampleFlags AudioHandler::GetNonSyncSampleFlags() const
{
    return SampleFlags(kAudioSampleFlags);
}

VideoHandler::VideoHandler(const void* codecData) : codecData_(CopyOf<VideoCodecData>(codecData)) {}

// Builds the record from an existing sample entry, using its picture size and the integer parts of
// its resolutions.
VideoHandler::VideoHandler(const box::isobmff::VisualSampleEntry& entry) : codecData_(PictureOf(entry)) {}

void VideoHandler::DescribePicture(box::isobmff::VisualSampleEntry& entry) const
{
    // Width and height are cut down to the entry's 16-bit fields.
    entry.SetWidth(static_cast<uint16_t>(codecData_.width));
    entry.SetHeight(static_cast<uint16_t>(codecData_.height));
    entry.SetHorizResolution(static_cast<float>(codecData_.horizontalResolution));
    entry.SetVertResolution(static_cast<float>(codecData_.verticalResolution));
}

// A size the host gave that the stream contradicts would be written into
// 'tkhd' and the sample entry, so players would scale every picture.
void VideoHandler::TakePictureSize(uint32_t width, uint32_t height)
{
    // A zero dimension means unset and takes the stream's value. Codec data of 1920x0 with a
    // 1920x1080 stream is accepted and becomes 1920x1080, but a width of 1280 against 1920 throws.
    const bool widthAgrees = codecData_.width == 0 || codecData_.width == width;
    const bool heightAgrees = codecData_.height == 0 || codecData_.height == height;
    if (!widthAgrees || !heightAgrees) {
        throw std::runtime_error("Video width and height " + std::to_string(codecData_.width) + "x" +
                                 std::to_string(codecData_.height) + " in the codec data differ from the stream's " +
                                 std::to_string(width) + "x" + std::to_string(height) +
                                 ": leave them 0 to take the stream's size, or set that size");
    }
    codecData_.width = width;
    codecData_.height = height;
}

void VideoHandler::DescribeTrackPicture(CMAFHeader& header) const
{
    box::isobmff::TrackHeaderBox& trackHeader = header.GetMovieBox().GetTrackBox().GetTrackHeaderBox();
    // The track header takes the size that TakePictureSize settled on.
    trackHeader.SetWidth(codecData_.width);
    trackHeader.SetHeight(codecData_.height);
}

CodecData* VideoHandler::GetCodecData()
{
    return &codecData_;
}

void VideoHandler::SetupTrack(CMAFHeader& header)
{
    MediaBox& media = MediaOf(header);
    media.GetHandlerBox().SetHandlerType(HandlerType::vide);
    media.GetHandlerBox().SetName("OVRA CMAF VideoHandler");
    auto videoHeader = std::make_shared<box::isobmff::VideoMediaHeaderBox>();
    // ISO BMFF requires the video media header's flags to be 1.
    videoHeader->SetFlags(1);
    media.GetMediaInformationBox().SetMediaHeader(std::move(videoHeader));
}

SampleFlags VideoHandler::GetDefaultSampleFlags() const
{
    return SampleFlags(kVideoDefaultSampleFlags);
}

SampleFlags VideoHandler::GetSyncSampleFlags() const
{
    return SampleFlags(kVideoSyncSampleFlags);
}

SampleFlags VideoHandler::GetNonSyncSampleFlags() const
{
    return SampleFlags(kVideoNonSyncSampleFlags);
}

} // namespace cmaf::muxer
