// Feeds arbitrary bytes to the H.264, HEVC and AAC handlers, made by their
// creation functions as the registry makes them, in either direction, and
// to the HEVC parameter-set parsers. Every range a handler reports must lie
// inside what it made, and memory, each frame and the samples together must
// stay within a fixed multiple of the bytes handed in. The clean errors of
// malformed input are caught; anything else is a finding.
//
// Input: byte 0 chooses the case, its low seven bits % 7; its top bit
// chooses wide pieces (handlerinput.h): 4-byte lengths and sample sizes,
// 2-byte sample counts, and units that repeat a pattern a 4-byte count of
// times.
// - 0 to 5: the codec, value / 2 (H.264, HEVC, AAC), and the direction,
//   muxing when even, demuxing when odd.
//   Muxing: the rest is access units, each a length and that many bytes
//   (cut short at the end of the input), for a protected track; each is
//   asked whether it is a random-access point, which never raises, becomes
//   a sample, and then the samples made are built back into frames by a
//   handler made from the muxing handler's entry.
//   Demuxing: a length and that many bytes of an 'stsd' whose first entry
//   makes the handler, a count and that many sample sizes (top bit: key
//   frame), then the media data the frames are built from.
// - 6: each piece, split as the access units are, through the VPS, SPS and
//   PPS parsers.

#include "handlerinput.h"

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/hevc/hevcconfigurationbox.h>
#include <cmaf/box/isobmff/sampledescriptionbox.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/handler/media/aachandler.h>
#include <cmaf/muxer/detail/handler/media/h264handler.h>
#include <cmaf/muxer/detail/handler/media/hevchandler.h>
#include <cmaf/muxer/detail/handler/media/hevcparametersets.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

using namespace cmaf::muxer;
using cmaf::box::isobmff::SampleDescriptionBox;
using cmaf::box::isobmff::SampleEntry;
using qv::common::exceptions::QvException;
using namespace handler_input;

// The functions a codec's provider exports for its handlers.
struct Provider {
    MediaHandler* (*fromCodecData)(const void*);
    MediaHandler* (*fromSampleEntry)(SampleEntry*);
    void (*destroy)(MediaHandler*);
    bool audio;
};

constexpr Provider kProviders[] = {
    {&CreateH264HandlerFromCodecData, &CreateH264HandlerFromSampleEntry, &DestroyH264Handler, false},
    {&CreateHEVCHandlerFromCodecData, &CreateHEVCHandlerFromSampleEntry, &DestroyHEVCHandler, false},
    {&CreateAACHandlerFromCodecData, &CreateAACHandlerFromSampleEntry, &DestroyAACHandler, true},
};

// A handler destroyed by the provider that made it.
class Handler {
public:
    Handler(const Provider& provider, MediaHandler* handler) : provider_(provider), handler_(handler) {}
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    ~Handler()
    {
        if (handler_ != nullptr) {
            provider_.destroy(handler_);
        }
    }

    explicit operator bool() const { return handler_ != nullptr; }
    MediaHandler* operator->() const { return handler_; }
    MediaHandler& operator*() const { return *handler_; }

private:
    const Provider& provider_;
    MediaHandler* handler_;
};

// The last sample or frame runs from the ranges' base to the end of the
// handler's bytes; every range must lie inside it.
void CheckRanges(MediaHandler& handler)
{
    const Cryptable* ranges = nullptr;
    uint32_t count = 0;
    const uint8_t* base = handler.GetCryptables(ranges, count);
    const auto [data, size] = handler.GetSample();
    if (count == 0) {
        return;
    }
    Check(base >= data && base <= data + size, "range base outside the sample buffer");
    const auto available = static_cast<uint64_t>(data + size - base);
    for (uint32_t i = 0; i < count; ++i) {
        Check(uint64_t{ranges[i].offset} + ranges[i].size <= available, "range outside the sample");
    }
}

void BuildFrames(MediaHandler& handler, Bytes mediaData, const std::vector<SampleToBuild>& samples,
                 const Budget& budget)
{
    handler.SetInput(mediaData.data(), static_cast<uint32_t>(mediaData.size()));
    for (const SampleToBuild& sample : samples) {
        Clean([&] {
            const uint8_t* frame = nullptr;
            uint32_t frameSize = 0;
            handler.BuildFrame(frame, frameSize, sample.size, sample.key);
            Check(frameSize == 0 || frame != nullptr, "a frame without bytes");
            budget.Out(frameSize);
            CheckRanges(handler);
        });
    }
    handler.Reset();
}

std::shared_ptr<SampleEntry> EntryOf(MediaHandler& handler, bool audio)
{
    return audio ? static_cast<AudioHandler&>(handler).GetSampleEntry()
                 : static_cast<VideoHandler&>(handler).GetSampleEntry();
}

void Mux(const Provider& provider, Reader input, Budget& budget)
{
    VideoCodecData video;
    video.width = 128;
    video.height = 96;
    const AudioCodecData audio;
    const Handler muxing(provider,
                         provider.fromCodecData(provider.audio ? static_cast<const void*>(&audio) : &video));
    // A protected track's, so that slice headers are measured.
    muxing->SetProtected(true);
    CMAFHeader header;
    muxing->SetupTrack(header);
    std::vector<SampleToBuild> samples;
    while (!input.Empty()) {
        const std::vector<uint8_t> frame = input.Unit();
        budget.In(frame.size());
        static_cast<void>(muxing->GetPictureAccess(frame.data(), static_cast<uint32_t>(frame.size())));
        Clean([&] {
            const uint32_t size = muxing->ProcessFrame(frame.data(), static_cast<uint32_t>(frame.size()));
            samples.push_back({size, samples.size() % 2 == 0});
            CheckRanges(*muxing);
        });
    }
    const auto [data, size] = muxing->GetSample();
    budget.Out(size);
    const std::vector<uint8_t> chunk(data, data + size);
    const std::shared_ptr<SampleEntry> entry = EntryOf(*muxing, provider.audio);
    if (entry) {
        const Handler demuxing(provider, provider.fromSampleEntry(entry.get()));
        Check(static_cast<bool>(demuxing), "the muxing handler's entry makes no demuxing handler");
        BuildFrames(*demuxing, chunk, samples, budget);
    }
    muxing->Reset();
}

void Demux(const Provider& provider, Reader input, Budget& budget)
{
    const Bytes description = input.Piece();
    budget.In(description.size());
    SampleDescriptionBox box;
    try {
        qv::common::io::ByteArrayInputStream stream(description.data(), description.size());
        box = cmaf::box::isobmff::ReadSingleBox<SampleDescriptionBox>(stream);
    } catch (const QvException&) {
        return;
    } catch (const std::runtime_error&) {
        return;
    } catch (const std::out_of_range&) {
        return;
    }
    if (box.GetEntries().empty() || !box.GetEntries().front()) {
        return;
    }
    // The entry outlives the handler, which refers to it.
    const std::shared_ptr<SampleEntry> entry = box.GetEntries().front();
    const Handler demuxing(provider, provider.fromSampleEntry(entry.get()));
    if (!demuxing) {
        return;
    }
    std::vector<SampleToBuild> samples(input.Count());
    for (SampleToBuild& sample : samples) {
        const auto [size, key] = input.SampleSize();
        sample = {size, key};
    }
    budget.In(input.Rest().size());
    BuildFrames(*demuxing, input.Rest(), samples, budget);
}

void ParseParameterSets(Reader input, Budget& budget)
{
    while (!input.Empty()) {
        const std::vector<uint8_t> unit = input.Unit();
        budget.In(unit.size());
        const std::vector<uint8_t> payload = nal::RemoveEmulationPrevention(unit);
        cmaf::box::hevc::HEVCConfigurationBox config;
        Clean([&] { hevc::ParseVideoParameterSet(payload, config); });
        Clean([&] { hevc::ParseSequenceParameterSet(payload, config); });
        Clean([&] { hevc::ParsePictureParameterSet(payload, config); });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const unsigned selector = (data[0] & 0x7Fu) % 7u;
    const Reader input(Bytes(data, size).subspan(1), (data[0] & kWide) != 0);
    Budget budget;
    if (selector == 6) {
        ParseParameterSets(input, budget);
    } else if (selector % 2 == 0) {
        Mux(kProviders[selector / 2], input, budget);
    } else {
        Demux(kProviders[selector / 2], input, budget);
    }
    budget.Finish();
    return 0;
}
