#!/usr/bin/env bash
# Makes the streams the GPU decoder's tests feed beyond the codec fixtures
# (make_codec_fixtures.sh), with the presentation times of each in decode
# order (<name>.packets.txt, ffprobe's view of the MP4 encoded alongside):
#   decode_h264_ipp.h264     H.264 without B-frames, 320x240, 8 frames, for
#                            pictures that leave the decoder as they come.
#   decode_h264_novui.h264   H.264 with B-frames whose sequence parameter set
#                            carries no VUI, so it states no reorder depth:
#                            320x240 at level 1.1, whose decoded picture
#                            buffer holds 3 pictures of that size. 60 frames.
#   decode_h264_splice.h264  60 frames without B-frames, then 60 with them,
#   decode_hevc_splice.hevc  with no end of stream between: H.264 at 320x240,
#                            HEVC from 320x240 to 640x480.
# Running it again rewrites the same files: inputs are synthetic, encoding is
# single-threaded and bit-exact, and no metadata is kept.
set -euo pipefail

cd "$(dirname "$0")"

common=(-hide_banner -loglevel error -y)
output=(-map_metadata -1 -fflags +bitexact)
h264=(-c:v libx264 -threads 1 -preset veryfast -crf 40 -pix_fmt yuv420p -flags:v +bitexact)
hevc=(-c:v libx265 -preset veryfast -crf 40 -pix_fmt yuv420p -flags:v +bitexact)
hevc_params="log-level=error:pools=none:frame-threads=1:info=0"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source_of() {
    echo "testsrc2=size=$1:rate=30:duration=4"
}

# encode <size> <frames> <format> <encoder options...>: $scratch/part.<format>
# and its packets in $scratch/part.packets.txt
encode() {
    local size=$1 frames=$2 format=$3
    shift 3
    ffmpeg "${common[@]}" -f lavfi -i "$(source_of "$size")" -frames:v "$frames" "$@" "${output[@]}" \
        -f mp4 "$scratch/part.mp4"
    ffprobe -v error -ignore_editlist 1 -select_streams 0 -show_entries packet=pts,dts,duration,size,flags \
        -of compact=p=0 "$scratch/part.mp4" > "$scratch/part.packets.txt"
    ffmpeg "${common[@]}" -i "$scratch/part.mp4" -c copy -bsf:v "${format}_mp4toannexb" "${output[@]}" \
        -f "$format" "$scratch/part.$format"
}

# Appends the part to <name>.<format>, its times after those already there.
append() {
    local name=$1 format=$2
    local offset=0
    if [[ -s "$name.packets.txt" ]]; then
        offset=$(awk -F'[=|]' '{ end = $2 + $6; if (end > last) last = end } END { print last }' "$name.packets.txt")
    fi
    cat "$scratch/part.$format" >> "$name.$format"
    awk -F'|' -v offset="$offset" 'BEGIN { OFS = "|" } { split($1, pts, "="); split($2, dts, "=");
        $1 = "pts=" pts[2] + offset; $2 = "dts=" dts[2] + offset; print }' "$scratch/part.packets.txt" \
        >> "$name.packets.txt"
}

ffmpeg "${common[@]}" -f lavfi -i "$(source_of 320x240)" -frames:v 8 \
    -c:v libx264 -threads 1 -preset veryfast -bf 0 -pix_fmt yuv420p -flags:v +bitexact \
    -map_metadata -1 -fflags +bitexact -f h264 decode_h264_ipp.h264

rm -f decode_h264_novui.* decode_h264_splice.* decode_hevc_splice.*
encode 320x240 60 h264 "${h264[@]}" -bf 3 -x264-params "level=1.1:ref=1:b-pyramid=strict"
append decode_h264_novui h264
python3 strip_h264_vui.py decode_h264_novui.h264 "$scratch/novui.h264"
mv "$scratch/novui.h264" decode_h264_novui.h264

encode 320x240 60 h264 "${h264[@]}" -bf 0
append decode_h264_splice h264
encode 320x240 60 h264 "${h264[@]}" -bf 2
append decode_h264_splice h264

encode 320x240 60 hevc "${hevc[@]}" -x265-params "bframes=0:$hevc_params"
append decode_hevc_splice hevc
encode 640x480 60 hevc "${hevc[@]}" -x265-params "bframes=2:$hevc_params"
append decode_hevc_splice hevc
