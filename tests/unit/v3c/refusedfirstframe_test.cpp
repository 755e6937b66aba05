// A first frame that the codec takes in but the track then refuses leaves
// nothing behind, for every codec: what the track writes afterwards is, to
// the byte, what it writes when that frame never came. The table spans the
// built-in codecs and both media plug-ins, so this suite loads tilemod too.

#include "../../support/annexb.h"
#include "../av1/av1fixture.h"
#include "v3cfixture.h"

#include <cmaf/muxer/av1codec.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/v3ccodec.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace cmaf::muxer;
using Bytes = std::vector<uint8_t>;
using qv::common::exceptions::QvException;

Bytes Slice(const Bytes& stream, size_t begin, size_t end)
{
    return Bytes(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                 stream.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<Bytes> AccessUnits(const std::string& name, bool hevc)
{
    const Bytes stream = codec_fixture::ReadFile(name);
    std::vector<Bytes> units;
    for (const annexb::AccessUnit& unit : annexb::SplitAccessUnits(stream, hevc)) {
        units.push_back(Slice(stream, unit.begin, unit.end));
    }
    return units;
}

std::vector<Bytes> AdtsFrames(const std::string& name)
{
    const Bytes stream = codec_fixture::ReadFile(name);
    uint32_t frequencyIndex = 0;
    uint32_t channels = 0;
    std::vector<Bytes> frames;
    for (const annexb::AdtsFrame& frame : annexb::SplitAdtsFrames(stream, frequencyIndex, channels)) {
        frames.push_back(Slice(stream, frame.begin, frame.begin + frame.size));
    }
    return frames;
}

// The frame with an ADTS header of 44.1 kHz mono in place of its own.
Bytes AsOtherAdtsStream(Bytes frame)
{
    constexpr uint8_t k44100HzIndex = 4;
    frame[2] = static_cast<uint8_t>((frame[2] & 0xC2) | k44100HzIndex << 2);
    frame[3] = static_cast<uint8_t>((frame[3] & 0x3F) | 1 << 6);
    return frame;
}

std::vector<Bytes> V3CFrames(const std::string& name)
{
    std::vector<Bytes> frames;
    for (const v3c_fixture::StreamFrame& frame : v3c_fixture::ReadStream(name)) {
        frames.push_back(frame.bytes);
    }
    return frames;
}

// Frames of precision 1 holding only geometry units: no parameter set.
std::vector<Bytes> V3CFramesWithoutParameterSet()
{
    using v3c_fixture::kGeometryHeader;
    using v3c_fixture::Unit;
    return {v3c_fixture::Concat({Bytes{0x00}, Unit(1, kGeometryHeader, {1, 2, 3})}), Unit(1, kGeometryHeader, {4, 5}),
            Unit(1, kGeometryHeader, {6})};
}

struct Case {
    std::string name;
    CodecInfo codec;
    std::function<std::shared_ptr<CodecData>()> codecData;
    // A first frame of another stream, refused by the track.
    Bytes refused;
    std::vector<Bytes> next;
    // The frame after `refused` in its own stream when the codec cannot
    // start a track with it, and that stream.
    std::optional<Bytes> notAFirstFrame;
    std::vector<Bytes> refusedStream;
    bool descriptors = false;
};

template <class Data>
std::function<std::shared_ptr<CodecData>()> Make(std::function<void(Data&)> adjust = [](Data&) {})
{
    return [adjust] {
        auto data = std::make_shared<Data>();
        adjust(*data);
        return std::static_pointer_cast<CodecData>(data);
    };
}

std::vector<Case> Cases()
{
    const auto video30 = [](VideoCodecData& data) { data.frameTimescale = {1, 30}; };
    const std::vector<Bytes> h264 = AccessUnits("stream_h264_high422.h264", false);
    const std::vector<Bytes> hevc = AccessUnits("stream_hevc_hrd.hevc", true);
    const std::vector<Bytes> aac = AdtsFrames("codec_aac.aac");
    const std::vector<Bytes> av1 = av1_testing::TemporalUnits("av1_aom_10bit_tiles.obu");
    const std::vector<Bytes> v3c = V3CFrames("v3c_p4");
    return {
        {"H.264", Codec::H264, Make<VideoCodecData>(video30), h264[0], AccessUnits("codec_h264.h264", false), h264[1],
         h264},
        {"HEVC", Codec::HEVC, Make<VideoCodecData>(video30), hevc[0], AccessUnits("codec_hevc.hevc", true), hevc[1],
         hevc},
        {"AAC", Codec::AAC, Make<AudioCodecData>(), AsOtherAdtsStream(aac[0]), aac, std::nullopt, {}},
        {"AV1", kAV1Codec, Make<VideoCodecData>(video30), av1[0], av1_testing::TemporalUnits("av1_aom_8bit.obu"),
         av1[1], av1},
        {"V3C", kV3CCodec, Make<V3CCodecData>(), v3c[0], V3CFramesWithoutParameterSet(), v3c[1], v3c, true},
    };
}

// A track of one callback output that keeps every header and chunk.
class Recorded {
public:
    explicit Recorded(const Case& test) : test_(test), codecData_(test.codecData())
    {
        track_ = muxer_->NewTrackBuilder()->SetCodec(test.codec).SetCodecData(codecData_.get()).Build();
        track_->AddCallback([this](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
            delivered_.insert(delivered_.end(), bytes, bytes + size);
        });
        muxer_->AddTrack(track_);
    }

    // A frame of no valid timescale is refused by the track once the codec
    // has taken it in. Frames taken are timed one after the other.
    void Add(const Bytes& bytes, bool key, bool refusedByTrack = false)
    {
        const V3CFrameDescriptor descriptor{1, bytes.data(), static_cast<uint32_t>(bytes.size()), 0};
        const auto frame = Frame::GetInstance();
        if (test_.descriptors) {
            frame->SetData(reinterpret_cast<const uint8_t*>(&descriptor), sizeof(descriptor));
        } else {
            frame->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
        frame->SetPts(pts_);
        frame->SetDuration(1);
        frame->SetKeyFrame(key);
        if (refusedByTrack) {
            frame->SetTimescale({1, 0});
        }
        track_->AddFrame(frame);
        ++pts_;
    }

    // The first frame as a key frame, the others not.
    void AddAll(const std::vector<Bytes>& frames)
    {
        for (size_t i = 0; i < frames.size(); ++i) {
            Add(frames[i], i == 0);
        }
    }

    // Everything the output delivered, once the track is closed.
    const Bytes& Close()
    {
        track_->Close();
        return delivered_;
    }

private:
    const Case& test_;
    std::shared_ptr<CodecData> codecData_;
    std::shared_ptr<Muxer> muxer_ = Muxer::Builder()->Build();
    std::shared_ptr<MuxingTrack> track_;
    Bytes delivered_;
    int64_t pts_ = 0;
};

Bytes CleanMux(const Case& test, const std::vector<Bytes>& frames)
{
    Recorded clean(test);
    clean.AddAll(frames);
    return clean.Close();
}

TEST(RefusedFirstFrame, LeavesNothingInTheTrack)
{
    av1_testing::LoadTilemod();
    v3c_fixture::LoadVolumod();
    for (const Case& test : Cases()) {
        SCOPED_TRACE(test.name);
        {
            SCOPED_TRACE("another stream's first frame next");
            Recorded track(test);
            EXPECT_THROW(track.Add(test.refused, true, true), QvException);
            track.AddAll(test.next);
            EXPECT_EQ(track.Close(), CleanMux(test, test.next));
        }
        if (test.notAFirstFrame) {
            SCOPED_TRACE("the refused frame's successor next");
            Recorded track(test);
            EXPECT_THROW(track.Add(test.refused, true, true), QvException);
            EXPECT_ANY_THROW(track.Add(*test.notAFirstFrame, false)) << "a frame no track can start with";
            track.AddAll(test.refusedStream);
            EXPECT_EQ(track.Close(), CleanMux(test, test.refusedStream));
        }
    }
}

} // namespace
