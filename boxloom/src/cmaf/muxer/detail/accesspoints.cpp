#include <cmaf/muxer/detail/accesspoints.h>

namespace cmaf::muxer {

namespace {

constexpr uint8_t kNoLeadingSamples = 1;
constexpr uint8_t kDecodableLeadingSamples = 2;
constexpr uint8_t kSkippedLeadingSamples = 3;

} // namespace

// A leading sample that the bytes do not show decodable (a host's key flag
// on a recovery point, say) is taken as needing what came before, which is
// what an open GOP's leading pictures do.
AccessPointTypes::Step AccessPointTypes::Take(bool sync, PictureAccess access, int64_t presentationTime,
                                              bool startsChunk)
{
    if (sync) {
        point_ = Point{presentationTime, access == PictureAccess::closedPoint, startsChunk, kNoLeadingSamples};
        return {point_->type, std::nullopt};
    }
    if (!point_ || presentationTime >= point_->presentationTime) {
        return {};
    }
    const bool decodable =
        access != PictureAccess::skippedLeading && (point_->closed || access == PictureAccess::decodableLeading);
    const uint8_t type = decodable ? kDecodableLeadingSamples : kSkippedLeadingSamples;
    if (type <= point_->type) {
        return {};
    }
    point_->type = type;
    return {0, point_->beganChunk ? std::optional<uint8_t>(type) : std::nullopt};
}

} // namespace cmaf::muxer
