/*
 * Keeps a muxer's settings and its tracks, and on AddTrack names each track, checks those names,
 * builds its file outputs and hands everything to the track. Tracks are held both in the order
 * they were added (tracks_) and in a map from selection set to switching set to track name. The
 * map makes names unique and numbers unnamed tracks. A track file goes to
 * trackFileRoot/selection/switching/track plus extension, and segments go under
 * segmentRoot/selection/switching/track. AddTrack calls shared_from_this, so the muxer must be
 * owned by a shared_ptr.
 */
#include <cmaf/muxer/detail/closeall.h>
#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/detail/handler/io/pathcomponent.h>
#include <cmaf/muxer/detail/handler/io/segmenthandler.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <cmaf/muxer/detail/muxerimpl.h>
#include <cmaf/muxer/detail/muxingtrackbuilderimpl.h>
#include <cmaf/muxer/detail/muxingtrackimpl.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>

#include <stdexcept>
#include <utility>

namespace cmaf::muxer {

namespace {

// Used when ExtensionManager gives no extension for the codec.
constexpr const char* kDefaultTrackFileExtension = ".cmfv";

std::string TrackFileExtension(const CodecInfo& codec)
{
    const char* extension = ExtensionManager::GetInstance()->GetTrackFileExtension(codec);
    return extension != nullptr ? std::string(extension) : std::string(kDefaultTrackFileExtension);
}

} // namespace

// Nothing in this file changes the settings after construction, so the getters below return what
// Build validated.
MuxerImpl::MuxerImpl(MuxerSettings settings) : settings_(std::move(settings)) {}

MuxerImpl::~MuxerImpl() = default;

std::string MuxerImpl::GetDataEntryName() const
{
    return settings_.dataEntryName;
}

std::string MuxerImpl::GetDataEntryLocation() const
{
    return settings_.dataEntryLocation;
}

uint64_t MuxerImpl::GetBufferSize() const
{
    return settings_.bufferSize;
}

Seconds MuxerImpl::GetChunkDuration() const
{
    return settings_.chunkDuration;
}

Seconds MuxerImpl::GetFragmentDuration() const
{
    return settings_.fragmentDuration;
}

Seconds MuxerImpl::GetSegmentDuration() const
{
    return settings_.segmentDuration;
}

bool MuxerImpl::IsValid() const
{
    return true;
}

void MuxerImpl::Close()
{
    CloseAll(tracks_, [](MuxingTrack& track) { track.Close(); });
}

// Everything that can fail comes before anything is registered: a track
// that cannot be added leaves no trace in the muxer, its names or outputs.
void MuxerImpl::AddTrack(std::shared_ptr<MuxingTrack> track)
{
    // Only a MuxingTrackImpl can be added, because its names, id and outputs are set through that
    // class's setters. A null track also lands here, since dynamic_cast of null yields null.
    auto* impl = dynamic_cast<MuxingTrackImpl*>(track.get());
    if (impl == nullptr) {
        QV_THROW(-1, "Invalid track pointer");
    }
    const TrackNames names = ResolveNames(*impl);
    CheckNamesArePathComponents(*impl, names);
    if (IsNameTaken(names)) {
        // DuplicateMessage tells a track added twice apart from two tracks sharing one name.
        throw std::runtime_error(DuplicateMessage(track, names));
    }
    // MakeOutputs can still throw, for example from CheckOutputDirectory. Nothing has been
    // registered yet, so a refused track leaves the muxer unchanged.
    std::vector<std::unique_ptr<IOHandler>> outputs = MakeOutputs(*impl, names);

    // operator[] creates the selection and switching set entries when they are new.
    SwitchingSet& switchingSet = selectionSets_[names.selectionSet][names.switchingSet];
    switchingSet.emplace(names.track, track);
    tracks_.push_back(track);
    impl->SetSelectionSetName(names.selectionSet.c_str());
    impl->SetSwitchingSetName(names.switchingSet.c_str());
    impl->SetTrackName(names.track.c_str());
    // The id is the switching set's size after insertion, so the first track in a set gets 1 and
    // the second gets 2.
    impl->SetTrackId(static_cast<int32_t>(switchingSet.size()));
    // SetMuxer also resets the track's decode time, clock and cut durations.
    impl->SetMuxer(shared_from_this());
    for (std::unique_ptr<IOHandler>& output : outputs) {
        impl->AddIOHandler(std::move(output));
    }
}

const std::vector<std::shared_ptr<MuxingTrack>>& MuxerImpl::GetTracks() const
{
    return tracks_;
}

std::string MuxerImpl::ToMPDString() const
{
    return {};
}

std::shared_ptr<MuxingTrackBuilder> MuxerImpl::NewTrackBuilder()
{
    return std::make_shared<MuxingTrackBuilderImpl>(keyIVs_);
}

// An unnamed track takes its codec's description as selection set and the
// next free number as switching set and name; a new switching set for every
// unnamed track, since the number counts the sets the selection set holds.
MuxerImpl::TrackNames MuxerImpl::ResolveNames(const MuxingTrackImpl& track) const
{
    // Example: two unnamed tracks whose codec description is "avc". The first gets selection
    // "avc", switching "0", track "0". The second sees one switching set in "avc" and gets
    // switching "1", track "0".
    TrackNames names{track.GetSelectionSetName(), track.GetSwitchingSetName(), track.GetTrackName()};
    if (names.selectionSet.empty()) {
        names.selectionSet = TextOrEmpty(track.GetCodec().description);
    }
    const auto selectionSet = selectionSets_.find(names.selectionSet);
    if (names.switchingSet.empty()) {
        // The count is taken before this track is inserted, so the first switching set is numbered
        // "0".
        const size_t count = selectionSet != selectionSets_.end() ? selectionSet->second.size() : 0;
        names.switchingSet = std::to_string(count);
    }
    if (names.track.empty()) {
        size_t count = 0;
        if (selectionSet != selectionSets_.end()) {
            const auto switchingSet = selectionSet->second.find(names.switchingSet);
            count = switchingSet != selectionSet->second.end() ? switchingSet->second.size() : 0;
        }
        names.track = std::to_string(count);
    }
    return names;
}

// Checked only where the names become paths, before anything is registered.
// The extension is checked on its own too: "" or "." would pass as part of
// the track file's name and then fail as the segment files' extension.
void MuxerImpl::CheckNamesArePathComponents(const MuxingTrackImpl& track, const TrackNames& names) const
{
    // With no output root, the names never become paths and any text is allowed.
    if (settings_.trackFileRoot.empty() && settings_.segmentRoot.empty()) {
        return;
    }
    const std::string extension = TrackFileExtension(track.GetCodec());
    CheckPathComponent(names.selectionSet);
    CheckPathComponent(names.switchingSet);
    CheckPathComponent(names.track);
    CheckPathComponent(extension);
    CheckPathComponent(names.track + extension);
}

std::string MuxerImpl::DuplicateMessage(const std::shared_ptr<MuxingTrack>& track, const TrackNames& names) const
{
    const std::string message = "Duplicated track name in same switching set";
    // A track added before already carries the names the first AddTrack gave it, so adding it
    // again resolves to the same names and reaches this message.
    if (std::find(tracks_.begin(), tracks_.end(), track) != tracks_.end()) {
        return message + ": this track was already added to the muxer";
    }
    return message + ": selection set \"" + names.selectionSet + "\", switching set \"" + names.switchingSet +
           "\" already holds a track named \"" + names.track + "\"; give the track another name";
}

bool MuxerImpl::IsNameTaken(const TrackNames& names) const
{
    const auto selectionSet = selectionSets_.find(names.selectionSet);
    // A missing selection set or switching set means the name is free.
    if (selectionSet == selectionSets_.end()) {
        return false;
    }
    const auto switchingSet = selectionSet->second.find(names.switchingSet);
    return switchingSet != selectionSet->second.end() && switchingSet->second.contains(names.track);
}

std::vector<std::unique_ptr<IOHandler>> MuxerImpl::MakeOutputs(const MuxingTrackImpl& track,
                                                               const TrackNames& names) const
{
    const std::string extension = TrackFileExtension(track.GetCodec());
    std::vector<std::unique_ptr<IOHandler>> outputs;
    if (!settings_.trackFileRoot.empty()) {
        // Example: root "out", names "avc", "0", "0" and extension ".cmfv" give out/avc/0/0.cmfv.
        const std::filesystem::path directory = settings_.trackFileRoot / names.selectionSet / names.switchingSet;
        outputs.push_back(TrackFileHandler::ForOutput(directory / (names.track + extension)));
    }
    if (!settings_.segmentRoot.empty()) {
        const std::filesystem::path directory =
            settings_.segmentRoot / names.selectionSet / names.switchingSet / names.track;
        // Each track gets its own segment directory, checked here before AddTrack registers
        // anything.
        CheckOutputDirectory(directory);
        outputs.push_back(std::make_unique<SegmentHandler>(directory, extension));
    }
    return outputs;
}

} // namespace cmaf::muxer
