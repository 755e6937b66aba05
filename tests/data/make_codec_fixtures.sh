#!/usr/bin/env bash
# Makes the elementary streams the media handler tests feed in, and the MP4
# each comes from, for the tests to compare samples with. Next to each MP4,
# ffprobe's view of it:
#   <name>.packets.txt  one line per packet in decode order, times as stored
#                       (edit list ignored): pts=..|dts=..|duration=..|size=..|flags=..
#   <name>.stream.txt   key=value lines: profile, level, pix_fmt, ...
# Running it again rewrites the same files: inputs are synthetic, encoding is
# single-threaded and bit-exact, and no metadata is kept.
#
# Video is encoded twice with the same settings: into an Annex B stream and
# straight into an MP4, whose packets carry the encoder's presentation times
# with B-frames reordered (a stream copied from Annex B has none). The MP4
# kept for the tests leaves out what a track written here carries only in
# its configuration box: the parameter sets. x265 writes no SEI of its
# options, which ffmpeg would move into the MP4's 'hvcC' and a track written
# here keeps in its first sample.
set -euo pipefail

cd "$(dirname "$0")"

common=(-hide_banner -loglevel error -y)
output=(-map_metadata -1 -fflags +bitexact)
video_source=(-f lavfi -i "testsrc2=size=128x96:rate=30:duration=1")
audio_source=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.5")
h264=(-c:v libx264 -threads 1 -preset veryfast -bf 2 -pix_fmt yuv420p -flags:v +bitexact)
hevc=(-c:v libx265 -preset veryfast -pix_fmt yuv420p -flags:v +bitexact
      -x265-params "bframes=2:log-level=error:pools=none:frame-threads=1:info=0")
aac=(-c:a aac -b:a 48k -ac 2 -flags:a +bitexact)

record() {
    local name=$1
    ffprobe -v error -ignore_editlist 1 -select_streams 0 -show_entries packet=pts,dts,duration,size,flags \
        -of compact=p=0 "$name.mp4" > "$name.packets.txt"
    ffprobe -v error -select_streams 0 \
        -show_entries stream=codec_name,codec_tag_string,profile,level,pix_fmt,width,height,sample_rate,channels \
        -of default=noprint_wrappers=1 "$name.mp4" > "$name.stream.txt"
}

# video <name> <encoder options array> <format> <in-band NAL unit types> <tag>
video() {
    local name=$1 format=$3 inband=$4 tag=$5
    local -n encoder=$2
    local encoded="$name.encoded.mp4"
    ffmpeg "${common[@]}" "${video_source[@]}" "${encoder[@]}" "${output[@]}" -f "$format" "$name.$format"
    ffmpeg "${common[@]}" "${video_source[@]}" "${encoder[@]}" "${output[@]}" -f mp4 "$encoded"
    ffmpeg "${common[@]}" -i "$encoded" -c copy -bsf:v "filter_units=remove_types=$inband" -tag:v "$tag" \
        "${output[@]}" -f mp4 "$name.mp4"
    rm "$encoded"
}

video codec_h264 h264 h264 "7|8" avc1
video codec_hevc hevc hevc "32|33|34" hvc1

ffmpeg "${common[@]}" "${audio_source[@]}" "${aac[@]}" "${output[@]}" -f adts codec_aac.aac
ffmpeg "${common[@]}" -i codec_aac.aac -c copy "${output[@]}" -f mp4 codec_aac.mp4

for name in codec_h264 codec_hevc codec_aac; do
    record "$name"
done
