#!/usr/bin/env bash
# Makes the stream the GPU decoder's tests feed when pictures must leave the
# decoder in the order they come: H.264 without B-frames, 320x240, 8 frames.
# The B-frame streams those tests use are the codec fixtures
# (make_codec_fixtures.sh). Running it again rewrites the same file.
set -euo pipefail

cd "$(dirname "$0")"

ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=320x240:rate=30:duration=1" -frames:v 8 \
    -c:v libx264 -threads 1 -preset veryfast -bf 0 -pix_fmt yuv420p -flags:v +bitexact \
    -map_metadata -1 -fflags +bitexact -f h264 decode_h264_ipp.h264
