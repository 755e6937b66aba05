#pragma once

// What the backend's encoders and decoders on FFmpeg share.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
}

#include <algorithm>
#include <cstdint>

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

// The cores the calling thread may run on, as FFmpeg counts them, up to the
// most codec threads worth having: beyond 16 they gain little on the picture
// sizes served.
inline uint32_t CodecCores()
{
    constexpr int kMaxCodecThreads = 16;
    return static_cast<uint32_t>(std::clamp(av_cpu_count(), 1, kMaxCodecThreads));
}

}  // namespace qv::accel
