/*
 * Holds one muxer's settings and its tracks. AddTrack names each track, checks that those names
 * work as path components when output directories are set, registers the track in tracks_ and in
 * the selection-set to switching-set map, gives it an id, links it back to the muxer, and attaches
 * a track-file handler, a segment handler, or both. Names are checked before anything is
 * registered, and output handlers are attached last. Close closes every track in the order they
 * were added.
 */
#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/detail/handler/io/pathcomponent.h>
#include <cmaf/muxer/detail/handler/io/segmenthandler.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <cmaf/muxer/detail/muxerimpl.h>
#include <cmaf/muxer/detail/muxingtrackbuilderimpl.h>
#include <cmaf/muxer/detail/muxingtrackimpl.h>
#include <qv/common/exceptions/qvexception.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace cmaf::muxer {

namespace {

// Used when the extension manager has no extension for the codec.
constexpr const char* kDefaultTrackFileExtension = ".cmfv";

std::string TrackFileExtension(const CodecInfo& codec)
{
    const char* extension = ExtensionManager::GetInstance()->GetTrackFileExtension(codec);
    return extension != nullptr ? std::string(extension) : std::string(kDefaultTrackFileExtension);
}

} // namespace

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

// A track that fails to close must not keep the others from writing their
// last samples, so every track is closed before the first error is raised.
void MuxerImpl::Close()
{
    // Errors after the first are swallowed; only the first one is rethrown.
    std::exception_ptr firstError;
    for (const std::shared_ptr<MuxingTrack>& track : tracks_) {
        try {
            track->Close();
        } catch (...) {
            if (!firstError) {
                firstError = std::current_exception();
            }
        }
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
}

void MuxerImpl::AddTrack(std::shared_ptr<MuxingTrack> track)
{
    // Only MuxingTrackImpl tracks are accepted, since naming, ids and outputs all go through that
    // class.
    auto* impl = dynamic_cast<MuxingTrackImpl*>(track.get());
    if (impl == nullptr) {
        QV_THROW(-1, "Invalid track pointer");
    }
    // Names are resolved and checked before any registration, so a bad name throws while the muxer
    // is still unchanged.
    const TrackNames names = ResolveNames(*impl);
    CheckNamesArePathComponents(*impl, names);

    tracks_.push_back(track);
    impl->SetSelectionSetName(names.selectionSet.c_str());
    impl->SetSwitchingSetName(names.switchingSet.c_str());
    impl->SetTrackName(names.track.c_str());
    // operator[] creates an empty selection set and switching set the first time a name is used.
    SwitchingSet& switchingSet = selectionSets_[names.selectionSet][names.switchingSet];
    if (switchingSet.contains(names.track)) {
        throw std::runtime_error("Duplicated track name in same switching set");
    }
    switchingSet.emplace(names.track, std::move(track));

    // The id is the switching set's size after the insert, so it starts at 1 within each switching
    // set: its first track gets 1 and its second gets 2. Tracks in different switching sets can
    // share an id.
    impl->SetTrackId(static_cast<int32_t>(switchingSet.size()));
    // This needs the muxer to be owned by a shared_ptr, as Build makes it.
    impl->SetMuxer(shared_from_this());
    AttachOutputs(*impl, names);
}

const std::vector<std::shared_ptr<MuxingTrack>>& MuxerImpl::GetTracks() const
{
    return tracks_;
}

std::string MuxerImpl::ToMPDString() const
{
    // No MPD is produced; the result is always an empty string.
    return {};
}

std::shared_ptr<MuxingTrackBuilder> MuxerImpl::NewTrackBuilder()
{
    return std::make_shared<MuxingTrackBuilderImpl>();
}

// An unnamed track takes its codec's description as selection set and the
// next free number as switching set and name; a new switching set for every
// unnamed track, since the number counts the sets the selection set holds.
MuxerImpl::TrackNames MuxerImpl::ResolveNames(const MuxingTrackImpl& track) const
{
    TrackNames names{track.GetSelectionSetName(), track.GetSwitchingSetName(), track.GetTrackName()};
    if (names.selectionSet.empty()) {
        names.selectionSet = TextOrEmpty(track.GetCodec().description);
    }
    const auto selectionSet = selectionSets_.find(names.selectionSet);
    if (names.switchingSet.empty()) {
        // A selection set that already holds switching sets "0" and "1" gives a new unnamed track
        // switching set "2".
        const size_t count = selectionSet != selectionSets_.end() ? selectionSet->second.size() : 0;
        names.switchingSet = std::to_string(count);
    }
    if (names.track.empty()) {
        // The track name counts the tracks already in the chosen switching set, so the first track
        // there is named "0".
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
void MuxerImpl::CheckNamesArePathComponents(const MuxingTrackImpl& track, const TrackNames& names) const
{
    // With neither output directory set, names never become paths and any text is allowed.
    if (settings_.trackFileRoot.empty() && settings_.segmentRoot.empty()) {
        return;
    }
    CheckPathComponent(names.selectionSet);
    CheckPathComponent(names.switchingSet);
    CheckPathComponent(names.track);
    // The track name with the codec's extension added is checked too, because it becomes the track
    // file's name.
    CheckPathComponent(names.track + TrackFileExtension(track.GetCodec()));
}

void MuxerImpl::AttachOutputs(MuxingTrackImpl& track, const TrackNames& names) const
{
    const std::string extension = TrackFileExtension(track.GetCodec());
    if (!settings_.trackFileRoot.empty()) {
        // The track file lives at root / selection set / switching set / track name plus
        // extension.
        track.AddIOHandler(std::make_unique<TrackFileHandler>(settings_.trackFileRoot / names.selectionSet /
                                                              names.switchingSet / (names.track + extension)));
    }
    if (!settings_.segmentRoot.empty()) {
        // The segment handler gets the track's own directory and applies the extension to the
        // files it writes.
        track.AddIOHandler(std::make_unique<SegmentHandler>(
            settings_.segmentRoot / names.selectionSet / names.switchingSet / names.track, extension));
    }
}

} // namespace cmaf::muxer
