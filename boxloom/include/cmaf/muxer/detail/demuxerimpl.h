#pragma once

#include <cmaf/muxer/demuxer.h>

#include <memory>
#include <vector>

namespace cmaf::muxer {

// Has no settings: every Build gives a new, empty demuxer.
class DemuxerBuilderImpl final : public DemuxerBuilder {
public:
    DemuxerBuilderImpl() = default;
    ~DemuxerBuilderImpl() = default;

    std::shared_ptr<Demuxer> Build() override;
};

// Holds the tracks in the order they were added and numbers them; it reads
// nothing itself.
class DemuxerImpl final : public Demuxer, public std::enable_shared_from_this<DemuxerImpl> {
public:
    DemuxerImpl() = default;
    ~DemuxerImpl() = default;

    // Closes every track in the order they were added, even when one fails;
    // the first error is raised afterwards.
    void Close() override;
    // Raises QvException "Invalid track pointer" for a null track or one
    // this library did not build; nothing changes then.
    void AddTrack(std::shared_ptr<DemuxingTrack> track) override;
    const std::vector<std::shared_ptr<DemuxingTrack>>& GetTracks() const override;
    std::shared_ptr<DemuxingTrackBuilder> NewTrackBuilder() override;

private:
    std::vector<std::shared_ptr<DemuxingTrack>> tracks_;
};

} // namespace cmaf::muxer
