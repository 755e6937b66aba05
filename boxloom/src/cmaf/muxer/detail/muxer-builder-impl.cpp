/*
 * Collects muxer settings through setters that each return the builder, so calls can be chained.
 * Each double overload wraps its value in Seconds and forwards to the Seconds overload. Build
 * gives a new MuxerImpl its own copy of the settings, so setting values after Build leaves muxers
 * already built unchanged.
 */
#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/muxerbuilderimpl.h>

#include <utility>

namespace cmaf::muxer {

std::unique_ptr<MuxerBuilder> Muxer::Builder()
{
    // The handle's deleter is the exported one, which destroys the builder as
    // the implementation class.
    return std::unique_ptr<MuxerBuilder>(new MuxerBuilderImpl());
}

MuxerBuilder& MuxerBuilderImpl::SetSegmentDirectory(std::filesystem::path directory)
{
    settings_.segmentRoot = std::move(directory);
    return *this;
}

MuxerBuilder& MuxerBuilderImpl::SetTrackFileDirectory(std::filesystem::path directory)
{
    settings_.trackFileRoot = std::move(directory);
    return *this;
}

MuxerBuilder& MuxerBuilderImpl::SetChunkDuration(double seconds)
{
    return SetChunkDuration(Seconds(seconds));
}

MuxerBuilder& MuxerBuilderImpl::SetChunkDuration(Seconds duration)
{
    settings_.chunkDuration = duration;
    return *this;
}

MuxerBuilder& MuxerBuilderImpl::SetFragmentDuration(double seconds)
{
    return SetFragmentDuration(Seconds(seconds));
}

MuxerBuilder& MuxerBuilderImpl::SetFragmentDuration(Seconds duration)
{
    settings_.fragmentDuration = duration;
    return *this;
}

MuxerBuilder& MuxerBuilderImpl::SetSegmentDuration(double seconds)
{
    return SetSegmentDuration(Seconds(seconds));
}

MuxerBuilder& MuxerBuilderImpl::SetSegmentDuration(Seconds duration)
{
    settings_.segmentDuration = duration;
    return *this;
}

MuxerBuilder& MuxerBuilderImpl::SetDataEntryName(const char* name)
{
    settings_.dataEntryName = TextOrEmpty(name);
    return *this;
}

MuxerBuilder& MuxerBuilderImpl::SetDataEntryLocation(const char* location)
{
    settings_.dataEntryLocation = TextOrEmpty(location);
    return *this;
}

MuxerBuilder& MuxerBuilderImpl::SetBufferSize(uint64_t size)
{
    settings_.bufferSize = size;
    return *this;
}

std::shared_ptr<Muxer> MuxerBuilderImpl::Build()
{
    // The muxer comes back as a shared_ptr, which MuxerImpl needs because AddTrack calls
    // shared_from_this.
    return std::make_shared<MuxerImpl>(settings_);
}

} // namespace cmaf::muxer

// Deleting as MuxerBuilderImpl is correct only for builders made by Muxer::Builder, which is what
// this handle owns.
void std::default_delete<cmaf::muxer::MuxerBuilder>::operator()(cmaf::muxer::MuxerBuilder* builder) const
{
    delete static_cast<cmaf::muxer::MuxerBuilderImpl*>(builder);
}
