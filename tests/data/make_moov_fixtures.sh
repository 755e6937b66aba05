#!/usr/bin/env bash
# Makes the small plain MP4 files whose 'moov' the sample entry tests read,
# and records next to each (<name>.ffprobe.txt) what ffprobe reports of its
# stream, for the tests to compare with. Running it again rewrites the same
# files: inputs are synthetic, encoding is single-threaded and bit-exact, and
# no metadata is kept.
set -euo pipefail

cd "$(dirname "$0")"

common=(-hide_banner -loglevel error -y)
output=(-map_metadata -1 -fflags +bitexact -f mp4)
video_source=(-f lavfi -i "testsrc2=size=64x48:rate=25:duration=0.12")
audio_source=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.1")
h264=(-c:v libx264 -threads 1 -preset veryfast -pix_fmt yuv420p -flags:v +bitexact)
hevc=(-c:v libx265 -preset veryfast -pix_fmt yuv420p -flags:v +bitexact
      -x265-params "log-level=error:pools=none:frame-threads=1")
aac=(-c:a aac -b:a 32k -ac 2 -flags:a +bitexact)

record() {
    ffprobe -v error -select_streams 0 \
        -show_entries stream=codec_tag_string,width,height,profile,level,sample_rate,channels \
        -of default=noprint_wrappers=1 "$1" > "${1%.mp4}.ffprobe.txt"
}

ffmpeg "${common[@]}" "${video_source[@]}" "${h264[@]}" "${output[@]}" moov_h264.mp4
ffmpeg "${common[@]}" "${video_source[@]}" "${hevc[@]}" -tag:v hvc1 "${output[@]}" moov_hevc_hvc1.mp4
ffmpeg "${common[@]}" "${video_source[@]}" "${hevc[@]}" -tag:v hev1 "${output[@]}" moov_hevc_hev1.mp4
ffmpeg "${common[@]}" "${audio_source[@]}" "${aac[@]}" "${output[@]}" moov_aac.mp4

for file in moov_h264.mp4 moov_hevc_hvc1.mp4 moov_hevc_hev1.mp4 moov_aac.mp4; do
    record "$file"
done
