/*
 * Tests for the muxing track, run through a rig that feeds frames to a fake video or audio handler
 * and logs every output call by output name. The tests check where chunk, fragment and segment
 * cuts fall for the muxer's durations, and the order of output calls. They also cover the header
 * and run boxes the track writes, and how decode times and composition offsets follow from
 * presentation times and reordering. Further tests cover closing, late and failing outputs,
 * callbacks and a second thread, and measure where sample bytes go and how much heap stays live
 * for long chunks.
 */
#include "../../support/boxtest.h"
#include "../../support/liveheap.h"
#include "muxingtrackrig.h"

#include <cmaf/box/isobmff/trackfragmentheaderbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/detail/chunkstorage.h>
#include <cmaf/muxer/detail/muxingtrackimpl.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/muxer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace cmaf::muxer;
using cmaf::box::isobmff::BrandType;
using cmaf::box::isobmff::TrackFragmentBox;
using cmaf::box::isobmff::TrackRunBox;
using namespace testing_support;

// Words compared against a run's first-sample flags and a fragment header's default flags; the
// non-sync word is the default the video header carries in every case below.
constexpr uint32_t kVideoSyncFlags = 0x02400040;
constexpr uint32_t kVideoNonSyncFlags = 0x010100C0;

// With 3000-tick frames (1/30 s at 90000), 15 frames make 45000 ticks, so 600 frames give 40 cuts,
// every fourth ending a fragment and every twentieth a segment.
TEST(MuxingTrackCuts, DefaultDurationsAt30fpsCutChunksOf15FramesFragmentsOf60AndSegmentsOf300)
{
    Rig rig;
    rig.AddFrames(600);
    // The last segment cut waits for a key frame that never comes; closing
    // makes it.
    rig.track->Close();

    const auto& ended = rig.Ended();
    ASSERT_EQ(ended.size(), 40u);
    for (size_t cut = 1; cut <= ended.size(); ++cut) {
        const auto& chunk = ended[cut - 1];
        SCOPED_TRACE(cut);
        // For example cut 40 gives EndSegment, cut 12 EndFragment and cut 13 EndChunk.
        const char* expected = cut % 20 == 0 ? "EndSegment" : cut % 4 == 0 ? "EndFragment" : "EndChunk";
        EXPECT_EQ(chunk.end, expected);
        EXPECT_EQ(Samples(chunk).size(), 15u);
        // 15 frames of 3000 ticks each.
        EXPECT_EQ(chunk.duration, 45000u);
        // The bytes handed over must match the sample sizes the chunk lists.
        EXPECT_EQ(chunk.dataSize, ListedBytes(chunk));
        // Each chunk starts where the one before ended: cut 3 starts at 2 x 45000 = 90000.
        EXPECT_EQ(Fragment(chunk).GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime(),
                  (cut - 1) * 45000u);
    }
}

TEST(MuxingTrackCuts, EqualDurationsMakeEveryCutASegmentCut)
{
    // Chunk, fragment and segment all 0.5 s, so one threshold decides every cut.
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.5, 0.5, 0.5));
    // Each frame is a key frame, so a segment cut never waits. Frames 16, 31 and 46 each cut,
    // leaving the 46th in progress: three ended chunks.
    for (int i = 0; i < 46; ++i) {
        rig.AddFrame(i, 1, true, 4);
    }

    const auto& ended = rig.Ended();
    ASSERT_EQ(ended.size(), 3u);
    for (const auto& chunk : ended) {
        EXPECT_EQ(chunk.end, "EndSegment");
    }
}

// Each chunk ends as the next frame comes, which tells how long its
// sample lasts.
TEST(MuxingTrackCuts, ZeroDurationClosesAUnitBeforeEverySampleAfterTheFirst)
{
    // 0.001 s is 90 ticks, less than one 3000-tick frame. Each frame after the first therefore
    // cuts, and three frames end two chunks while the third stays open.
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.001, 10, 10));
    rig.AddFrames(3);

    const auto& ended = rig.Ended();
    ASSERT_EQ(ended.size(), 2u);
    for (const auto& chunk : ended) {
        EXPECT_EQ(chunk.end, "EndChunk");
        EXPECT_EQ(Samples(chunk).size(), 1u);
    }
}

// The thresholds come from the media timescale: 0.1 s of 1/90000 is 9000
// ticks, three frames of 3000, cut when the fourth comes.
TEST(MuxingTrackCalls, EachOutputIsCalledInListOrderAndCutsPassDataAndDurationBeforeTheEnd)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.1, 10, 10));
    // B is added after A, so B follows A in every pair of calls below.
    rig.AddOutput("B");
    rig.AddFrame(0, 1, true, 4);
    rig.AddFrame(1, 1, false, 5);
    rig.AddFrame(2, 1, false, 6);
    rig.AddFrame(3, 1, false, 7);

    // For each frame, every output gets a BeginChunk and OpenOutput pair. The fourth frame's cut
    // comes first: data of 4 + 5 + 6 = 15 bytes and 3 x 3000 = 9000 ticks go to both outputs
    // before either ends its chunk.
    const std::vector<std::string> expected = {
        "A:FinalizeHeader",  "B:FinalizeHeader",
        "A:BeginChunk",      "A:OpenOutput",
        "B:BeginChunk",      "B:OpenOutput",
        "A:BeginChunk",      "A:OpenOutput",
        "B:BeginChunk",      "B:OpenOutput",
        "A:BeginChunk",      "A:OpenOutput",
        "B:BeginChunk",      "B:OpenOutput",
        "A:SetChunkData 15", "A:SetChunkDuration 9000",
        "B:SetChunkData 15", "B:SetChunkDuration 9000",
        "A:EndChunk",        "B:EndChunk",
        "A:BeginChunk",      "A:OpenOutput",
        "B:BeginChunk",      "B:OpenOutput",
    };
    EXPECT_EQ(rig.log, expected);
}

TEST(MuxingTrackHeader, GenericBoxesAreFilledOnceBeforeTheMediaHandlerSetsUpItsPart)
{
    // A data entry name without a location.
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), Muxer::Builder()->SetDataEntryName("name").Build());
    rig.track->SetLanguage("eng");
    rig.AddFrames(2);

    const CMAFHeader& header = rig.output->GetHeader();
    const auto& fileType = header.GetFileTypeBox();
    EXPECT_EQ(fileType.GetMajorBrand(), BrandType::cmf2);
    EXPECT_EQ(fileType.GetCompatibleBrands(),
              (std::vector<BrandType>{BrandType::iso6, BrandType::cmf2, BrandType::iso6, BrandType::cmfc}));
    const auto& movie = header.GetMovieBox();
    EXPECT_EQ(movie.GetMovieHeaderBox().GetTimescale(), 90000u);
    // One past the only track's id.
    EXPECT_EQ(movie.GetMovieHeaderBox().GetNextTrackId(), 2u);
    EXPECT_EQ(movie.GetTrackBox().GetTrackHeaderBox().GetTrackId(), 1u);
    // The media timescale equals the movie timescale here.
    const auto& media = movie.GetTrackBox().GetMediaBox();
    EXPECT_EQ(media.GetMediaHeaderBox().GetTimescale(), 90000u);
    EXPECT_STREQ(media.GetMediaHeaderBox().GetLanguage(), "eng");
    const auto& entries = media.GetMediaInformationBox().GetDataInformationBox().GetDataReferenceBox().GetEntries();
    ASSERT_EQ(entries.size(), 1u);
    const auto* url = std::get_if<cmaf::box::isobmff::DataEntryUrlBox>(&entries[0]);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->GetFlags(), 1u);
    // Self-contained: the name has no place in a 'url ' entry.
    EXPECT_EQ(url->GetLocation(), "");
    EXPECT_EQ(movie.GetMovieExtendsBox().GetTrackExtendsBox().GetTrackId(), 1u);
    EXPECT_EQ(movie.GetMovieExtendsBox().GetTrackExtendsBox().GetDefaultSampleDescriptionIndex(), 1u);
    // Two frames still finalize the header only once.
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "A:FinalizeHeader"), 1);
}

TEST(MuxingTrackHeader, ADataEntryLocationMakesAUrnEntry)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()),
            Muxer::Builder()->SetDataEntryName("name").SetDataEntryLocation("place").Build());
    rig.AddFrames(1);

    const auto& entries = rig.output->GetHeader()
                              .GetMovieBox()
                              .GetTrackBox()
                              .GetMediaBox()
                              .GetMediaInformationBox()
                              .GetDataInformationBox()
                              .GetDataReferenceBox()
                              .GetEntries();
    ASSERT_EQ(entries.size(), 1u);
    const auto* urn = std::get_if<cmaf::box::isobmff::DataEntryUrnBox>(&entries[0]);
    ASSERT_NE(urn, nullptr);
    EXPECT_EQ(urn->GetName(), "name");
    EXPECT_EQ(urn->GetLocation(), "place");
}

TEST(MuxingTrackHeader, ALanguageThatIsNotThreeLowerCaseLettersLeavesUndetermined)
{
    // Each value breaks one rule: empty, too short, upper case, a digit.
    for (const char* language : {"", "en", "ENG", "e1g"}) {
        SCOPED_TRACE(language);
        Rig rig;
        rig.track->SetLanguage(language);
        rig.AddFrames(1);
        const auto& media = rig.output->GetHeader().GetMovieBox().GetTrackBox().GetMediaBox();
        EXPECT_STREQ(media.GetMediaHeaderBox().GetLanguage(), "und");
    }
}

// One media kind's expected fragment header and run values, and the decode time its second chunk
// starts at.
struct RunCase {
    const char* name;
    bool audio;
    uint32_t tfhdFlags;
    uint32_t defaultDuration;
    uint32_t trunFlags;
    uint32_t sampleDuration;
    uint64_t secondDecodeTime;
};

// Audio has the constant 1024 of the default AudioCodecData; video each
// frame's own 3000.
TEST(MuxingTrackRuns, FlagsAndDurationsFollowTheCodecsConstantDuration)
{
    // The audio header carries a default duration of 1024 and the video one none. The second chunk
    // starts one sample later, 3000 ticks for video and 1024 for audio.
    const RunCase cases[] = {
        {"video", false, 0x020022, 0, 0x000B04, 3000, 3000},
        {"audio", true, 0x02002A, 1024, 0x000A04, 1024, 1024},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<MediaHandler> handler;
        if (c.audio) {
            handler = std::make_shared<FakeAudioHandler>(AudioCodecData());
        } else {
            handler = std::make_shared<FakeVideoHandler>(Video30fps());
        }
        // Tiny chunks, so the second frame cuts the first into a chunk of its own.
        Rig rig(handler, MakeMuxer(0.001, 10, 10));
        // Each frame presented a constant duration after the one before.
        rig.AddFrame(0, 1, true, 10);
        // Video presentation times count in 1/30 s, so 1 is 3000 ticks; audio's 1024 is one
        // sample's length.
        rig.AddFrame(c.audio ? 1024 : 1, 1, false, 10);
        rig.track->Close();

        const auto& ended = rig.Ended();
        ASSERT_EQ(ended.size(), 2u);
        const auto& header = Fragment(ended[0]).GetTrackFragmentHeaderBox();
        EXPECT_EQ(header.GetFlags(), c.tfhdFlags);
        EXPECT_EQ(header.GetTrackId(), 1u);
        EXPECT_EQ(header.GetSampleDescriptionIndex(), 1u);
        EXPECT_EQ(header.GetDefaultSampleDuration(), c.defaultDuration);
        const auto& run = Fragment(ended[0]).GetTrackRunBox();
        EXPECT_EQ(run.GetFlags(), c.trunFlags);
        // The run is written as version 1 in both cases.
        EXPECT_EQ(run.GetVersion(), 1);
        EXPECT_EQ(Samples(ended[0])[0].sample_duration, c.sampleDuration);
        EXPECT_EQ(Fragment(ended[1]).GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime(),
                  c.secondDecodeTime);
    }
}

// A frame presented later than the constant duration says makes the sample
// before it last until then: every sample of that run carries its duration.
TEST(MuxingTrackRuns, ASampleLastingOtherThanTheConstantDurationWritesEveryDuration)
{
    // Ten-second thresholds keep all four frames in one chunk until Close.
    Rig rig(std::make_shared<FakeAudioHandler>(AudioCodecData()), MakeMuxer(10, 10, 10));
    // The gap from 1024 to 2100 is 1076 ticks, so the second sample lasts 1076; the others, and
    // the last which has no successor, keep 1024.
    for (const int64_t pts : {0, 1024, 2100, 3124}) {
        rig.AddFrame(pts, 1, true, 10);
    }
    rig.track->Close();

    const auto& ended = rig.Ended().at(0);
    // One duration differs from the constant, so the run must list durations.
    EXPECT_TRUE(TrackRunBox::HasFlags(TrackRunBox::ToFlags(Fragment(ended).GetTrackRunBox().GetFlags()),
                                      TrackRunBox::Flags::sampleDurationPresent));
    std::vector<int64_t> decodeTimes;
    std::vector<uint32_t> durations;
    // ReadSamples walks all ended chunks in order.
    for (const ReadSample& sample : ReadSamples(rig.Ended())) {
        decodeTimes.push_back(sample.dts);
        durations.push_back(sample.duration);
    }
    EXPECT_EQ(decodeTimes, (std::vector<int64_t>{0, 1024, 2100, 3124}));
    EXPECT_EQ(durations, (std::vector<uint32_t>{1024, 1076, 1024, 1024}));
}

TEST(MuxingTrackRuns, AudioRunsCarryZeroFirstSampleFlagsAndTheAudioDefaults)
{
    Rig rig(std::make_shared<FakeAudioHandler>(AudioCodecData()), MakeMuxer(0.001, 10, 10));
    // A single audio frame, written out by Close.
    rig.AddFrame(0, 1024, true, 4);
    rig.track->Close();

    const auto& ended = rig.Ended().at(0);
    // Audio keeps zero first-sample flags.
    EXPECT_EQ(Fragment(ended).GetTrackRunBox().GetFirstSampleFlags().ToUInt32(), 0u);
    EXPECT_EQ(Fragment(ended).GetTrackFragmentHeaderBox().GetDefaultSampleFlags().ToUInt32(), 0x02800040u);
}

// A frame's key flag and type, and the flags and sync state the chunk it starts must show.
struct SyncCase {
    bool keyFrame;
    int32_t type;
    uint32_t firstSampleFlags;
    bool sync;
};

TEST(MuxingTrackRuns, AKeyFrameOrAType1FrameStartsAChunkWithSyncFlags)
{
    // The key flag or type 1 gives sync flags; type 2, or type 0 without the key flag, gives
    // non-sync.
    const SyncCase cases[] = {
        {true, 0, kVideoSyncFlags, true},
        {false, 1, kVideoSyncFlags, true},
        {false, 2, kVideoNonSyncFlags, false},
        {false, 0, kVideoNonSyncFlags, false},
    };
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keyFrame << " type " << c.type);
        Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.001, 10, 10));
        rig.AddFrame(0, 1, c.keyFrame, 8, c.type);
        rig.track->Close();

        const auto& ended = rig.Ended().at(0);
        EXPECT_EQ(Fragment(ended).GetTrackRunBox().GetFirstSampleFlags().ToUInt32(), c.firstSampleFlags);
        // The header default stays non-sync whatever the first sample is.
        EXPECT_EQ(Fragment(ended).GetTrackFragmentHeaderBox().GetDefaultSampleFlags().ToUInt32(), kVideoNonSyncFlags);
        // The chunk's sync state follows its first sample.
        EXPECT_EQ(ended.chunk.IsSync(), c.sync);
    }
}

// Decode order I P B B: presentation 1 4 2 3, one frame reordered. The
// first frame decodes a frame's time before its presentation, every later
// one at the presentation time one frame back in presentation order.
TEST(MuxingTrackRuns, ACompositionOffsetIsPtsMinusTheDecodeTime)
{
    auto handler = std::make_shared<FakeVideoHandler>(Video30fps());
    // Frames may come one position out of presentation order.
    handler->SetReorderDepth(1);
    Rig rig(handler, MakeMuxer(1, 10, 10));
    rig.AddFrame(1, 1, true, 4);
    rig.AddFrame(4, 1, false, 4);
    rig.AddFrame(2, 1, false, 4);
    rig.AddFrame(3, 1, false, 4);
    rig.track->Close();

    const auto& ended = rig.Ended().at(0);
    EXPECT_EQ(Fragment(ended).GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime(), 0u);
    const auto& samples = Samples(ended);
    ASSERT_EQ(samples.size(), 4u);
    // Presentation ticks 3000, 12000, 6000, 9000 against decode ticks 0, 3000, 6000, 9000 give
    // 3000, 9000, 0 and 0.
    const std::vector<int32_t> offsets = {3000, 9000, 0, 0};
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].sample_composition_time_offset, offsets[i]) << i;
        EXPECT_EQ(samples[i].sample_duration, 3000u) << i;
    }
}

// Without room below the first presentation time, the first frames decode
// a tick apart and none is presented before its decode time.
TEST(MuxingTrackRuns, ReorderedFramesFromZeroDecodeATickApart)
{
    auto handler = std::make_shared<FakeVideoHandler>(Video30fps());
    // Two positions of reordering.
    handler->SetReorderDepth(2);
    Rig rig(handler, MakeMuxer(1, 10, 10));
    // In ticks: 0, 9000, 3000, 6000, 18000, 12000, 15000.
    for (const int64_t pts : {0, 3, 1, 2, 6, 4, 5}) {
        // Only the first frame is a key frame.
        rig.AddFrame(pts, 1, pts == 0, 4);
    }
    rig.track->Close();

    const std::vector<ReadSample> samples = ReadSamples(rig.Ended());
    // The first three decode at 0, 1 and 2 ticks, since nothing may decode below zero. The rest
    // take presentation times one step back, so each pts stays at or above its dts, such as 12000
    // against 9000.
    const std::vector<int64_t> decodeTimes = {0, 1, 2, 3000, 6000, 9000, 12000};
    ASSERT_EQ(samples.size(), decodeTimes.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].dts, decodeTimes[i]) << i;
        EXPECT_GE(samples[i].pts, samples[i].dts) << i;
    }
}

// A time that cannot be written is refused and the track goes on: an unset
// one, and one so far ahead (past 2^32 - 1 ticks) that no sample lasts
// until it, though with reordering it begins a sequence of its own.
TEST(MuxingTrackRuns, APresentationTimeTooFarFromTheDecodeTimeIsRefused)
{
    auto handler = std::make_shared<FakeVideoHandler>(Video30fps());
    handler->SetReorderDepth(1);
    Rig rig(handler, MakeMuxer(1, 10, 10));
    // Presented at 3000 ticks, so it decodes at 0.
    rig.AddFrame(1, 1, true, 4);
    // The lowest int64 presentation time puts the offset beyond what a sample can hold.
    EXPECT_QV_ERROR_STARTS(rig.AddFrame(std::numeric_limits<int64_t>::min(), 1, false, 4),
                           "Composition offset out of range: pts too far from the decode time");
    // 2^31 frames of 3000 ticks is far past the 2^32 - 1 ticks a duration may have.
    EXPECT_QV_ERROR_WHERE(rig.AddFrame(int64_t{1} << 31, 1, false, 4), {
        EXPECT_TRUE(std::string_view(error.message).starts_with("Frame duration too long for the media timescale"))
            << error.message;
        EXPECT_NE(std::string_view(error.message).find("more than a sample can last (2^32 - 1 ticks)"),
                  std::string_view::npos)
            << error.message;
    });
    // A time whose media ticks pass 2^62 is farther than any track reaches.
    EXPECT_QV_ERROR_STARTS(rig.AddFrame(std::numeric_limits<int64_t>::max(), 1, false, 4),
                           "Frame presentation time 9223372036854775807 x 1/30 s lies past 2^62 ticks");
    // Presented at 6000 ticks after a decode time of 3000: offset 3000.
    rig.AddFrame(2, 1, false, 4);
    rig.track->Close();

    const auto& samples = Samples(rig.Ended().at(0));
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].sample_composition_time_offset, 3000);
    // Only the two accepted 4-byte frames reach the chunk; the refused ones left no bytes.
    EXPECT_EQ(rig.Ended().at(0).dataSize, 8u);
}

TEST(MuxingTrackMuxer, AFrameWithoutAMuxerFailsBeforeAnythingChanges)
{
    Recording recording;
    // A track built without any muxer.
    auto track = MakeTrack(std::make_shared<FakeVideoHandler>(Video30fps()));
    track->AddIOHandler(std::make_unique<RecordingOutput>(recording, "A"));
    // An empty frame: the missing muxer is found before anything in the frame is read.
    const auto frame = Frame::GetInstance();
    EXPECT_QV_ERROR(track->AddFrame(frame),
                    "Muxer not available: the track was not added to a muxer (Muxer::AddTrack)");
    EXPECT_TRUE(recording.log.empty());

    Rig rig;
    // Releasing the rig's muxer handle gives the second, different message.
    rig.muxer.reset();
    EXPECT_QV_ERROR(rig.AddFrame(0, 1, true, 4),
                    "Muxer not available: the track's muxer was released; keep its handle while adding frames");
    // Neither refusal reached an output.
    EXPECT_TRUE(rig.log.empty());
}

TEST(MuxingTrackMuxer, ANullFrameIsRefused)
{
    Rig rig;
    // A null frame fails at once.
    EXPECT_QV_ERROR_STARTS(rig.track->AddFrame(nullptr), "Invalid frame pointer");
}

TEST(MuxingTrackClose, ClosingEndsTheChunkInProgressAsASegmentSoNoSampleIsLost)
{
    Rig rig;
    rig.AddFrames(3);
    rig.track->Close();

    // The last four calls: the three open frames go out as 33 bytes and 9000 ticks, end as a
    // segment, and the output is closed.
    const std::vector<std::string> tail(rig.log.end() - 4, rig.log.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"A:SetChunkData 33", "A:SetChunkDuration 9000", "A:EndSegment", "A:Close"}));
    ASSERT_EQ(rig.Ended().size(), 1u);
    EXPECT_EQ(Samples(rig.Ended()[0]).size(), 3u);
    // Closing also removes the outputs from the track.
    EXPECT_TRUE(rig.track->GetIOHandlers().empty());
}

TEST(MuxingTrackClose, ClosingEndsTheLastChunkOnceAndASecondCloseDoesNothing)
{
    Rig rig;
    // The 16th frame cut the first 15, so one frame is still open.
    rig.AddFrames(16);
    rig.log.clear();
    rig.track->Close();
    // Close writes that single frame: 11 bytes, 3000 ticks.
    EXPECT_EQ(rig.log,
              (std::vector<std::string>{"A:SetChunkData 11", "A:SetChunkDuration 3000", "A:EndSegment", "A:Close"}));

    rig.log.clear();
    // A second Close finds nothing to end or close.
    rig.track->Close();
    EXPECT_TRUE(rig.log.empty());
}

TEST(MuxingTrackClose, FramesAfterCloseAreRefusedAndWrittenNowhere)
{
    Rig rig;
    rig.track->Close();
    // Adding frames to a closed track raises an error, and nothing more is logged.
    EXPECT_QV_ERROR_STARTS(rig.AddFrames(20), "Track is closed");
    EXPECT_EQ(rig.log, std::vector<std::string>{"A:Close"});
}

TEST(MuxingTrackClose, EveryOutputIsEndedAndClosedWhenOneFailsAndTheFirstErrorIsRaised)
{
    Rig rig;
    // A fails when asked to end a segment.
    rig.output->failOn = "EndSegment";
    rig.AddOutput("B");
    rig.AddFrames(2);
    try {
        // Close must still reach B and close A, then raise A's error.
        rig.track->Close();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        // The first failure's message is the one raised.
        EXPECT_STREQ(error.what(), "A failed");
    }
    EXPECT_EQ(rig.Ended("B").size(), 1u);
    EXPECT_EQ(rig.log.back(), "B:Close");
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "A:Close"), rig.log.end());
}

TEST(MuxingTrackClose, ReleasingTheLastHandleClosesTheTrack)
{
    Rig rig;
    rig.AddFrames(2);
    // Releasing the muxer first leaves the track's own handle as the last one.
    rig.muxer.reset();
    rig.track.reset();
    EXPECT_EQ(rig.log.back(), "A:Close");
    // The open chunk ends as a segment before the output is closed.
    EXPECT_EQ(rig.log[rig.log.size() - 2], "A:EndSegment");
}

// Chunks of 15 frames, fragments of 60, a key frame every 30: an output
// added during the first fragment joins at the second, which its first chunk
// begins with a sync sample.
TEST(MuxingTrackOutputs, AnOutputAddedDuringAFragmentTakesPartFromTheNextFragment)
{
    Rig rig;
    // Five frames into the first fragment.
    rig.AddFrames(5);
    // B is added here but takes no part until the fragment ends.
    RecordingOutput* late = rig.AddOutput("B");
    // The first fragment's remaining frames: B still has no call logged.
    rig.AddFrames(55, 5);
    EXPECT_EQ(std::count_if(rig.log.begin(), rig.log.end(), [](const std::string& call) { return call[0] == 'B'; }), 0);

    // 16 more frames cut the second fragment's first chunk. It is B's only ended chunk and starts
    // at 60 x 3000 = 180000 ticks.
    rig.AddFrames(16, 60);
    const auto& ended = rig.Ended("B");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(Samples(ended[0]).size(), 15u);
    EXPECT_EQ(ended[0].dataSize, ListedBytes(ended[0]));
    EXPECT_EQ(Fragment(ended[0]).GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime(), 180000u);
    // The joining chunk begins with a key frame.
    EXPECT_FALSE(Fragment(ended[0]).GetTrackRunBox().GetFirstSampleFlags().IsNonSyncSample());
    EXPECT_TRUE(late->IsInitialized());
}

// One storage pattern: chunk length, frame size, the handler's reserved room, and whether chunks
// share one storage.
struct MoveCase {
    const char* name;
    double chunkSeconds;
    uint32_t frameBytes;
    // Room the handler's empty buffer takes before a sample.
    size_t reservedBytes;
    bool oneStorage;
};

// A cut hands the outputs the chunk's bytes where the handler made them.
// In storage below kOneStorageFrom the frame after the cut stays where it was
// made too, so no sample byte moves, at one-frame chunks or at the default
// cuts; from it on that frame alone moves, to the front of the storage of the
// chunk before, in which the whole chunk is then made.
TEST(MuxingTrackOutputs, ACutMovesNoSampleByteBelowOneStorageAndOnlyTheNextChunksFirstFrameFromIt)
{
    // 256 KiB frames.
    constexpr uint32_t kLongFrameBytes = 256 << 10;
    // A group of such frames reaches the one-storage size.
    static_assert(uint64_t{Rig::kGop} * kLongFrameBytes >= kOneStorageFrom);
    const MoveCase cases[] = {
        {"one-frame chunks", 1.0 / 30, 16, 1 << 16, false},
        {"default chunks", 0.5, 16, 1 << 16, false},
        {"long chunks", 1.0, kLongFrameBytes, size_t{Rig::kGop} * kLongFrameBytes, true},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto handler = std::make_shared<FakeVideoHandler>(Video30fps());
        handler->reservedBytes = c.reservedBytes;
        // Fragments of 2 s and segments of 10 s; the chunk length varies per case.
        Rig rig(handler, MakeMuxer(c.chunkSeconds, 2, 10));
        for (int i = 0; i < 3 * Rig::kGop; ++i) {
            // A key frame starts each group.
            rig.AddFrame(i, 1, i % Rig::kGop == 0, c.frameBytes);
        }
        rig.track->Close();

        const std::vector<EndedChunk>& ended = rig.Ended();
        ASSERT_GT(ended.size(), 2u);
        size_t sample = 0;
        for (size_t chunk = 0; chunk < ended.size(); ++chunk) {
            // Walks the chunk's bytes by sample sizes and compares each step with where the
            // handler wrote that sample.
            const uint8_t* at = ended[chunk].data;
            for (size_t i = 0; i < Samples(ended[chunk]).size(); ++i) {
                const bool moved = handler->writtenAt.at(sample++) != at;
                // Only in one storage, and only the first sample of each chunk after the first,
                // may sit elsewhere than it was made.
                EXPECT_EQ(moved, c.oneStorage && chunk > 0 && i == 0) << "chunk " << chunk << ", sample " << i;
                at += Samples(ended[chunk])[i].sample_size;
            }
            if (c.oneStorage && chunk > 0) {
                // In one storage every later chunk starts at the same address as the chunk before.
                EXPECT_EQ(ended[chunk].data, ended[chunk - 1].data) << "chunk " << chunk;
            }
        }
        // Every frame was accounted for.
        EXPECT_EQ(sample, size_t{3 * Rig::kGop});
    }
}

// The pages of the buffer's storage the process holds.
size_t ResidentPages(const std::vector<uint8_t>& buffer)
{
    // Only pages wholly inside the buffer's capacity are checked: the start rounds up and the end
    // rounds down. With 4096-byte pages, data at 0x1010 with capacity 0x3000 checks 0x2000 to
    // 0x4000, two pages.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(buffer.data()) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer.data()) + buffer.capacity()) & ~(page - 1);
    // No whole page, or no storage at all, counts as none.
    if (buffer.capacity() == 0 || end <= first) {
        return 0;
    }
    std::vector<unsigned char> resident((end - first) / page);
    // mincore sets the low bit of each entry for a page in memory.
    if (mincore(reinterpret_cast<void*>(first), end - first, resident.data()) != 0) {
        throw std::runtime_error("mincore failed");
    }
    return static_cast<size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char p) { return p & 1; }));
}

// A chunk after one whose storage reached kOneStorageFrom is made in that
// storage, which still holds that chunk's pages, so it takes no page faults,
// and has room for it, so it is made without growing.
TEST(MuxingTrackOutputs, ALongChunkIsMadeInThePagesOfTheOneBefore)
{
    // 256 KiB frames, so a group's chunk reaches the one-storage size.
    constexpr uint32_t kFrameBytes = 256 << 10;
    constexpr uint64_t kChunkBytes = uint64_t{Rig::kGop} * kFrameBytes;
    static_assert(kChunkBytes >= kOneStorageFrom);
    struct ChunkStart {
        size_t residentBytes;
        size_t capacity;
    };
    std::vector<ChunkStart> starts;
    const auto handler = std::make_shared<FakeVideoHandler>(Video30fps());
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The chunk's second frame finds its first in the buffer.
    handler->beforeSample = [&starts, page](const std::vector<uint8_t>& buffer) {
        // One frame in the buffer means the chunk's first frame is made and its second is about to
        // be.
        if (buffer.size() == kFrameBytes) {
            starts.push_back({ResidentPages(buffer) * page, buffer.capacity()});
        }
    };
    // All cuts at 1 s, one chunk per group here; five groups give five chunk starts.
    Rig rig(handler, MakeMuxer(1, 1, 1));
    for (int i = 0; i < 5 * Rig::kGop; ++i) {
        rig.AddFrame(i, 1, i % Rig::kGop == 0, kFrameBytes);
    }
    rig.track->Close();

    ASSERT_EQ(starts.size(), 5u);
    for (size_t chunk = 1; chunk < starts.size(); ++chunk) {
        // One page of slack, since ResidentPages drops pages only partly inside the buffer.
        EXPECT_GE(starts[chunk].residentBytes, kChunkBytes - page) << "chunk " << chunk;
        // The storage already has a whole chunk's room before the chunk grows.
        EXPECT_GE(starts[chunk].capacity, kChunkBytes) << "chunk " << chunk;
    }
}

// A chunk past kOneStorageFrom followed by chunks six times larger: while
// they are made, the track holds nothing beside the storage they are made in
// but a frame's storage (and the host's frame), not the storage of the
// chunk before.
TEST(MuxingTrackOutputs, ARisingLongChunkIsMadeInTheOnlyStorageOfTheTrack)
{
    // A first group of 160 KiB frames, then groups of 1 MiB frames.
    constexpr uint32_t kFirstFrameBytes = 160 << 10;
    constexpr uint32_t kFrameBytes = 1 << 20;
    static_assert(uint64_t{Rig::kGop} * kFirstFrameBytes >= kOneStorageFrom);
    // LiveHeap reports the heap bytes live while the test runs.
    const LiveHeap heap;
    const auto handler = std::make_shared<FakeVideoHandler>(Video30fps());
    Rig rig(handler, MakeMuxer(1, 1, 1));
    bool rising = false;
    int64_t mostBeside = 0;
    handler->beforeSample = [&](const std::vector<uint8_t>& buffer) {
        // Measured only while the larger chunks are made and the buffer already holds data.
        if (rising && !buffer.empty()) {
            // Live heap minus the storage the chunk is made in: whatever else the track and host
            // keep.
            mostBeside = std::max(mostBeside, heap.GetLive() - static_cast<int64_t>(buffer.capacity()));
        }
    };
    for (int i = 0; i < 4 * Rig::kGop; ++i) {
        rising = i >= Rig::kGop;
        rig.AddFrame(i, 1, i % Rig::kGop == 0, rising ? kFrameBytes : kFirstFrameBytes);
    }
    rig.track->Close();

    EXPECT_GT(mostBeside, 0);
    // Under three frames' worth leaves room for one frame's storage and the host's frame, but not
    // for a chunk of the earlier storage.
    EXPECT_LT(mostBeside, int64_t{3} * kFrameBytes);
}

TEST(MuxingTrackOutputs, AFailingOutputDoesNotPutTheOthersOutOfStep)
{
    // Cuts every 0.1 s, three frames.
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.1, 10, 10));
    rig.output->failOn = "EndChunk";
    rig.AddOutput("B");
    rig.AddFrames(3);
    // The fourth frame cuts; A throws when ending that chunk.
    EXPECT_THROW(rig.AddFrames(1, 3), cmaf::muxer::OutputFailure);
    rig.output->failOn.clear();
    // Frames 4 to 6 cut once more; B sees both cuts with three samples and matching sizes.
    rig.AddFrames(3, 4);

    const auto& ended = rig.Ended("B");
    ASSERT_EQ(ended.size(), 2u);
    for (const auto& chunk : ended) {
        EXPECT_EQ(Samples(chunk).size(), 3u);
        EXPECT_EQ(chunk.dataSize, ListedBytes(chunk));
    }
}

TEST(MuxingTrackOutputs, ResendHeaderReachesEveryOutput)
{
    Rig rig;
    rig.AddOutput("B");
    // ResendHeader reports success and reaches A, then B.
    EXPECT_TRUE(rig.track->ResendHeader());
    EXPECT_EQ(rig.log, (std::vector<std::string>{"A:ResendHeader", "B:ResendHeader"}));
}

TEST(MuxingTrackCallbacks, ACallbackGetsTheHeaderThenEveryChunkUntilRemoved)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.1, 10, 10));
    std::vector<uint64_t> sizes;
    MuxingTrack* seen = nullptr;
    // The callback gets the track, the bytes and their size.
    const CallbackHandle handle = rig.track->AddCallback([&](MuxingTrack* track, const uint8_t*, uint64_t size) {
        seen = track;
        sizes.push_back(size);
    });
    ASSERT_NE(handle, nullptr);
    // A callback counts as an extra output.
    EXPECT_EQ(rig.track->GetIOHandlers().size(), 2u);
    rig.AddFrames(7);
    // Seven frames: the header and two cuts of three frames each.
    EXPECT_EQ(sizes.size(), 3u);
    EXPECT_EQ(seen, rig.track.get());

    rig.track->RemoveCallback(handle);
    // Removing it takes that output away again.
    EXPECT_EQ(rig.track->GetIOHandlers().size(), 1u);
    rig.AddFrames(3, 7);
    // The cut at the tenth frame no longer calls it.
    EXPECT_EQ(sizes.size(), 3u);
}

// Every frame a key frame, so that every cut (0.1 s, three frames) begins a
// fragment.
TEST(MuxingTrackCallbacks, ACallbackMayRemoveItselfAndAddAnotherWhileItIsCalled)
{
    // Fragments of 0.1 s too, so each three-frame cut is a fragment cut.
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.1, 0.1, 10));
    int firstCalls = 0;
    int secondCalls = 0;
    CallbackHandle first = nullptr;
    // The lambda captures first by reference and so sees the handle assigned here.
    first = rig.track->AddCallback([&](MuxingTrack*, const uint8_t*, uint64_t) {
        if (++firstCalls == 1) {
            rig.track->RemoveCallback(first);
            rig.track->AddCallback([&](MuxingTrack*, const uint8_t*, uint64_t) { ++secondCalls; });
        }
    });
    // Cuts come at frames 3, 6 and 9.
    for (int i = 0; i < 10; ++i) {
        rig.AddFrame(i, 1, true, 10);
    }

    // The first still delivers the chunk it was ending: header and chunk 1.
    EXPECT_EQ(firstCalls, 2);
    // The new one joins at the fragment the cut it was added in begins:
    // header, chunks 2 and 3.
    EXPECT_EQ(secondCalls, 3);
    EXPECT_EQ(rig.Ended().size(), 3u);
    // The last chunk goes out while the counters still stand.
    rig.track->Close();
    // Close delivers the last one-frame chunk to the second callback.
    EXPECT_EQ(secondCalls, 4);
}

TEST(MuxingTrackCallbacks, ACallbackCannotCloseTheTrackOrAddAFrameToIt)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.1, 10, 10));
    int refused = 0;
    const auto frame = Frame::GetInstance();
    rig.track->AddCallback([&](MuxingTrack* track, const uint8_t*, uint64_t) {
        // Inside a callback the track refuses to close or take a frame.
        EXPECT_QV_ERROR(track->Close(), "Track is busy");
        EXPECT_QV_ERROR(track->AddFrame(frame), "Track is busy");
        ++refused;
    });
    rig.AddFrames(7);

    // The header and two cuts gave three calls.
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(rig.Ended().size(), 2u);
    // Closing calls back with the last chunk, inside the track too.
    rig.track->Close();
    // The closing chunk is the fourth call.
    EXPECT_EQ(refused, 4);
}

TEST(MuxingTrackTimescale, AMediaTimescaleThatDoesNotDivideASecondIsRefused)
{
    // A timescale of a seconds per b ticks must give whole ticks per second: zero, 1001/30000 and
    // 2/1 do not.
    for (const Timescale media : {Timescale{0, 90000}, Timescale{1001, 30000}, Timescale{2, 1}}) {
        SCOPED_TRACE(testing::Message() << media.numerator << "/" << media.denominator);
        VideoCodecData data = Video30fps();
        data.mediaTimescale = media;
        // The check runs when the media handler is set, before any muxer exists.
        MuxingTrackImpl track;
        EXPECT_THROW(track.SetMediaHandler(std::make_shared<FakeVideoHandler>(data)), std::runtime_error);
    }
}

TEST(MuxingTrackTimescale, AnEvenMultipleOfASecondGivesWholeTicksPerSecond)
{
    VideoCodecData data = Video30fps();
    // 2/180000 reduces to 1/90000, so the header shows 90000.
    data.mediaTimescale = {2, 180000};
    Rig rig(std::make_shared<FakeVideoHandler>(data));
    rig.AddFrames(1);
    EXPECT_EQ(rig.output->GetHeader().GetMovieBox().GetMovieHeaderBox().GetTimescale(), 90000u);
}

// One thread drives a track: a second one calling while a call is under
// way is refused instead of changing the chunks under it, and the track
// goes on once the first call is done.
TEST(ConcurrentMuxingTrack, ASecondThreadIsRefusedWhileACallIsUnderWay)
{
    Rig rig(std::make_shared<FakeVideoHandler>(Video30fps()), MakeMuxer(0.001, 10, 10));
    // inside says the first callback is running; release lets it return.
    std::promise<void> inside;
    std::promise<void> release;
    std::future<void> insideReached = inside.get_future();
    std::future<void> released = release.get_future();
    bool first = true;
    // Only the first call blocks, holding the main thread inside the track.
    rig.track->AddCallback([&](MuxingTrack*, const uint8_t*, uint64_t) {
        if (std::exchange(first, false)) {
            inside.set_value();
            released.wait();
        }
    });

    std::thread other([&] {
        // Waits until the main thread is inside the track.
        insideReached.wait();
        const uint8_t bytes[4] = {};
        // A frame of four zero bytes at 5/30 s, never accepted.
        const auto frame = Frame::GetInstance();
        frame->SetPts(5);
        frame->SetDuration(1);
        frame->SetData(bytes, sizeof bytes);
        // All three calls are refused while the other thread is inside.
        EXPECT_QV_ERROR(rig.track->AddFrame(frame), "Track is used by another thread");
        EXPECT_QV_ERROR(rig.track->Close(), "Track is used by another thread");
        EXPECT_QV_ERROR(rig.track->AddCallback([](MuxingTrack*, const uint8_t*, uint64_t) {}),
                        "Track is used by another thread");
        // Lets the blocked callback return so the main thread can go on.
        release.set_value();
    });
    // The second frame ends the first one's chunk, which calls back.
    rig.AddFrame(0, 1, true, 4);
    rig.AddFrame(1, 1, false, 4);
    // The other thread is done before the track is closed.
    other.join();
    rig.track->Close();

    const auto& ended = rig.Ended();
    // Only the main thread's two 4-byte frames were muxed, one per chunk.
    ASSERT_EQ(ended.size(), 2u);
    for (const auto& chunk : ended) {
        EXPECT_EQ(Samples(chunk).size(), 1u);
        EXPECT_EQ(chunk.dataSize, 4u);
    }
}

} // namespace
