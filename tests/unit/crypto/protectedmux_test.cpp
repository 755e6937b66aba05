// Protected muxing read back box by box: every chunk describes its samples
// in 'senc', 'saiz' and 'saio' so that a reader needs nothing else, every
// output carries the same protection boxes, and a builder refuses what it
// cannot protect.

#include "../../support/fakemediahandler.h"
#include "protectedmuxrig.h"

#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/detail/handler/media/nalunits.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/muxer.h>
#include <qv/common/exceptions/qvexception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unistd.h>

namespace {

using namespace protected_mux;
using cmaf::box::cenc::SampleEncryptionBox;
using cmaf::box::isobmff::SampleEntry;
using cmaf::box::isobmff::TrackFragmentBox;

class ScratchDirectory {
public:
    ScratchDirectory() : path_(fs::temp_directory_path() / ("boxloom_protectedmux_" + std::to_string(::getpid())))
    {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchDirectory() { fs::remove_all(path_); }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

SampleEntry& FirstEntry(MovieBox& moov)
{
    return *moov.GetTrackBox()
                .GetMediaBox()
                .GetMediaInformationBox()
                .GetSampleTableBox()
                .GetSampleDescriptionBox()
                .GetEntries()
                .front();
}

uint8_t IVSizeOf(uint32_t scheme)
{
    return scheme == kCenc ? 8 : 0;
}

// Each sample's bytes in the written order, with the 'senc' entry that
// describes it.
struct WrittenSample {
    Bytes bytes;
    SampleEncryptionBox::SampleInfo entry;
};

std::vector<WrittenSample> SamplesOf(WrittenBoxes& written, uint8_t ivSize)
{
    std::vector<WrittenSample> samples;
    for (Fragment& fragment : written.fragments) {
        TrackFragmentBox& traf = fragment.moof.GetTrackFragmentBox();
        SampleEncryptionBox* senc = traf.GetSampleEncryptionBox().Get();
        const auto& run = traf.GetTrackRunBox();
        size_t offset = fragment.moofOffset + static_cast<size_t>(run.GetDataOffset());
        for (size_t i = 0; i < run.GetSamples().size(); ++i) {
            const uint32_t size = run.GetSamples()[i].sample_size;
            WrittenSample& sample = samples.emplace_back();
            sample.bytes.assign(written.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                written.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
            if (senc != nullptr) {
                senc->SetPerSampleIVSize(ivSize);
                sample.entry = senc->GetSamples().at(i);
            }
            offset += size;
        }
    }
    return samples;
}

class ProtectedChunks : public ::testing::TestWithParam<std::tuple<Source, uint32_t>> {
protected:
    void SetUp() override
    {
        LoadCloakmod();
        const auto& [source, scheme] = GetParam();
        scheme_ = scheme;
        info_ = Protection(scheme);
        clear_ = Mux(source, nullptr, scratch_.Path() / "clear");
        protected_ = Mux(source, &info_, scratch_.Path() / "protected");
    }

    ScratchDirectory scratch_;
    uint32_t scheme_ = 0;
    CryptoInfo info_;
    Muxed clear_;
    Muxed protected_;
};

// 'senc' lists every sample of the run with flags 0x2, 'saiz' gives each
// entry's size and 'saio' points at the first entry, from the start of
// 'moof' as the data offset counts.
TEST_P(ProtectedChunks, AuxiliaryInformationDescribesEverySampleOfTheRun)
{
    WrittenBoxes written(Joined(protected_.callbackMessages));
    ASSERT_GT(written.fragments.size(), 2u);
    const uint8_t ivSize = IVSizeOf(scheme_);
    for (Fragment& fragment : written.fragments) {
        TrackFragmentBox& traf = fragment.moof.GetTrackFragmentBox();
        ASSERT_TRUE(traf.GetSampleEncryptionBox().HasValue());
        SampleEncryptionBox& senc = traf.GetSampleEncryptionBox().Value();
        senc.SetPerSampleIVSize(ivSize);
        const size_t count = traf.GetTrackRunBox().GetSamples().size();
        EXPECT_EQ(senc.GetFlags(), 0x2u);
        ASSERT_EQ(senc.GetSamples().size(), count);
        ASSERT_EQ(traf.GetSampleAuxiliaryInformationSizesBoxes().size(), 1u);
        ASSERT_EQ(traf.GetSampleAuxiliaryInformationOffsetsBoxes().size(), 1u);
        const auto& saiz = traf.GetSampleAuxiliaryInformationSizesBoxes().front();
        ASSERT_EQ(saiz.GetSampleCount(), count);
        for (size_t i = 0; i < count; ++i) {
            const auto& entry = senc.GetSamples()[i];
            const uint32_t size =
                saiz.GetDefaultSampleInfoSize() != 0 ? saiz.GetDefaultSampleInfoSize() : saiz.GetSampleInfoSizes()[i];
            EXPECT_EQ(entry.initializationVector.size(), ivSize);
            EXPECT_EQ(size, ivSize + 2 + 6 * entry.subsamples.size()) << "sample " << i;
        }
        const auto& offsets = traf.GetSampleAuxiliaryInformationOffsetsBoxes().front().GetOffsets();
        ASSERT_EQ(offsets.size(), 1u);
        const size_t first = fragment.moofOffset + static_cast<size_t>(offsets.front());
        const auto& entry = senc.GetSamples().front();
        ASSERT_LE(first + ivSize + 8, written.bytes.size());
        EXPECT_TRUE(std::equal(entry.initializationVector.begin(), entry.initializationVector.end(),
                               written.bytes.begin() + static_cast<std::ptrdiff_t>(first)));
        const size_t countAt = first + ivSize;
        EXPECT_EQ(written.bytes[countAt] << 8 | written.bytes[countAt + 1], static_cast<int>(entry.subsamples.size()));
        EXPECT_EQ(BigEndian32(written.bytes, countAt + 4), entry.subsamples.front().bytesOfProtectedData);
    }
}

// 'cenc' samples carry the settings' IV plus their index over the whole
// track, across chunks; 'cbcs' samples carry none and use the constant IV.
TEST_P(ProtectedChunks, EverySampleHasItsOwnIV)
{
    WrittenBoxes written(Joined(protected_.callbackMessages));
    const std::vector<WrittenSample> samples = SamplesOf(written, IVSizeOf(scheme_));
    ASSERT_GT(samples.size(), 10u);
    const CryptoPtr context = MakeContext(info_, true);
    std::set<Bytes> distinct;
    for (size_t n = 0; n < samples.size(); ++n) {
        const AesBlock iv = context->GetSampleIV(n);
        EXPECT_EQ(samples[n].entry.initializationVector, Bytes(iv.begin(), iv.begin() + IVSizeOf(scheme_)));
        distinct.insert(samples[n].entry.initializationVector);
    }
    EXPECT_EQ(distinct.size(), scheme_ == kCenc ? samples.size() : 1u);
}

// The subsample map covers each sample exactly, and undoing it with the IVs
// of 'senc' gives the clear mux's samples back, which encryption changed.
TEST_P(ProtectedChunks, SubsampleMapsAddUpAndDecryptToTheClearSamples)
{
    WrittenBoxes clear(Joined(clear_.callbackMessages));
    WrittenBoxes encrypted(Joined(protected_.callbackMessages));
    const uint8_t ivSize = IVSizeOf(scheme_);
    const std::vector<WrittenSample> clearSamples = SamplesOf(clear, ivSize);
    std::vector<WrittenSample> samples = SamplesOf(encrypted, ivSize);
    ASSERT_EQ(samples.size(), clearSamples.size());
    CryptoInfo reading = Settings(scheme_, kKey, kIV);
    reading.cryptByteBlock = 1;
    reading.skipByteBlock = 9;
    const CryptoPtr context = MakeContext(reading, false);
    const Bytes constantIV(kIV.begin(), kIV.end());
    for (size_t n = 0; n < samples.size(); ++n) {
        SCOPED_TRACE(n);
        WrittenSample& sample = samples[n];
        const auto& map = sample.entry.subsamples;
        const uint64_t mapped = std::accumulate(map.begin(), map.end(), uint64_t{0}, [](uint64_t sum, const auto& s) {
            return sum + s.bytesOfClearData + s.bytesOfProtectedData;
        });
        EXPECT_EQ(mapped, sample.bytes.size());
        EXPECT_NE(sample.bytes, clearSamples[n].bytes);
        const Bytes& iv = ivSize != 0 ? sample.entry.initializationVector : constantIV;
        context->DecryptSample(sample.bytes.data(), static_cast<uint32_t>(sample.bytes.size()), map.data(),
                               static_cast<uint32_t>(map.size()), iv.data(), static_cast<uint32_t>(iv.size()));
        EXPECT_EQ(sample.bytes, clearSamples[n].bytes);
    }
}

// Track file, segment directory and callback carry the same 'pssh' boxes
// and 'sinf': two systems, the first with the key in upper case.
TEST_P(ProtectedChunks, EveryOutputCarriesTheSameProtectionBoxes)
{
    std::vector<WrittenBoxes> headers;
    headers.emplace_back(codec_fixture::ReadFile(protected_.trackFile.string()));
    headers.emplace_back(codec_fixture::ReadFile(protected_.segmentFiles.front().string()));
    headers.emplace_back(protected_.callbackMessages.front());

    MovieBox& expected = headers.front().moov;
    const auto& pssh = expected.GetProtectionSystemSpecificHeaderBoxes();
    ASSERT_EQ(pssh.size(), 2u);
    EXPECT_EQ(pssh[0].GetVersion(), 1);
    ASSERT_EQ(pssh[0].GetKIDs().size(), 2u);
    EXPECT_EQ(pssh[1].GetVersion(), 0);
    EXPECT_TRUE(pssh[1].GetKIDs().empty());
    const auto lowerCaseKey = Hex("a0b1c2d3e4f506172839" "4a5b6c7d8e9f");
    EXPECT_EQ(Bytes(pssh[0].GetKIDs()[0].bytes.begin(), pssh[0].GetKIDs()[0].bytes.end()), lowerCaseKey);
    const auto& sinf = FirstEntry(expected).GetProtectionSchemeInformationBox();
    ASSERT_TRUE(sinf.HasValue());
    EXPECT_EQ(sinf.Value().GetSchemeTypeBox().GetSchemeType(), scheme_);
    const auto& tenc = sinf.Value().GetSchemeInformationBox().GetTrackEncryptionBox().Value();
    EXPECT_EQ(tenc.GetDefaultIsProtected(), 1);
    EXPECT_EQ(tenc.GetDefaultPerSampleIVSize(), IVSizeOf(scheme_));
    EXPECT_EQ(tenc.GetDefaultKID().bytes, pssh[0].GetKIDs()[0].bytes);

    using testing_support::WriteToBytes;
    const Bytes psshBytes = testing_support::Concat({WriteToBytes(pssh[0]), WriteToBytes(pssh[1])});
    const Bytes sinfBytes = WriteToBytes(sinf.Value());
    for (WrittenBoxes& header : headers) {
        const auto& own = header.moov.GetProtectionSystemSpecificHeaderBoxes();
        ASSERT_EQ(own.size(), 2u);
        EXPECT_EQ(testing_support::Concat({WriteToBytes(own[0]), WriteToBytes(own[1])}), psshBytes);
        EXPECT_EQ(WriteToBytes(FirstEntry(header.moov).GetProtectionSchemeInformationBox().Value()), sinfBytes);
    }
}

// Every frame of a demuxing track, the track given the key when there is one.
std::vector<Bytes> DemuxedFrames(const std::function<void(cmaf::muxer::DemuxingTrackBuilder&)>& input,
                                 const std::function<void(cmaf::muxer::DemuxingTrack&)>& feed, const AesBlock* key)
{
    const auto demuxer = cmaf::muxer::Demuxer::Builder()->Build();
    const auto builder = demuxer->NewTrackBuilder();
    input(*builder);
    const auto track = builder->Build();
    demuxer->AddTrack(track);
    feed(*track);
    EXPECT_TRUE(track->Open());
    if (key != nullptr) {
        track->SetDecryptionKey(*key, AesBlock{});
    } else if (track->GetCryptoInfo().scheme != 0) {
        // Without a key the first read says so; the rest are as stored.
        EXPECT_THROW(track->ReadFrame(cmaf::muxer::Frame::GetInstance()), qv::common::exceptions::QvException);
    }
    std::vector<Bytes> frames;
    for (const auto frame = cmaf::muxer::Frame::GetInstance(); track->ReadFrame(frame);) {
        const cmaf::muxer::FrameBytes bytes = frame->GetData();
        frames.emplace_back(bytes.data, bytes.data + bytes.size);
    }
    return frames;
}

std::vector<Bytes> TrackFileFrames(const fs::path& path, const AesBlock* key)
{
    return DemuxedFrames([&](auto& builder) { builder.SetTrackFilePath(path); }, [](auto&) {}, key);
}

// The segments pushed one after the other, as a player streams them.
std::vector<Bytes> PushedSegmentFrames(const std::vector<fs::path>& segments, const AesBlock* key)
{
    Bytes joined;
    for (const fs::path& segment : segments) {
        const Bytes bytes = codec_fixture::ReadFile(segment.string());
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    return DemuxedFrames([&](auto& builder) { builder.SetBufferSize(joined.size()); },
                         [&](cmaf::muxer::DemuxingTrack& track) {
                             EXPECT_EQ(track.PushData(joined.data(), joined.size()), joined.size());
                             track.EndOfInput();
                         },
                         key);
}

// Our own demuxer, given the key, reads the protected outputs back into the
// clear outputs' frames.
TEST_P(ProtectedChunks, OurDemuxerDecryptsToTheClearFrames)
{
    const std::vector<Bytes> clear = TrackFileFrames(clear_.trackFile, nullptr);
    ASSERT_FALSE(clear.empty());
    EXPECT_EQ(TrackFileFrames(protected_.trackFile, &info_.key), clear);
    EXPECT_EQ(PushedSegmentFrames(protected_.segmentFiles, &info_.key), clear);
    EXPECT_NE(TrackFileFrames(protected_.trackFile, nullptr), clear);
}

INSTANTIATE_TEST_SUITE_P(CodecsAndSchemes, ProtectedChunks,
                         ::testing::Combine(::testing::ValuesIn(kSources), ::testing::Values(kCenc, kCbcs)),
                         [](const auto& info) {
                             return SourceAndSchemeName(std::get<0>(info.param), std::get<1>(info.param));
                         });

// The outputs of a mux as boxes: track file, segment directory (its files
// in play order) and the callback's messages.
std::vector<WrittenBoxes> EveryOutput(const Muxed& muxed)
{
    std::vector<Bytes> segments;
    for (const fs::path& segment : muxed.segmentFiles) {
        segments.push_back(codec_fixture::ReadFile(segment.string()));
    }
    std::vector<WrittenBoxes> outputs;
    outputs.emplace_back(codec_fixture::ReadFile(muxed.trackFile.string()));
    outputs.emplace_back(Joined(segments));
    outputs.emplace_back(Joined(muxed.callbackMessages));
    return outputs;
}

// The protected byte runs of a subsample map, as [first, end) pairs.
std::vector<std::pair<size_t, size_t>> ProtectedRuns(const std::vector<SampleEncryptionBox::SubsampleInfo>& map)
{
    std::vector<std::pair<size_t, size_t>> runs;
    size_t position = 0;
    for (const auto& entry : map) {
        position += entry.bytesOfClearData;
        if (entry.bytesOfProtectedData != 0) {
            runs.emplace_back(position, position + entry.bytesOfProtectedData);
        }
        position += entry.bytesOfProtectedData;
    }
    return runs;
}

// What of a codec's units stays clear: of a slice its NAL unit header and
// its slice header (the n-th of the stream, as ffmpeg reads it); other
// units whole.
struct VideoCodec {
    uint32_t headerSize;
    bool (*isSlice)(uint8_t header);
    std::vector<uint64_t> sliceHeaderBits;

    size_t ClearBytes(std::span<const uint8_t> unit, size_t slice) const
    {
        if (!isSlice(unit.front())) {
            return unit.size();
        }
        const uint64_t bits = sliceHeaderBits[slice % sliceHeaderBits.size()];
        return std::max<size_t>(headerSize, cmaf::muxer::nal::UnitBytesOfPayload(unit, (bits + 7) / 8));
    }
};

VideoCodec VideoCodecOf(const Source& source)
{
    const std::vector<uint64_t> bits = codec_fixture::ReadSliceHeaderBits(source.stem);
    if (source.kind == Kind::H264) {
        return {1, [](uint8_t header) { return (header & 0x1F) >= 1 && (header & 0x1F) <= 5; }, bits};
    }
    return {2, [](uint8_t header) { return (header >> 1 & 0x3F) < 32; }, bits};
}

class ProtectedVideo : public ProtectedChunks {};

// Read against its NAL units (from the clear mux's sample), every sample's
// map leaves each length prefix, whole NAL unit header and slice
// header clear and the bytes outside its protected runs as they were; it
// protects the slice data of every slice in whole 16-byte blocks up to the
// unit's end, and nothing of other units. The same in the track file, the
// segments and the callback.
TEST_P(ProtectedVideo, SubsampleMapsProtectTheSliceDataOfEveryUnit)
{
    const VideoCodec codec = VideoCodecOf(std::get<0>(GetParam()));
    const uint8_t ivSize = IVSizeOf(scheme_);
    const std::vector<WrittenSample> clearSamples = SamplesOf(EveryOutput(clear_).front(), ivSize);
    const char* const names[] = {"track file", "segments", "callback"};
    std::vector<WrittenBoxes> outputs = EveryOutput(protected_);
    for (size_t output = 0; output < outputs.size(); ++output) {
        SCOPED_TRACE(names[output]);
        const std::vector<WrittenSample> samples = SamplesOf(outputs[output], ivSize);
        ASSERT_EQ(samples.size(), clearSamples.size());
        size_t protectedSlices = 0;
        size_t slices = 0;
        for (size_t n = 0; n < samples.size(); ++n) {
            SCOPED_TRACE(n);
            const Bytes& clear = clearSamples[n].bytes;
            const Bytes& written = samples[n].bytes;
            ASSERT_EQ(written.size(), clear.size());
            const auto runs = ProtectedRuns(samples[n].entry.subsamples);
            auto run = runs.begin();
            size_t position = 0;
            while (position < clear.size()) {
                ASSERT_LE(position + 4 + codec.headerSize, clear.size());
                const size_t end = position + 4 + BigEndian32(clear, position);
                ASSERT_LE(end, clear.size());
                ASSERT_GT(end, position + 4);
                const std::span<const uint8_t> unit(clear.data() + position + 4, end - position - 4);
                const size_t clearBytes = codec.ClearBytes(unit, slices);
                slices += codec.isSlice(unit.front()) ? 1 : 0;
                const size_t blocks = clearBytes < unit.size() ? (unit.size() - clearBytes) / 16 * 16 : 0;
                if (blocks == 0) {
                    EXPECT_TRUE(run == runs.end() || run->first >= end) << "unit at " << position;
                } else {
                    ASSERT_NE(run, runs.end()) << "slice at " << position;
                    EXPECT_EQ(*run, std::make_pair(end - blocks, end)) << "slice at " << position;
                    ++run;
                    ++protectedSlices;
                }
                position = end;
            }
            EXPECT_EQ(run, runs.end());
            size_t from = 0;
            for (const auto& [first, last] : runs) {
                EXPECT_TRUE(std::equal(clear.begin() + from, clear.begin() + first, written.begin() + from));
                from = last;
            }
            EXPECT_TRUE(std::equal(clear.begin() + from, clear.end(), written.begin() + from));
        }
        EXPECT_GT(protectedSlices, samples.size() / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(VideoCodecsAndSchemes, ProtectedVideo,
                         ::testing::Combine(::testing::Values(kSources[0], kSources[1]),
                                            ::testing::Values(kCenc, kCbcs)),
                         [](const auto& info) {
                             return SourceAndSchemeName(std::get<0>(info.param), std::get<1>(info.param));
                         });

std::shared_ptr<cmaf::muxer::MuxingTrack> BuildProtected(cmaf::muxer::Muxer& muxer, const CryptoInfo& info)
{
    const cmaf::muxer::Timescale timescale(1, 15360);
    return external_tools::BuildTrack(muxer, Kind::H264, timescale, timescale, &info);
}

void ExpectSharedKeyRefused(cmaf::muxer::Muxer& muxer, const CryptoInfo& info)
{
    try {
        BuildProtected(muxer, info);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("share a key"), std::string::npos) << error.what();
    }
}

// A 'cenc' track uses the counters from its IV's first 8 bytes on, one per
// sample, for up to 2^32 samples; bytes 8 to 15 play no part. A second
// track under the key is refused when the two runs could meet, wrapping at
// 2^64; 'cbcs' tracks use their whole IV as the constant IV.
TEST(ProtectedTracks, ASecondTrackUnderTheKeyIsRefusedWhereTheSamplesIVsCouldMeet)
{
    LoadCloakmod();
    struct Case {
        const char* name;
        uint32_t scheme;
        const char* first;
        const char* second;
        bool refused;
    };
    const Case cases[] = {
        {"differ in bytes 8 to 15 only", kCenc, "0102030405060708 fffffffffffffffe", "0102030405060708 0000000000000000",
         true},
        {"first 8 bytes adjacent", kCenc, "0102030405060708 0000000000000000", "0102030405060709 0000000000000000",
         true},
        {"second behind the first", kCenc, "0102030405060709 0000000000000000", "0102030405060708 0000000000000000",
         true},
        {"last sample's counter", kCenc, "0102030405060708 0000000000000000", "0102030505060707 0000000000000000",
         true},
        {"just past the last sample", kCenc, "0102030405060708 0000000000000000", "0102030505060708 0000000000000000",
         false},
        {"far apart", kCenc, "0102030405060708 0000000000000000", "8877665544332211 0000000000000000", false},
        {"wrapping past 2^64", kCenc, "ffffffffffffff00 0000000000000000", "0000000000000010 0000000000000000", true},
        {"wrapping, 2^32 apart", kCenc, "ffffffff00000000 0000000000000000", "0000000000000000 0000000000000000",
         false},
        {"constant IVs differing in bytes 8 to 15", kCbcs, "0102030405060708 fffffffffffffffe",
         "0102030405060708 0000000000000000", false},
        {"same constant IV", kCbcs, "0102030405060708 fffffffffffffffe", "0102030405060708 fffffffffffffffe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto muxer = cmaf::muxer::Muxer::Builder()->Build();
        const auto first = BuildProtected(*muxer, Protection(c.scheme, Block(c.first)));
        const CryptoInfo second = Protection(c.scheme, Block(c.second));
        if (c.refused) {
            ExpectSharedKeyRefused(*muxer, second);
        } else {
            EXPECT_NE(BuildProtected(*muxer, second), nullptr);
        }
        CryptoInfo otherKey = second;
        otherKey.key[0] ^= 1;
        EXPECT_NE(BuildProtected(*muxer, otherKey), nullptr);
    }
}

// A track under a muxer's key and IV counts while it lives, held by the
// host or by the muxer; tracks of another muxer do not count.
TEST(ProtectedTracks, TwoTracksOfOneMuxerWithOneKeyAndIVAreRefused)
{
    LoadCloakmod();
    using cmaf::muxer::Muxer;
    const auto muxer = Muxer::Builder()->Build();
    const CryptoInfo video = Protection(kCenc);
    const CryptoInfo audio = Protection(kCbcs);
    auto first = BuildProtected(*muxer, video);
    ExpectSharedKeyRefused(*muxer, audio);
    EXPECT_NE(BuildProtected(*muxer, Protection(kCbcs, Block("0102030405060708fffffffffffffff0"))), nullptr);
    EXPECT_NE(BuildProtected(*Muxer::Builder()->Build(), audio), nullptr);

    muxer->AddTrack(first);
    first.reset();
    ExpectSharedKeyRefused(*muxer, video);
}

// The 'tenc' default_KID is the first key ID of the first 'pssh' entry:
// settings without one are refused rather than written with a KID of zeros.
TEST(ProtectedTracks, SettingsWithoutAKeyIdAreRefused)
{
    LoadCloakmod();
    struct Case {
        const char* name;
        std::vector<PsshInfo> pssh;
        bool refused;
    };
    const Case cases[] = {
        {"no pssh entry", {}, true},
        {"first entry without key IDs", {{kPlayReady, {}, {4, 5}}, {kWidevine, {kKeyIdText}, {}}}, true},
        {"first entry with a key ID", {{kWidevine, {kKeyIdText}, {}}, {kPlayReady, {}, {4, 5}}}, false},
    };
    for (const uint32_t scheme : {kCenc, kCbcs}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CryptoInfo info = Protection(scheme);
            info.pssh = c.pssh;
            const auto muxer = cmaf::muxer::Muxer::Builder()->Build();
            if (!c.refused) {
                EXPECT_NE(BuildProtected(*muxer, info), nullptr);
                continue;
            }
            try {
                BuildProtected(*muxer, info);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "A protected track needs a key ID: list it in the keyIds of the "
                                           "CryptoInfo's first pssh entry (PsshInfo), which the track writes as "
                                           "its default_KID");
            }
        }
    }
}

TEST(ProtectedTracks, AReleasedTrackNoLongerHoldsItsKeyAndIV)
{
    LoadCloakmod();
    const auto muxer = cmaf::muxer::Muxer::Builder()->Build();
    const CryptoInfo info = Protection(kCenc);
    auto track = BuildProtected(*muxer, info);
    ExpectSharedKeyRefused(*muxer, info);
    track.reset();
    EXPECT_NE(BuildProtected(*muxer, info), nullptr);
}

template <class Handler>
void DestroyTestHandler(cmaf::muxer::MediaHandler* handler)
{
    delete static_cast<Handler*>(handler);
}

// Files a provider of handlers of the class under a codec of its own.
template <class Handler, cmaf::muxer::MediaHandler* (*Create)(const void*)>
cmaf::muxer::CodecInfo RegisterTestCodec(const char* id, const cmaf::muxer::UUID& dataType)
{
    using namespace cmaf::muxer;
    const CodecInfo codec{UUID(id), "test", "Test codec", dataType};
    ExtensionInfo provider;
    provider.CreateMediaHandlerFromCodecData = Create;
    provider.DestroyMediaHandler = &DestroyTestHandler<Handler>;
    const std::array<CodecInfo, 1> codecs{codec};
    ExtensionManager::GetInstance()->RegisterCodecs(provider, codecs);
    return codec;
}

// A codec whose handler lists no protected ranges would get an entry that
// claims protection over clear samples.
cmaf::muxer::MediaHandler* CreateRangelessHandler(const void*)
{
    return new testing_support::FakeAudioHandler();
}

TEST(ProtectedTracks, ACodecWhoseHandlerListsNoRangesIsRefused)
{
    LoadCloakmod();
    using namespace cmaf::muxer;
    const CodecInfo codec = RegisterTestCodec<testing_support::FakeAudioHandler, &CreateRangelessHandler>(
        "00000000-0000-4000-8000-0000000c1ea4", CodecDataType::CDT_AUDIO_DATA);
    AudioCodecData codecData;
    const CryptoInfo info = Protection(kCenc);
    const auto builder = Muxer::Builder()->Build()->NewTrackBuilder();
    builder->SetCodec(codec).SetCodecData(&codecData).SetCryptoInfo(&info);
    EXPECT_THROW(builder->Build(), std::runtime_error);
    builder->SetCryptoInfo(nullptr);
    EXPECT_NE(builder->Build(), nullptr);
}

// Where a handler counts its ranges from: its newest sample, or (wrongly)
// the start of the chunk's buffer.
enum class RangeBase { sample, buffer };

// A codec whose samples are the host's bytes, protected in 16-byte ranges
// at 1, 33, 65 and so on: as many as the frame's first byte says.
class RangedHandler final : public cmaf::muxer::VideoHandler {
public:
    RangedHandler(const cmaf::muxer::VideoCodecData& codecData, RangeBase base)
        : VideoHandler(&codecData), base_(base)
    {
    }

    cmaf::muxer::CodecInfo GetCodec() const override { return cmaf::muxer::Codec::H264; }

    void SetupTrack(cmaf::muxer::CMAFHeader& header) override
    {
        VideoHandler::SetupTrack(header);
        AddSampleEntry(header, std::make_shared<cmaf::box::avc::AVC1SampleEntry>());
    }

    uint32_t ProcessFrame(const uint8_t* data, uint32_t size) override
    {
        const auto offset = static_cast<uint32_t>(sample_.size());
        sample_.insert(sample_.end(), data, data + size);
        const uint32_t shift = base_ == RangeBase::buffer ? offset : 0;
        cryptableBase_ = sample_.data() + offset - shift;
        cryptables_.clear();
        for (uint32_t i = 0; i < data[0]; ++i) {
            cryptables_.push_back({shift + 1 + 32 * i, 16});
        }
        return size;
    }

    void BuildFrame(const uint8_t*&, uint32_t&, uint32_t, bool) override {}
    std::shared_ptr<SampleEntry> GetSampleEntry() override { return nullptr; }
    bool ListsCryptables() const override { return true; }

private:
    RangeBase base_;
};

cmaf::muxer::MediaHandler* CreateRangedHandler(const void* codecData)
{
    return new RangedHandler(*static_cast<const cmaf::muxer::VideoCodecData*>(codecData), RangeBase::sample);
}

cmaf::muxer::MediaHandler* CreateBufferRangedHandler(const void* codecData)
{
    return new RangedHandler(*static_cast<const cmaf::muxer::VideoCodecData*>(codecData), RangeBase::buffer);
}

// A protected 64x64 track of a codec of ranged handlers made by Create,
// registered under the id, added to the muxer.
template <cmaf::muxer::MediaHandler* (*Create)(const void*)>
std::shared_ptr<cmaf::muxer::MuxingTrack> AddRangedTrack(cmaf::muxer::Muxer& muxer, const char* codecId,
                                                         const CryptoInfo& info)
{
    LoadCloakmod();
    const cmaf::muxer::CodecInfo codec =
        RegisterTestCodec<RangedHandler, Create>(codecId, cmaf::muxer::CodecDataType::CDT_VIDEO_DATA);
    cmaf::muxer::VideoCodecData codecData;
    codecData.width = 64;
    codecData.height = 64;
    auto track = muxer.NewTrackBuilder()->SetCodec(codec).SetCodecData(&codecData).SetCryptoInfo(&info).Build();
    muxer.AddTrack(track);
    return track;
}

// A key frame of 1/25 s at the given time.
std::shared_ptr<cmaf::muxer::Frame> KeyFrame(const Bytes& bytes, int64_t pts)
{
    const auto frame = cmaf::muxer::Frame::GetInstance();
    frame->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    frame->SetTimescale({1, 25});
    frame->SetPts(pts);
    frame->SetDuration(1);
    frame->SetKeyFrame(true);
    return frame;
}

Bytes FrameWithRanges(uint8_t count)
{
    Bytes frame = Counting(1 + 32 * size_t{count} + 7);
    frame[0] = count;
    return frame;
}

// A sample without ranges stays clear but has its IV and a clear entry; one
// whose entry 'saiz' cannot size is refused before anything is written, and
// the next sample takes the IV it would have had.
TEST(ProtectedTracks, SamplesWithoutRangesStayClearAndARefusedSampleTakesNoIV)
{
    using namespace cmaf::muxer;
    const CryptoInfo info = Protection(kCenc);
    const auto muxer = Muxer::Builder()->Build();
    const auto track = AddRangedTrack<&CreateRangedHandler>(*muxer, "00000000-0000-4000-8000-00000000a4e5", info);
    std::vector<Bytes> messages;
    track->AddCallback([&messages](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
        messages.emplace_back(bytes, bytes + size);
    });
    const std::vector<Bytes> frames = {FrameWithRanges(2), FrameWithRanges(0), FrameWithRanges(41), FrameWithRanges(1)};
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto frame = KeyFrame(frames[i], static_cast<int64_t>(i));
        if (i == 2) {
            EXPECT_THROW(track->AddFrame(frame), qv::common::exceptions::QvException);
        } else {
            track->AddFrame(frame);
        }
    }
    muxer->Close();

    WrittenBoxes written(Joined(messages));
    const std::vector<WrittenSample> samples = SamplesOf(written, 8);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_NE(samples[0].bytes, frames[0]);
    EXPECT_EQ(samples[1].bytes, frames[1]);
    EXPECT_EQ(samples[1].entry.subsamples,
              (std::vector<cmaf::muxer::SubsampleInfo>{{static_cast<uint16_t>(frames[1].size()), 0}}));
    const CryptoPtr context = MakeContext(info, true);
    for (size_t n = 0; n < samples.size(); ++n) {
        const AesBlock iv = context->GetSampleIV(n);
        EXPECT_EQ(samples[n].entry.initializationVector, Bytes(iv.begin(), iv.begin() + 8)) << n;
    }
}

// Ranges that do not count from the sample would protect the wrong bytes of
// every sample after a chunk's first.
TEST(ProtectedTracks, RangesNotCountedFromTheSampleAreRefused)
{
    using namespace cmaf::muxer;
    const CryptoInfo info = Protection(kCenc);
    const auto muxer = Muxer::Builder()->Build();
    const auto track = AddRangedTrack<&CreateBufferRangedHandler>(*muxer, "00000000-0000-4000-8000-0000000b0f5e", info);
    track->AddCallback([](MuxingTrack*, const uint8_t*, uint64_t) {});
    const Bytes bytes = FrameWithRanges(1);
    track->AddFrame(KeyFrame(bytes, 0));
    EXPECT_QV_ERROR(track->AddFrame(KeyFrame(bytes, 1)), "Protected ranges do not count from the sample's first byte");
}

} // namespace
