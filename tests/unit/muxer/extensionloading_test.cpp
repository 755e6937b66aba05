// Loading plug-ins by name. The registry is one per process and keeps what it
// loads, so this suite runs in an executable of its own, and each test loads
// plug-ins that no other test loads (or only asserts what holds whichever
// test loaded them first): the tests pass in any order. The one that needs
// the previous interface's library absent skips in a process where an
// earlier test brought it in; ctest runs each test in a process of its own.

#include "testplugin.h"

#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/isobmff/mediaheader.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/box/isobmff/sample/visualsampleentry.h>
#include <cmaf/box/isobmff/videomediaheaderbox.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/extensions.h>
#include <cmaf/muxer/frame.h>
#include <cmaf/muxer/mediahandler.h>
#include <cmaf/muxer/muxer.h>
#include <cmaf/version.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using cmaf::box::avc::AVC1SampleEntry;
using cmaf::box::avc::AVC3SampleEntry;
using cmaf::box::isobmff::MediaHeader;
using cmaf::box::isobmff::SampleEntry;
using cmaf::box::isobmff::VideoMediaHeaderBox;
using cmaf::box::isobmff::VisualSampleEntry;
using cmaf::common::Fourcc;
using cmaf::muxer::CMAFHeader;
using cmaf::muxer::Codec;
using cmaf::muxer::CryptoInfo;
using cmaf::muxer::CryptoPtr;
using cmaf::muxer::Demuxer;
using cmaf::muxer::ExtensionManager;
using cmaf::muxer::Frame;
using cmaf::muxer::kBoxloomInterface;
using cmaf::muxer::LoadCMAFExtensions;
using cmaf::muxer::MediaHandlerPtr;
using cmaf::muxer::Muxer;
using cmaf::muxer::MuxingTrack;
using cmaf::muxer::VideoCodecData;
using qv::common::exceptions::QvException;
namespace fs = std::filesystem;

ExtensionManager& Registry()
{
    return *ExtensionManager::GetInstance();
}

std::string PluginPath(const std::string& name)
{
    return BOXLOOM_TEST_PLUGIN_DIR "/libloomtest_" + name + ".so";
}

void Load(std::initializer_list<const char*> names)
{
    const std::vector<const char*> list(names);
    LoadCMAFExtensions(list.data(), static_cast<uint32_t>(list.size()));
}

bool IsLoaded(const std::string& name)
{
    return dlopen(PluginPath(name).c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
}

// A test plug-in already in the process, read through its probe exports.
class Plugin {
public:
    explicit Plugin(const std::string& name) : module_(dlopen(PluginPath(name).c_str(), RTLD_NOW | RTLD_NOLOAD))
    {
        if (module_ == nullptr) {
            throw std::runtime_error("plug-in " + name + " is not loaded");
        }
    }

    const LoomTestKeys& Keys() const { return *Probe<const LoomTestKeys*>("LoomTestGetKeys"); }
    const LoomTestCounts& Counts() const { return *Probe<const LoomTestCounts*>("LoomTestGetCounts"); }

    // Whether the registry turns to this plug-in for its own codec.
    bool ServesItsCodec() const
    {
        const VideoCodecData video;
        const MediaHandlerPtr handler = Registry().CreateMediaHandlerFromCodecData(Keys().codec, &video);
        return handler != nullptr && handler->GetCodec().id == Keys().codec.id;
    }

private:
    template <class Result>
    Result Probe(const char* name) const
    {
        return reinterpret_cast<Result (*)()>(dlsym(module_, name))();
    }

    void* module_;
};

CryptoInfo Settings(uint32_t scheme)
{
    CryptoInfo info;
    info.scheme = scheme;
    return info;
}

TEST(ExtensionLoading, FilesEverythingAMediaPlugInProvides)
{
    struct Case {
        std::string name;
        std::string given;
    };
    const Case cases[] = {
        {"bare", "loomtest_bare"},              // libN.so through the loader's search
        {"path", PluginPath("path")},           // a path, used as it is
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.given);
        Load({test.given.c_str()});
        const Plugin plugin(test.name);
        const LoomTestKeys& keys = plugin.Keys();

        EXPECT_TRUE(plugin.ServesItsCodec());
        EXPECT_STREQ(Registry().GetTrackFileExtension(keys.codec), kLoomTestTrackFileExtension);
        const std::unique_ptr<SampleEntry> entry = Registry().CreateSampleEntryFromType(keys.sampleEntryType, 40);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(entry->GetType()), keys.sampleEntryType);
        EXPECT_NE(Registry().CreateMediaHandlerFromSampleEntry(entry.get()), nullptr);
        const int headersDestroyed = plugin.Counts().headersDestroyed;
        EXPECT_NE(Registry().CreateMediaTypeHeaderFromType(keys.mediaHeaderType, 12), nullptr);
        EXPECT_EQ(plugin.Counts().headersDestroyed, headersDestroyed + 1);
        // A media plug-in's encryption functions are not bound.
        EXPECT_EQ(Registry().CreateCryptoContext(Settings(keys.scheme), true), nullptr);
    }
}

TEST(ExtensionLoading, LibrariesThatDoNotLoadAreSkippedSilently)
{
    const std::string missingPath = std::string(BOXLOOM_TEST_PLUGIN_DIR) + "/no/such/libloomtest_bare.so";
    const char* names[] = {"loomtest_no_such_plugin", missingPath.c_str(), nullptr, "loomtest_bare"};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(LoadCMAFExtensions(names, 4));
    EXPECT_NO_THROW(LoadCMAFExtensions(nullptr, 2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The error that then misses what they would have served names them.
    const std::string message = Registry().UnservedSchemeMessage(Fourcc("cenc"));
    EXPECT_NE(message.find("\"loomtest_no_such_plugin\": "), std::string::npos) << message;
    EXPECT_NE(message.find(missingPath + ": cannot open shared object file"), std::string::npos) << message;
    // The names after a missing library still load.
    EXPECT_TRUE(Plugin("bare").ServesItsCodec());
}

// The bytes of the fixture with its first sample entry made the given type.
std::vector<uint8_t> WithSampleEntryType(const std::string& fixture, uint32_t type)
{
    std::ifstream file(fs::path(BOXLOOM_TEST_DATA_DIR) / fixture, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The entry's type follows the 'stsd' type, its full-box header, its
    // entry count and the entry's size.
    const std::string_view stsd = "stsd";
    const auto found = std::search(bytes.begin(), bytes.end(), stsd.begin(), stsd.end());
    if (found == bytes.end()) {
        throw std::runtime_error(fixture + " holds no 'stsd'");
    }
    const auto entryType = found + 16;
    for (int byte = 0; byte < 4; ++byte) {
        entryType[byte] = static_cast<uint8_t>(type >> (24 - 8 * byte));
    }
    return bytes;
}

// The LOOMTEST_ID of the plug-in built against the previous interface that
// finds no libboxloom.so of it.
constexpr int kUninstalledInterfaceId = 27;

// A third-party plug-in built against the previous interface, given by path
// on a machine where that interface's libboxloom.so is not installed, does
// not load: the errors that then miss its codec, muxing, its sample entry,
// demuxing, or a protection scheme name it as it was given with the
// loader's reason.
TEST(ExtensionLoading, LibraryThatDoesNotLoadIsNamedWhereWhatItMayServeIsMissed)
{
    const std::string previous = "libboxloom.so." + std::to_string(kBoxloomInterface - 1);
    if (dlopen(previous.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr) {
        GTEST_SKIP() << previous << " was loaded by an earlier test in this process";
    }
    const std::string given = PluginPath("uninstalledinterface");
    EXPECT_NO_THROW(Load({given.c_str()}));
    ASSERT_FALSE(IsLoaded("uninstalledinterface"));

    const LoomTestKeys keys = LoomTestKeysOf(kUninstalledInterfaceId);
    struct Case {
        const char* side;
        std::function<void()> miss;
        std::string beginning;
    };
    const Case cases[] = {
        {"muxing",
         [&keys] {
             const VideoCodecData video;
             Muxer::Builder()->Build()->NewTrackBuilder()->SetCodec(keys.codec).SetCodecData(&video).Build();
         },
         "Could not create media handler: the codec \"loomtest\" (Loading test codec), a codec no loaded plug-in "
         "serves"},
        {"demuxing",
         [&keys] {
             const std::vector<uint8_t> bytes = WithSampleEntryType("crypto_clear_h264.mp4", keys.sampleEntryType);
             const auto demuxer = Demuxer::Builder()->Build();
             const auto track = demuxer->NewTrackBuilder()->Build();
             demuxer->AddTrack(track);
             track->PushData(bytes.data(), bytes.size());
             track->EndOfInput();
             track->ReadFrame(Frame::GetInstance());
         },
         "Could not read sample entry or unsupported sample entry: 'lter', a sample entry no loaded plug-in reads"},
        // A scheme no test plug-in lists.
        {"protection",
         [] {
             const VideoCodecData video;
             CryptoInfo cbcs;
             cbcs.scheme = Fourcc("cbcs");
             Muxer::Builder()
                 ->Build()
                 ->NewTrackBuilder()
                 ->SetCodec(Codec::H264)
                 .SetCodecData(&video)
                 .SetCryptoInfo(&cbcs)
                 .Build();
         },
         "No encryption extension serves the protection scheme 'cbcs'; load the plug-in \"cloakmod\" with "
         "LoadCMAFExtensions first"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.side);
        try {
            test.miss();
            ADD_FAILURE() << "served without a plug-in";
        } catch (const std::exception& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.starts_with(test.beginning)) << message;
            EXPECT_NE(message.find("did not load: \"" + given + "\": " + previous + ": cannot open shared object file"),
                      std::string::npos)
                << message;
        }
    }
}

TEST(ExtensionLoading, RefusedLibraryStopsTheLoad)
{
    struct Case {
        const char* name;
        const char* refusal;
        std::string why;
    };
    const std::string ours = "libboxloom.so." + std::to_string(kBoxloomInterface);
    const Case cases[] = {
        // Lacks GetExtensionSimpleName, which a library it depends on exports.
        {"invalid", "Invalid extension library", "six extension information functions"},
        {"toonew", "Boxloom version is unmatched", "it needs version"},
        // A media library without GetExtensionCodecs.
        {"nolists", "Invalid extension library", "GetExtensionCodecs"},
        // Built against other layouts of the classes it shares with the library.
        {"earlierinterface", "Plug-in interface is unmatched", "libboxloom.so.2 or earlier, this library is " + ours},
        // A video handler of the previous layout, whose fields this library reads otherwise.
        {"previousinterface", "Plug-in interface is unmatched",
         "libboxloom.so." + std::to_string(kBoxloomInterface - 1) + ", this library is " + ours},
        {"laterinterface", "Plug-in interface is unmatched",
         "libboxloom.so." + std::to_string(kBoxloomInterface + 1) + ", this library is " + ours},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string failing = std::string("loomtest_") + test.name;
        try {
            Load({"loomtest_precedes", failing.c_str(), "loomtest_follows"});
            ADD_FAILURE() << "loaded without an error";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.starts_with(test.refusal)) << message;
            EXPECT_NE(message.find(test.why), std::string::npos) << message;
            EXPECT_NE(message.find("libloomtest_" + std::string(test.name) + ".so\""), std::string::npos) << message;
        }
        EXPECT_TRUE(Plugin("precedes").ServesItsCodec()) << "libraries before it stay registered";
        const Plugin refused(test.name);
        EXPECT_FALSE(refused.ServesItsCodec());
        EXPECT_EQ(Registry().CreateSampleEntryFromType(refused.Keys().sampleEntryType, 16), nullptr);
        EXPECT_FALSE(IsLoaded("follows")) << "names after it are not loaded";
    }
}

TEST(ExtensionLoading, PlugInReplacesTheBuiltInCodecItClaims)
{
    const VideoCodecData video;
    AVC1SampleEntry avc1;
    MediaHandlerPtr builtInHandler = Registry().CreateMediaHandlerFromCodecData(Codec::H264, &video);
    // Before the plug-in loads, every H.264 handler is the built-in one.
    ASSERT_NE(builtInHandler, nullptr);
    ASSERT_EQ(builtInHandler->GetCodec().id, Codec::H264.id);
    const MediaHandlerPtr builtInFromEntry = Registry().CreateMediaHandlerFromSampleEntry(&avc1);
    ASSERT_NE(builtInFromEntry, nullptr);
    ASSERT_EQ(builtInFromEntry->GetCodec().id, Codec::H264.id);

    // Requires exactly this library's version.
    Load({"loomtest_avc"});
    const Plugin plugin("avc");

    const std::unique_ptr<SampleEntry> entry = Registry().CreateSampleEntryFromType(Fourcc("avc1"), 16);
    EXPECT_EQ(dynamic_cast<AVC1SampleEntry*>(entry.get()), nullptr);
    EXPECT_EQ(plugin.Counts().entriesCreated, 1);
    MediaHandlerPtr fromCodecData = Registry().CreateMediaHandlerFromCodecData(Codec::H264, &video);
    MediaHandlerPtr fromEntry = Registry().CreateMediaHandlerFromSampleEntry(&avc1);
    EXPECT_EQ(plugin.Counts().handlersCreated, 2);
    EXPECT_STREQ(Registry().GetTrackFileExtension(Codec::H264), kLoomTestTrackFileExtension);

    // What it did not list stays built in, and a built-in media header is
    // never replaced.
    EXPECT_NE(dynamic_cast<AVC3SampleEntry*>(Registry().CreateSampleEntryFromType(Fourcc("avc3"), 16).get()),
              nullptr);
    const std::shared_ptr<MediaHeader> vmhd = Registry().CreateMediaTypeHeaderFromType(Fourcc("vmhd"), 20);
    EXPECT_NE(std::dynamic_pointer_cast<VideoMediaHeaderBox>(vmhd), nullptr);
    EXPECT_EQ(plugin.Counts().headersCreated, 0);

    // Each handler goes back to the provider that made it.
    builtInHandler.reset();
    EXPECT_EQ(plugin.Counts().foreignHandlers, 0);
    EXPECT_EQ(plugin.Counts().handlersDestroyed, 0);
    fromCodecData.reset();
    fromEntry.reset();
    EXPECT_EQ(plugin.Counts().handlersDestroyed, 2);
}

TEST(ExtensionLoading, MediaHeaderTypesAndSchemesKeepTheirFirstProvider)
{
    Load({"loomtest_firstcomer", "loomtest_latecomer"});
    const Plugin first("firstcomer");
    const Plugin late("latecomer");

    EXPECT_NE(Registry().CreateMediaTypeHeaderFromType(Fourcc("ltsh"), 12), nullptr);
    EXPECT_EQ(first.Counts().headersCreated, 1);
    EXPECT_EQ(late.Counts().headersCreated, 0);
    EXPECT_NE(Registry().CreateCryptoContext(Settings(Fourcc("cenc")), true), nullptr);
    EXPECT_EQ(first.Counts().contextsCreated, 1);
    EXPECT_EQ(first.Counts().contextsDestroyed, 1);
    EXPECT_EQ(late.Counts().contextsCreated, 0);

    // What only the later one lists is its own.
    EXPECT_NE(Registry().CreateMediaTypeHeaderFromType(late.Keys().mediaHeaderType, 12), nullptr);
    EXPECT_EQ(late.Counts().headersCreated, 1);
    CryptoPtr context = Registry().CreateCryptoContext(Settings(late.Keys().scheme), false);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->GetScheme(), late.Keys().scheme);
    context.reset();
    EXPECT_EQ(late.Counts().contextsDestroyed, 1);
}

TEST(ExtensionLoading, MediaHeaderFunctionsAreBoundOnlyAsAWholeSet)
{
    Load({"loomtest_halfheaders"});
    const Plugin plugin("halfheaders");
    EXPECT_TRUE(plugin.ServesItsCodec());
    EXPECT_NE(Registry().CreateSampleEntryFromType(plugin.Keys().sampleEntryType, 16), nullptr);
    EXPECT_EQ(Registry().CreateMediaTypeHeaderFromType(plugin.Keys().mediaHeaderType, 12), nullptr);
}

TEST(ExtensionLoading, TypeFlagsDecideWhatIsBound)
{
    // Flags 4 and 2: encryption, and a bit that binds nothing; the library
    // exports its media functions all the same.
    Load({"loomtest_encryptiononly"});
    const Plugin plugin("encryptiononly");
    EXPECT_NE(Registry().CreateCryptoContext(Settings(plugin.Keys().scheme), true), nullptr);
    EXPECT_FALSE(plugin.ServesItsCodec());
    EXPECT_EQ(Registry().CreateSampleEntryFromType(plugin.Keys().sampleEntryType, 16), nullptr);
    EXPECT_EQ(Registry().CreateMediaTypeHeaderFromType(plugin.Keys().mediaHeaderType, 12), nullptr);
}

struct Roots {
    bool trackFile;
    bool segment;
};

// A plug-in extension that is no path component is refused by AddTrack
// whichever outputs the muxer makes, and the track is left as built: not
// listed, named, numbered, bound nor given outputs, nothing on disk, and
// its names still free for the next track.
TEST(ExtensionLoading, ATrackWhosePlugInExtensionIsNoPathComponentIsNotAddedAtAll)
{
    const Roots rootCases[] = {{true, false}, {false, true}, {true, true}};
    for (size_t index = 0; index < std::size(kLoomTestBadExtensions); ++index) {
        const std::string name = "badextension" + std::to_string(index);
        Load({("loomtest_" + name).c_str()});
        const Plugin plugin(name);
        ASSERT_STREQ(Registry().GetTrackFileExtension(plugin.Keys().codec), kLoomTestBadExtensions[index]);
        for (const Roots& roots : rootCases) {
            SCOPED_TRACE(testing::Message() << '"' << kLoomTestBadExtensions[index] << "\" track file root "
                                            << roots.trackFile << " segment root " << roots.segment);
            std::string pattern = (fs::temp_directory_path() / "loomtest_XXXXXX").string();
            ASSERT_NE(mkdtemp(pattern.data()), nullptr);
            const fs::path scratch = pattern;
            auto builder = Muxer::Builder();
            if (roots.trackFile) {
                builder->SetTrackFileDirectory(scratch / "files");
            }
            if (roots.segment) {
                builder->SetSegmentDirectory(scratch / "segments");
            }
            const auto muxer = builder->Build();
            const VideoCodecData video;
            const auto track = muxer->NewTrackBuilder()->SetCodec(plugin.Keys().codec).SetCodecData(&video).Build();
            try {
                muxer->AddTrack(track);
                ADD_FAILURE() << "track added";
            } catch (const std::runtime_error& error) {
                EXPECT_NE(std::string(error.what()).find('"' + std::string(kLoomTestBadExtensions[index]) + '"'),
                          std::string::npos)
                    << error.what();
            }
            EXPECT_TRUE(muxer->GetTracks().empty());
            EXPECT_STREQ(track->GetSelectionSetName(), "");
            EXPECT_STREQ(track->GetSwitchingSetName(), "");
            EXPECT_STREQ(track->GetTrackName(), "");
            EXPECT_EQ(track->GetTrackId(), 0);
            // Left without a muxer and without outputs.
            try {
                track->AddFrame(Frame::GetInstance());
                ADD_FAILURE() << "frame taken";
            } catch (const std::exception& error) {
                EXPECT_TRUE(std::string_view(error.what()).starts_with("Muxer not available")) << error.what();
            }
            EXPECT_TRUE(fs::is_empty(scratch));

            // The names the refused track would have had are still free.
            const auto taker = muxer->NewTrackBuilder()
                                   ->SetCodec(Codec::H264)
                                   .SetCodecData(&video)
                                   .SetSelectionSetName(plugin.Keys().codec.description)
                                   .SetSwitchingSetName("0")
                                   .SetTrackName("0")
                                   .Build();
            EXPECT_NO_THROW(muxer->AddTrack(taker));
            EXPECT_EQ(taker->GetTrackId(), 1);
            fs::remove_all(scratch);
        }
    }
}

} // namespace

namespace {

std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

CMAFHeader HeaderIn(const std::vector<uint8_t>& bytes)
{
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    CMAFHeader header;
    stream >> header;
    return header;
}

} // namespace

// A handler that makes its sample entry in SetupTrack, keeps a raw pointer
// into every header it sets up and fills entry and headers from the first
// frame muxes: the track sets up each output's own header once, before that
// frame (a header of the track's own, gone by then, would be written through
// a dangling pointer). A first frame the track refuses leaves nothing of
// itself in the headers, which the next first frame sets up again.
TEST(ExtensionLoading, HandlerThatKeepsItsHeadersFromSetupTrackFillsThemFromTheFirstFrame)
{
    Load({"loomtest_entryinsetup"});
    const Plugin plugin("entryinsetup");
    // Width and height, then the picture.
    const std::vector<uint8_t> refused = {0x01, 0x00, 0x00, 0x20, 0x11};
    const std::vector<uint8_t> first = {0x00, 0x60, 0x00, 0x40, 0x22};
    const std::vector<uint8_t> second = {0x33, 0x33};
    for (const bool allOutputKinds : {false, true}) {
        for (const bool refuseFirst : {false, true}) {
            SCOPED_TRACE(testing::Message() << (allOutputKinds ? "three outputs" : "one callback") << ", "
                                            << (refuseFirst ? "after a refused first frame" : "first frame taken"));
            std::string pattern = (fs::temp_directory_path() / "loomtest_XXXXXX").string();
            ASSERT_NE(mkdtemp(pattern.data()), nullptr);
            const fs::path scratch = pattern;
            auto builder = Muxer::Builder();
            if (allOutputKinds) {
                builder->SetTrackFileDirectory(scratch / "files").SetSegmentDirectory(scratch / "segments");
            }
            const auto muxer = builder->Build();
            VideoCodecData video;
            video.frameTimescale = {1, 30};
            const auto track = muxer->NewTrackBuilder()
                                   ->SetCodec(plugin.Keys().codec)
                                   .SetCodecData(&video)
                                   .SetSelectionSetName("s")
                                   .SetSwitchingSetName("0")
                                   .SetTrackName("t")
                                   .Build();
            std::vector<std::vector<uint8_t>> delivered;
            track->AddCallback([&delivered](MuxingTrack*, const uint8_t* bytes, uint64_t size) {
                delivered.emplace_back(bytes, bytes + size);
            });
            muxer->AddTrack(track);
            const int setupCallsBefore = plugin.Counts().setupCalls;
            const auto add = [&track](const std::vector<uint8_t>& bytes, int64_t pts, uint32_t duration) {
                const auto frame = Frame::GetInstance();
                frame->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
                frame->SetPts(pts);
                frame->SetDuration(duration);
                frame->SetKeyFrame(true);
                track->AddFrame(frame);
            };
            if (refuseFirst) {
                EXPECT_THROW(add(refused, 0, 0), QvException) << "a frame of no duration";
            }
            add(first, 0, 1);
            add(second, 1, 1);
            const int outputs = allOutputKinds ? 3 : 1;
            EXPECT_EQ(plugin.Counts().setupCalls - setupCallsBefore, outputs * (refuseFirst ? 2 : 1))
                << "once per output header and first frame";
            track->Close();

            ASSERT_EQ(delivered.size(), 2u) << "the header and one chunk";
            std::vector<CMAFHeader> headers = {HeaderIn(delivered[0])};
            if (allOutputKinds) {
                headers.push_back(HeaderIn(FileBytes(scratch / "files" / "s" / "0" / "t.cmlt")));
                headers.push_back(HeaderIn(FileBytes(scratch / "segments" / "s" / "0" / "t" / "header.cmlt")));
            }
            for (const CMAFHeader& header : headers) {
                const auto& trackHeader = header.GetMovieBox().GetTrackBox().GetTrackHeaderBox();
                EXPECT_EQ(trackHeader.GetWidth(), 96u);
                EXPECT_EQ(trackHeader.GetHeight(), 64u);
                ASSERT_EQ(header.GetSampleEntries().size(), 1u);
                const auto* entry = dynamic_cast<const VisualSampleEntry*>(header.GetSampleEntries()[0].get());
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(static_cast<uint32_t>(entry->GetType()), plugin.Keys().sampleEntryType);
                EXPECT_EQ(entry->GetWidth(), 96);
                EXPECT_EQ(entry->GetHeight(), 64);
            }
            const std::vector<uint8_t>& chunk = delivered[1];
            const std::vector<uint8_t> media = {0x00, 0x60, 0x00, 0x40, 0x22, 0x33, 0x33};
            ASSERT_GE(chunk.size(), media.size());
            EXPECT_TRUE(std::equal(media.begin(), media.end(), chunk.end() - static_cast<std::ptrdiff_t>(media.size())))
                << "the 'mdat' holds the two frames taken";
            fs::remove_all(scratch);
        }
    }
}
