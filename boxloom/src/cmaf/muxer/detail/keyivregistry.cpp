#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/keyivregistry.h>

#include <stdexcept>

namespace cmaf::muxer {

namespace {

constexpr uint32_t kCenc = common::Fourcc("cenc");
// A 'cenc' track's samples take the IV's first 8 bytes plus their index,
// so it holds every counter from there on, for at most 2^32 samples.
constexpr uint64_t kCencSamplesPerTrack = uint64_t{1} << 32;

uint64_t CounterBase(const AesBlock& iv)
{
    uint64_t base = 0;
    for (size_t i = 0; i < 8; ++i) {
        base = (base << 8) | iv[i];
    }
    return base;
}

bool CencSequencesMeet(const AesBlock& a, const AesBlock& b)
{
    const uint64_t first = CounterBase(a);
    const uint64_t second = CounterBase(b);
    // Unsigned differences wrap as the 64-bit counters do.
    return second - first < kCencSamplesPerTrack || first - second < kCencSamplesPerTrack;
}

} // namespace

void KeyIVRegistry::Claim(const CryptoInfo& info, const std::shared_ptr<MuxingTrack>& track)
{
    const std::lock_guard lock(mutex_);
    std::erase_if(uses_, [](const Use& use) { return use.track.expired(); });
    for (const Use& use : uses_) {
        if (use.key != info.key) {
            continue;
        }
        if (use.scheme == kCenc && info.scheme == kCenc) {
            if (CencSequencesMeet(use.iv, info.iv)) {
                throw std::runtime_error("Two 'cenc' tracks share a key and their IV sequences would meet (each "
                                         "sample counts up from the IV's first 8 bytes): give each track a random IV");
            }
        } else if (use.iv == info.iv) {
            throw std::runtime_error("tracks that share a key need different IVs");
        }
    }
    uses_.push_back({info.key, info.iv, info.scheme, track});
}

} // namespace cmaf::muxer
