/*
 * Declares the builder behind MuxerBuilder: each setter returns the builder so calls can be
 * chained, and Build turns the settings gathered so far into a muxer.
 */
#pragma once

#include <cmaf/muxer/detail/muxerimpl.h>
#include <cmaf/muxer/muxer.h>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace cmaf::muxer {

// Collects a muxer's settings, stored unchecked; every Build gives an
// independent muxer and leaves the builder as it was.
class MuxerBuilderImpl final : public MuxerBuilder {
public:
    MuxerBuilderImpl() = default;
    ~MuxerBuilderImpl() = default;

    MuxerBuilder& SetSegmentDirectory(std::filesystem::path directory) override;
    MuxerBuilder& SetTrackFileDirectory(std::filesystem::path directory) override;
    // The double and Seconds overloads exist side by side for each of the three durations.
    MuxerBuilder& SetChunkDuration(double seconds) override;
    MuxerBuilder& SetChunkDuration(Seconds duration) override;
    MuxerBuilder& SetFragmentDuration(double seconds) override;
    MuxerBuilder& SetFragmentDuration(Seconds duration) override;
    MuxerBuilder& SetSegmentDuration(double seconds) override;
    MuxerBuilder& SetSegmentDuration(Seconds duration) override;
    MuxerBuilder& SetDataEntryName(const char* name) override;
    MuxerBuilder& SetDataEntryLocation(const char* location) override;
    MuxerBuilder& SetBufferSize(uint64_t size) override;
    std::shared_ptr<Muxer> Build() override;

private:
    // Starts from MuxerSettings' defaults: 0.5 s chunks, 2 s fragments, 10 s segments, a 0x1000000
    // buffer and empty roots, which mean no outputs of that kind.
    MuxerSettings settings_;
};

} // namespace cmaf::muxer
