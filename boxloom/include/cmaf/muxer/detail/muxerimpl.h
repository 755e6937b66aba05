#pragma once

#include <cmaf/muxer/detail/keyivregistry.h>
#include <cmaf/muxer/muxer.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cmaf::muxer {

class IOHandler;
class MuxingTrackImpl;

// The settings a muxer's tracks read on every frame.
struct MuxerSettings {
    std::string dataEntryName;
    std::string dataEntryLocation;
    uint64_t bufferSize = 0x1000000;
    Seconds chunkDuration{0.5};
    Seconds fragmentDuration{2.0};
    Seconds segmentDuration{10.0};
    // Empty: no outputs of that kind.
    std::filesystem::path trackFileRoot;
    std::filesystem::path segmentRoot;
};

// Files tracks under selection set, switching set and track name, numbers
// them and attaches the track-file and segment-directory outputs. It writes
// nothing itself.
class MuxerImpl final : public Muxer, public std::enable_shared_from_this<MuxerImpl> {
public:
    explicit MuxerImpl(MuxerSettings settings);
    ~MuxerImpl();

    std::string GetDataEntryName() const override;
    std::string GetDataEntryLocation() const override;
    uint64_t GetBufferSize() const override;
    Seconds GetChunkDuration() const override;
    Seconds GetFragmentDuration() const override;
    Seconds GetSegmentDuration() const override;
    bool IsValid() const override;
    // Closes every track in the order they were added, even when one fails;
    // the first error is raised afterwards. The tracks stay registered.
    void Close() override;
    // Raises QvException "Invalid track pointer" for a null or foreign track
    // and std::runtime_error for a name already in the switching set and,
    // when the muxer has an output root, for a name or extension that is not
    // a single path component or a path the file system cannot hold or
    // another output holds. Whatever fails, nothing is registered: the track
    // is not listed, named, numbered, bound nor given outputs.
    void AddTrack(std::shared_ptr<MuxingTrack> track) override;
    const std::vector<std::shared_ptr<MuxingTrack>>& GetTracks() const override;
    std::string ToMPDString() const override;
    std::shared_ptr<MuxingTrackBuilder> NewTrackBuilder() override;

private:
    // Names compare as byte strings.
    using SwitchingSet = std::map<std::string, std::shared_ptr<MuxingTrack>>;
    using SelectionSet = std::map<std::string, SwitchingSet>;

    struct TrackNames {
        std::string selectionSet;
        std::string switchingSet;
        std::string track;
    };

    TrackNames ResolveNames(const MuxingTrackImpl& track) const;
    void CheckNamesArePathComponents(const MuxingTrackImpl& track, const TrackNames& names) const;
    bool IsNameTaken(const TrackNames& names) const;
    std::string DuplicateMessage(const std::shared_ptr<MuxingTrack>& track, const TrackNames& names) const;
    std::vector<std::unique_ptr<IOHandler>> MakeOutputs(const MuxingTrackImpl& track, const TrackNames& names) const;

    MuxerSettings settings_;
    std::vector<std::shared_ptr<MuxingTrack>> tracks_;
    std::map<std::string, SelectionSet> selectionSets_;
    // Shared with the track builders it made, which may outlive it.
    std::shared_ptr<KeyIVRegistry> keyIVs_ = std::make_shared<KeyIVRegistry>();
};

} // namespace cmaf::muxer
