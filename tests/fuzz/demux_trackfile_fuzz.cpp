// Demuxes arbitrary bytes as a track file through the public demuxing
// track: open, the header getters, a key for a protected track (the
// encryption plug-in loaded), then every frame, trying again after an
// error as a host would. The run must end with the end of the track or
// clean errors; anything else is a finding. Every frame handed out must be
// readable in full, the reads must stay in proportion to the input, and
// reading the file again must give the same frames and errors: what comes
// after an error depends on the file alone.
//
// The bytes go to one temporary file per process, rewritten for each input.

#include "demuxreading.h"

#include <cmaf/muxer/demuxer.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace cmaf::muxer;

demux_fuzz::ReadLog Demux(const std::filesystem::path& path, uint64_t size)
{
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const std::shared_ptr<DemuxingTrack> track = demuxer->NewTrackBuilder()->SetTrackFilePath(path).Build();
    demuxer->AddTrack(track);
    demux_fuzz::ReadLog log;
    const int64_t heapBound = demux_fuzz::HeapBound(size);
    if (demux_fuzz::OpenWithRetries(*track, heapBound)) {
        track->GetCodec();
        track->GetTrackId();
        track->GetTimescale();
        track->GetLanguage();
        track->GetDataEntryLocation();
        track->GetDataEntryName();
        track->HasProtectionHeaders();
        demux_fuzz::DecryptWhenProtected(*track);
        log = demux_fuzz::ReadWithRetries(*track, size, heapBound);
    }
    demuxer->Close();
    return log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const demux_fuzz::TemporaryFile file;
    file.Write(data, size);
    const demux_fuzz::ReadLog first = Demux(file.Path(), size);
    const demux_fuzz::ReadLog second = Demux(file.Path(), size);
    if (first.frames != second.frames || first.errors != second.errors || first.ended != second.ended) {
        std::abort();
    }
    return 0;
}
