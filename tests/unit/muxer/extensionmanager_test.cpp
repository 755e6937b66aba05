/*
 * Tests the process-wide ExtensionManager registry, which maps box codes, codecs and encryption
 * schemes to provider functions that create and destroy media headers, sample entries, media
 * handlers and encryption contexts. Every test shares the one registry, so registrations outlive
 * the test that made them. Each test therefore uses its own made-up codes, and the counters are
 * zeroed in SetUp. Providers are templates over an int index, so counters show which of two
 * registered providers served a call and took back its objects.
 */
#include "../../support/fakemediahandler.h"

#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/hevc/hevcsampleentry.h>
#include <cmaf/box/isobmff/hintmediaheaderbox.h>
#include <cmaf/box/isobmff/mediaheader.h>
#include <cmaf/box/isobmff/nullmediaheaderbox.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/box/isobmff/soundmediaheaderbox.h>
#include <cmaf/box/isobmff/subtitlemediaheaderbox.h>
#include <cmaf/box/isobmff/videomediaheaderbox.h>
#include <cmaf/box/mpeg/mpeg4audiosampleentry.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/detail/handler/media/aachandler.h>
#include <cmaf/muxer/detail/handler/media/h264handler.h>
#include <cmaf/muxer/detail/handler/media/hevchandler.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::common::Fourcc;
using cmaf::muxer::AACHandler;
using cmaf::muxer::AesBlock;
using cmaf::muxer::AudioCodecData;
using cmaf::muxer::Codec;
using cmaf::muxer::CodecInfo;
using cmaf::muxer::Crypto;
using cmaf::muxer::CryptoInfo;
using cmaf::muxer::CryptoPtr;
using cmaf::muxer::ExtensionInfo;
using cmaf::muxer::ExtensionManager;
using cmaf::muxer::H264Handler;
using cmaf::muxer::HEVCHandler;
using cmaf::muxer::MediaHandler;
using cmaf::muxer::MediaHandlerPtr;
using cmaf::muxer::MediaHeaderFunctions;
using cmaf::muxer::UUID;
using cmaf::muxer::VideoCodecData;
using testing_support::FakeVideoHandler;

// Every test reaches the same instance, so anything registered here stays registered for the rest
// of the test run.
ExtensionManager& Registry()
{
    return *ExtensionManager::GetInstance();
}

// A sample entry with no fields of its own beyond the common ones.
class PlainEntry : public SampleEntry {
public:
    // Casting the raw code lets the tests build entries of made-up codes that BoxType names no
    // value for.
    PlainEntry(uint32_t type, uint32_t size) : SampleEntry(static_cast<BoxType>(type), size) {}
    // Does nothing, since no test here protects an entry.
    void SetProtectedType() override {}
};

SampleEntry* CreateFirstEntry(uint32_t type, uint32_t size)
{
    // Makes entries only for 'xen1' and 'xrp1'. It returns nullptr for any other code, such as the
    // registered 'xen2', so a test can check a provider that is registered for a code but declines
    // it.
    return type == Fourcc("xen1") || type == Fourcc("xrp1") ? new PlainEntry(type, size) : nullptr;
}

SampleEntry* CreateReplacingEntry(uint32_t, uint32_t size)
{
    // Ignores the requested code and always stamps 'xrp2'. An entry of that type proves that this
    // provider, not CreateFirstEntry, served the call.
    return new PlainEntry(Fourcc("xrp2"), size);
}

// A provider of media header boxes that counts what it creates and destroys.
int created = 0;
// Incremented only by DestroyTestHeader. Paired with created, it shows whether a header went back
// to this provider and how often.
int destroyed = 0;
// Lists 'vmhd', which is also a built-in type. CreatesTheBuiltInMediaHeadersUnread relies on this
// to show that the built-in keeps the code.
constexpr std::array<uint32_t, 2> kTestHeaderTypes{Fourcc("xmhd"), Fourcc("vmhd")};

// Hands out a pointer into the namespace-scope array, so the list stays valid after the call
// returns.
void ListTestHeaders(const uint32_t** types, uint32_t* count)
{
    *types = kTestHeaderTypes.data();
    *count = kTestHeaderTypes.size();
}

MediaHeader* CreateTestHeader(uint32_t type, uint32_t size)
{
    // Counted so tests can tell whether the registry used this provider or a built-in one.
    ++created;
    return new MediaHeader(static_cast<BoxType>(type), size);
}

void DestroyTestHeader(MediaHeader* header)
{
    ++destroyed;
    // Deletes through the base type it was created as.
    delete header;
}

// Codec and context providers told apart by an index, each counting what it
// makes and takes back.
struct ProviderCount {
    int created = 0;
    int destroyed = 0;
};
// Index 0 or 1 selects the provider. SetUp zeroes both slots before every test.
std::array<ProviderCount, 2> handlerCounts;
std::array<ProviderCount, 2> contextCounts;

// Each instantiation is a distinct function, so CountedCodecProvider<0> and <1> register as two
// providers with separate counts.
template <int Provider>
MediaHandler* CreateCountedHandler(const void*)
{
    ++handlerCounts[Provider].created;
    return new FakeVideoHandler();
}

template <int Provider>
MediaHandler* CreateCountedHandlerFromEntry(SampleEntry*)
{
    // Ignores the entry and counts under the same provider, so one counter covers both creation
    // paths.
    return CreateCountedHandler<Provider>(nullptr);
}

template <int Provider>
void DestroyCountedHandler(MediaHandler* handler)
{
    ++handlerCounts[Provider].destroyed;
    // The cast matches the type CreateCountedHandler created.
    delete static_cast<FakeVideoHandler*>(handler);
}

template <int Provider>
ExtensionInfo CountedCodecProvider()
{
    // Leaves the sample entry and encryption fields empty, so this provider serves only handlers.
    return {
        .CreateMediaHandlerFromCodecData = &CreateCountedHandler<Provider>,
        .CreateMediaHandlerFromSampleEntry = &CreateCountedHandlerFromEntry<Provider>,
        .DestroyMediaHandler = &DestroyCountedHandler<Provider>,
    };
}

CodecInfo TestCodec(const char* id)
{
    // Declared as video data, with a fresh UUID per test so repeated registrations do not collide.
    return {UUID(id), "test", "Test codec", cmaf::muxer::CodecDataType::CDT_VIDEO_DATA};
}

// An encryption context that records how it was set up.
class RecordingContext final : public Crypto {
public:
    explicit RecordingContext(uint32_t scheme) : scheme_(scheme) {}

    // Settings that name a protection system stand for ones it cannot serve.
    void Init(const CryptoInfo& info, bool encrypt) override
    {
        // A non-empty pssh list makes setup fail, which
        // ContextThatFailsToSetUpGoesBackToItsProvider uses to force a throw after creation.
        if (!info.pssh.empty()) {
            throw std::runtime_error("refused");
        }
        // Appended in call order, so the expected text "init(encrypt) key iv" proves that Init ran
        // before SetKey and SetKey before SetIV.
        calls += encrypt ? "init(encrypt) " : "init(decrypt) ";
    }
    void Release() override {}
    uint32_t GetScheme() const override { return scheme_; }
    bool IsEncrypting() const override { return false; }
    bool IsDecrypting() const override { return false; }
    void ProtectHeader(cmaf::muxer::CMAFHeader&) override {}
    void SetKey(const AesBlock& block) override
    {
        calls += "key ";
        key = block;
    }
    void SetIV(const AesBlock& block) override
    {
        // Has no trailing space, so the recorded text must end exactly with SetIV.
        calls += "iv";
        iv = block;
    }
    void Encrypt(uint8_t*, const cmaf::muxer::Cryptable*, uint32_t) override {}
    void Decrypt(uint8_t*, const cmaf::muxer::Cryptable*, uint32_t) override {}

    std::string calls;
    AesBlock key{};
    AesBlock iv{};

private:
    uint32_t scheme_;
};

template <int Provider>
Crypto* CreateCountedContext(uint32_t scheme)
{
    ++contextCounts[Provider].created;
    return new RecordingContext(scheme);
}

template <int Provider>
void DestroyCountedContext(Crypto* context)
{
    ++contextCounts[Provider].destroyed;
    // The cast matches the type CreateCountedContext created.
    delete static_cast<RecordingContext*>(context);
}

template <int Provider>
ExtensionInfo CountedContextProvider()
{
    // Serves only encryption contexts; all handler and entry fields stay empty.
    return {.CreateCryptoContext = &CreateCountedContext<Provider>,
            .DestroyCryptoContext = &DestroyCountedContext<Provider>};
}

CryptoInfo Settings(uint32_t scheme)
{
    CryptoInfo info;
    info.scheme = scheme;
    // Key and IV get different fill bytes, so a context given one in place of the other fails the
    // equality checks.
    info.key.fill(0x11);
    info.iv.fill(0x22);
    return info;
}

class ExtensionManagerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Registered once per suite rather than per test, because the registry keeps registrations
        // for the whole run.
        Registry().RegisterMediaHeaderTypes({&ListTestHeaders, &CreateTestHeader, &DestroyTestHeader});
    }

    // The counters are namespace-scope globals, so they must be cleared or counts from earlier
    // tests would leak in.
    void SetUp() override
    {
        created = 0;
        destroyed = 0;
        handlerCounts = {};
        contextCounts = {};
    }
};

TEST_F(ExtensionManagerTest, IsOneRegistryForTheProcess)
{
    EXPECT_NE(ExtensionManager::GetInstance(), nullptr);
    // Repeated calls return the same pointer, which shows there is one shared instance.
    EXPECT_EQ(ExtensionManager::GetInstance(), ExtensionManager::GetInstance());
}

TEST_F(ExtensionManagerTest, CreatesTheBuiltInMediaHeadersUnread)
{
    struct Case {
        uint32_t code;
        std::type_index type;
    };
    const Case cases[] = {
        {Fourcc("hmhd"), typeid(HintMediaHeaderBox)},  {Fourcc("nmhd"), typeid(NullMediaHeaderBox)},
        {Fourcc("smhd"), typeid(SoundMediaHeaderBox)}, {Fourcc("sthd"), typeid(SubtitleMediaHeaderBox)},
        {Fourcc("vmhd"), typeid(VideoMediaHeaderBox)},
    };
    for (const Case& test : cases) {
        const uint32_t code = test.code;
        SCOPED_TRACE(code);
        // The declared size is passed through. Flags of 0 show that the header is created without
        // reading any payload.
        const std::shared_ptr<MediaHeader> header = Registry().CreateMediaTypeHeaderFromType(code, 20);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(std::type_index(typeid(*header)), test.type);
        EXPECT_EQ(static_cast<uint32_t>(header->GetType()), code);
        EXPECT_EQ(header->GetDeclaredSize(), 20u);
        EXPECT_EQ(header->GetFlags(), 0u);
    }
    // 'vmhd' is also listed by the test provider registered in SetUpTestSuite. A count of 0 shows
    // the built-in still creates it.
    EXPECT_EQ(created, 0) << "a later provider never replaces a built-in media header";
}

TEST_F(ExtensionManagerTest, UnregisteredCodesCreateNothing)
{
    // 'gmhd' is in neither the built-in list nor the test provider's list.
    EXPECT_EQ(Registry().CreateMediaTypeHeaderFromType(Fourcc("gmhd"), 12), nullptr);
    EXPECT_EQ(Registry().CreateSampleEntryFromType(Fourcc("none"), 16), nullptr);
}

TEST_F(ExtensionManagerTest, MediaHeaderGoesBackToItsProviderOnce)
{
    std::shared_ptr<MediaHeader> header = Registry().CreateMediaTypeHeaderFromType(Fourcc("xmhd"), 12);
    ASSERT_NE(header, nullptr);
    // A copy keeps the header alive, so the provider's destroy function must wait until the last
    // owner releases it.
    std::shared_ptr<MediaHeader> copy = header;
    header.reset();
    EXPECT_EQ(destroyed, 0);
    copy.reset();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ExtensionManagerTest, DestroyMediaTypeHeaderUsesTheFunctionsOfTheType)
{
    // A null header is accepted and calls no destroy function, since destroyed is still 0
    // afterwards.
    Registry().DestroyMediaTypeHeader(nullptr);
    Registry().DestroyMediaTypeHeader(new MediaHeader(static_cast<BoxType>(Fourcc("xmhd")), 12));
    EXPECT_EQ(destroyed, 1);
    // 'none' has no registered functions, so DestroyTestHeader is not called and the count stays
    // at 1.
    Registry().DestroyMediaTypeHeader(new MediaHeader(static_cast<BoxType>(Fourcc("none")), 12));
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ExtensionManagerTest, IncompleteMediaHeaderFunctionsRegisterNothing)
{
    // Lacks a destroy function.
    Registry().RegisterMediaHeaderTypes({&ListTestHeaders, &CreateTestHeader, nullptr});
    static constexpr uint32_t kOther = Fourcc("ymhd");
    // A lambda without captures converts to the plain function pointer the registration expects.
    // kOther is static so the pointer it hands out stays valid.
    Registry().RegisterMediaHeaderTypes({[](const uint32_t** types, uint32_t* count) {
                                             *types = &kOther;
                                             *count = 1;
                                         },
                                         nullptr, &DestroyTestHeader});
    // The second registration lacks a create function, so 'ymhd' stays unregistered.
    EXPECT_EQ(Registry().CreateMediaTypeHeaderFromType(kOther, 12), nullptr);
}

TEST_F(ExtensionManagerTest, CreatesSampleEntriesThroughTheProviderOfTheType)
{
    constexpr std::array<uint32_t, 2> types{Fourcc("xen1"), Fourcc("xen2")};
    // One provider is registered for two codes. Only its create function decides which code
    // actually yields an entry.
    Registry().RegisterSampleEntryTypes(ExtensionInfo{.CreateSampleEntryFromType = &CreateFirstEntry}, types);

    const std::unique_ptr<SampleEntry> entry = Registry().CreateSampleEntryFromType(Fourcc("xen1"), 40);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(entry->GetType()), Fourcc("xen1"));
    EXPECT_EQ(entry->GetDeclaredSize(), 40u);
    // Registered, but the provider makes nothing of this type.
    EXPECT_EQ(Registry().CreateSampleEntryFromType(Fourcc("xen2"), 40), nullptr);
}

TEST_F(ExtensionManagerTest, LaterSampleEntryProviderReplacesTheEarlier)
{
    constexpr std::array<uint32_t, 1> types{Fourcc("xrp1")};
    Registry().RegisterSampleEntryTypes(ExtensionInfo{.CreateSampleEntryFromType = &CreateFirstEntry}, types);
    // The second registration for 'xrp1' overrides the first.
    Registry().RegisterSampleEntryTypes(ExtensionInfo{.CreateSampleEntryFromType = &CreateReplacingEntry}, types);
    const std::unique_ptr<SampleEntry> entry = Registry().CreateSampleEntryFromType(Fourcc("xrp1"), 16);
    ASSERT_NE(entry, nullptr);
    // The type 'xrp2' can only have come from CreateReplacingEntry.
    EXPECT_EQ(static_cast<uint32_t>(entry->GetType()), Fourcc("xrp2"));
}

TEST_F(ExtensionManagerTest, ProviderWithoutCreationFunctionCreatesNothing)
{
    constexpr std::array<uint32_t, 1> types{Fourcc("xnf1")};
    // A default-constructed ExtensionInfo has no create function, yet the registration is
    // accepted.
    Registry().RegisterSampleEntryTypes(ExtensionInfo{}, types);
    EXPECT_EQ(Registry().CreateSampleEntryFromType(Fourcc("xnf1"), 16), nullptr);
}

TEST_F(ExtensionManagerTest, BuiltInSampleEntryTypes)
{
    struct Case {
        uint32_t code;
        std::optional<std::type_index> type;
    };
    // 'avc2', 'avc4' and 'av01' have no built-in entry, so creating them from a code gives
    // nullptr.
    const Case cases[] = {
        {Fourcc("avc1"), typeid(cmaf::box::avc::AVC1SampleEntry)},
        {Fourcc("avc3"), typeid(cmaf::box::avc::AVC3SampleEntry)},
        {Fourcc("avc2"), std::nullopt},
        {Fourcc("avc4"), std::nullopt},
        {Fourcc("hvc1"), typeid(cmaf::box::hevc::HVC1SampleEntry)},
        {Fourcc("hev1"), typeid(cmaf::box::hevc::HEV1SampleEntry)},
        {Fourcc("mp4a"), typeid(cmaf::box::mpeg::MPEG4AudioSampleEntry)},
        {Fourcc("av01"), std::nullopt},
    };
    for (const Case& test : cases) {
        const uint32_t code = test.code;
        SCOPED_TRACE(code);
        const std::unique_ptr<SampleEntry> entry = Registry().CreateSampleEntryFromType(code, 120);
        if (!test.type) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(std::type_index(typeid(*entry)), *test.type);
        EXPECT_EQ(entry->GetDeclaredSize(), 120u);
    }
}

TEST_F(ExtensionManagerTest, BuiltInHandlersFromCodecData)
{
    const VideoCodecData video;
    const AudioCodecData audio;
    struct Case {
        const CodecInfo& codec;
        const void* codecData;
        std::optional<std::type_index> handler;
    };
    // A codec paired with the wrong kind of data, such as AAC with video data or H264 with audio
    // data, gives no handler. UNKNOWN gives none with any data.
    const Case cases[] = {
        {Codec::H264, &video, typeid(H264Handler)}, {Codec::HEVC, &video, typeid(HEVCHandler)},
        {Codec::AAC, &audio, typeid(AACHandler)},   {Codec::AAC, &video, std::nullopt},
        {Codec::H264, &audio, std::nullopt},        {Codec::UNKNOWN, &video, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.codec.name);
        const MediaHandlerPtr handler = Registry().CreateMediaHandlerFromCodecData(test.codec, test.codecData);
        if (!test.handler) {
            EXPECT_EQ(handler, nullptr);
            continue;
        }
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(std::type_index(typeid(*handler)), *test.handler);
        // The handler reports the same codec id it was requested with.
        EXPECT_EQ(handler->GetCodec().id, test.codec.id);
    }
}

TEST_F(ExtensionManagerTest, BuiltInHandlersFromSampleEntries)
{
    // No 'avc4' entry can be read from a file, but one built here still gets
    // the H.264 handler.
    cmaf::box::avc::AVCSampleEntry avc4(BoxType::avc4);
    cmaf::box::hevc::HEV1SampleEntry hev1;
    cmaf::box::mpeg::MPEG4AudioSampleEntry mp4a;
    struct Case {
        SampleEntry& entry;
        std::type_index handler;
    };
    const Case cases[] = {
        {avc4, typeid(H264Handler)},
        {hev1, typeid(HEVCHandler)},
        {mp4a, typeid(AACHandler)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(test.entry.GetType()));
        // The handler is chosen from the entry object itself, so 'avc4' gets one here even though
        // it cannot be created from its code.
        const MediaHandlerPtr handler = Registry().CreateMediaHandlerFromSampleEntry(&test.entry);
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(std::type_index(typeid(*handler)), test.handler);
    }
    // A null entry gives a null handler.
    EXPECT_EQ(Registry().CreateMediaHandlerFromSampleEntry(nullptr), nullptr);
}

TEST_F(ExtensionManagerTest, TrackFileExtensionsOfTheBuiltInCodecs)
{
    EXPECT_STREQ(Registry().GetTrackFileExtension(Codec::H264), ".cmfv");
    EXPECT_STREQ(Registry().GetTrackFileExtension(Codec::HEVC), ".cmfv");
    EXPECT_STREQ(Registry().GetTrackFileExtension(Codec::AAC), ".cmfa");
    // UNKNOWN has no extension and gives nullptr, not an empty string.
    EXPECT_EQ(Registry().GetTrackFileExtension(Codec::UNKNOWN), nullptr);
}

TEST_F(ExtensionManagerTest, HandlerGoesBackToTheProviderThatCreatedIt)
{
    const CodecInfo codec = TestCodec("00000000-0000-4000-8000-00000000c0de");
    const std::array<CodecInfo, 1> codecs{codec};
    // Provider 0 is registered first. Its handler must still return to provider 0 after provider 1
    // is registered for the same codec.
    Registry().RegisterCodecs(CountedCodecProvider<0>(), codecs);
    MediaHandlerPtr first = Registry().CreateMediaHandlerFromCodecData(codec, nullptr);
    // A later provider of the codec must not receive the earlier handler.
    Registry().RegisterCodecs(CountedCodecProvider<1>(), codecs);
    MediaHandlerPtr second = Registry().CreateMediaHandlerFromCodecData(codec, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    first.reset();
    EXPECT_EQ(handlerCounts[0].destroyed, 1);
    EXPECT_EQ(handlerCounts[1].destroyed, 0);
    second.reset();
    EXPECT_EQ(handlerCounts[1].destroyed, 1);
}

TEST_F(ExtensionManagerTest, ProviderThatCannotDestroyHandlersCreatesNone)
{
    const CodecInfo codec = TestCodec("00000000-0000-4000-8000-0000000d0000");
    const std::array<CodecInfo, 1> codecs{codec};
    constexpr std::array<uint32_t, 1> types{Fourcc("xnd1")};
    ExtensionInfo provider = CountedCodecProvider<0>();
    // Without a destroy function, the registry refuses to create handlers by either path. The
    // created count of 0 shows the create function was never called.
    provider.DestroyMediaHandler = nullptr;
    Registry().RegisterCodecs(provider, codecs);
    Registry().RegisterSampleEntryTypes(provider, types);
    PlainEntry entry(types[0], 16);

    EXPECT_EQ(Registry().CreateMediaHandlerFromCodecData(codec, nullptr), nullptr);
    EXPECT_EQ(Registry().CreateMediaHandlerFromSampleEntry(&entry), nullptr);
    EXPECT_EQ(handlerCounts[0].created, 0);
}

TEST_F(ExtensionManagerTest, HandlerFromASampleEntryComesFromTheProviderOfItsType)
{
    constexpr std::array<uint32_t, 1> withFactory{Fourcc("xhf1")};
    constexpr std::array<uint32_t, 1> withoutFactory{Fourcc("xhf2")};
    Registry().RegisterSampleEntryTypes(CountedCodecProvider<0>(), withFactory);
    ExtensionInfo entriesOnly = CountedCodecProvider<1>();
    // This provider's type is registered, but it has no function for creating handlers from
    // entries.
    entriesOnly.CreateMediaHandlerFromSampleEntry = nullptr;
    Registry().RegisterSampleEntryTypes(entriesOnly, withoutFactory);
    PlainEntry served(withFactory[0], 16);
    PlainEntry unserved(withoutFactory[0], 16);

    EXPECT_EQ(Registry().CreateMediaHandlerFromSampleEntry(&unserved), nullptr);
    MediaHandlerPtr handler = Registry().CreateMediaHandlerFromSampleEntry(&served);
    ASSERT_NE(handler, nullptr);
    handler.reset();
    // The served handler is both created and destroyed by provider 0. Provider 1 is never asked,
    // even for the unserved entry.
    EXPECT_EQ(handlerCounts[0].created, 1);
    EXPECT_EQ(handlerCounts[0].destroyed, 1);
    EXPECT_EQ(handlerCounts[1].created, 0);
}

TEST_F(ExtensionManagerTest, ContextIsSetUpWithTheSettingsInOrder)
{
    constexpr std::array<uint32_t, 1> schemes{Fourcc("xcs1")};
    Registry().RegisterCryptoSchemes(CountedContextProvider<0>(), schemes);
    const CryptoInfo settings = Settings(schemes[0]);

    for (const bool encrypt : {true, false}) {
        // Each context is released when its CryptoPtr leaves the loop body, giving the destroyed
        // count of 2 below.
        CryptoPtr context = Registry().CreateCryptoContext(settings, encrypt);
        ASSERT_NE(context, nullptr);
        // The cast holds because provider 0 creates only RecordingContext.
        const auto& recorded = static_cast<const RecordingContext&>(*context);
        EXPECT_EQ(recorded.calls, encrypt ? "init(encrypt) key iv" : "init(decrypt) key iv");
        EXPECT_EQ(recorded.GetScheme(), schemes[0]);
        EXPECT_EQ(recorded.key, settings.key);
        EXPECT_EQ(recorded.iv, settings.iv);
    }
    EXPECT_EQ(contextCounts[0].created, 2);
    EXPECT_EQ(contextCounts[0].destroyed, 2);
}

TEST_F(ExtensionManagerTest, FirstProviderOfASchemeKeepsIt)
{
    constexpr std::array<uint32_t, 1> schemes{Fourcc("xcs2")};
    Registry().RegisterCryptoSchemes(CountedContextProvider<0>(), schemes);
    // Unlike sample entry types, a second provider for a scheme does not take it over.
    Registry().RegisterCryptoSchemes(CountedContextProvider<1>(), schemes);
    EXPECT_NE(Registry().CreateCryptoContext(Settings(schemes[0]), true), nullptr);
    EXPECT_EQ(contextCounts[0].created, 1);
    EXPECT_EQ(contextCounts[1].created, 0);
}

TEST_F(ExtensionManagerTest, SchemeWithoutAUsableProviderGivesNoContext)
{
    constexpr std::array<uint32_t, 1> nullFactory{Fourcc("xcs3")};
    constexpr std::array<uint32_t, 1> noDestroy{Fourcc("xcs4")};
    Registry().RegisterCryptoSchemes(
        {.CreateCryptoContext = [](uint32_t) -> Crypto* { return nullptr; },
         .DestroyCryptoContext = &DestroyCountedContext<0>},
        nullFactory);
    Registry().RegisterCryptoSchemes({.CreateCryptoContext = &CreateCountedContext<1>}, noDestroy);

    // 'xcs0' was never registered.
    EXPECT_EQ(Registry().CreateCryptoContext(Settings(Fourcc("xcs0")), true), nullptr);
    // The provider's create function returns null, so no context results.
    EXPECT_EQ(Registry().CreateCryptoContext(Settings(nullFactory[0]), true), nullptr);
    // A provider with no destroy function is never asked to create, as the count of 0 for provider
    // 1 shows.
    EXPECT_EQ(Registry().CreateCryptoContext(Settings(noDestroy[0]), true), nullptr);
    EXPECT_EQ(contextCounts[1].created, 0);
}

TEST_F(ExtensionManagerTest, ContextThatFailsToSetUpGoesBackToItsProvider)
{
    constexpr std::array<uint32_t, 1> schemes{Fourcc("xcs5")};
    Registry().RegisterCryptoSchemes(CountedContextProvider<0>(), schemes);
    CryptoInfo settings = Settings(schemes[0]);
    // A non-empty pssh list makes RecordingContext::Init throw.
    settings.pssh.emplace_back();
    EXPECT_THROW(Registry().CreateCryptoContext(settings, true), std::runtime_error);
    EXPECT_EQ(contextCounts[0].created, 1);
    // The context was created and then returned to its provider before the exception reached the
    // caller.
    EXPECT_EQ(contextCounts[0].destroyed, 1);
}

} // namespace
