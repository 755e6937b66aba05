#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qv::accel {

// FFmpeg's messages, and those the codec libraries pass through it, would add
// lines to the layer's one report per failure; the failure reaches the
// caller as a status instead. Raised by this much, every level is above the
// most verbose one (the sum must stay below 256, whose multiples FFmpeg reads
// as colours).
inline void SilenceLog(AVCodecContext& codec)
{
    codec.log_level_offset = AV_LOG_TRACE + 1;
}

} // namespace qv::accel
