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
#   timeline_pause_h264_bframes3.mp4
#   timeline_pause_h264_bframes3.mkv
#                                4 s of 30 fps H.264 (x264 -bf 3) that pauses
#                                0.55 s after its 43rd picture, on a 90 kHz
#                                clock in MP4 and 1 ms in Matroska: the
#                                P-frame after the pause (decode order 40) is
#                                decoded before the three B-frames presented
#                                before it
#   timeline_pauses_1_frame_apart_h264_bframes3.mp4
#                                4 s of 30 fps H.264 (x264 -bf 3) on a
#                                90 kHz clock that pauses 0.6 s before its
#                                42nd picture and again before its 43rd:
#                                both pauses fall between reordered frames
#                                of one group
#   timeline_pauses_3_frames_apart_h264_bframes3_fixed.mp4
#                                the same with fixed B-frame groups
#                                (b-adapt=0) and the second pause before the
#                                45th picture
#   timeline_pauses_1_frame_apart_hevc_bframes4.ts
#                                4 s of 30 fps HEVC (x265 bframes=4, with
#                                x265's default adaptive B-frame groups) in
#                                MPEG-TS that pauses 1 s before its 42nd
#                                picture and again before its 43rd
#   timeline_screen_h264_bframes3.mp4
#   timeline_screen_hevc_bframes4.mp4
#                                40 s of a screen recording whose picture
#                                freezes 15 times, for 0.3 to 1.5 s, with the
#                                frozen copies dropped by mpdecimate and the
#                                frame rate left variable; x264 -bf 3 and x265
#                                bframes=4, most pauses between reordered
#                                frames
#   timeline_screen_blinking_h264_bframes3.mp4
#                                14 s of a screen recording whose picture
#                                freezes 13 times, for 0.5 to 1.2 s, each
#                                freeze 1 to 3 changing pictures after the
#                                last (a cursor that blinks between stills),
#                                dropped by mpdecimate as above; x264 -bf 3
#   timeline_phone_stalls_h264_pyramid.mp4
#                                20 s of 30 fps H.264 (x264 -bf 2 with a
#                                B-pyramid, a key frame every second) on a
#                                90 kHz clock that jitters by up to 1.6 ms
#                                and stalls 7 times for 0.3 to 1.5 s, as a
#                                phone records
#   timeline_pause_then_jump_h264_bframes3.ts
#                                4 s of 25 fps H.264 (x264 -bf 3, fixed
#                                B-frame groups) in MPEG-TS that pauses
#                                2^31 - 1 ticks less 10 frames before its 4th
#                                picture, which B-frames decoded after it are
#                                presented before, and jumps 2^31 - 1 ticks
#                                and 10 frames forward at the P-frame group
#                                of its 10th, six frames later
#   timeline_pause_then_jump_next_frame_h264_bframes3.ts
#                                3.2 s of 25 fps H.264 (x264 -bf 3, fixed
#                                B-frame groups) in MPEG-TS that pauses
#                                2^31 - 1 ticks less 20 frames before its
#                                49th picture and jumps as far at its 50th,
#                                a key frame whose dts lies before the pause,
#                                so a host that times each packet by the
#                                next one's dts gives it a duration across
#                                the gap
#   timeline_jump_7h_h264_bframes2.ts
#   timeline_jump_7h_h264_bframes3.ts
#                                4 s of 30 fps H.264 (x264 -bf 2, -bf 3, a key
#                                frame every second) in MPEG-TS whose clock
#                                jumps 7 h forward at the key frame of its
#                                61st picture: its presentation times jump
#                                there, its decode times two frames later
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
x265_quiet="log-level=error:pools=none:frame-threads=1"
x265_params="keyint=25:min-keyint=25:open-gop=0:scenecut=0:$x265_quiet"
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

# The pause moves every picture from the 44th on 0.55 s later.
pause=(-f lavfi -i "testsrc2=$picture:rate=30" -frames:v 120
    -vf "settb=1/90000,setpts='(N/30+gte(N\,43)*0.55)/TB'" -fps_mode passthrough -enc_time_base 1:90000)
ffmpeg "${common[@]}" "${pause[@]}" "${x264[@]}" -bf 3 -sc_threshold 0 "${output[@]}" -video_track_timescale 90000 \
    -f mp4 timeline_pause_h264_bframes3.mp4
ffmpeg "${common[@]}" "${pause[@]}" "${x264[@]}" -bf 3 -sc_threshold 0 "${output[@]}" \
    -f matroska timeline_pause_h264_bframes3.mkv

# x265 with 4 B-frames and a key frame every 5 s; the preset follows.
x265_bframes4=(-c:v libx265 -crf 40 -pix_fmt yuv420p -flags:v +bitexact
    -x265-params "bframes=4:keyint=150:min-keyint=150:open-gop=0:scenecut=0:$x265_quiet")

# two_pauses <ticks> <first> <second> <encoder and output options>: 4 s of
# 30 fps on a 90 kHz clock that pauses <ticks> before picture <first> and
# again before picture <second>.
two_pauses() {
    local ticks=$1 first=$2 second=$3
    shift 3
    ffmpeg "${common[@]}" -f lavfi -i "testsrc2=$picture:rate=30" -frames:v 120 \
        -vf "settb=1/90000,setpts='N*3000+gte(N\,$first)*$ticks+gte(N\,$second)*$ticks'" -fps_mode passthrough \
        -enc_time_base 1:90000 "$@"
}
two_pauses 54000 41 42 "${x264[@]}" -bf 3 "${output[@]}" -video_track_timescale 90000 \
    -f mp4 timeline_pauses_1_frame_apart_h264_bframes3.mp4
two_pauses 54000 41 44 "${x264[@]}" -bf 3 -x264-params b-adapt=0 "${output[@]}" -video_track_timescale 90000 \
    -f mp4 timeline_pauses_3_frames_apart_h264_bframes3_fixed.mp4
two_pauses 90000 41 42 "${x265_bframes4[@]}" -preset medium "${output[@]}" \
    -f mpegts timeline_pauses_1_frame_apart_hevc_bframes4.ts

ffmpeg "${common[@]}" -f lavfi -i "testsrc2=$picture:rate=25" -frames:v 100 \
    -vf "settb=1/90000,setpts='N*3600+gte(N\,3)*2147447647+gte(N\,9)*2147519647'" -fps_mode passthrough \
    -enc_time_base 1:90000 "${x264[@]}" -bf 3 -x264-params b-adapt=0 "${output[@]}" -muxdelay 0 -muxpreload 0 \
    -f mpegts timeline_pause_then_jump_h264_bframes3.ts

ffmpeg "${common[@]}" -f lavfi -i "testsrc2=$picture:rate=25" -frames:v 80 \
    -vf "settb=1/90000,setpts='N*3600+gte(N\,48)*2147411648+gte(N\,49)*2147411648'" -fps_mode passthrough \
    -enc_time_base 1:90000 "${x264[@]}" -bf 3 -x264-params b-adapt=0:scenecut=0 -force_key_frames "expr:eq(n,49)" \
    "${output[@]}" -muxdelay 0 -muxpreload 0 -f mpegts timeline_pause_then_jump_next_frame_h264_bframes3.ts

# moved_from <picture>:<amount>...: how much later picture N is moved, as
# an expression of N that adds each amount from its picture on.
moved_from() {
    local sum="" move
    for move in "$@"; do
        sum+="+${move#*:}*gte(N\\,${move%:*})"
    done
    echo "$sum"
}

# <source picture>:<frames the picture before it stays frozen>. Each freeze
# holds the source's later pictures back; fps repeats the frozen one in
# exact copies, which mpdecimate drops. testsrc2 drawn larger moves enough
# at 64x48 for mpdecimate to keep every picture that is no copy.
freezes=(37:9 80:21 118:45 170:12 229:33 262:18 321:40 370:10 402:27 468:15 509:36 560:24 611:9 650:42 700:14)
# screen_recording <seconds> <freeze>...: the source options of a recording
# that freezes so, in `screen`.
screen_recording() {
    local seconds=$1
    shift
    screen=(-f lavfi -i "testsrc2=size=320x240:rate=30"
        -vf "scale=64:48,setpts=(N$(moved_from "$@"))/30/TB,fps=30,mpdecimate" -t "$seconds" -fps_mode passthrough)
}
screen_recording 40 "${freezes[@]}"
ffmpeg "${common[@]}" "${screen[@]}" "${x264[@]}" -bf 3 "${output[@]}" -f mp4 timeline_screen_h264_bframes3.mp4
ffmpeg "${common[@]}" "${screen[@]}" "${x265_bframes4[@]}" -preset veryfast "${output[@]}" \
    -f mp4 timeline_screen_hevc_bframes4.mp4

# Still stretches a blinking cursor's 1 to 3 pictures apart.
blinks=(10:24 11:36 13:18 16:30 17:27 19:21 22:33 23:15 25:30 28:24 29:36 31:18 34:27)
screen_recording 14 "${blinks[@]}"
ffmpeg "${common[@]}" "${screen[@]}" "${x264[@]}" -bf 3 "${output[@]}" -f mp4 timeline_screen_blinking_h264_bframes3.mp4

# <picture>:<seconds the camera stalls before it>
stalls=(71:0.3 163:1.5 204:0.7 290:1.1 352:0.45 431:0.9 507:1.3)
ffmpeg "${common[@]}" -f lavfi -i "testsrc2=$picture:rate=30" -frames:v 600 \
    -vf "settb=1/90000,setpts='(N/30$(moved_from "${stalls[@]}")+mod(N*7\,5)*0.0004)/TB'" \
    -fps_mode passthrough -enc_time_base 1:90000 "${x264[@]}" -bf 2 -g 30 -x264-params b-pyramid=normal "${output[@]}" -video_track_timescale 90000 \
    -f mp4 timeline_phone_stalls_h264_pyramid.mp4

# 25,200 s later from the 61st picture, a key frame.
for bframes in 2 3; do
    ffmpeg "${common[@]}" -f lavfi -i "testsrc2=$picture:rate=30:duration=4" \
        -vf "settb=1/90000,setpts='PTS+gte(N\,60)*25200/TB'" -fps_mode passthrough -enc_time_base 1:90000 \
        "${x264[@]}" -bf "$bframes" -g 30 -keyint_min 30 -sc_threshold 0 "${output[@]}" \
        -f mpegts "timeline_jump_7h_h264_bframes$bframes.ts"
done
