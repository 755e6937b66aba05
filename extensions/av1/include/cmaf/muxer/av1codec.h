#pragma once

#include <cmaf/muxer/codec.h>

namespace cmaf::muxer {

// The AV1 codec record, served by the tilemod plug-in (load it by name
// first): the long name stands in `name`, the short one in `description`, so
// an AV1 track's default selection set is "av1". Its codec data is a
// VideoCodecData; frames are temporal units in the low-overhead format (every
// OBU with its size field).
inline constexpr CodecInfo kAV1Codec{
    UUID("536fb85b-bcd2-49c7-9f3d-1a5f4cf0c4a6"),
    "AOMedia Video 1 codec",
    "av1",
    UUID("396deca7-2afd-4c4b-b7ed-a89cab6b0540"),
};

} // namespace cmaf::muxer
