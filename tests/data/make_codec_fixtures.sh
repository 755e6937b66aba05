#!/usr/bin/env bash
# Makes the elementary streams the media handler tests feed in, and from each
# the MP4 that ffmpeg makes by copying it, for the tests to compare samples
# with. Next to each MP4, ffprobe's view of it:
#   <name>.packets.txt  one line per packet: pts=..|duration=..|size=..|flags=..
#   <name>.stream.txt   key=value lines: profile, level, pix_fmt, ...
# Running it again rewrites the same files: inputs are synthetic, encoding is
# single-threaded and bit-exact, and no metadata is kept.
#
# The video MP4s are made with the parameter sets (and, for HEVC, the prefix
# SEI) that lead an access unit taken out of the samples: ffmpeg's own muxer
# keeps them in band, while a track written here carries them only in its
# configuration box. The configuration box ffmpeg writes keeps them as usual.
set -euo pipefail

cd "$(dirname "$0")"

common=(-hide_banner -loglevel error -y)
output=(-map_metadata -1 -fflags +bitexact)
video_source=(-f lavfi -i "testsrc2=size=128x96:rate=30:duration=1")
audio_source=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.5")
h264=(-c:v libx264 -threads 1 -preset veryfast -bf 2 -pix_fmt yuv420p -flags:v +bitexact)
hevc=(-c:v libx265 -preset veryfast -pix_fmt yuv420p -flags:v +bitexact
      -x265-params "bframes=2:log-level=error:pools=none:frame-threads=1")
aac=(-c:a aac -b:a 48k -ac 2 -flags:a +bitexact)

record() {
    local name=$1
    ffprobe -v error -select_streams 0 -show_entries packet=size,pts,duration,flags \
        -of compact=p=0 "$name.mp4" > "$name.packets.txt"
    ffprobe -v error -select_streams 0 \
        -show_entries stream=codec_name,codec_tag_string,profile,level,pix_fmt,width,height,sample_rate,channels \
        -of default=noprint_wrappers=1 "$name.mp4" > "$name.stream.txt"
}

ffmpeg "${common[@]}" "${video_source[@]}" "${h264[@]}" "${output[@]}" -f h264 codec_h264.h264
ffmpeg "${common[@]}" -r 30 -i codec_h264.h264 -c copy -bsf:v "filter_units=remove_types=7|8" \
    "${output[@]}" -f mp4 codec_h264.mp4

ffmpeg "${common[@]}" "${video_source[@]}" "${hevc[@]}" "${output[@]}" -f hevc codec_hevc.hevc
ffmpeg "${common[@]}" -r 30 -i codec_hevc.hevc -c copy -bsf:v "filter_units=remove_types=32|33|34|39" \
    -tag:v hvc1 "${output[@]}" -f mp4 codec_hevc.mp4

ffmpeg "${common[@]}" "${audio_source[@]}" "${aac[@]}" "${output[@]}" -f adts codec_aac.aac
ffmpeg "${common[@]}" -i codec_aac.aac -c copy "${output[@]}" -f mp4 codec_aac.mp4

for name in codec_h264 codec_hevc codec_aac; do
    record "$name"
done
