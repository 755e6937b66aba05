// Track setup: how long building a track with a track-file output takes, the
// path checked at Build included, median of many. Three places: a folder
// that exists, a folder still to be made (the check judges the nearest one
// that exists), and a muxer with a track-file directory still to be made,
// whose 16 tracks are added under names (each derives its own folders).
// Nothing is muxed, so no file is written; each muxer is built in a folder
// of its own under the build folder, on the file system tracks go to there.
//
// Another commit is measured by copying this file into its worktree and
// building the target there.

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/muxer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 400;
constexpr int kTracksPerMuxer = 16;

double Milliseconds(Clock::duration elapsed)
{
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// Median, lowest and highest of `kRuns` runs of setup(run), each timed.
void Report(const char* name, const std::function<void(int)>& setup)
{
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        const Clock::time_point start = Clock::now();
        setup(run);
        times.push_back(Milliseconds(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    std::printf("%-52s median %7.3f ms  (%.3f to %.3f)\n", name, times[times.size() / 2], times.front(), times.back());
}

// An H.264 track's builder, its codec data set.
std::shared_ptr<cmaf::muxer::MuxingTrackBuilder> VideoTrack(cmaf::muxer::Muxer& muxer)
{
    static const cmaf::muxer::VideoCodecData video = [] {
        cmaf::muxer::VideoCodecData data;
        data.frameTimescale = {1, 25};
        return data;
    }();
    const auto builder = muxer.NewTrackBuilder();
    builder->SetCodec(cmaf::muxer::Codec::H264).SetCodecData(&video);
    return builder;
}

} // namespace

int main()
{
    try {
        const fs::path root =
            fs::read_symlink("/proc/self/exe").parent_path() / "track-setup" / std::to_string(::getpid());
        fs::create_directories(root / "existing");
        const auto muxer = cmaf::muxer::Muxer::Builder()->Build();
        Report("track file in a folder that exists", [&](int run) {
            VideoTrack(*muxer)->SetTrackFilePath(root / "existing" / std::to_string(run) += ".cmfv").Build();
        });
        Report("track file in a folder still to be made", [&](int run) {
            VideoTrack(*muxer)->SetTrackFilePath(root / "missing" / std::to_string(run) / "t.cmfv").Build();
        });
        Report("muxer with a track-file directory, 16 tracks added", [&](int run) {
            const auto named =
                cmaf::muxer::Muxer::Builder()->SetTrackFileDirectory(root / "directory" / std::to_string(run)).Build();
            for (int track = 0; track < kTracksPerMuxer; ++track) {
                const std::string name = std::to_string(track);
                named->AddTrack(VideoTrack(*named)
                                    ->SetSelectionSetName("s")
                                    .SetSwitchingSetName(name.c_str())
                                    .SetTrackName(name.c_str())
                                    .Build());
            }
        });
        fs::remove_all(root);
        std::error_code othersLeft;
        fs::remove(root.parent_path(), othersLeft);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "track_setup: %s\n", error.what());
        return 1;
    }
    return 0;
}
