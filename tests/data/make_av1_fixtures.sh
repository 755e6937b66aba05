#!/usr/bin/env bash
# Makes the AV1 streams the tilemod tests feed in. Each stream is encoded
# once into an MP4 by ffmpeg; from that MP4 ffmpeg copies it into
#   <name>.obu          the low-overhead OBU stream (a temporal delimiter
#                       before every temporal unit), what a host hands in
#   <name>.frag.mp4     a fragmented CMAF MP4 (first stream only)
# and ffprobe lists it:
#   <name>.packets.txt  one line per packet in decode order:
#                       pts=..|dts=..|duration=..|size=..|flags=..
# Running it again rewrites the same files: inputs are synthetic, encoding
# is single-threaded and no metadata is kept.
set -euo pipefail

cd "$(dirname "$0")"

export SVT_LOG=1
common=(-hide_banner -loglevel error -y)
output=(-map_metadata -1 -fflags +bitexact -flags:v +bitexact)

# encode <name> <size> <frames> <encoder options...>
encode() {
    local name=$1 size=$2 frames=$3
    shift 3
    ffmpeg "${common[@]}" -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v "$frames" "$@" "${output[@]}" \
        -f mp4 "$name.mp4"
    ffmpeg "${common[@]}" -i "$name.mp4" -c copy "${output[@]}" -f obu "$name.obu"
    ffprobe -v error -select_streams 0 -show_entries packet=pts,dts,duration,size,flags -of compact=p=0 \
        "$name.mp4" > "$name.packets.txt"
}

aom=(-c:v libaom-av1 -threads 1 -cpu-used 8 -row-mt 0)

# 8-bit 4:2:0 with a key frame every five frames.
encode av1_aom_8bit 128x96 11 "${aom[@]}" -g 5 -pix_fmt yuv420p
# 10-bit, two tile columns.
encode av1_aom_10bit_tiles 256x64 4 "${aom[@]}" -g 30 -tiles 2x1 -pix_fmt yuv420p10le
# The other encoder, 8-bit.
encode av1_svt_8bit 96x64 4 -c:v libsvtav1 -preset 12 -svtav1-params lp=1 -g 30 -pix_fmt yuv420p

ffmpeg "${common[@]}" -i av1_aom_8bit.mp4 -c copy -movflags cmaf+frag_keyframe+empty_moov+default_base_moof \
    "${output[@]}" -f mp4 av1_aom_8bit.frag.mp4
