/*
 * Collects muxer settings through chained setters and turns them into a muxer once they pass
 * validation. Each setter stores one value in settings_ and returns the builder, and each double
 * overload wraps its seconds in Seconds and forwards. Nothing is checked until Build, so setters
 * may come in any order or be repeated, and the last value wins. Build checks the durations and
 * any non-empty output root, then gives a copy of the settings to a new MuxerImpl.
 */
#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/handler/io/pathcomponent.h>
#include <cmaf/muxer/detail/muxerbuilderimpl.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace cmaf::muxer {

namespace {

std::string SecondsText(Seconds duration)
{
    // std::to_string prints six decimals, so 0.5 becomes "0.500000", is trimmed to "0.5" and
    // returned as "0.5 s"; 2.0 trims to "2." and loses the point, giving "2 s".
    std::string text = std::to_string(duration.count());
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) {
        text.pop_back();
    }
    return text + " s";
}

void CheckPositive(const char* name, Seconds duration)
{
    // isfinite is needed because NaN fails every comparison, so a NaN duration would otherwise
    // slip past the <= 0 test.
    if (!std::isfinite(duration.count()) || duration.count() <= 0) {
        throw std::runtime_error(std::string("Invalid ") + name + " duration " + SecondsText(duration) +
                                 ": it must be a positive number of seconds");
    }
}

// A chunk lies within a fragment and a fragment within a segment; longer
// inner units would be cut at the outer ones and never reach their length.
void CheckNested(const char* inner, Seconds innerDuration, const char* outer, Seconds outerDuration)
{
    // Equal durations pass. A 3 s chunk under a 2 s fragment throws "Invalid chunk duration 3 s:
    // longer than the fragment duration 2 s".
    if (innerDuration > outerDuration) {
        throw std::runtime_error(std::string("Invalid ") + inner + " duration " + SecondsText(innerDuration) +
                                 ": longer than the " + outer + " duration " + SecondsText(outerDuration));
    }
}

void CheckDurations(const MuxerSettings& settings)
{
    // Positivity is checked first, so the nesting checks never compare a NaN or negative value.
    CheckPositive("chunk", settings.chunkDuration);
    CheckPositive("fragment", settings.fragmentDuration);
    CheckPositive("segment", settings.segmentDuration);
    CheckNested("chunk", settings.chunkDuration, "fragment", settings.fragmentDuration);
    CheckNested("fragment", settings.fragmentDuration, "segment", settings.segmentDuration);
}

} // namespace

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

// The buffer size is stored as given, with no range check.
MuxerBuilder& MuxerBuilderImpl::SetBufferSize(uint64_t size)
{
    settings_.bufferSize = size;
    return *this;
}

std::shared_ptr<Muxer> MuxerBuilderImpl::Build()
{
    CheckDurations(settings_);
    // An empty root turns that kind of output off, so it is skipped here and never becomes a path.
    for (const std::filesystem::path& root : {settings_.trackFileRoot, settings_.segmentRoot}) {
        if (!root.empty()) {
            CheckOutputRoot(root);
        }
    }
    // The settings are copied into the muxer, so the builder may be changed and built again
    // without touching a muxer already made.
    return std::make_shared<MuxerImpl>(settings_);
}

} // namespace cmaf::muxer

void std::default_delete<cmaf::muxer::MuxerBuilder>::operator()(cmaf::muxer::MuxerBuilder* builder) const
{
    // The cast relies on every MuxerBuilder held this way having been created by Muxer::Builder as
    // a MuxerBuilderImpl.
    delete static_cast<cmaf::muxer::MuxerBuilderImpl*>(builder);
}
