#!/usr/bin/env bash
# Makes priming_h264_aac.mp4: one second of H.264 with B-frames and of AAC,
# as ffmpeg writes an MP4. Its AAC encoder primes with one frame that the
# file's edit list hides, so libavformat hands the audio out from -1024
# (1/48000 s) while the video starts at 0.
set -euo pipefail

cd "$(dirname "$0")"

ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=64x48:rate=25:duration=1" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" \
    -c:v libx264 -threads 1 -preset veryfast -bf 2 -g 25 -pix_fmt yuv420p \
    -c:a aac -b:a 32k -ac 2 \
    -map_metadata -1 -fflags +bitexact -flags +bitexact priming_h264_aac.mp4
