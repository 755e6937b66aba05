#pragma once

#include <cmaf/muxer/codec.h>

#include <cstdint>

// What a test plug-in tells the tests about itself, through the exports
// LoomTestGetKeys and LoomTestGetCounts.

// The plug-in's own codec and codes, which no other plug-in lists.
struct LoomTestKeys {
    cmaf::muxer::CodecInfo codec;
    uint32_t sampleEntryType = 0;
    uint32_t mediaHeaderType = 0;
    uint32_t scheme = 0;
};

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
