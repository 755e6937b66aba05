#pragma once

#include <cstdint>

namespace cmaf::muxer {

// One entry of a sample's subsample map in 'senc': clear bytes, then
// protected bytes. Hosts see it through the crypto interface without the box
// library; the 'senc' box reads and writes it through its field list.
struct SubsampleInfo {
    uint16_t bytesOfClearData = 0;
    uint32_t bytesOfProtectedData = 0;

    bool operator==(const SubsampleInfo&) const = default;

    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("bytes of clear data", self.bytesOfClearData);
        v("bytes of protected data", self.bytesOfProtectedData);
    }
};

} // namespace cmaf::muxer
