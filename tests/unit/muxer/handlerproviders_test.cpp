/*
 * Checks the creation and destroy functions of the H.264, HEVC and AAC handlers, kept as one table
 * of function pointers. The codec-data creators get default video data, default audio data and
 * null. The sample-entry creators get every AVC, HEVC and MP4 audio entry type. Each handler that
 * is made goes back to its own provider's destroy function through a unique_ptr.
 */
#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/hevc/hevcsampleentry.h>
#include <cmaf/box/mpeg/mpeg4audiosampleentry.h>
#include <cmaf/muxer/detail/handler/media/aachandler.h>
#include <cmaf/muxer/detail/handler/media/h264handler.h>
#include <cmaf/muxer/detail/handler/media/hevchandler.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The creation and destroy functions the built-in codecs are filed with: each
// provider makes handlers only of its own kind and destroys only those.

namespace {

using namespace cmaf::muxer;
using cmaf::box::avc::AVC1SampleEntry;
using cmaf::box::avc::AVC3SampleEntry;
using cmaf::box::avc::AVCSampleEntry;
using cmaf::box::hevc::HEV1SampleEntry;
using cmaf::box::hevc::HVC1SampleEntry;
using cmaf::box::isobmff::BoxType;
using cmaf::box::isobmff::SampleEntry;
using cmaf::box::mpeg::MPEG4AudioSampleEntry;

// One row per built-in codec; the tests read a null result from either creator as the input being
// refused.
struct Provider {
    const char* name;
    CodecInfo codec;
    MediaHandler* (*fromCodecData)(const void*);
    MediaHandler* (*fromSampleEntry)(SampleEntry*);
    void (*destroy)(MediaHandler*);
};

const Provider kProviders[] = {
    {"h264", Codec::H264, &CreateH264HandlerFromCodecData, &CreateH264HandlerFromSampleEntry, &DestroyH264Handler},
    {"hevc", Codec::HEVC, &CreateHEVCHandlerFromCodecData, &CreateHEVCHandlerFromSampleEntry, &DestroyHEVCHandler},
    {"aac", Codec::AAC, &CreateAACHandlerFromCodecData, &CreateAACHandlerFromSampleEntry, &DestroyAACHandler},
};

// A handler handed back to the provider that made it when the test ends.
using Owned = std::unique_ptr<MediaHandler, void (*)(MediaHandler*)>;

// Wraps a null handler too: unique_ptr never calls its deleter on null, so a refused input needs
// no destroy call.
Owned Own(const Provider& provider, MediaHandler* handler)
{
    return Owned(handler, provider.destroy);
}

TEST(HandlerProviders, CodecDataOfTheRightKindOnly)
{
    const VideoCodecData video;
    const AudioCodecData audio;
    for (const Provider& provider : kProviders) {
        // Only AAC counts as audio here, so H.264 and HEVC must refuse the audio data and AAC must
        // refuse the video data.
        const bool audioCodec = provider.codec.id == Codec::AAC.id;
        Owned fromVideo = Own(provider, provider.fromCodecData(&video));
        Owned fromAudio = Own(provider, provider.fromCodecData(&audio));
        EXPECT_EQ(fromVideo == nullptr, audioCodec) << provider.name;
        EXPECT_EQ(fromAudio == nullptr, !audioCodec) << provider.name;
        MediaHandler* made = audioCodec ? fromAudio.get() : fromVideo.get();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetCodec().id, provider.codec.id) << provider.name;
        // A null codec-data pointer must be refused by every provider; nothing is made, so nothing
        // is owned.
        EXPECT_EQ(provider.fromCodecData(nullptr), nullptr) << provider.name;
    }
}

TEST(HandlerProviders, SampleEntriesOfTheirOwnTypesOnly)
{
    AVC1SampleEntry avc1;
    AVCSampleEntry avc2(BoxType::avc2);
    AVC3SampleEntry avc3;
    AVCSampleEntry avc4(BoxType::avc4);
    HVC1SampleEntry hvc1;
    HEV1SampleEntry hev1;
    MPEG4AudioSampleEntry mp4a;
    // The maker is a reference into kProviders so the inner loop can compare providers by address;
    // avc2 and avc4 are plain AVCSampleEntry objects given those box types.
    const struct {
        SampleEntry* entry;
        const Provider& maker;
    } cases[] = {{&avc1, kProviders[0]}, {&avc2, kProviders[0]}, {&avc3, kProviders[0]}, {&avc4, kProviders[0]},
                 {&hvc1, kProviders[1]}, {&hev1, kProviders[1]}, {&mp4a, kProviders[2]}};
    for (const auto& c : cases) {
        for (const Provider& provider : kProviders) {
            Owned handler = Own(provider, provider.fromSampleEntry(c.entry));
            // Only the entry's maker may accept it; for example, hvc1 must give null from the h264
            // and aac creators.
            const bool expected = &provider == &c.maker;
            EXPECT_EQ(handler != nullptr, expected)
                << provider.name << " for " << static_cast<uint32_t>(c.entry->GetType());
        }
    }
}

TEST(HandlerProviders, AHandlerOfAnotherProviderIsNotDestroyed)
{
    const VideoCodecData video;
    // Not owned, so the final DestroyHEVCHandler call is its only cleanup.
    MediaHandler* hevc = CreateHEVCHandlerFromCodecData(&video);
    // The wrong providers' destroy functions must leave it alone; reading its codec afterwards
    // checks that it is still usable.
    DestroyH264Handler(hevc);
    DestroyAACHandler(hevc);
    EXPECT_EQ(hevc->GetCodec().id, Codec::HEVC.id);
    DestroyHEVCHandler(hevc);
    // Passing null to the right destroy function must do nothing harmful.
    DestroyHEVCHandler(nullptr);
}

} // namespace
