/*
 * Tests that a muxer's track builder copies the settings it is given onto a new track and picks a
 * media handler from the codec. It adds a track file output only when a path is set. Mismatched,
 * missing or unserved settings are refused by Build with a runtime error whose message starts with
 * known text. The helpers make a fresh builder, reach the implementation behind the public track
 * interface, and check how a Build error message begins.
 */
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <cmaf/muxer/detail/handler/media/h264handler.h>
#include <cmaf/muxer/detail/muxingtrackimpl.h>
#include <cmaf/muxer/muxer.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace cmaf::muxer;
using cmaf::common::Fourcc;

// Each call builds its own muxer with default settings, so builders in different tests share no
// state.
std::shared_ptr<MuxingTrackBuilder> NewBuilder()
{
    return Muxer::Builder()->Build()->NewTrackBuilder();
}

MuxingTrackImpl& Impl(const std::shared_ptr<MuxingTrack>& track)
{
    // A reference dynamic_cast throws std::bad_cast when the track is not a MuxingTrackImpl, so a
    // wrong type fails the test instead of yielding null.
    return dynamic_cast<MuxingTrackImpl&>(*track);
}

void ExpectBuildError(MuxingTrackBuilder& builder, const char* message)
{
    try {
        builder.Build();
        // Reached only when Build returns; any exception other than std::runtime_error escapes the
        // try and fails the test on its own.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        // A prefix match, so the message may go on with details after the expected text.
        EXPECT_TRUE(std::string_view(error.what()).starts_with(message)) << error.what();
    }
}

TEST(MuxingTrackBuilder, CodecAndDataMakeATrackWithAHandlerAndNothingElse)
{
    VideoCodecData data;
    int user = 0;
    const auto track = NewBuilder()
                           ->SetCodec(Codec::H264)
                           .SetCodecData(&data)
                           .SetLanguage("eng")
                           .SetExtraText1("one")
                           .SetExtraText2("two")
                           .SetUserData(&user)
                           .Build();

    EXPECT_EQ(track->GetCodec().id, Codec::H264.id);
    EXPECT_STREQ(track->GetLanguage(), "eng");
    EXPECT_STREQ(track->GetExtraText1(), "one");
    EXPECT_STREQ(track->GetExtraText2(), "two");
    EXPECT_EQ(track->GetUserData(), &user);
    // Settings never given read back as empty strings and track id 0, and without a track file
    // path no IO handler is attached.
    EXPECT_STREQ(track->GetSelectionSetName(), "");
    EXPECT_STREQ(track->GetSwitchingSetName(), "");
    EXPECT_STREQ(track->GetTrackName(), "");
    EXPECT_EQ(track->GetTrackId(), 0);
    EXPECT_TRUE(Impl(track).GetIOHandlers().empty());
    EXPECT_NE(dynamic_cast<H264Handler*>(Impl(track).GetMediaHandler()), nullptr);
}

TEST(MuxingTrackBuilder, TheHostsRecordMayGoAwayAfterBuild)
{
    auto data = std::make_unique<VideoCodecData>();
    data->mediaTimescale = {1, 1000};
    const auto track = NewBuilder()->SetCodec(Codec::H264).SetCodecData(data.get()).Build();
    // The record is freed before the timescale is read, so the check holds only if the handler
    // does not read through the pointer given to SetCodecData.
    data.reset();
    EXPECT_EQ(Impl(track).GetMediaHandler()->GetMediaTimescale().denominator, 1000u);
}

TEST(MuxingTrackBuilder, EveryBuildMakesANewTrackAndHandler)
{
    AudioCodecData data;
    const auto builder = NewBuilder();
    builder->SetCodec(Codec::AAC).SetCodecData(&data);
    const auto first = builder->Build();
    const auto second = builder->Build();
    // The same builder is used twice, so its settings must stay usable after a Build and must not
    // hand back the same track or handler.
    EXPECT_NE(first, second);
    EXPECT_NE(Impl(first).GetMediaHandler(), Impl(second).GetMediaHandler());
}

TEST(MuxingTrackBuilder, ATrackFilePathBecomesTheFirstOutput)
{
    VideoCodecData data;
    const auto track =
        NewBuilder()->SetCodec(Codec::HEVC).SetCodecData(&data).SetTrackFilePath("some/where.cmfv").Build();
    const auto outputs = Impl(track).GetIOHandlers();
    ASSERT_EQ(outputs.size(), 1u);
    // The single output must be a TrackFileHandler holding exactly the path given.
    EXPECT_EQ(dynamic_cast<const TrackFileHandler&>(*outputs[0]).GetPath(), std::filesystem::path("some/where.cmfv"));
}

struct MismatchCase {
    const char* name;
    CodecInfo codec;
    std::function<void(VideoCodecData&)> change;
};

TEST(MuxingTrackBuilder, ACodecDataTypeThatDiffersFromTheCodecsIsRefused)
{
    // The first two cases keep default codec data and change the codec. The third keeps H264 and
    // flips the low bit of the last dataType byte, so even a one-byte difference must be refused.
    const MismatchCase cases[] = {
        {"unknown codec", Codec::UNKNOWN, [](VideoCodecData&) {}},
        {"audio codec", Codec::AAC, [](VideoCodecData&) {}},
        {"one byte off", Codec::H264, [](VideoCodecData& data) { data.dataType.bytes[15] ^= 1; }},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        VideoCodecData data;
        c.change(data);
        const auto builder = NewBuilder();
        builder->SetCodec(c.codec).SetCodecData(&data);
        ExpectBuildError(*builder, "Codec and codec data type unmatched");
    }
}

TEST(MuxingTrackBuilder, MissingCodecDataIsRefused)
{
    const auto builder = NewBuilder();
    builder->SetCodec(Codec::H264);
    ExpectBuildError(*builder, "Codec data not set");
}

TEST(MuxingTrackBuilder, ACodecNoProviderServesIsRefused)
{
    VideoCodecData data;
    CodecInfo unregistered = Codec::H264;
    // Inverting the first id byte gives an id no provider matches. The expected message shows that
    // the codec data type check still passes for it.
    unregistered.id.bytes[0] ^= 0xFF;
    const auto builder = NewBuilder();
    builder->SetCodec(unregistered).SetCodecData(&data);
    ExpectBuildError(*builder, "Could not create media handler");
}

TEST(MuxingTrackBuilder, AMediaTimescaleThatDoesNotDivideASecondIsRefused)
{
    VideoCodecData data;
    // One tick of 1001/30000 s gives 30000/1001 ticks a second, about 29.97, which is not whole.
    data.mediaTimescale = {1001, 30000};
    const auto builder = NewBuilder();
    builder->SetCodec(Codec::H264).SetCodecData(&data);
    ExpectBuildError(*builder, "Media timescale must be a whole number of ticks per second");
}

// Schemes other than 'cenc' and 'cbcs' are unsupported; those two are
// refused as well while no encryption extension is loaded, since a protected
// track must never write its samples in the clear.
TEST(MuxingTrackBuilder, ProtectionNoLoadedExtensionServesIsRefused)
{
    struct Case {
        uint32_t scheme;
        const char* message;
    };
    // The four schemes other than 'cenc' and 'cbcs' are refused as unsupported. These include the
    // upper-case spelling and 0.
    const Case cases[] = {
        {Fourcc("cens"), "Unsupported ProtectionScheme"},
        {Fourcc("cbc1"), "Unsupported ProtectionScheme"},
        {Fourcc("CENC"), "Unsupported ProtectionScheme"},
        {0, "Unsupported ProtectionScheme"},
        {Fourcc("cenc"), "No encryption extension serves the protection scheme"},
        {Fourcc("cbcs"), "No encryption extension serves the protection scheme"},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.scheme);
        VideoCodecData data;
        CryptoInfo info;
        info.scheme = refused.scheme;
        const auto builder = NewBuilder();
        builder->SetCodec(Codec::H264).SetCodecData(&data).SetCryptoInfo(&info);
        ExpectBuildError(*builder, refused.message);
    }
}

} // namespace
