#!/usr/bin/env bash
# Makes the sample that `make demo` muxes: four seconds of H.264 (no B-frames,
# so a host can time frames by their order) and of AAC, both synthetic.
# Running it again rewrites the same bytes.
set -euo pipefail

cd "$(dirname "$0")/demo"

common=(-hide_banner -loglevel error -y)
output=(-map_metadata -1 -fflags +bitexact)

ffmpeg "${common[@]}" -f lavfi -i "testsrc2=size=320x180:rate=25:duration=4" \
    -c:v libx264 -threads 1 -preset veryfast -crf 34 -bf 0 -g 25 -pix_fmt yuv420p -flags:v +bitexact \
    "${output[@]}" -f h264 demo.h264
ffmpeg "${common[@]}" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
    -c:a aac -b:a 64k -ac 2 -flags:a +bitexact "${output[@]}" -f adts demo.aac
