#!/usr/bin/env bash
# Makes the small fragmented MP4 files the fragment tests read. Running it
# again rewrites the same files: inputs are synthetic, encoding is
# single-threaded and bit-exact, and no metadata is kept.
set -euo pipefail

cd "$(dirname "$0")"

common=(-hide_banner -loglevel error -y)
output=(-map_metadata -1 -fflags +bitexact)
video_source=(-f lavfi -i "testsrc2=size=160x90:rate=25:duration=1.6")
audio_source=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1.6")
# B-frames on, a key frame every 0.4 s so each file holds several fragments.
video_codec=(-c:v libx264 -threads 1 -preset veryfast -bf 2 -g 10 -keyint_min 10 -sc_threshold 0
             -pix_fmt yuv420p -flags:v +bitexact -x264-params "bframes=2:b-pyramid=0:aud=0")
audio_codec=(-c:a aac -b:a 32k -ac 1 -flags:a +bitexact)

ffmpeg "${common[@]}" "${video_source[@]}" "${video_codec[@]}" "${output[@]}" \
    -movflags cmaf+global_sidx -f mp4 video_cmaf_sidx.mp4

ffmpeg "${common[@]}" "${video_source[@]}" "${video_codec[@]}" "${output[@]}" \
    -movflags frag_keyframe+empty_moov+default_base_moof -f mp4 video_frag_keyframe.mp4

ffmpeg "${common[@]}" "${audio_source[@]}" "${audio_codec[@]}" "${output[@]}" \
    -movflags cmaf -frag_duration 400000 -f mp4 audio_cmaf.mp4
