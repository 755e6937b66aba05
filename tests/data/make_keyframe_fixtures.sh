#!/usr/bin/env bash
# Makes the stream the cut tests feed when a key frame is refused at a chunk,
# fragment or segment boundary: H.264 without B-frames, 64x48 at 25 frames a
# second, 40 frames, an IDR picture every 5th frame (0.2 s) and P pictures
# between. Running it again rewrites the same file: the input is synthetic,
# encoding is single-threaded and bit-exact, and no metadata is kept.
set -euo pipefail

cd "$(dirname "$0")"

ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=64x48:rate=25:duration=1.6" \
    -c:v libx264 -threads 1 -preset veryfast -bf 0 -g 5 -keyint_min 5 -sc_threshold 0 -pix_fmt yuv420p \
    -flags:v +bitexact -map_metadata -1 -fflags +bitexact -f h264 keyframes_h264_p.h264
