// Drives a muxing track through chunks of a few large frames, so that the
// storage a chunk is made in rises past 4 MiB and falls below it again, and
// a spare left from chunks of a MiB or more meets a long chunk; then checks
// that every output holds exactly the frames the track took. The frame
// sizes come from the input, the bytes are filled, so that a few hundred
// input bytes make chunks of many MiB.
//
// Outputs: a recording callback that never fails (what the track made), a
// callback that throws on the calls the input picks, and, as the input
// picks, a track file and a segment directory in a temporary directory.
//
// The stream is H.264 in decode order, 25 frames a second in 90 kHz ticks:
// the chunk duration is a count of frames, so that the input says how many
// frames, and so how many bytes, a chunk holds. Frames follow the rule for
// errors from AddFrame: a frame whose AddFrame returned or raised
// OutputFailure was taken.
//
// Checks, any failure aborts:
// - every chunk the recorder gets lists in its run exactly the bytes of its
//   'mdat', and its samples are the frames taken, each once, in order, each
//   presented at its own time, decode times rising from the end of the
//   chunk before;
// - a frame given first at the time of the frame before it is refused, and
//   taken when given again at its own;
// - a Close after a failed Close fails again, one after a Close that
//   succeeded succeeds, and the closed track refuses the frame after it;
// - every chunk the throwing callback gets, and every chunk file of the
//   segment directory, is the recorder's chunk of the same sequence number,
//   and the directory holds all of them;
// - the track file demuxes (with our demuxer) to the frames taken, in
//   order.
//
// Input: byte 0: bit 0 a track file, bit 1 a segment directory, bit 2 the
// throwing callback, bits 3-5 the frames a chunk lasts (kChunkFrames), bits
// 6-7 the chunks a fragment lasts (kFragmentChunks; a segment lasts two
// fragments); byte 1: the callback calls that throw (bit call % 8); byte
// 2: the frame Close comes after (past the last frame: after every frame);
// byte 3: the most bytes all frames hold together (kBudgets). Then 2 bytes a
// frame: flags (bit 0 key, bit 1 given first at the time of the frame
// before, bits 2-4 the size class, SizeClass) and the size's value.

#include "muxrun.h"

#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace cmaf::muxer;
using namespace mux_fuzz;

constexpr size_t kControlBytes = 4;
constexpr size_t kFrameBytes = 2;
constexpr size_t kMaxFrames = 64;
constexpr uint32_t kTicksPerSecond = 90000;
constexpr uint32_t kFramesPerSecond = 25;
constexpr uint32_t kFrameTicks = kTicksPerSecond / kFramesPerSecond;
constexpr std::array<uint32_t, 8> kChunkFrames = {1, 2, 3, 4, 6, 8, 12, 16};
constexpr std::array<uint32_t, 4> kFragmentChunks = {1, 2, 4, 16};
// Under the sanitizers a MiB muxed costs 20 to 40 ms, by the outputs, so
// half the budgets keep an input within a few tens of milliseconds; 4.5 MiB
// lets a chunk reach 4 MiB, 6 MiB one of a MiB come before it, and the
// largest lets a chunk pass the callback buffer's least room (10 MiB).
constexpr std::array<uint64_t, 8> kBudgets = {16 << 10, 64 << 10, 256 << 10, 1 << 20,
                                              2 << 20,  9 << 19,  6 << 20,   11 << 20};
constexpr uint32_t kLargestFrame = 6 << 20;

// How a frame's payload size follows from its value byte v: sizes of their
// own in rising steps, or the size of the frame before moved by v - 128,
// doubled or halved, so that the fuzzer can rise and fall in steps and
// land a byte either side of a size.
enum class SizeClass : uint8_t { bytes, quarterKiB, fourKiB, sixteenKiB, thirtyTwoKiB, nearLast, doubled, halved };

// The payload bytes after the slice's header byte: 1 to 251 over and over,
// from a phase each frame has of its own, so no payload holds a start code
// and a frame found in another's place, or shifted, differs from it.
class Pattern {
public:
    Pattern()
    {
        for (size_t i = 0; i < table_.size(); ++i) {
            table_[i] = static_cast<uint8_t>(i % kPeriod + 1);
        }
    }

    static size_t PhaseOf(size_t index) { return index * 37 % kPeriod; }

    // Copied with memcpy: the sanitizer's memmove, which a vector's insert
    // calls, copies byte by byte.
    void Append(Bytes& out, size_t phase, uint64_t count) const
    {
        const size_t start = out.size();
        out.resize(start + count);
        for (size_t at = 0; at < count; at += kRun) {
            std::memcpy(out.data() + start + at, table_.data() + phase, std::min<uint64_t>(count - at, kRun));
        }
    }

    bool Holds(std::span<const uint8_t> bytes, size_t phase) const
    {
        for (size_t at = 0; at < bytes.size(); at += kRun) {
            const size_t run = std::min(bytes.size() - at, kRun);
            if (std::memcmp(bytes.data() + at, table_.data() + phase, run) != 0) {
                return false;
            }
        }
        return true;
    }

private:
    static constexpr size_t kPeriod = 251;
    // Runs copied or compared at once begin at the same phase.
    static constexpr size_t kRun = kPeriod * 256;
    std::array<uint8_t, kRun + kPeriod> table_{};
};

const Pattern& ThePattern()
{
    static const Pattern pattern;
    return pattern;
}

// A frame as the host gives it: its place in the stream, which is its time
// and the phase of its payload, and its slice.
struct FrameShape {
    size_t index = 0;
    bool key = false;
    uint32_t payload = 0;

    uint8_t Header() const { return key ? 0x65 : 0x41; }
    int64_t Pts() const { return static_cast<int64_t>(index) * kFrameTicks; }

    void AppendSlice(Bytes& out) const
    {
        out.push_back(Header());
        ThePattern().Append(out, Pattern::PhaseOf(index), payload);
    }

    bool IsSlice(std::span<const uint8_t> slice) const
    {
        return slice.size() == uint64_t{payload} + 1 && slice[0] == Header() &&
               ThePattern().Holds(slice.subspan(1), Pattern::PhaseOf(index));
    }
};

struct Settings {
    bool trackFile = false;
    bool segments = false;
    bool throwingCallback = false;
    uint32_t chunkFrames = 1;
    uint32_t fragmentChunks = 1;
    uint8_t throwingCalls = 0;
    size_t closeAfter = 0;
    uint64_t budget = 0;
};

Settings ReadSettings(const uint8_t* data)
{
    Settings settings;
    settings.trackFile = (data[0] & 1) != 0;
    settings.segments = (data[0] & 2) != 0;
    settings.throwingCallback = (data[0] & 4) != 0;
    settings.chunkFrames = kChunkFrames[data[0] >> 3 & 7];
    settings.fragmentChunks = kFragmentChunks[data[0] >> 6 & 3];
    settings.throwingCalls = data[1];
    settings.closeAfter = data[2];
    settings.budget = kBudgets[data[3] & 7];
    return settings;
}

// The sizes of the frames' payloads, each at least a byte, all within the
// budget.
class FrameSizes {
public:
    explicit FrameSizes(uint64_t budget) : left_(budget) {}

    uint32_t Next(const uint8_t* record)
    {
        // The unit of each class up to thirtyTwoKiB, as a shift.
        constexpr std::array<unsigned, 5> kUnitShifts = {0, 8, 12, 14, 15};
        const uint32_t value = record[1];
        const auto sizeClass = static_cast<SizeClass>(record[0] >> 2 & 7);
        uint64_t size = 0;
        switch (sizeClass) {
        case SizeClass::bytes:
        case SizeClass::quarterKiB:
        case SizeClass::fourKiB:
        case SizeClass::sixteenKiB:
        case SizeClass::thirtyTwoKiB:
            size = uint64_t{value + 1} << kUnitShifts[static_cast<size_t>(sizeClass)];
            break;
        case SizeClass::nearLast:
            size = std::max<int64_t>(int64_t{last_} + value - 128, 1);
            break;
        case SizeClass::doubled:
            size = uint64_t{last_} * 2;
            break;
        case SizeClass::halved:
            size = last_ / 2;
            break;
        }
        size = std::clamp<uint64_t>(std::min<uint64_t>(size, kLargestFrame), 1, std::max<uint64_t>(left_, 1));
        left_ -= std::min(left_, size);
        last_ = static_cast<uint32_t>(size);
        return last_;
    }

private:
    uint64_t left_;
    uint32_t last_ = 1;
};

// Only the size and a digest of a chunk are kept: the chunks of one input
// run to tens of MiB.
struct ChunkRecord {
    uint64_t size = 0;
    size_t digest = 0;

    bool operator==(const ChunkRecord&) const = default;
};

ChunkRecord RecordOf(std::span<const uint8_t> bytes)
{
    return {bytes.size(), std::hash<std::string_view>()({reinterpret_cast<const char*>(bytes.data()), bytes.size()})};
}

class Run {
public:
    Run(const Settings& settings, const fs::path& directory) : settings_(settings), directory_(directory) {}

    void Mux(std::span<const uint8_t> records)
    {
        const double chunkSeconds = static_cast<double>(settings_.chunkFrames) / kFramesPerSecond;
        const double fragmentSeconds = chunkSeconds * settings_.fragmentChunks;
        const std::shared_ptr<Muxer> muxer = MuxerOf({chunkSeconds, fragmentSeconds, 2 * fragmentSeconds}, directory_,
                                                     settings_.trackFile, settings_.segments);
        VideoCodecData video;
        video.frameTimescale = Timescale(1, kTicksPerSecond);
        video.mediaTimescale = Timescale(1, kTicksPerSecond);
        video.width = 128;
        video.height = 96;
        const auto track = muxer->NewTrackBuilder()->SetCodec(Codec::H264).SetCodecData(&video).Build();
        muxer->AddTrack(track);
        track->AddCallback([this](MuxingTrack*, const uint8_t* bytes, uint64_t size) { Record({bytes, size}); });
        if (settings_.throwingCallback) {
            AddThrowingCallback(*track, settings_.throwingCalls, [this](std::span<const uint8_t> bytes) {
                if (!IsHeader(bytes)) {
                    delivered_.emplace_back(SamplesOfChunk(bytes).sequenceNumber, RecordOf(bytes));
                }
            });
        }
        const size_t frames = std::min(records.size() / kFrameBytes, kMaxFrames);
        FrameSizes sizes(settings_.budget);
        for (size_t index = 0; index < frames && index <= settings_.closeAfter; ++index) {
            AddFrame(*track, index, records.data() + index * kFrameBytes, sizes);
        }
        closeFailed_ = CloseFails(*muxer);
        if (settings_.closeAfter + 1 < frames) {
            const size_t next = settings_.closeAfter + 1;
            Require(!Take(*track, MakeFrame(next, records.data() + next * kFrameBytes, sizes)),
                    "a closed track takes a frame");
        }
        CheckClosed(*muxer, *track, closeFailed_);
    }

    void Check() const
    {
        Require(nextSample_ == taken_.size(), "a frame taken is not in the output");
        for (const auto& [sequenceNumber, chunk] : delivered_) {
            Require(RecordedAs(sequenceNumber) == chunk, "a chunk delivered differs from the one the track made");
        }
        if (settings_.segments) {
            CheckSegmentDirectory();
        }
        if (settings_.trackFile) {
            CheckTrackFile();
        }
    }

private:
    // The frame's bytes stay in frameBytes_ until the next frame is made.
    std::shared_ptr<Frame> MakeFrame(size_t index, const uint8_t* record, FrameSizes& sizes)
    {
        shape_ = {index, index == 0 || (record[0] & 1) != 0, sizes.Next(record)};
        frameBytes_.clear();
        if (index == 0) {
            for (const std::span<const uint8_t> set :
                 {std::span<const uint8_t>(kSpsInOrder), std::span<const uint8_t>(kPps)}) {
                frameBytes_.insert(frameBytes_.end(), {0, 0, 0, 1});
                frameBytes_.insert(frameBytes_.end(), set.begin(), set.end());
            }
        }
        frameBytes_.insert(frameBytes_.end(), {0, 0, 0, 1});
        shape_.AppendSlice(frameBytes_);
        const auto frame = Frame::GetInstance();
        frame->SetData(frameBytes_.data(), static_cast<uint32_t>(frameBytes_.size()));
        frame->SetKeyFrame(shape_.key);
        frame->SetDuration(kFrameTicks);
        frame->SetPts(shape_.Pts());
        return frame;
    }

    void AddFrame(MuxingTrack& track, size_t index, const uint8_t* record, FrameSizes& sizes)
    {
        const std::shared_ptr<Frame> frame = MakeFrame(index, record, sizes);
        if (index > 0 && (record[0] & 2) != 0) {
            frame->SetPts(shape_.Pts() - kFrameTicks);
            Require(!Take(track, frame), "a frame at the time of the frame before it is taken");
            frame->SetPts(shape_.Pts());
        }
        Require(Take(track, frame), "a frame is refused");
        taken_.push_back(shape_);
    }

    // Checked as it comes, so that no chunk is kept.
    void Record(std::span<const uint8_t> bytes)
    {
        if (IsHeader(bytes)) {
            return;
        }
        const ChunkSamples chunk = SamplesOfChunk(bytes);
        Require(!recorded_.contains(chunk.sequenceNumber), "two chunks of one sequence number");
        Require(!end_ || chunk.begin == *end_, "a chunk does not begin where the one before it ends");
        for (size_t i = 0; i < chunk.samples.size(); ++i) {
            CheckSample(chunk.samples[i], chunk.times[i]);
        }
        end_ = chunk.end;
        recorded_[chunk.sequenceNumber] = RecordOf(bytes);
    }

    // The next frame taken: its slice after its length, presented at its
    // time, decoded after the sample before it and not after presented.
    void CheckSample(std::span<const uint8_t> sample, const SampleTimes& times)
    {
        Require(nextSample_ < taken_.size(), "the output holds a sample that is no frame taken");
        const FrameShape& frame = taken_[nextSample_++];
        Require(sample.size() >= 4 && BigEndian32(sample.data()) == sample.size() - 4 &&
                    frame.IsSlice(sample.subspan(4)),
                "a sample is not the frame taken in its place");
        Require(times.pts == frame.Pts(), "a frame is presented at another time than it was given");
        Require(!lastDecodeTime_ || times.decodeTime > *lastDecodeTime_, "decode times do not rise");
        Require(times.pts >= times.decodeTime, "a sample is decoded after its presentation");
        lastDecodeTime_ = times.decodeTime;
    }

    // The chunk the recorder got under the sequence number.
    const ChunkRecord& RecordedAs(uint32_t sequenceNumber) const
    {
        const auto recorded = recorded_.find(sequenceNumber);
        Require(recorded != recorded_.end(), "a chunk the track did not make");
        return recorded->second;
    }

    void CheckSegmentDirectory() const
    {
        size_t chunkFiles = 0;
        const bool header = ForEachChunkFile(directory_, [this, &chunkFiles](std::span<const uint8_t> bytes) {
            ++chunkFiles;
            // The 'styp' before the chunk left out.
            const ChunkRecord& recorded = RecordedAs(SamplesOfChunk(bytes).sequenceNumber);
            Require(recorded.size <= bytes.size() && RecordOf(bytes.last(recorded.size)) == recorded,
                    "a chunk file differs from the chunk the track made");
        });
        Require(header == (chunkFiles > 0) || closeFailed_, "a segment header without chunks, or chunks without one");
        Require(chunkFiles == recorded_.size(), "a segment chunk file missing");
    }

    // Each frame read ends in its slice, after a start code and whatever
    // else the demuxer puts in front (parameter sets), which holds no slice.
    void CheckTrackFile() const
    {
        const fs::path file = TrackFileOf(directory_, false);
        if (!fs::exists(file)) {
            Require(recorded_.empty() || closeFailed_, "no track file for the chunks made");
            return;
        }
        size_t next = 0;
        ForEachDemuxedFrame(file, [this, &next](std::span<const uint8_t> bytes) {
            Require(next < taken_.size(), "the track file holds frames that are no frame taken");
            const FrameShape& frame = taken_[next++];
            const uint64_t slice = uint64_t{frame.payload} + 1;
            Require(bytes.size() >= slice + 3, "a frame read is shorter than the frame taken");
            const auto front = bytes.first(bytes.size() - slice);
            Require(front[front.size() - 3] == 0 && front[front.size() - 2] == 0 && front[front.size() - 1] == 1 &&
                        SlicesOfAnnexB(front).empty() && frame.IsSlice(bytes.last(slice)),
                    "a frame read is not the frame taken in its place");
        });
        Require(next == taken_.size(), "a frame taken is missing from the track file");
    }

    const Settings& settings_;
    fs::path directory_;
    bool closeFailed_ = false;
    Bytes frameBytes_;
    FrameShape shape_;
    std::vector<FrameShape> taken_;
    size_t nextSample_ = 0;
    std::optional<Ticks> end_;
    std::optional<Ticks> lastDecodeTime_;
    std::map<uint32_t, ChunkRecord> recorded_;
    // What the throwing callback got, by sequence number.
    std::vector<std::pair<uint32_t, ChunkRecord>> delivered_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TemporaryDirectory directory("boxloom_long_chunk_fuzz");
    MuxInput<Run>(directory, {data, size}, kControlBytes, &ReadSettings);
    return 0;
}
