#pragma once

#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/isobmff/dataentryurlbox.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/mediahandler.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace testing_support {

// The generic part a muxing track puts in every header before the codec's:
// the brand 'iso6' and the one data reference every 'dref' needs.
inline void FillTrackHeader(cmaf::muxer::CMAFHeader& header)
{
    header.GetFileTypeBox().AddCompatibleBrand(cmaf::box::isobmff::BrandType::iso6);
    header.GetMovieBox()
        .GetTrackBox()
        .GetMediaBox()
        .GetMediaInformationBox()
        .GetDataInformationBox()
        .GetDataReferenceBox()
        .AddEntries({cmaf::box::isobmff::DataEntryUrlBox()});
}

using cmaf::box::isobmff::BrandType;
using cmaf::box::isobmff::SampleEntry;

// A video codec whose samples are the access units unchanged, every byte of
// the newest sample protected; it shares one 'avc1' entry between headers.
class FakeVideoHandler final : public cmaf::muxer::VideoHandler {
public:
    // Presents in decode order unless told how far it reorders.
    FakeVideoHandler() { SetReorderDepth(0); }
    explicit FakeVideoHandler(const cmaf::muxer::VideoCodecData& codecData) : VideoHandler(&codecData)
    {
        SetReorderDepth(0);
    }

    cmaf::muxer::CodecInfo GetCodec() const override { return cmaf::muxer::Codec::H264; }
    using VideoHandler::SetReorderDepth;
    // As a codec that states no reordering.
    void StateNoReorderDepth() { reorderDepth_ = kUnstatedReorderDepth; }

    void SetupTrack(cmaf::muxer::CMAFHeader& header) override
    {
        VideoHandler::SetupTrack(header);
        if (!entry_) {
            entry_ = std::make_shared<cmaf::box::avc::AVC1SampleEntry>();
        }
        header.GetSampleEntries().push_back(entry_);
        header.GetFileTypeBox().AddCompatibleBrand(BrandType::cmfc);
    }

    uint32_t ProcessFrame(const uint8_t* data, uint32_t size) override
    {
        if (beforeSample) {
            beforeSample(sample_);
        }
        if (sample_.empty() && sample_.capacity() < reservedBytes) {
            sample_.reserve(reservedBytes);
        }
        const auto offset = static_cast<uint32_t>(sample_.size());
        sample_.insert(sample_.end(), data, data + size);
        cryptableBase_ = sample_.data() + offset;
        cryptables_.assign(1, {0, size});
        writtenAt.push_back(cryptableBase_);
        return size;
    }

    void BuildFrame(const uint8_t*& frame, uint32_t& frameSize, uint32_t sampleSize, bool) override
    {
        const uint8_t* bytes = TakeInput(sampleSize);
        sample_.assign(bytes, bytes + sampleSize);
        cryptableBase_ = sample_.data();
        cryptables_.assign(1, {0, sampleSize});
        frame = sample_.data();
        frameSize = sampleSize;
    }

    std::shared_ptr<SampleEntry> GetSampleEntry() override { return entry_; }

    // Room an empty sample buffer takes before a sample, so that a test can
    // tell bytes the track moves from a buffer's growth.
    size_t reservedBytes = 0;
    // Where each sample was made.
    std::vector<const uint8_t*> writtenAt;
    // Sees the sample buffer as each frame finds it.
    std::function<void(const std::vector<uint8_t>&)> beforeSample;

private:
    std::shared_ptr<SampleEntry> entry_;
};

// An audio codec that only sets up its base part.
class FakeAudioHandler final : public cmaf::muxer::AudioHandler {
public:
    FakeAudioHandler() = default;
    explicit FakeAudioHandler(const cmaf::muxer::AudioCodecData& codecData) : AudioHandler(&codecData) {}

    cmaf::muxer::CodecInfo GetCodec() const override { return cmaf::muxer::Codec::AAC; }
    uint32_t ProcessFrame(const uint8_t*, uint32_t) override { return 0; }
    void BuildFrame(const uint8_t*&, uint32_t&, uint32_t, bool) override {}
    std::shared_ptr<SampleEntry> GetSampleEntry() override { return nullptr; }
};

} // namespace testing_support
