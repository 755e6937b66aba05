#pragma once

#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/muxer.h>

#include <memory>
#include <mutex>
#include <vector>

namespace cmaf::muxer {

// The keys and IVs of one muxer's protected tracks that are still alive:
// two tracks under one key and IV would encrypt with the same keystream.
// A muxer's track builders share it, and may be used from several threads.
class KeyIVRegistry {
public:
    // Raises std::runtime_error "tracks that share a key need different IVs"
    // when a live track has the same key and IV; otherwise files the track.
    void Claim(const CryptoInfo& info, const std::shared_ptr<MuxingTrack>& track);

private:
    struct Use {
        AesBlock key;
        AesBlock iv;
        std::weak_ptr<MuxingTrack> track;
    };

    std::mutex mutex_;
    std::vector<Use> uses_;
};

} // namespace cmaf::muxer
