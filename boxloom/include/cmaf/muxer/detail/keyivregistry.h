#pragma once

#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/muxer.h>

#include <memory>
#include <mutex>
#include <vector>

namespace cmaf::muxer {

// The keys and IVs of one muxer's protected tracks that are still alive:
// two tracks under one key would encrypt with the same keystream where
// their samples' IVs meet. A 'cenc' track's samples count up from the IV's
// first 8 bytes, so its IVs are those 2^32 counters; other tracks use their
// whole IV. A muxer's track builders share it, and may be used from several
// threads.
class KeyIVRegistry {
public:
    // Raises std::runtime_error when a live track under the same key has
    // IVs the new one would use too: for two 'cenc' tracks whose counters
    // lie within 2^32 of each other (modulo 2^64), otherwise "tracks that
    // share a key need different IVs" for the same IV. Else files the track.
    void Claim(const CryptoInfo& info, const std::shared_ptr<MuxingTrack>& track);

private:
    struct Use {
        AesBlock key;
        AesBlock iv;
        uint32_t scheme;
        std::weak_ptr<MuxingTrack> track;
    };

    std::mutex mutex_;
    std::vector<Use> uses_;
};

} // namespace cmaf::muxer
