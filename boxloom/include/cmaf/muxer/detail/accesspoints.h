#pragma once

#include <cmaf/muxer/mediahandler.h>

#include <cstdint>
#include <optional>

namespace cmaf::muxer {

// The stream access point type of each sync sample, as the samples after
// it show: 1 when none of them presents before it, 2 when those that do
// (its leading samples) all decode from it, 3 when some may need samples
// before it (an open GOP). Only the type of a point that begins a chunk is
// written, in the 'sidx', and the samples that settle it may come after
// that chunk has ended.
class AccessPointTypes {
public:
    struct Step {
        // The type the sample has as an access point so far; 0 for a
        // sample that is none.
        uint8_t type = 0;
        // The latest access point's new type, when this sample raised it
        // and that point began a chunk.
        std::optional<uint8_t> raised;
    };

    // Takes each sample added to the track, in decoding order.
    Step Take(bool sync, PictureAccess access, int64_t presentationTime, bool startsChunk);

private:
    struct Point {
        int64_t presentationTime = 0;
        bool closed = false;
        bool beganChunk = false;
        uint8_t type = 0;
    };

    std::optional<Point> point_;
};

} // namespace cmaf::muxer
