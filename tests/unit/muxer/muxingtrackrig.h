/*
 * Scaffolding for muxing one track in tests. It builds a muxer with chosen chunk, fragment and
 * segment durations, and a MuxingTrackImpl holding a given media handler and a recording output.
 * It feeds that track frames with predictable sizes and payloads. It then reads back what the
 * ended chunks hold. ReadSamples resolves each sample's times and sync state from 'tfdt', 'tfhd'
 * and 'trun', falling back to defaults where a reader would.
 */
#pragma once

#include "../../support/fakemediahandler.h"
#include "recordingoutput.h"

#include <cmaf/box/isobmff/trackfragmentheaderbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/detail/muxingtrackimpl.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// 30 frames per second, each frame giving its own duration of 1: 3000 ticks
// of 1/90000.
inline cmaf::muxer::VideoCodecData Video30fps()
{
    cmaf::muxer::VideoCodecData data;
    data.frameTimescale = {1, 30};
    data.mediaTimescale = {1, 90000};
    data.frameDuration = 0;
    return data;
}

// By default chunks last half a second, fragments 2 s and segments 10 s.
inline std::shared_ptr<cmaf::muxer::Muxer> MakeMuxer(double chunk = 0.5, double fragment = 2.0,
                                                     double segment = 10.0)
{
    return cmaf::muxer::Muxer::Builder()
        ->SetChunkDuration(chunk)
        .SetFragmentDuration(fragment)
        .SetSegmentDuration(segment)
        .Build();
}

inline std::shared_ptr<cmaf::muxer::MuxingTrackImpl> MakeTrack(std::shared_ptr<cmaf::muxer::MediaHandler> handler)
{
    // The track is made directly, not through a builder, so only its codec and handler are set. No
    // codec data check runs and no track file output is added.
    auto track = std::make_shared<cmaf::muxer::MuxingTrackImpl>();
    track->SetCodec(cmaf::muxer::Codec::H264);
    track->SetMediaHandler(std::move(handler));
    return track;
}

// A track with one recording output named "A", added to a muxer of the
// given durations.
struct Rig {
    // One key frame a second at 30 frames per second.
    static constexpr int kGop = 30;

    explicit Rig(std::shared_ptr<cmaf::muxer::MediaHandler> handler = std::make_shared<FakeVideoHandler>(Video30fps()),
                 std::shared_ptr<cmaf::muxer::Muxer> muxerToUse = MakeMuxer())
        : muxer(std::move(muxerToUse)), track(MakeTrack(std::move(handler)))
    {
        // The output is attached before the track joins the muxer, so it is in place before any
        // frame arrives.
        output = AddOutput("A");
        muxer->AddTrack(track);
    }

    RecordingOutput* AddOutput(const std::string& name)
    {
        // The output records into the shared recording under its name. The track takes ownership,
        // so the returned raw pointer lives only as long as the track.
        auto added = std::make_unique<RecordingOutput>(recording, name);
        RecordingOutput* raw = added.get();
        track->AddIOHandler(std::move(added));
        return raw;
    }

    // Frame i has pts i, duration 1, 10 + i % 7 bytes and is a key frame at
    // the start of every GOP.
    void AddFrames(int count, int first = 0)
    {
        for (int i = first; i < first + count; ++i) {
            // For example, frame 30 is a key frame of 10 + 30 % 7 = 12 bytes, and frame 31 is a
            // 13-byte non-key frame.
            AddFrame(i, 1, i % kGop == 0, 10 + i % 7);
        }
    }

    void AddFrame(int64_t pts, uint32_t duration, bool key, uint32_t size, int32_t type = 0)
    {
        const auto frame = cmaf::muxer::Frame::GetInstance();
        frame->SetPts(pts);
        frame->SetDuration(duration);
        frame->SetKeyFrame(key);
        frame->SetType(type);
        Add(frame, size);
    }

    // A frame the caller timed, given `size` bytes.
    void Add(const std::shared_ptr<cmaf::muxer::Frame>& frame, uint32_t size = 4)
    {
        // Every payload byte is the pts cast to a byte, so pts 300 fills the frame with 44. The
        // one buffer is refilled for each frame.
        payload.assign(size, static_cast<uint8_t>(frame->GetPts()));
        frame->SetData(payload.data(), size);
        track->AddFrame(frame);
    }

    // Returns, by reference, the chunks the recording lists as ended under that output's name.
    const std::vector<EndedChunk>& Ended(const std::string& name = "A") { return recording.ended[name]; }

    Recording recording;
    // Refers into recording, which is declared just above and so is constructed first.
    std::vector<std::string>& log = recording.log;
    std::vector<uint8_t> payload;
    std::shared_ptr<cmaf::muxer::Muxer> muxer;
    std::shared_ptr<cmaf::muxer::MuxingTrackImpl> track;
    RecordingOutput* output = nullptr;
};

inline const cmaf::box::isobmff::TrackFragmentBox& Fragment(const EndedChunk& ended)
{
    return ended.chunk.GetMovieFragmentBox().GetTrackFragmentBox();
}

inline const std::vector<cmaf::box::isobmff::TrackRunBox::Sample>& Samples(const EndedChunk& ended)
{
    return Fragment(ended).GetTrackRunBox().GetSamples();
}

inline uint64_t ListedBytes(const EndedChunk& ended)
{
    // Both Samples calls return the same vector, so the iterators pair up. Sizes 10, 11 and 12 sum
    // to 33.
    return std::accumulate(Samples(ended).begin(), Samples(ended).end(), uint64_t{0},
                           [](uint64_t total, const cmaf::box::isobmff::TrackRunBox::Sample& sample) {
                               return total + sample.sample_size;
                           });
}

// One sample as a reader sees it: times in media ticks and its sync state
// as its 'trun' and 'tfhd' give them.
struct ReadSample {
    int64_t dts = 0;
    int64_t pts = 0;
    uint32_t duration = 0;
    bool sync = false;
};

inline std::vector<ReadSample> ReadSamples(const std::vector<EndedChunk>& ended)
{
    using cmaf::box::isobmff::TrackRunBox;
    std::vector<ReadSample> read;
    for (const EndedChunk& chunk : ended) {
        const auto& header = Fragment(chunk).GetTrackFragmentHeaderBox();
        const auto& run = Fragment(chunk).GetTrackRunBox();
        const auto flags = TrackRunBox::ToFlags(run.GetFlags());
        // Each chunk restarts the decode clock from its own base media decode time rather than
        // continuing from the previous chunk.
        auto dts = static_cast<int64_t>(Fragment(chunk).GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime());
        for (size_t i = 0; i < run.GetSamples().size(); ++i) {
            const auto& sample = run.GetSamples()[i];
            // Flag precedence runs from per-sample flags, to the run's first-sample flags for
            // sample 0, to the 'tfhd' default.
            auto sampleFlags = header.GetDefaultSampleFlags();
            if (TrackRunBox::HasFlags(flags, TrackRunBox::Flags::sampleFlagsPresent)) {
                sampleFlags = sample.sample_flags;
            } else if (i == 0 && TrackRunBox::HasFlags(flags, TrackRunBox::Flags::firstSampleFlagsPresent)) {
                sampleFlags = run.GetFirstSampleFlags();
            }
            // A per-sample duration is used when the run carries one, otherwise the 'tfhd'
            // default.
            const uint32_t duration = TrackRunBox::HasFlags(flags, TrackRunBox::Flags::sampleDurationPresent)
                                          ? sample.sample_duration
                                          : header.GetDefaultSampleDuration();
            // Presentation is decode time plus the composition offset; for example, dts 3000 with
            // offset 6000 gives pts 9000.
            read.push_back(
                {dts, dts + sample.sample_composition_time_offset, duration, !sampleFlags.IsNonSyncSample()});
            dts += duration;
        }
    }
    return read;
}

} // namespace testing_support
