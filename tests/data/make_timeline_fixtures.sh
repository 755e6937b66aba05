#!/usr/bin/env bash
# Makes the files the timeline suite (tests/interop/muxer/timeline_test.cpp)
# reads with libavformat, as hosts get them from ffmpeg, each timed as its
# container times it:
#   timeline_matroska.mkv        60 s of AAC (48 kHz: frames of 21.333 ms)
#                                and 29.97 fps H.264 with B-frames in
#                                Matroska's 1 ms time base: durations
#                                rounded, the first video packets without dts
#   timeline_vfr_editlist.mp4    H.264 with B-frames whose frames last 45.3
#                                and 15.3 ms in turn; the edit list moves
#                                its decode times below 0 and libavformat
#                                gives every packet duration 0
#   timeline_mpegts_wrap.ts      H.264 and AAC in MPEG-TS, whose 33-bit
#                                90 kHz clock wraps 1.3 s in: libavformat
#                                gives the times before the wrap below 0
#   timeline_bframes_25fps.mp4   4 s of 25 fps H.264 with 3 B-frames
#   timeline_splice_<codec>_<first>_then_<second>.ts
#                                two parts of 2 s at one picture size, one
#                                without reordering (x264 -bf 0, x265
#                                bframes=0) and one with B-frames, in either
#                                order, each with its parameter sets before
#                                its IDR; the second part is decoded after
#                                the first and presented from the frame
#                                after the first's last (later where its
#                                B-frame delay asks), and ffmpeg's concat
#                                protocol joins them
#   timeline_splice_h264_10_bframes_then_plain.ts
#   timeline_splice_hevc_10_bframes4_then_plain.ts
#                                as the splices above, the first part only
#                                10 frames (x264 -bf 3, x265 bframes=4) and
#                                the second 50 without reordering: the splice
#                                falls in a first chunk of a few seconds
# Running it again rewrites the same files: inputs are synthetic, encoding is
# single-threaded and bit-exact, and no metadata is kept.
set -euo pipefail

cd "$(dirname "$0")"

common=(-hide_banner -loglevel error -y)
output=(-map_metadata -1 -fflags +bitexact)
picture="size=64x48"
x264=(-c:v libx264 -threads 1 -preset veryfast -crf 40 -pix_fmt yuv420p -flags:v +bitexact)
silence=(-f lavfi -i "anullsrc=sample_rate=48000:channel_layout=mono")
aac=(-c:a aac -b:a 8k -flags:a +bitexact)

ffmpeg "${common[@]}" -f lavfi -i "testsrc2=$picture:rate=30000/1001:duration=60" "${silence[@]}" -t 60 \
    -map 0 -map 1 "${x264[@]}" -bf 2 -g 60 "${aac[@]}" "${output[@]}" -f matroska timeline_matroska.mkv

# Frame n is presented at floor(n / 2) * 60.6 ms, plus 45.3 ms when n is odd.
ffmpeg "${common[@]}" -f lavfi -i "testsrc2=$picture:rate=25:duration=8" \
    -vf "settb=1/10000,setpts=floor(N/2)*606+mod(N\,2)*453" -fps_mode passthrough -enc_time_base 1/10000 \
    "${x264[@]}" -bf 3 -g 50 "${output[@]}" -f mp4 timeline_vfr_editlist.mp4

# 2^33 ticks of 90 kHz are 95443.7 s; the muxer starts its clock 1.4 s later.
ffmpeg "${common[@]}" -f lavfi -i "testsrc2=$picture:rate=25:duration=4" "${silence[@]}" -t 4 \
    -map 0 -map 1 "${x264[@]}" -bf 2 -g 50 "${aac[@]}" "${output[@]}" -output_ts_offset 95441 \
    -f mpegts timeline_mpegts_wrap.ts

ffmpeg "${common[@]}" -f lavfi -i "testsrc2=$picture:rate=25:duration=4" "${x264[@]}" -bf 3 -g 50 \
    "${output[@]}" -f mp4 timeline_bframes_25fps.mp4

part_source=(-f lavfi -i "testsrc2=$picture:rate=25:duration=2")
part_output=("${output[@]}" -muxdelay 0 -muxpreload 0 -f mpegts)
x265_params="keyint=25:min-keyint=25:open-gop=0:scenecut=0:log-level=error:pools=none:frame-threads=1"
h264_plain=("${x264[@]}" -bf 0 -g 25)
h264_bframes=("${x264[@]}" -bf 3 -g 25)
hevc_plain=(-c:v libx265 -preset veryfast -pix_fmt yuv420p -flags:v +bitexact -x265-params "bframes=0:$x265_params")
hevc_bframes=(-c:v libx265 -preset veryfast -pix_fmt yuv420p -flags:v +bitexact -x265-params "bframes=3:$x265_params")
hevc_bframes4=(-c:v libx265 -preset veryfast -pix_fmt yuv420p -flags:v +bitexact -x265-params "bframes=4:$x265_params")

# part <encoder options array> <clock offset in seconds> <file> [frames]
part() {
    local -n encoder=$1
    ffmpeg "${common[@]}" "${part_source[@]}" "${encoder[@]}" -frames:v "${4:-50}" "${part_output[@]}" \
        -output_ts_offset "$2" "$3"
}

# times <file> <field> <min|max|last>: one of the file's packet times, in
# 90 kHz ticks.
times() {
    ffprobe -v error -show_entries "packet=$2" -of csv=p=0 "$1" | grep . |
        awk -F, -v pick="$3" 'NR == 1 || (pick == "min" && $1 < t) || (pick == "max" && $1 > t) || pick == "last" { t = $1 }
                          END { print t }'
}

# splice <name> <first encoder options array> <second encoder options array>
#        [frames of the first part]
splice() {
    local name=$1 first_frames=${4:-50}
    part "$2" 10 "$name.first.ts" "$first_frames"
    part "$3" 10 "$name.second.ts"
    local frame=3600 presented decoded delay
    presented=$(($(times "$name.first.ts" pts max) + frame - $(times "$name.second.ts" pts min)))
    decoded=$(($(times "$name.first.ts" dts last) + frame - $(times "$name.second.ts" dts min)))
    delay=$((presented > decoded ? presented : decoded))
    part "$3" "$(awk -v ticks="$delay" 'BEGIN { printf "%.6f", 10 + ticks / 90000 }')" "$name.second.ts"
    ffmpeg "${common[@]}" -i "concat:$name.first.ts|$name.second.ts" -map 0 -c copy -copyts "${part_output[@]}" \
        "$name.ts"
    rm "$name.first.ts" "$name.second.ts"
}

splice timeline_splice_h264_plain_then_bframes h264_plain h264_bframes
splice timeline_splice_h264_bframes_then_plain h264_bframes h264_plain
splice timeline_splice_hevc_plain_then_bframes hevc_plain hevc_bframes
splice timeline_splice_hevc_bframes_then_plain hevc_bframes hevc_plain
splice timeline_splice_h264_10_bframes_then_plain h264_bframes h264_plain 10
splice timeline_splice_hevc_10_bframes4_then_plain hevc_bframes4 hevc_plain 10
