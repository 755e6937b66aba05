#pragma once

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/uuid.h>

#include <cstdint>
#include <string>

// What a test plug-in tells the tests about itself, through the exports
// LoomTestGetKeys and LoomTestGetCounts.

// The plug-in's own codec and codes, which no other plug-in lists.
struct LoomTestKeys {
    cmaf::muxer::CodecInfo codec;
    uint32_t sampleEntryType = 0;
    uint32_t mediaHeaderType = 0;
    uint32_t scheme = 0;
};

// The identifier of the plug-in built with LOOMTEST_ID id, its codec's too.
inline std::string LoomTestIdentifier(int id)
{
    return "1007e570-0000-4000-8000-0000000000" + std::to_string(id);
}

// The keys of the plug-in built with LOOMTEST_ID id, known to the tests
// without loading it.
inline LoomTestKeys LoomTestKeysOf(int id)
{
    // 'lt', a kind letter and a letter of the plug-in's own.
    const auto ownCode = [id](char kind) {
        return uint32_t{'l'} << 24 | uint32_t{'t'} << 16 | static_cast<uint32_t>(kind) << 8 |
               static_cast<uint32_t>('a' + id - 10);
    };
    return {.codec = {cmaf::muxer::UUID(LoomTestIdentifier(id).c_str()), "loomtest", "Loading test codec",
                      cmaf::muxer::CodecDataType::CDT_VIDEO_DATA},
            .sampleEntryType = ownCode('e'),
            .mediaHeaderType = ownCode('m'),
            .scheme = ownCode('s')};
}

// What the plug-in has made and been given back.
struct LoomTestCounts {
    int entriesCreated = 0;
    int handlersCreated = 0;
    int handlersDestroyed = 0;
    // Calls of its handler's SetupTrack.
    int setupCalls = 0;
    // Handlers given to its destroy function that it did not make.
    int foreignHandlers = 0;
    int headersCreated = 0;
    int headersDestroyed = 0;
    int contextsCreated = 0;
    int contextsDestroyed = 0;
};

// The track-file extension every test plug-in names.
inline constexpr const char* kLoomTestTrackFileExtension = ".cmlt";

// Extensions that are no path component, one named by each plug-in built
// with LOOMTEST_BAD_EXTENSION; the plug-in "badextensionN" names the Nth.
inline constexpr const char* kLoomTestBadExtensions[] = {"/x", "", ".", ".."};
