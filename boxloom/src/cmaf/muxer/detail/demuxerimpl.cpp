#include <cmaf/muxer/detail/closeall.h>
#include <cmaf/muxer/detail/demuxerimpl.h>
#include <cmaf/muxer/detail/demuxingtrackimpl.h>
#include <qv/common/exceptions/qvexception.h>

#include <utility>

namespace cmaf::muxer {

std::unique_ptr<DemuxerBuilder> Demuxer::Builder()
{
    // The handle's deleter is the exported one, which destroys the builder as
    // the implementation class.
    return std::unique_ptr<DemuxerBuilder>(new DemuxerBuilderImpl());
}

std::shared_ptr<Demuxer> DemuxerBuilderImpl::Build()
{
    return std::make_shared<DemuxerImpl>();
}

// A failing track must not leave the later ones, pushed-stream readers
// among them, waiting.
void DemuxerImpl::Close()
{
    CloseAll(tracks_, [](DemuxingTrack& track) { static_cast<DemuxingTrackImpl&>(track).Close(); });
}

void DemuxerImpl::AddTrack(std::shared_ptr<DemuxingTrack> track)
{
    auto* impl = dynamic_cast<DemuxingTrackImpl*>(track.get());
    if (impl == nullptr) {
        QV_THROW(-1, "Invalid track pointer");
    }
    impl->SetDemuxer(shared_from_this());
    impl->SetIndex(static_cast<int32_t>(tracks_.size()));
    tracks_.push_back(std::move(track));
}

const std::vector<std::shared_ptr<DemuxingTrack>>& DemuxerImpl::GetTracks() const
{
    return tracks_;
}

std::shared_ptr<DemuxingTrackBuilder> DemuxerImpl::NewTrackBuilder()
{
    return std::make_shared<DemuxingTrackBuilderImpl>();
}

} // namespace cmaf::muxer

void std::default_delete<cmaf::muxer::DemuxerBuilder>::operator()(cmaf::muxer::DemuxerBuilder* builder) const
{
    delete static_cast<cmaf::muxer::DemuxerBuilderImpl*>(builder);
}
