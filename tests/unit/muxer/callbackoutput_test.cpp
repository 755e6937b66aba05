/*
 * Tests the muxer's callback output with a TrackDriver that calls each IOHandler step in the order
 * a muxing track would, feeding numbered frames through a FakeVideoHandler. A Recorder keeps every
 * byte buffer and track pointer the callback receives. Describe turns those deliveries into a
 * short string: "H" for a header that starts with 'ftyp', and a sequence number for each chunk.
 * Scripted runs are compared against expected strings. Other tests parse single deliveries back
 * into a CMAFHeader or CMAFChunk, or cover outputs added late, callbacks that throw, an empty
 * callback and the input methods that raise.
 */
#include "../../support/boxtest.h"
#include "../../support/fakemediahandler.h"

#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/handler/io/callbackhandler.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace cmaf::muxer;
using cmaf::box::isobmff::BrandType;
using cmaf::box::isobmff::HandlerType;
using cmaf::box::isobmff::TrackRunBox;
using qv::common::io::ByteArrayInputStream;
using testing_support::ByteVector;
using testing_support::FakeVideoHandler;
using testing_support::WriteToBytes;

// Handed to the outputs and compared, never dereferenced.
MuxingTrack* const kTrack = reinterpret_cast<MuxingTrack*>(uintptr_t{0x1000});

// Four bytes all equal to the frame number, so frame 3 gives {3, 3, 3, 3}. A chunk's 'mdat' can
// then be matched against the frames cut into it. The cast wraps numbers above 255.
ByteVector FrameBytes(int frame)
{
    return ByteVector(4, static_cast<uint8_t>(frame));
}

// What one callback output delivered, in order.
struct Recorder {
    // Kept in step with tracks: entry i of both comes from the same successful call.
    std::vector<ByteVector> deliveries;
    std::vector<MuxingTrack*> tracks;
    // The call, counted from 1, that throws instead of recording.
    int throwingCall = 0;
    // Counts every call, including the one that throws. Because it is raised before the test, the
    // first call is 1, and a throwingCall of 0 never fires.
    int calls = 0;

    MuxingTrackCallback Callback()
    {
        // Captures this, so the Recorder must outlive every output that holds the callback. The
        // throwing call records nothing, which leaves a gap that Describe shows by its absence.
        return [this](MuxingTrack* track, const uint8_t* bytes, uint64_t size) {
            if (++calls == throwingCall) {
                throw std::runtime_error("host failure");
            }
            deliveries.emplace_back(bytes, bytes + size);
            tracks.push_back(track);
        };
    }
};

// Fails the test unless the parse stops exactly at the end of the buffer, so one delivery must
// hold one whole header or chunk.
template <class Unit>
Unit Read(const ByteVector& bytes)
{
    ByteArrayInputStream stream(bytes.data(), bytes.size());
    Unit unit;
    stream >> unit;
    EXPECT_TRUE(stream.IsEof()) << "one delivery holds one whole unit";
    return unit;
}

bool IsHeader(const ByteVector& bytes)
{
    // Bytes 4 to 8 of a box hold its type, and only a header begins with 'ftyp'. Anything else of
    // 8 bytes or more is parsed as a chunk by Describe.
    return bytes.size() >= 8 && std::string(bytes.begin() + 4, bytes.begin() + 8) == "ftyp";
}

// "H" for a header, the 'mfhd' sequence number for a chunk, blank-separated.
std::string Describe(const Recorder& recorder)
{
    std::ostringstream text;
    for (const ByteVector& bytes : recorder.deliveries) {
        // Puts a blank before every entry but the first.
        if (text.tellp() != 0) {
            text << ' ';
        }
        if (IsHeader(bytes)) {
            text << 'H';
        } else {
            text << Read<CMAFChunk>(bytes).GetMovieFragmentBox().GetMovieFragmentHeaderBox().GetSequenceNumber();
        }
    }
    return text.str();
}

// Calls the outputs in the order a muxing track does: each output builds its
// header with the first frame it sees; every frame makes sure a chunk exists
// and adds its sample there; a cut hands every output the media handler's
// whole sample buffer and ends the chunk, fragment or segment, and the buffer
// is emptied even when an output fails (the first error is raised). An output added
// between cuts sits out until the next cut, as the muxing track leaves it out.
class TrackDriver {
public:
    enum class Cut { Chunk, Fragment, Segment };

    // The returned reference stays valid while outputs_ owns the handler, which is until Close
    // clears it.
    CallbackHandler& AddCallback(MuxingTrackCallback callback)
    {
        auto output = std::make_unique<CallbackHandler>(std::move(callback), kTrack);
        CallbackHandler& added = *output;
        // An output added after a frame but before the cut starts inactive. Otherwise it would be
        // asked to end a chunk it never began, missing the frames already in the handler's buffer.
        outputs_.push_back({std::move(output), !framesSinceCut_});
        return added;
    }

    void AddFrame()
    {
        // The pre-increment numbers frames from 1.
        const ByteVector bytes = FrameBytes(++frames_);
        // Headers are built with the first frame an output sees, before any chunk is begun, so a
        // late output still gets a header.
        for (IOHandler* output : ActiveOutputs()) {
            if (!output->IsInitialized()) {
                BuildHeader(*output);
            }
        }
        // Every active output gets a current chunk before the sample is added to it below.
        for (IOHandler* output : ActiveOutputs()) {
            output->BeginChunk();
            output->OpenOutput();
        }
        const uint32_t size = handler_.ProcessFrame(bytes.data(), static_cast<uint32_t>(bytes.size()));
        // From here on, outputs added before the next cut wait for it.
        framesSinceCut_ = true;
        for (IOHandler* output : ActiveOutputs()) {
            AppendSample(*output->GetCurrentChunk(), size);
        }
    }

    void CutAfterFrame(Cut cut)
    {
        AddFrame();
        // The buffer holds every frame since the last Reset. All active outputs get the same
        // pointer, so "fc" gives one chunk with frames 1 and 2.
        const auto [data, size] = handler_.GetSample();
        for (IOHandler* output : ActiveOutputs()) {
            output->SetChunkData(data, size);
            output->SetChunkDuration(3000);
        }
        // Every output is ended even if an earlier one threw. Only the first exception is kept and
        // raised at the end.
        std::exception_ptr error;
        for (IOHandler* output : ActiveOutputs()) {
            try {
                EndUnit(*output, cut);
            } catch (...) {
                error = error ? error : std::current_exception();
            }
        }
        // Reset runs before the error is raised, so the next chunk holds only its own frames.
        // CallbackThrowTest relies on this.
        handler_.Reset();
        framesSinceCut_ = false;
        // A cut is where late outputs join, so all of them become active here.
        for (Output& output : outputs_) {
            output.active = true;
        }
        if (error) {
            std::rethrow_exception(error);
        }
    }

    void ResendHeader()
    {
        // Inactive outputs are included too.
        for (const Output& output : outputs_) {
            output.handler->ResendHeader();
        }
    }

    void Close()
    {
        for (const Output& output : outputs_) {
            output.handler->Close();
        }
        // Destroys the handlers, so references returned by AddCallback dangle from here on.
        outputs_.clear();
    }

    // "f" a frame, "c", "F", "S" a frame and a chunk, fragment or segment
    // cut, "R" ResendHeader, "X" Close.
    void Run(const std::string& script)
    {
        for (const char step : script) {
            switch (step) {
            case 'f': AddFrame(); break;
            case 'c': CutAfterFrame(Cut::Chunk); break;
            case 'F': CutAfterFrame(Cut::Fragment); break;
            case 'S': CutAfterFrame(Cut::Segment); break;
            case 'R': ResendHeader(); break;
            case 'X': Close(); break;
            // Other characters are ignored.
            default: break;
            }
        }
    }

private:
    struct Output {
        std::unique_ptr<IOHandler> handler;
        // False until the next cut for an output added mid-chunk.
        bool active = false;
    };

    static void EndUnit(IOHandler& output, Cut cut)
    {
        switch (cut) {
        case Cut::Chunk: output.EndChunk(); break;
        case Cut::Fragment: output.EndFragment(); break;
        case Cut::Segment: output.EndSegment(); break;
        }
    }

    std::vector<IOHandler*> ActiveOutputs() const
    {
        std::vector<IOHandler*> active;
        for (const Output& output : outputs_) {
            if (output.active) {
                active.push_back(output.handler.get());
            }
        }
        return active;
    }

    void BuildHeader(IOHandler& output)
    {
        CMAFHeader& header = output.GetHeader();
        testing_support::FillTrackHeader(header);
        handler_.SetupTrack(header);
        output.FinalizeHeader();
    }

    void AppendSample(CMAFChunk& chunk, uint32_t size)
    {
        TrackRunBox& run = chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox();
        // Zero flags mark a run that has no sample yet. The first sample sets the run's version,
        // flags and first-sample flags from the handler's sync flags, and marks the chunk with
        // access point type 1.
        if (run.GetFlags() == 0) {
            run.SetVersion(1);
            run.SetFlags(0x000B04);
            run.SetFirstSampleFlags(handler_.GetSyncSampleFlags());
            chunk.SetAccessPointType(1);
        }
        TrackRunBox::Sample sample;
        sample.sample_duration = 3000;
        sample.sample_size = size;
        run.GetSamples().push_back(sample);
    }

    FakeVideoHandler handler_;
    std::vector<Output> outputs_;
    int frames_ = 0;
    // True between the first frame after a cut and the next cut. AddCallback reads it to decide
    // whether a new output starts active.
    bool framesSinceCut_ = false;
};

struct ScriptCase {
    const char* name;
    const char* script;
    const char* delivered;
};

class CallbackScriptTest : public testing::TestWithParam<ScriptCase> {};

TEST_P(CallbackScriptTest, DeliversHeaderAndChunksInOrder)
{
    Recorder recorder;
    TrackDriver track;
    track.AddCallback(recorder.Callback());

    track.Run(GetParam().script);

    EXPECT_EQ(Describe(recorder), GetParam().delivered);
}

// After ResendHeader, nothing is delivered until a chunk that begins a fragment, which comes with
// a fresh header. Sequence numbers keep counting meanwhile. In "cccRcFc", chunks 4 and 5 finish
// the current fragment and are withheld, then chunk 6 follows "H". A segment cut also starts a
// fragment, so in "cSRcc" chunk 3 gets the header at once. Resending before the first chunk adds
// no second header. Frames after the last cut are dropped by Close.
INSTANTIATE_TEST_SUITE_P(
    CallbackHandler, CallbackScriptTest,
    testing::Values(ScriptCase{"ChunkCutsOnly", "ccc", "H 1 2 3"},
                    ScriptCase{"ResendAfterChunkThreeOfFive", "cccRcFc", "H 1 2 3 H 6"},
                    ScriptCase{"ResendJustBeforeAFragmentCut", "ccRFc", "H 1 2 H 4"},
                    ScriptCase{"SegmentCutStartsAFragment", "cSRcc", "H 1 2 H 3 4"},
                    ScriptCase{"ResendBeforeTheFirstChunk", "Rcc", "H 1 2"},
                    ScriptCase{"ResendAtEveryFragment", "FRFRF", "H 1 H 2 H 3"},
                    ScriptCase{"FramesAfterTheLastCutAreNotDelivered", "cffX", "H 1"}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

TEST(CallbackHandler, HeaderCarriesTheBrandsTrackIdAndHandler)
{
    Recorder recorder;
    TrackDriver track;
    track.AddCallback(recorder.Callback());
    track.Run("c");

    // One cut yields the header, then chunk 1.
    ASSERT_EQ(Describe(recorder), "H 1");
    const CMAFHeader header = Read<CMAFHeader>(recorder.deliveries[0]);
    EXPECT_EQ(header.GetFileTypeBox().GetCompatibleBrands(),
              (std::vector<BrandType>{BrandType::iso6, BrandType::cmf2, BrandType::iso6, BrandType::cmfc,
                                      BrandType::iso6}));
    EXPECT_EQ(header.GetMovieBox().GetMovieExtendsBox().GetTrackExtendsBox().GetTrackId(), 1u);
    EXPECT_EQ(header.GetMovieBox().GetTrackBox().GetMediaBox().GetHandlerBox().GetHandlerType(), HandlerType::vide);
    EXPECT_FALSE(header.GetSegmentIndexBox().HasValue());
    // Both the header and the chunk delivery pass the track given at construction.
    EXPECT_EQ(recorder.tracks, (std::vector<MuxingTrack*>{kTrack, kTrack}));
}

TEST(CallbackHandler, EveryChunkPointsItsRunAtItsSampleBytes)
{
    Recorder recorder;
    TrackDriver track;
    track.AddCallback(recorder.Callback());
    track.Run("fcfFfc");

    ASSERT_EQ(Describe(recorder), "H 1 2 3");
    // 'f' adds one frame and each cut adds another, so chunk k (from 0) holds frames 2k+1 and
    // 2k+2.
    for (int chunk = 0; chunk < 3; ++chunk) {
        const ByteVector& bytes = recorder.deliveries[1 + chunk];
        const CMAFChunk read = Read<CMAFChunk>(bytes);
        const TrackRunBox& run = read.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox();
        EXPECT_NE(run.GetFlags() & 0x000001, 0u);
        EXPECT_EQ(run.GetVersion(), 1);
        // The delivered chunk begins with its 'moof', and the data offset points just past the
        // 8-byte 'mdat' header. So the offset also indexes the samples within the delivery.
        EXPECT_EQ(static_cast<uint64_t>(run.GetDataOffset()), read.GetMovieFragmentBox().GetSize() + 8);
        const ByteVector samples(bytes.begin() + run.GetDataOffset(), bytes.end());
        EXPECT_EQ(samples, testing_support::Concat({FrameBytes(2 * chunk + 1), FrameBytes(2 * chunk + 2)}));
    }
}

// An output added while a chunk is being built sits out that chunk and takes
// part from the next cut, as if it had been added there.
TEST(CallbackHandler, AddedDuringAChunkTakesPartFromTheNextCut)
{
    Recorder first;
    Recorder late;
    TrackDriver track;
    track.AddCallback(first.Callback());
    track.Run("f");
    track.AddCallback(late.Callback());
    // The late output was added after frame 1, so this cut skips it.
    track.Run("c");

    EXPECT_EQ(Describe(first), "H 1");
    EXPECT_EQ(Describe(late), "");

    track.Run("cc");
    EXPECT_EQ(Describe(first), "H 1 2 3");
    ASSERT_EQ(Describe(late), "H 1 2");
    // The late output's own sequence starts at 1. Its first chunk holds only frame 3, because the
    // cut emptied the buffer of frames 1 and 2.
    const CMAFChunk chunk = Read<CMAFChunk>(late.deliveries[1]);
    const auto data = chunk.GetMediaDataBox().GetData();
    EXPECT_EQ(ByteVector(data.begin(), data.end()), FrameBytes(3));
}

TEST(CallbackHandler, AddedAtACutTakesPartAtOnce)
{
    Recorder first;
    Recorder late;
    TrackDriver track;
    track.AddCallback(first.Callback());
    track.Run("cc");
    track.AddCallback(late.Callback());
    // Added with no frame pending, so the late output is active at once and gets the header plus
    // chunk 1 of its own from this cut.
    track.Run("c");

    EXPECT_EQ(Describe(first), "H 1 2 3");
    EXPECT_EQ(Describe(late), "H 1");
}

struct ThrowCase {
    // Calls are numbered in delivery order: 1 is the header at the first cut, 2 is chunk 1 and 3
    // is chunk 2.
    int throwingCall;
    // Run after the throwing one.
    std::string script;
    std::string delivered;
};

// The chunk the callback threw on is ended all the same: the next chunk
// holds only its own sample, and a header that failed waits for the next
// fragment to begin.
class CallbackThrowTest : public testing::TestWithParam<ThrowCase> {};

TEST_P(CallbackThrowTest, TheNextChunkHoldsOnlyItsOwnSamples)
{
    Recorder recorder;
    recorder.throwingCall = GetParam().throwingCall;
    TrackDriver track;
    CallbackHandler& output = track.AddCallback(recorder.Callback());

    // The exception ends Run, so with call 1 or 2 failing the second 'c' never runs. Either way
    // the output has no current chunk, because the failed chunk was still ended.
    EXPECT_THROW(track.Run("cc"), std::runtime_error);
    EXPECT_EQ(output.GetCurrentChunk(), nullptr);
    track.Run(GetParam().script);
    EXPECT_EQ(Describe(recorder), GetParam().delivered);
    for (const ByteVector& delivery : recorder.deliveries) {
        if (!IsHeader(delivery)) {
            const CMAFChunk chunk = Read<CMAFChunk>(delivery);
            EXPECT_EQ(chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox().GetSamples().size(), 1u);
            EXPECT_EQ(chunk.GetMediaDataBox().GetData().size(), 4u);
        }
    }
}

// Call 1 failing loses the header, so chunks 2 and 3 are withheld until chunk 4 starts a fragment.
// Call 2 failing loses chunk 1 only. Call 3 failing loses chunk 2. Each delivered chunk holds one
// 4-byte sample, which shows the buffer was emptied after the error.
INSTANTIATE_TEST_SUITE_P(CallbackHandler, CallbackThrowTest,
                         testing::Values(ThrowCase{1, "cFc", "H 4"}, ThrowCase{2, "c", "H 2"},
                                         ThrowCase{3, "c", "H 1 3"}));

TEST(CallbackHandler, WithoutACallbackDeliversNothingAndCountsOn)
{
    TrackDriver track;
    CallbackHandler& output = track.AddCallback(MuxingTrackCallback{});
    track.Run("ccf");

    ASSERT_NE(output.GetCurrentChunk(), nullptr);
    // Two cuts, then 'f' began chunk 3, so numbering advanced without any delivery.
    EXPECT_EQ(output.GetCurrentChunk()->GetMovieFragmentBox().GetMovieFragmentHeaderBox().GetSequenceNumber(), 3u);
}

TEST(CallbackHandler, IsAnOutputOnly)
{
    CallbackHandler output(MuxingTrackCallback{}, kTrack);
    EXPECT_FALSE(output.IsInitialized());
    EXPECT_EQ(output.GetCurrentChunk(), nullptr);
    EXPECT_EQ(output.GetCurrentFragment(), nullptr);
    EXPECT_EQ(output.GetCurrentSegment(), nullptr);
    // The handler only writes, so the reading entry points raise.
    EXPECT_QV_ERROR(output.OpenInput(), "Unsupported method");
    EXPECT_QV_ERROR(output.ReadHeader(), "Unsupported method");
    EXPECT_QV_ERROR(output.ReadChunk(), "Unsupported method");
}

} // namespace
