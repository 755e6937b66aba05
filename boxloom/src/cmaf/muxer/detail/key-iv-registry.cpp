/*
 * Records each claimed key and IV pair under a mutex and refuses a claim whose exact pair is
 * already held by a track that is still alive.
 */
#include <cmaf/muxer/detail/keyivregistry.h>

#include <algorithm>
#include <stdexcept>

namespace cmaf::muxer {

void KeyIVRegistry::Claim(const CryptoInfo& info, const std::shared_ptr<MuxingTrack>& track)
{
    const std::lock_guard lock(mutex_);
    // Dropping uses whose track has expired lets a destroyed track's key and IV pair be claimed
    // again.
    std::erase_if(uses_, [](const Use& use) { return use.track.expired(); });
    const bool taken = std::any_of(uses_.begin(), uses_.end(),
                                   [&info](const Use& use) { return use.key == info.key && use.iv == info.iv; });
    if (taken) {
        throw std::runtime_error("tracks that share a key need different IVs");
    }
    uses_.push_back({info.key, info.iv, track});
}

} // namespace cmaf::muxer
