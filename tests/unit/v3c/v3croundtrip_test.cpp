/*
 * Tests the V3C plug-in as the muxer and demuxer see it once it is loaded by path. They cover its
 * C exports, the sample entries and handlers its registry entries make, and whole tracks muxed to
 * a track file, a segment directory or a callback and read back. Round trips feed each generated
 * stream's frames through V3CFrameDescriptors one tick apart. They compare the demuxed descriptors
 * with the frames minus the first frame's header byte. Other fixtures patch the muxed v3eg entry
 * into v3e1, or rewrite its moov, to check rebuilt key frames, the reader's memory limit and the
 * bound on setup units.
 */
#include "../../support/externaltools.h"
#include "../../support/protectionrefusal.h"
#include "v3cfixture.h"

#include "bitstreamsampleentry.h"
#include "v3chandler.h"

#include <cmaf/box/isobmff/videomediaheaderbox.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/muxer/v3ccodec.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace v3c_fixture;
using namespace cmaf::muxer;
using cmaf::box::isobmff::BoxType;

// ---- the exports ---------------------------------------------------------------

template <class Function>
Function* Export(const char* name)
{
    // The plug-in is loaded first, so RTLD_NOLOAD only returns the handle of the library already
    // in the process.
    LoadVolumod();
    void* library = ::dlopen(VOLUMOD_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(library, nullptr);
    // The symbol is cast to the function type the caller names; dlsym gives null for a name it
    // does not find.
    return reinterpret_cast<Function*>(::dlsym(library, name));
}

TEST(VolumodExports, DescribeTheV3CCodec)
{
    EXPECT_EQ(Export<uint32_t()>("GetExtensionTypeFlags")(), 1u);
    EXPECT_STREQ(Export<const char*()>("GetExtensionIdentifier")(), "60c284a3-b8c9-4a97-b38c-71495c84f16c");
    EXPECT_STREQ(Export<const char*()>("GetExtensionDisplayName")(), "Volumetric Visual Coding");
    EXPECT_STREQ(Export<const char*()>("GetExtensionSimpleName")(), "v3c");
    EXPECT_EQ(Export<uint64_t()>("GetExtensionVersion")(), 0u);
    EXPECT_EQ(Export<uint64_t()>("GetMinBoxloomVersion")(), 0u);
    EXPECT_STREQ(Export<const char*()>("GetExtensionTrackFileExtension")(), ".cmv3");
    const CodecInfo* codecs = nullptr;
    uint32_t count = 0;
    // The codecs come back through out-parameters: a pointer to an array and its count.
    Export<void(const CodecInfo**, uint32_t*)>("GetExtensionCodecs")(&codecs, &count);
    ASSERT_EQ(count, 1u);
    // The codec's id is the same value as the extension identifier.
    EXPECT_EQ(codecs[0].id, UUID("60c284a3-b8c9-4a97-b38c-71495c84f16c"));
    EXPECT_STREQ(codecs[0].name, "Volumetric Visual Coding");
    EXPECT_STREQ(codecs[0].description, "v3c");
    EXPECT_EQ(codecs[0].dataType, UUID("83d9a093-95db-4d22-829c-ae0c06009358"));
}

TEST(VolumodExports, ListTheNineSampleEntryTypesInAscendingOrderAndTheOneMediaHeader)
{
    const uint32_t* types = nullptr;
    uint32_t count = 0;
    Export<void(const uint32_t**, uint32_t*)>("GetExtensionSampleEntryTypes")(&types, &count);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        // Four-character codes become strings so the list compares readably, in the ascending
        // order asserted.
        names.push_back(qv::common::io::FourccToString(types[i]));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"6vpt", "dyvm", "v3ag", "v3c1", "v3cb", "v3cg", "v3e1", "v3eg",
                                               "v3t1"}));
    Export<void(const uint32_t**, uint32_t*)>("GetMediaTypeHeaderTypes")(&types, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(types[0], static_cast<uint32_t>(BoxType::vvhd));
}

struct EntryTypeCase {
    const char* name;
    BoxType type;
    bool made;
};

class VolumodSampleEntry : public testing::TestWithParam<EntryTypeCase> {};

// Only the bitstream entries are made for reading; the registry files all
// nine, and the V3C ones reach the plug-in through it.
TEST_P(VolumodSampleEntry, IsMadeOnlyForTheBitstreamTypes)
{
    using Create = cmaf::box::isobmff::SampleEntry*(uint32_t, uint32_t);
    // The entry returned, if any, is owned here through unique_ptr.
    std::unique_ptr<cmaf::box::isobmff::SampleEntry> entry(
        Export<Create>("CreateSampleEntryFromType")(static_cast<uint32_t>(GetParam().type), 62));
    EXPECT_EQ(entry != nullptr, GetParam().made);
    if (entry) {
        EXPECT_EQ(entry->GetType(), GetParam().type);
        EXPECT_NE(dynamic_cast<cmaf::box::v3c::BitstreamSampleEntry*>(entry.get()), nullptr);
        // For a made entry the registry also makes a handler, and that handler reports the V3C
        // codec.
        const MediaHandlerPtr handler = ExtensionManager::GetInstance()->CreateMediaHandlerFromSampleEntry(entry.get());
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(handler->GetCodec().id, kV3CCodec.id);
    }
}

// Only v3e1 and v3eg are made; the other V3C types, v3a1 and the unrelated avc1 all give null.
INSTANTIATE_TEST_SUITE_P(
    Types, VolumodSampleEntry,
    testing::Values(EntryTypeCase{"v3e1", BoxType::v3e1, true}, EntryTypeCase{"v3eg", BoxType::v3eg, true},
                    EntryTypeCase{"v3t1", BoxType::v3t1, false}, EntryTypeCase{"v3c1", BoxType::v3c1, false},
                    EntryTypeCase{"v3cg", BoxType::v3cg, false}, EntryTypeCase{"v3cb", BoxType::v3cb, false},
                    EntryTypeCase{"v3ag", BoxType::v3ag, false}, EntryTypeCase{"v3a1", BoxType::v3a1, false},
                    EntryTypeCase{"avc1", BoxType::avc1, false}),
    testing_support::CaseName{});

TEST(VolumodExports, HandlerOnlyForV3CCodecData)
{
    using Create = MediaHandler*(const void*);
    const V3CCodecData v3c;
    const VideoCodecData video;
    // Codec data of another kind gives no handler. The handler made is handed back to the
    // plug-in's DestroyMediaHandler, not deleted here.
    EXPECT_EQ(Export<Create>("CreateMediaHandlerFromCodecData")(&video), nullptr);
    MediaHandler* handler = Export<Create>("CreateMediaHandlerFromCodecData")(&v3c);
    ASSERT_NE(handler, nullptr);
    Export<void(MediaHandler*)>("DestroyMediaHandler")(handler);
}

// V3C samples have no protected ranges.
TEST(VolumodExports, AProtectedTrackIsRefusedAtBuild)
{
    LoadVolumod();
    const V3CCodecData v3c;
    protection_refusal::ExpectProtectionRefused(kV3CCodec, &v3c);
}

TEST(VolumodExports, MediaHeaderOfAnotherTypeIsLeftAlone)
{
    using Box = cmaf::box::isobmff::MediaHeader;
    // Only vvhd is made; the vmhd type gives null.
    EXPECT_EQ(Export<Box*(uint32_t, uint32_t)>("CreateMediaTypeHeaderFromType")(static_cast<uint32_t>(BoxType::vmhd),
                                                                                 20),
              nullptr);
    auto vmhd = std::make_unique<cmaf::box::isobmff::VideoMediaHeaderBox>();
    // DestroyMediaTypeHeader is handed a box it did not make; afterwards the box is still a vmhd,
    // and the unique_ptr still frees it.
    Export<void(Box*)>("DestroyMediaTypeHeader")(vmhd.get());
    EXPECT_EQ(vmhd->GetType(), BoxType::vmhd);
    Box* vvhd = Export<Box*(uint32_t, uint32_t)>("CreateMediaTypeHeaderFromType")(static_cast<uint32_t>(BoxType::vvhd),
                                                                                   12);
    ASSERT_NE(vvhd, nullptr);
    Export<void(Box*)>("DestroyMediaTypeHeader")(vvhd);
}

// ---- a refused frame -------------------------------------------------------------

// The track refuses the first frame (no duration) after the handler took its
// header byte: the frame sent again as it was, header byte and all, is taken.
TEST(V3CTrack, AFirstFrameTheTrackRefusedIsTakenWhenSentAgainAsItWas)
{
    LoadVolumod();
    // No output directory is set, so the bytes go only to the callback.
    const auto muxer = Muxer::Builder()->Build();
    V3CCodecData codecData;
    codecData.frameTimescale = {1, 30};
    codecData.mediaTimescale = {1, 30000};
    // The codec data sets no frame duration, so the frame's own duration decides whether AddFrame
    // succeeds.
    const auto track = muxer->NewTrackBuilder()->SetCodec(kV3CCodec).SetCodecData(&codecData).Build();
    muxer->AddTrack(track);
    uint64_t delivered = 0;
    track->AddCallback([&delivered](MuxingTrack*, const uint8_t*, uint64_t size) { delivered += size; });
    const ByteVector stream = HexBytes("60 0000000B 08000000 20 0004 02 01 AA BB");
    const V3CFrameDescriptor descriptor{1, stream.data(), static_cast<uint32_t>(stream.size()), 0};
    const auto frame = Frame::GetInstance();
    frame->SetData(reinterpret_cast<const uint8_t*>(&descriptor), sizeof(descriptor));
    frame->SetKeyFrame(true);
    EXPECT_THROW(track->AddFrame(frame), std::exception);
    frame->SetDuration(1);
    // The same Frame, descriptor and header byte included, is taken once it has a duration.
    EXPECT_TRUE(track->AddFrame(frame));
    muxer->Close();
    // Bytes have reached the callback by the time Close returns.
    EXPECT_GT(delivered, 0u);
}

// ---- round trips through every output ------------------------------------------

enum class Output { TrackFile, SegmentDirectory, Callback };

// stream names tests/data/<stream>.v3c and its .frames list; withoutParameterSets strips the
// parameter set units before muxing.
struct RoundTripCase {
    std::string name;
    std::string stream;
    Output output;
    bool withoutParameterSets = false;
};

// Frames compare with the defaulted ==, so a wrong pts, duration or key flag fails a round trip
// just as wrong bytes do.
struct DemuxedFrame {
    ByteVector bytes;
    uint32_t unitCount = 0;
    int64_t pts = 0;
    uint32_t duration = 0;
    bool key = false;

    bool operator==(const DemuxedFrame&) const = default;
};

// Prints a frame's byte count instead of its bytes, so gtest failure output stays short.
std::ostream& operator<<(std::ostream& out, const DemuxedFrame& frame)
{
    return out << "{" << frame.bytes.size() << " bytes, " << frame.unitCount << " units, pts " << frame.pts
               << ", duration " << frame.duration << (frame.key ? ", key}" : "}");
}

// The units a frame holds, after the header byte of the first frame.
uint32_t CountUnits(const ByteVector& units, uint64_t precision)
{
    // Each step reads a big-endian size of precision bytes and skips the size field plus the unit.
    // The units must be whole: with precision 1, the bytes 02 xx xx 01 yy count 2.
    uint32_t count = 0;
    for (uint64_t offset = 0; offset < units.size(); ++count) {
        uint64_t size = 0;
        for (uint64_t i = 0; i < precision; ++i) {
            size = (size << 8) | units[offset + i];
        }
        offset += precision + size;
    }
    return count;
}

// One frame is one tick at the 1/30 frame timescale, which is 1000 ticks at the 1/30000 media
// timescale.
constexpr int64_t kTicksPerFrame = 1000;

// A folder of the running test's own, apart from tests running beside it.
fs::path ScratchFolder()
{
    // Suite, test name and process id make the folder name; '/' from parameterized names is
    // replaced, so the name stays a single folder.
    const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test.test_suite_name()) + "_" + test.name() + "_" + std::to_string(::getpid());
    std::replace(name.begin(), name.end(), '/', '_');
    return fs::temp_directory_path() / name;
}

// Each frame through its descriptor, one frame-timescale tick apart.
void AddFrames(MuxingTrack& track, const std::vector<StreamFrame>& frames)
{
    // pts counts frame-timescale ticks from 0. The descriptor is local to each pass of the loop,
    // and the frame points at it only during that AddFrame call.
    int64_t pts = 0;
    for (const StreamFrame& source : frames) {
        const V3CFrameDescriptor descriptor{1, source.bytes.data(), static_cast<uint32_t>(source.bytes.size()), 0};
        const auto frame = Frame::GetInstance();
        frame->SetData(reinterpret_cast<const uint8_t*>(&descriptor), sizeof(descriptor));
        frame->SetPts(pts++);
        frame->SetDuration(1);
        frame->SetKeyFrame(source.key);
        track.AddFrame(frame);
    }
}

// The frames with their V3C parameter set units left out.
std::vector<StreamFrame> WithoutParameterSets(std::vector<StreamFrame> frames)
{
    // The first frame's header byte gives the precision: its top three bits plus one, so 60 gives
    // 4.
    const uint64_t precision = (frames.front().bytes.front() >> 5) + 1;
    for (size_t i = 0; i < frames.size(); ++i) {
        const ByteVector& bytes = frames[i].bytes;
        // The first frame keeps its header byte, and later frames start empty.
        ByteVector kept(bytes.begin(), bytes.begin() + (i == 0 ? 1 : 0));
        for (uint64_t offset = kept.size(); offset < bytes.size();) {
            uint64_t size = 0;
            for (uint64_t j = 0; j < precision; ++j) {
                size = (size << 8) | bytes[offset + j];
            }
            const auto unit = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
            // The byte after the size field opens the unit header, and its top five bits are the
            // unit type. A zero type is the parameter set, as with kParameterSetHeader, and only
            // units of other types are kept.
            if ((unit[static_cast<std::ptrdiff_t>(precision)] >> 3) != 0) {
                kept.insert(kept.end(), unit, unit + static_cast<std::ptrdiff_t>(precision + size));
            }
            offset += precision + size;
        }
        frames[i].bytes = std::move(kept);
    }
    return frames;
}

std::vector<DemuxedFrame> ExpectedFrames(const std::vector<StreamFrame>& frames)
{
    // Expected frames are the muxed frames minus the first one's header byte. Their pts is i *
    // 1000 and their duration 1000 in media ticks, and they keep the key flags given.
    const uint64_t precision = (frames.front().bytes.front() >> 5) + 1;
    std::vector<DemuxedFrame> expected;
    for (size_t i = 0; i < frames.size(); ++i) {
        const ByteVector& bytes = frames[i].bytes;
        const ByteVector units(bytes.begin() + (i == 0 ? 1 : 0), bytes.end());
        expected.push_back({units, CountUnits(units, precision), static_cast<int64_t>(i) * kTicksPerFrame,
                            kTicksPerFrame, frames[i].key});
    }
    return expected;
}

class V3CRoundTrip : public testing::TestWithParam<RoundTripCase> {
protected:
    void SetUp() override
    {
        LoadVolumod();
        scratch_ = ScratchFolder();
        // Any folder left over under the same name is removed before it is created again.
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }

    void TearDown() override { fs::remove_all(scratch_); }

    // Muxes the stream's frames into the case's output; returns the callback
    // bytes for that output.
    ByteVector Mux(const std::vector<StreamFrame>& frames)
    {
        auto builder = Muxer::Builder();
        // In seconds: 0.04 is 1.2 frame durations at 30 frames a second, and 0.07 is 2.1.
        builder->SetChunkDuration(0.04).SetFragmentDuration(0.07).SetSegmentDuration(0.07);
        if (GetParam().output == Output::TrackFile) {
            builder->SetTrackFileDirectory(scratch_ / "tracks");
        } else if (GetParam().output == Output::SegmentDirectory) {
            builder->SetSegmentDirectory(scratch_ / "segments");
        }
        const std::shared_ptr<Muxer> muxer = builder->Build();
        V3CCodecData codecData;
        codecData.frameTimescale = {1, 30};
        codecData.mediaTimescale = {1, 30000};
        const auto track = muxer->NewTrackBuilder()->SetCodec(kV3CCodec).SetCodecData(&codecData).Build();
        muxer->AddTrack(track);
        ByteVector delivered;
        if (GetParam().output == Output::Callback) {
            // Only the Callback output collects bytes; for the other outputs the returned vector
            // stays empty and the files are read instead.
            track->AddCallback([&delivered](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
                delivered.insert(delivered.end(), bytes, bytes + size);
            });
        }
        AddFrames(*track, frames);
        muxer->Close();
        return delivered;
    }

    fs::path TrackFile() const
    {
        // Returns the first .cmv3 file found anywhere below tracks.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch_ / "tracks")) {
            if (entry.path().extension() == ".cmv3") {
                return entry.path();
            }
        }
        ADD_FAILURE() << "no .cmv3 track file";
        return {};
    }

    std::shared_ptr<DemuxingTrack> OpenDemuxed(Demuxer& demuxer, const ByteVector& callbackBytes) const
    {
        if (GetParam().output == Output::TrackFile) {
            auto track = demuxer.NewTrackBuilder()->SetTrackFilePath(TrackFile()).Build();
            demuxer.AddTrack(track);
            return track;
        }
        // The callback bytes, or for segments the segment files joined in the order
        // SegmentFilesInOrder gives. The whole stream is pushed at once into a buffer of exactly
        // its size.
        ByteVector bytes = callbackBytes;
        if (GetParam().output == Output::SegmentDirectory) {
            for (const fs::path& file : external_tools::SegmentFilesInOrder(scratch_ / "segments")) {
                const ByteVector part = ReadFileBytes(file);
                bytes.insert(bytes.end(), part.begin(), part.end());
            }
        }
        auto track = demuxer.NewTrackBuilder()->SetBufferSize(bytes.size()).Build();
        demuxer.AddTrack(track);
        EXPECT_EQ(track->PushData(bytes.data(), bytes.size()), bytes.size());
        track->EndOfInput();
        return track;
    }

    std::vector<DemuxedFrame> Demux(const ByteVector& callbackBytes) const
    {
        const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
        const std::shared_ptr<DemuxingTrack> track = OpenDemuxed(*demuxer, callbackBytes);
        std::vector<DemuxedFrame> frames;
        // ReadFrame fills the same Frame on each call until it returns false.
        for (const auto frame = Frame::GetInstance(); track->ReadFrame(frame);) {
            // Each frame's data is a descriptor of kV3CFrameDescriptorSize bytes, and its timing
            // is in the 1/30000 media timescale.
            EXPECT_EQ(frame->GetData().size, kV3CFrameDescriptorSize);
            EXPECT_EQ(frame->GetTimescale().denominator, 30000u);
            const auto& descriptor = *reinterpret_cast<const V3CFrameDescriptor*>(frame->GetData().data);
            // The bytes are copied out of the descriptor before the next ReadFrame call.
            frames.push_back({ByteVector(descriptor.data, descriptor.data + descriptor.size), descriptor.unitCount,
                              frame->GetPts(), frame->GetDuration(), frame->IsKeyFrame()});
        }
        EXPECT_EQ(track->GetCodec().id, kV3CCodec.id);
        demuxer->Close();
        return frames;
    }

    fs::path scratch_;
};

TEST_P(V3CRoundTrip, DemuxedFramesAreTheMuxedUnitsWithTheirTimingAndKeyFlags)
{
    std::vector<StreamFrame> frames = ReadStream(GetParam().stream);
    // At least one frame is needed, since the helpers below read the first frame's header byte.
    ASSERT_FALSE(frames.empty());
    if (GetParam().withoutParameterSets) {
        frames = WithoutParameterSets(std::move(frames));
    }
    const ByteVector callbackBytes = Mux(frames);
    EXPECT_EQ(Demux(callbackBytes), ExpectedFrames(frames));
}

std::vector<RoundTripCase> AllRoundTrips()
{
    std::vector<RoundTripCase> cases;
    const std::pair<Output, const char*> outputs[] = {
        {Output::TrackFile, "TrackFile"}, {Output::SegmentDirectory, "Segments"}, {Output::Callback, "Callback"}};
    // Precisions 1 to 8, each with all three outputs, make 24 cases, plus three for v3c_p4 without
    // parameter sets.
    for (int precision = 1; precision <= 8; ++precision) {
        for (const auto& [output, name] : outputs) {
            const std::string stream = "v3c_p" + std::to_string(precision);
            cases.push_back({std::string(name) + "_P" + std::to_string(precision), stream, output});
        }
    }
    // A track that never holds a parameter set reads back as well.
    for (const auto& [output, name] : outputs) {
        cases.push_back({std::string(name) + "_P4WithoutParameterSets", "v3c_p4", output, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(GeneratedStreams, V3CRoundTrip, testing::ValuesIn(AllRoundTrips()),
                         testing_support::CaseName{});

// ---- the track file as others read it --------------------------------------------

// The first unit of the 4-byte-precision stream, its parameter set: after
// the header byte, a 4-byte size, then the unit header and the payload.
ByteVector FirstUnitOfP4()
{
    // The first frame's byte 0 is its header byte, and bytes 1 to 4 are the big-endian size of its
    // first unit. The range returned keeps the size field, 4 + unitSize bytes.
    const ByteVector first = ReadStream("v3c_p4").front().bytes;
    uint64_t unitSize = 0;
    for (size_t i = 1; i <= 4; ++i) {
        unitSize = (unitSize << 8) | first[i];
    }
    return ByteVector(first.begin() + 1, first.begin() + 5 + static_cast<std::ptrdiff_t>(unitSize));
}

class V3CTrackFile : public testing::Test {
protected:
    void SetUp() override
    {
        LoadVolumod();
        scratch_ = ScratchFolder();
        fs::remove_all(scratch_);
        // Only a chunk duration is set, and the codec data is left at its defaults.
        const auto muxer = Muxer::Builder()->SetTrackFileDirectory(scratch_).SetChunkDuration(0.04).Build();
        V3CCodecData codecData;
        const auto track = muxer->NewTrackBuilder()->SetCodec(kV3CCodec).SetCodecData(&codecData).Build();
        muxer->AddTrack(track);
        AddFrames(*track, ReadStream("v3c_p4"));
        muxer->Close();
        // Every regular file under the scratch folder, however deep, so the tests can check that
        // there is exactly one.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch_)) {
            if (entry.is_regular_file()) {
                files_.push_back(entry.path());
            }
        }
    }

    void TearDown() override { fs::remove_all(scratch_); }

    fs::path scratch_;
    std::vector<fs::path> files_;
};

TEST_F(V3CTrackFile, IsTheOneFileItsNameEndingInCmv3)
{
    ASSERT_EQ(files_.size(), 1u);
    EXPECT_EQ(files_[0].extension(), ".cmv3");
    // The file's grandparent folder is named v3c.
    EXPECT_EQ(files_[0].parent_path().parent_path().filename(), "v3c");
}

TEST_F(V3CTrackFile, FfprobeListsTheVolumetricTrackWithoutAnError)
{
    // The test is skipped when ffprobe is not available.
    REQUIRE_TOOL(external_tools::HaveFfmpeg(), "ffprobe");
    ASSERT_EQ(files_.size(), 1u);
    const external_tools::CommandResult result = external_tools::RunCommand(
        "ffprobe -v error -show_entries stream=index,codec_tag_string,nb_frames -of compact " +
            external_tools::Quoted(files_[0]),
        scratch_);
    // With -v error, any text on the error stream means ffprobe reported a problem.
    EXPECT_EQ(result.errors, "");
    const auto streams = external_tools::OfKind(external_tools::ParseCompact(result.out), "stream");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_tag_string"], "v3eg");
}

// The header as another reader finds it: the 'v3st' brand, the 'volv'
// handler, a 'vvhd' and a 'v3eg' entry whose 'v3cC' holds the stream's first
// parameter set; the boxes read from the file write back byte for byte.
TEST_F(V3CTrackFile, HeaderCarriesTheV3CBoxesThatWriteBackByteForByte)
{
    ASSERT_EQ(files_.size(), 1u);
    const ByteVector file = ReadFileBytes(files_[0]);
    // A byte search over the whole file, used for the brand and for boxes written back.
    const auto contains = [&file](const ByteVector& bytes) {
        return std::search(file.begin(), file.end(), bytes.begin(), bytes.end()) != file.end();
    };
    EXPECT_TRUE(contains({'v', '3', 's', 't'}));
    const cmaf::box::isobmff::MovieBox movie = codec_fixture::ReadMovie(file);
    const auto& media = movie.GetTrackBox().GetMediaBox();
    EXPECT_EQ(media.GetHandlerBox().GetHandlerType(), cmaf::box::isobmff::HandlerType::volv);
    const auto& information = media.GetMediaInformationBox();
    ASSERT_NE(information.GetMediaHeader(), nullptr);
    EXPECT_EQ(information.GetMediaHeader()->GetType(), BoxType::vvhd);
    // The media header, written again, appears byte for byte in the file.
    EXPECT_TRUE(contains(testing_support::WriteToBytes(*information.GetMediaHeader())));
    const auto& entries = information.GetSampleTableBox().GetSampleDescriptionBox().GetEntries();
    ASSERT_EQ(entries.size(), 1u);
    const auto* entry = dynamic_cast<const cmaf::box::v3c::BitstreamSampleEntry*>(entries[0].get());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetType(), BoxType::v3eg);
    EXPECT_TRUE(contains(testing_support::WriteToBytes(*entry)));
    const auto& configuration = entry->GetV3CConfigurationBox();
    EXPECT_EQ(configuration.GetUnitSizePrecisionBytesMinus1(), 3);
    const ByteVector firstUnit = FirstUnitOfP4();
    // The parameter set is the unit past its 4-byte size field and 4-byte unit header, 8 bytes in.
    const ByteVector firstSet(firstUnit.begin() + 8, firstUnit.end());
    EXPECT_EQ(configuration.GetV3CParameterSets(), std::vector<ByteVector>{firstSet});

    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(files_[0]).Build();
    demuxer->AddTrack(track);
    ASSERT_TRUE(track->Open());
    // The codec data gives 4, the precision in bytes, where the box stores 3.
    EXPECT_EQ(static_cast<const V3CCodecData*>(track->GetCodecData())->v3cUnitSizePrecision, 4);
}

// The same file read as a 'v3e1' track: every key frame gets the entry's
// parameter set in front as a whole unit, other frames come back as muxed.
TEST_F(V3CTrackFile, ReadAsV3E1KeyFramesGetTheParameterSetInFront)
{
    ASSERT_EQ(files_.size(), 1u);
    ByteVector file = ReadFileBytes(files_[0]);
    const std::string v3eg = "v3eg";
    // Changing the last character of the first v3eg in the file makes the entry v3e1 without
    // moving any byte, so all offsets still hold.
    const auto entryType = std::search(file.begin(), file.end(), v3eg.begin(), v3eg.end());
    ASSERT_NE(entryType, file.end());
    entryType[3] = '1';
    const fs::path v3e1File = scratch_ / "v3e1.cmv3";
    std::ofstream(v3e1File, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                     static_cast<std::streamsize>(file.size()));

    const std::vector<StreamFrame> frames = ReadStream("v3c_p4");
    const ByteVector parameterSetUnit = FirstUnitOfP4();

    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = demuxer->NewTrackBuilder()->SetTrackFilePath(v3e1File).Build();
    demuxer->AddTrack(track);
    size_t index = 0;
    // Frames are matched by index with the stream's frames. The unit put in front of a key frame
    // is FirstUnitOfP4, the parameter set unit with its 4-byte size.
    for (const auto frame = Frame::GetInstance(); track->ReadFrame(frame); ++index) {
        ASSERT_LT(index, frames.size());
        const ByteVector& source = frames[index].bytes;
        const ByteVector units(source.begin() + (index == 0 ? 1 : 0), source.end());
        const auto& descriptor = *reinterpret_cast<const V3CFrameDescriptor*>(frame->GetData().data);
        EXPECT_EQ(ByteVector(descriptor.data, descriptor.data + descriptor.size),
                  frames[index].key ? Concat({parameterSetUnit, units}) : units)
            << index;
    }
    // The count shows that every frame came back and none more.
    EXPECT_EQ(index, frames.size());
    demuxer->Close();
}

// ---- a reader on pushed bytes and its memory limit -------------------------------

// The frames muxed into a track file under `scratch`, its 'v3eg' entry
// renamed 'v3e1'.
ByteVector MuxedAsV3e1(const fs::path& scratch, const std::vector<StreamFrame>& frames)
{
    // The muxer's default chunking is used.
    const auto muxer = Muxer::Builder()->SetTrackFileDirectory(scratch).Build();
    V3CCodecData codecData;
    const auto track = muxer->NewTrackBuilder()->SetCodec(kV3CCodec).SetCodecData(&codecData).Build();
    muxer->AddTrack(track);
    AddFrames(*track, frames);
    muxer->Close();
    ByteVector file;
    // Every regular file is read in turn and the last one kept; the scratch folder holds only the
    // track file.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch)) {
        if (entry.is_regular_file()) {
            file = ReadFileBytes(entry.path());
        }
    }
    const std::string v3eg = "v3eg";
    const auto entryType = std::search(file.begin(), file.end(), v3eg.begin(), v3eg.end());
    // Without a v3eg entry the failure is recorded and the file returned unpatched.
    if (entryType == file.end()) {
        ADD_FAILURE() << "no 'v3eg' entry in the muxed file";
        return file;
    }
    entryType[3] = '1';
    return file;
}

// A 'v3e1' track file of one key frame: a parameter set of 16000 bytes,
// which the sample holds and the entry too, then a geometry unit of 50000
// bytes. Rebuilt, the frame carries the parameter set twice, and outgrows
// what reading the header and the chunk takes.
class V3CPushedReader : public testing::Test {
protected:
    // kParameterSet is padded with zeros to this size.
    static constexpr uint64_t kParameterSetSize = 16000;
    static constexpr uint64_t kGeometrySize = 50000;

    void SetUp() override
    {
        LoadVolumod();
        scratch_ = ScratchFolder();
        fs::remove_all(scratch_);
        ByteVector parameterSet = kParameterSet;
        parameterSet.resize(kParameterSetSize, 0);
        const ByteVector geometry(kGeometrySize, 1);
        const std::vector<StreamFrame> frames = {
            {Concat({HexBytes("60"), Unit(4, kParameterSetHeader, parameterSet), Unit(4, kGeometryHeader, geometry)}),
             true}};
        file_ = MuxedAsV3e1(scratch_, frames);
    }

    void TearDown() override { fs::remove_all(scratch_); }

    // Reads the frame from the pushed file with `room` bytes of the memory
    // limit beside the buffer; returns the frame's size.
    uint64_t ReadFrame(uint64_t room) const
    {
        const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
        // The memory limit is the buffer, which holds the whole file, plus room.
        const auto track =
            demuxer->NewTrackBuilder()->SetBufferSize(file_.size()).SetMemoryLimit(file_.size() + room).Build();
        demuxer->AddTrack(track);
        EXPECT_EQ(track->PushData(file_.data(), file_.size()), file_.size());
        track->EndOfInput();
        const auto frame = Frame::GetInstance();
        // The unique_ptr's deleter closes the demuxer when ReadFrame returns or throws.
        const auto close = [&demuxer](void*) { demuxer->Close(); };
        const std::unique_ptr<void, decltype(close)> closing(demuxer.get(), close);
        EXPECT_TRUE(track->ReadFrame(frame));
        return reinterpret_cast<const V3CFrameDescriptor*>(frame->GetData().data)->size;
    }

    fs::path scratch_;
    ByteVector file_;
};

TEST_F(V3CPushedReader, TakesAFrameWithinItsMemoryLimit)
{
    // Two copies of the 4 + 4 + 16000 parameter set unit, the sample's and the entry's, plus the 4
    // + 4 + 50000 geometry unit: 82024 bytes.
    EXPECT_EQ(ReadFrame(200000), 2 * (4 + 4 + kParameterSetSize) + 4 + 4 + kGeometrySize);
}

// Reading the header and the chunk fits in 78000 bytes; the frame does not.
TEST_F(V3CPushedReader, RefusesAFrameThatWouldPassItsMemoryLimit)
{
    // 78000 is below the frame's 82024 bytes.
    EXPECT_QV_ERROR(ReadFrame(78000), "V3C frame exceeds the reader's memory limit");
}

// ---- setup units put back into every frame ----------------------------------

// The file with its 'moov' written anew from `movie`; what follows it keeps
// its offsets, which count from the 'moof' or the 'sidx'.
ByteVector WithMovie(const ByteVector& file, const cmaf::box::isobmff::MovieBox& movie)
{
    using namespace cmaf::box::isobmff;
    // Walks the top-level boxes by their declared sizes until it reaches moov.
    for (uint64_t offset = 0; offset < file.size();) {
        qv::common::io::ByteArrayInputStream stream(file.data() + offset, file.size() - offset);
        const BoxHeader header = ReadBoxHeader(stream);
        if (header.type == BoxType::moov) {
            const auto at = file.begin() + static_cast<std::ptrdiff_t>(offset);
            return Concat({ByteVector(file.begin(), at), testing_support::WriteToBytes(movie),
                           ByteVector(at + static_cast<std::ptrdiff_t>(header.declaredSize), file.end())});
        }
        offset += header.declaredSize;
    }
    ADD_FAILURE() << "no moov";
    return file;
}

// A 'v3e1' track file of 2,000 samples of 9 bytes, each an atlas-data unit
// of atlas 0 without NAL units, only the first a key frame; its entry
// holds setup units for atlas 0, which go back into every frame read.
class V3CSetupUnits : public testing::Test {
protected:
    static constexpr size_t kSamples = 2000;

    void SetUp() override
    {
        LoadVolumod();
        scratch_ = ScratchFolder();
        fs::remove_all(scratch_);
        // Every sample is kSample; only the first gets the 60 header byte and the key flag.
        std::vector<StreamFrame> frames(kSamples, StreamFrame{kSample, false});
        frames.front() = {Concat({HexBytes("60"), kSample}), true};
        muxed_ = MuxedAsV3e1(scratch_, frames);
    }

    void TearDown() override { fs::remove_all(scratch_); }

    // The file with `arrays` arrays of setup units, each holding one unit
    // of `unitSize` bytes for atlas 0.
    fs::path WithSetupUnits(size_t arrays, size_t unitSize) const
    {
        // Reads the muxed file's moov, replaces the setup unit arrays of its first entry, then
        // writes it back in place with WithMovie.
        cmaf::box::isobmff::MovieBox movie = codec_fixture::ReadMovie(muxed_);
        auto& entry = dynamic_cast<cmaf::box::v3c::BitstreamSampleEntry&>(*movie.GetTrackBox()
                                                                               .GetMediaBox()
                                                                               .GetMediaInformationBox()
                                                                               .GetSampleTableBox()
                                                                               .GetSampleDescriptionBox()
                                                                               .GetEntries()
                                                                               .front());
        cmaf::box::v3c::SetupUnitArray array;
        array.nalUnitType = 36;
        array.nalUnits = {NALUnit(36, ByteVector(unitSize - 2, 0x5A))};
        // arrays copies of the same one-unit array.
        entry.GetV3CConfigurationBox().SetSetupUnitArrays(std::vector(arrays, array));
        const ByteVector file = WithMovie(muxed_, movie);
        const fs::path path = scratch_ / "setup.cmv3";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        return path;
    }

    static std::shared_ptr<DemuxingTrack> Open(Demuxer& demuxer, const fs::path& path)
    {
        const auto track = demuxer.NewTrackBuilder()->SetTrackFilePath(path).Build();
        demuxer.AddTrack(track);
        return track;
    }

    // An atlas-data unit of atlas 0, 4-byte sizes, no NAL unit.
    inline static const ByteVector kSample = Unit(4, kAtlasDataHeader, AtlasPayload(4, {}));
    fs::path scratch_;
    ByteVector muxed_;
};

// 1 MB of setup units would make each of the 2,000 frames about 1 MB, 2 GB
// handed out for a file of 1 MB: such an entry is refused.
TEST_F(V3CSetupUnits, AnEntryOfAMegabyteIsRefused)
{
    // Sixteen arrays of one 65535-byte unit, 1048560 bytes of setup units.
    const fs::path path = WithSetupUnits(16, 65535);
    ASSERT_GT(fs::file_size(path), 1000000u);
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = Open(*demuxer, path);
    // The entry is refused at the first ReadFrame.
    EXPECT_QV_ERROR(track->ReadFrame(Frame::GetInstance()),
                    "Parameter sets and setup units beyond any real stream's: 'v3cC'");
    demuxer->Close();
}

// Up to the bound every frame is its sample with the units in front of its
// NAL units: within the bound of bytes per sample however many samples.
TEST_F(V3CSetupUnits, UpToTheBoundEveryFrameGetsThemBack)
{
    // Counted with the widest size field, 8 bytes; each goes back behind a
    // 4-byte one, as the sample's.
    const size_t unitSize = kMostSetupBytes - 8;
    const fs::path path = WithSetupUnits(1, unitSize);
    const ByteVector unit = NALUnit(36, ByteVector(unitSize - 2, 0x5A));
    // Every frame, key or not, gets the unit, because each sample holds atlas 0's first atlas-data
    // unit.
    const ByteVector expected = Unit(4, kAtlasDataHeader, AtlasPayload(4, {unit}));
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const auto track = Open(*demuxer, path);
    size_t frames = 0;
    for (const auto frame = Frame::GetInstance(); track->ReadFrame(frame); ++frames) {
        const auto& descriptor = *reinterpret_cast<const V3CFrameDescriptor*>(frame->GetData().data);
        ASSERT_EQ(ByteVector(descriptor.data, descriptor.data + descriptor.size), expected) << frames;
    }
    // All 2,000 frames were read.
    EXPECT_EQ(frames, kSamples);
    demuxer->Close();
}

} // namespace
