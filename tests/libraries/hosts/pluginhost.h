// What the host of every plug-in does: loads it by bare name, as a host finds
// a plug-in installed beside libboxloom.so, and builds a track that only the
// plug-in serves. Loading skips a library the loader cannot find, so only the
// build tells whether it came.
#pragma once

#include <cmaf/muxer/extensions.h>
#include <cmaf/muxer/muxer.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>

inline int BuildTrackOfPlugin(const char* plugin, const std::filesystem::path& out,
                              const std::function<void(cmaf::muxer::MuxingTrackBuilder&)>& describeTrack)
{
    try {
        cmaf::muxer::LoadCMAFExtensions(&plugin, 1);
        auto muxer = cmaf::muxer::Muxer::Builder()->SetTrackFileDirectory(out).Build();
        auto builder = muxer->NewTrackBuilder();
        describeTrack(*builder);
        builder->Build();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s host: %s\n", plugin, error.what());
        return 1;
    }
    std::printf("%s: loaded by name, built its track\n", plugin);
    return 0;
}
