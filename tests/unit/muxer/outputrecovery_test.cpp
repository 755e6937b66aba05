// An output that fails once (a callback that throws, a write that fails on a
// full disk) and then works again: the chunk that failed is lost to it, and
// every chunk it delivers or writes afterwards is whole, its run listing
// exactly the samples its 'mdat' holds. Checked by reading the boxes, by our
// demuxer and by ffprobe.

#include "../../support/filesizelimit.h"
#include "../../support/boxtest.h"
#include "../../support/codecfixture.h"
#include "../../support/requiretool.h"

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/detail/handler/io/sidefile.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace cmaf::muxer;
using codec_fixture::Bytes;
using qv::common::io::ByteArrayInputStream;

bool IsSlice(uint8_t header)
{
    const int type = header & 0x1F;
    return type >= 1 && type <= 5;
}

bool StartsPicture(uint8_t header)
{
    const int type = header & 0x1F;
    return type >= 6 && type <= 9;
}

bool HoldsIdr(const Bytes& accessUnit)
{
    const auto units = codec_fixture::FindUnits(accessUnit);
    return std::any_of(units.begin(), units.end(),
                       [&accessUnit](const codec_fixture::Unit& unit) { return (accessUnit[unit.begin] & 0x1F) == 5; });
}

bool IsHeader(const Bytes& bytes)
{
    return bytes.size() >= 8 && std::string(bytes.begin() + 4, bytes.begin() + 8) == "ftyp";
}

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

Bytes ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every chunk's run lists exactly the bytes its 'mdat' holds.
void ExpectWholeChunk(const Bytes& bytes)
{
    ByteArrayInputStream stream(bytes.data(), bytes.size());
    CMAFChunk chunk;
    stream >> chunk;
    EXPECT_TRUE(stream.IsEof()) << "one chunk, nothing after it";
    const auto& samples = chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox().GetSamples();
    const uint64_t listed = std::accumulate(samples.begin(), samples.end(), uint64_t{0},
                                            [](uint64_t sum, const auto& sample) { return sum + sample.sample_size; });
    EXPECT_EQ(listed, chunk.GetMediaDataBox().GetData().size());
}

// ffprobe's packet sizes of the file, or nothing when it reports an error.
std::vector<uint32_t> ProbePacketSizes(const fs::path& file)
{
    const fs::path json = fs::path(file) += ".json";
    const fs::path errors = fs::path(file) += ".errors";
    const std::string command = "ffprobe -v error -show_packets -of json '" + file.string() + "' > '" +
                                json.string() + "' 2> '" + errors.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(ReadText(errors), "");
    const std::string packets = ReadText(json);
    const std::regex size("\"size\": \"([0-9]+)\"");
    std::vector<uint32_t> sizes;
    for (auto match = std::sregex_iterator(packets.begin(), packets.end(), size); match != std::sregex_iterator();
         ++match) {
        sizes.push_back(static_cast<uint32_t>(std::stoul((*match)[1])));
    }
    return sizes;
}

// What our demuxer reads from a track file: each frame's presentation time.
std::vector<int64_t> DemuxPresentationTimes(const fs::path& file)
{
    const auto demuxer = Demuxer::Builder()->Build();
    const auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(file).Build();
    demuxer->AddTrack(track);
    EXPECT_TRUE(track->Open());
    std::vector<int64_t> times;
    const auto frame = Frame::GetInstance();
    while (track->ReadFrame(frame)) {
        times.push_back(frame->GetPts());
    }
    demuxer->Close();
    return times;
}

// The fixture reorders up to two frames: its times start that late, so its
// decode times have room before the first picture.
constexpr int64_t kRoom = 2;

class OutputRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL(testing_support::Runs("ffprobe -version"), "ffprobe");
        scratch_ = fs::temp_directory_path() / ("boxloom_recovery_" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
        accessUnits_ = codec_fixture::SplitAccessUnits(codec_fixture::ReadFile("codec_h264.h264"), &IsSlice,
                                                      &StartsPicture);
        for (const codec_fixture::Packet& packet : codec_fixture::ReadPackets("codec_h264")) {
            packetSizes_.push_back(packet.size);
        }
    }

    void TearDown() override { fs::remove_all(scratch_); }

    // Chunks of 0.1 s (three frames) and nothing longer, so only chunks are
    // cut until the close; every chunk is recorded by a callback of its own
    // with the number of frames added when it was cut. Before each frame the
    // step may break an output; the frame whose AddFrame fails ends the
    // chunk that was lost.
    template <class Step>
    void Mux(MuxerBuilder& builder, Step beforeFrame)
    {
        const auto muxer = builder.SetChunkDuration(0.1).SetFragmentDuration(100).SetSegmentDuration(100).Build();
        const VideoCodecData codecData = codec_fixture::VideoCodecData();
        track_ = muxer->NewTrackBuilder()->SetCodec(Codec::H264).SetCodecData(&codecData).Build();
        muxer->AddTrack(track_);
        // A chunk ends as the frame after it is added, or at the close.
        track_->AddCallback([this](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
            if (!IsHeader(Bytes(bytes, bytes + size))) {
                cuts_.push_back(adding_ ? added_ - 1 : added_);
            }
        });
        for (const Bytes& accessUnit : accessUnits_) {
            beforeFrame(added_);
            const auto frame = Frame::GetInstance();
            frame->SetData(accessUnit.data(), static_cast<uint32_t>(accessUnit.size()));
            frame->SetPts(kRoom + static_cast<int64_t>(added_));
            frame->SetKeyFrame(HoldsIdr(accessUnit));
            ++added_;
            adding_ = true;
            try {
                track_->AddFrame(frame);
            } catch (const std::exception&) {
                failedAt_.push_back(added_ - 1);
            }
            adding_ = false;
        }
        muxer->Close();
        EXPECT_EQ(cuts_.back(), added_) << "every frame in a chunk";
    }

    // The frames of every chunk but the one cut when AddFrame failed: the
    // chunk that ended before the frame it was adding.
    template <class Value>
    std::vector<Value> Surviving(const std::vector<Value>& all) const
    {
        EXPECT_EQ(failedAt_.size(), 1u);
        std::vector<Value> kept;
        size_t begin = 0;
        for (const size_t end : cuts_) {
            if (failedAt_.empty() || end != failedAt_.front()) {
                kept.insert(kept.end(), all.begin() + static_cast<std::ptrdiff_t>(begin),
                            all.begin() + static_cast<std::ptrdiff_t>(end));
            }
            begin = end;
        }
        return kept;
    }

    // In media ticks, 3000 a frame.
    std::vector<int64_t> SurvivingTimes() const
    {
        std::vector<int64_t> times(accessUnits_.size());
        std::iota(times.begin(), times.end(), 0);
        std::transform(times.begin(), times.end(), times.begin(),
                       [](int64_t frame) { return (kRoom + frame) * 3000; });
        return Surviving(times);
    }

    fs::path scratch_;
    std::vector<Bytes> accessUnits_;
    std::vector<uint32_t> packetSizes_;
    std::shared_ptr<MuxingTrack> track_;
    size_t added_ = 0;
    bool adding_ = false;
    std::vector<size_t> cuts_;
    std::vector<size_t> failedAt_;
};

TEST_F(OutputRecovery, ACallbackThatThrowsOnceLosesThatChunkAndGetsWholeChunksAfterIt)
{
    std::vector<Bytes> deliveries;
    int calls = 0;
    Mux(*Muxer::Builder(), [&](size_t frame) {
        if (frame == 0) {
            track_->AddCallback([&](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
                if (++calls == 3) {
                    throw std::runtime_error("host failure");
                }
                deliveries.emplace_back(bytes, bytes + size);
            });
        }
    });

    ASSERT_GT(deliveries.size(), 3u);
    const fs::path joined = scratch_ / "joined.mp4";
    std::ofstream out(joined, std::ios::binary);
    for (const Bytes& delivery : deliveries) {
        if (!IsHeader(delivery)) {
            ExpectWholeChunk(delivery);
        }
        out.write(reinterpret_cast<const char*>(delivery.data()), static_cast<std::streamsize>(delivery.size()));
    }
    out.close();
    EXPECT_EQ(ProbePacketSizes(joined), Surviving(packetSizes_));
}

TEST_F(OutputRecovery, ATrackFileWhoseWriteFailsOnceGoesOnAfterTheChunksBefore)
{
    const fs::path file = scratch_ / "files" / "Advanced Video Coding" / "0" / "0.cmfv";
    const fs::path sideFile = cmaf::muxer::SideFile::PathFor(file);
    std::unique_ptr<FileSizeLimit> limit;
    Mux(Muxer::Builder()->SetTrackFileDirectory(scratch_ / "files"), [&](size_t frame) {
        if (frame == 10) {
            limit = std::make_unique<FileSizeLimit>(fs::file_size(sideFile) + 100);
        }
        if (!failedAt_.empty()) {
            limit.reset();
        }
    });
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(sideFile));
    EXPECT_EQ(DemuxPresentationTimes(file), SurvivingTimes());
    EXPECT_EQ(ProbePacketSizes(file), Surviving(packetSizes_));

    // The index spans the whole timeline, the lost chunk's time included in
    // the reference before it, and exactly the chunks written.
    TrackFileHandler input(file);
    input.OpenInput();
    input.ReadHeader();
    const auto& index = input.GetHeader().GetSegmentIndexBox().Value();
    uint64_t duration = 0;
    uint64_t size = 0;
    for (const auto& reference : index.GetReferences()) {
        duration += reference.GetSubsegmentDuration();
        size += reference.GetReferencedSize();
    }
    EXPECT_EQ(duration, 90000u);
    EXPECT_EQ(index.GetReferences().size(), cuts_.size() - 1);
    EXPECT_EQ(fs::file_size(file) - size,
              input.GetHeader().GetFileTypeBox().GetSize() + input.GetHeader().GetMovieBox().GetSize() + index.GetSize());
}

TEST_F(OutputRecovery, ASegmentDirectoryWhoseWriteFailsOnceLeavesThatChunkOutAndWritesTheRest)
{
    const fs::path directory = scratch_ / "segments";
    std::unique_ptr<FileSizeLimit> limit;
    Mux(Muxer::Builder()->SetSegmentDirectory(directory), [&](size_t frame) {
        if (frame == 10) {
            limit = std::make_unique<FileSizeLimit>(100);
        }
        if (!failedAt_.empty()) {
            limit.reset();
        }
    });
    const fs::path trackDirectory = directory / "Advanced Video Coding" / "0" / "0";
    std::map<std::array<unsigned long, 3>, fs::path> chunkFiles;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(trackDirectory)) {
        const fs::path& path = entry.path();
        if (entry.is_regular_file() && path.parent_path() != trackDirectory) {
            chunkFiles[{std::stoul(path.parent_path().parent_path().filename()),
                        std::stoul(path.parent_path().filename()), std::stoul(path.stem())}] = path;
        }
    }
    ASSERT_EQ(chunkFiles.size(), cuts_.size() - 1);
    const fs::path joined = scratch_ / "joined.mp4";
    Bytes stream = ReadBytes(trackDirectory / "header.cmfv");
    for (const auto& [order, path] : chunkFiles) {
        const Bytes chunk = ReadBytes(path);
        ExpectWholeChunk(chunk);
        stream.insert(stream.end(), chunk.begin(), chunk.end());
    }
    std::ofstream(joined, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                  static_cast<std::streamsize>(stream.size()));
    EXPECT_EQ(ProbePacketSizes(joined), Surviving(packetSizes_));
}

// The disk fills while Close writes the last chunk: Close raises, and once
// there is room again a later Close of the muxer or the track raises too,
// instead of reporting a track file that lacks the last frames.
TEST_F(OutputRecovery, AFullDiskAtCloseRaisesOnEveryLaterCloseAsWell)
{
    const auto muxer = Muxer::Builder()
                           ->SetTrackFileDirectory(scratch_ / "files")
                           .SetChunkDuration(0.1)
                           .SetFragmentDuration(100)
                           .SetSegmentDuration(100)
                           .Build();
    VideoCodecData codecData;
    codecData.frameTimescale = {1, 30};
    codecData.frameDuration = 1;
    const auto track = muxer->NewTrackBuilder()->SetCodec(Codec::H264).SetCodecData(&codecData).Build();
    muxer->AddTrack(track);
    const fs::path file = scratch_ / "files" / "Advanced Video Coding" / "0" / "0.cmfv";
    const fs::path sideFile = cmaf::muxer::SideFile::PathFor(file);
    // All frames but the last: the last chunk, two frames, is left for Close.
    for (size_t i = 0; i + 1 < accessUnits_.size(); ++i) {
        const auto frame = Frame::GetInstance();
        frame->SetData(accessUnits_[i].data(), static_cast<uint32_t>(accessUnits_[i].size()));
        frame->SetPts(static_cast<int64_t>(i));
        frame->SetKeyFrame(HoldsIdr(accessUnits_[i]));
        ASSERT_TRUE(track->AddFrame(frame));
    }
    // The error names the output, the file and the system's reason.
    const std::string message =
        "Write error: track file " + file.string() + ", side file " + sideFile.string() + ": File too large";
    {
        const FileSizeLimit limit(fs::file_size(sideFile) + 10);
        EXPECT_QV_ERROR(muxer->Close(), message.c_str());
    }
    EXPECT_QV_ERROR(muxer->Close(), message.c_str());
    EXPECT_QV_ERROR(track->Close(), message.c_str());
}

} // namespace
