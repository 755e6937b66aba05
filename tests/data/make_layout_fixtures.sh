#!/usr/bin/env bash
# Makes small fragmented files laid out otherwise than the muxer lays its
# own out, for the demuxer to read as ffmpeg reads them or to refuse:
#   layout_base_offset.mp4    ffmpeg's fragments without default_base_moof:
#                             each 'tfhd' carries an explicit base data offset
#   layout_padded_offset.mp4  16 unused bytes at the start of each 'mdat',
#                             the 'trun' data offsets past them
#   layout_two_runs.mp4       two 'trun' in each 'traf'
#   layout_two_runs_continued.mp4  the same, the second 'trun' without a data
#                             offset, so that its data follows the first's
#   layout_video_audio.mp4    ffmpeg's default fragmented file of two tracks,
#   layout_audio_video.mp4    video first, and audio first
#   layout_protected2.mp4     ffmpeg's 'cenc' fragments with the 'tenc'
#                             default_isProtected set to 2
#   layout_sidx_per_fragment.mp4      ffmpeg's dash fragments: a 'sidx' before
#   layout_sidx_per_fragment_aac.mp4  every fragment, an 'mfra' at the end
#   layout_sidx_hierarchical.mp4  the same video fragments behind one 'sidx'
#                             that references each fragment's 'sidx' (ffmpeg
#                             refuses to read it)
#   layout_samples_in_moov.mp4  ffmpeg's frag_keyframe without empty_moov: the
#                             first fragment's samples listed in the 'moov',
#                             in an 'mdat' of their own
# and beside each single-track file ffmpeg's own packets, as framecrc lists
# them, read with -c copy: the samples as stored. Running it again rewrites
# the same files: the input is synthetic, encoding is bit-exact, and no
# metadata is kept.
set -euo pipefail

cd "$(dirname "$0")"

common=(-hide_banner -loglevel error -y)
output=(-map_metadata -1 -fflags +bitexact)
video_source=(-f lavfi -i "testsrc2=size=96x64:rate=25:duration=0.8")
audio_source=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.8")
video_codec=(-c:v libx264 -threads 1 -preset veryfast -bf 2 -g 5 -keyint_min 5 -sc_threshold 0
             -pix_fmt yuv420p -flags:v +bitexact -x264-params "bframes=2:b-pyramid=0:aud=0")
audio_codec=(-c:a aac -b:a 32k -ac 1 -flags:a +bitexact)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

ffmpeg "${common[@]}" "${video_source[@]}" "${video_codec[@]}" "${output[@]}" \
    -movflags frag_keyframe+empty_moov -f mp4 layout_base_offset.mp4
ffmpeg "${common[@]}" "${video_source[@]}" "${video_codec[@]}" "${output[@]}" \
    -movflags frag_keyframe+empty_moov+default_base_moof -f mp4 "$scratch/moof_based.mp4"
python3 fragment_layouts.py padded "$scratch/moof_based.mp4" layout_padded_offset.mp4
python3 fragment_layouts.py two-runs "$scratch/moof_based.mp4" layout_two_runs.mp4
python3 fragment_layouts.py two-runs-continued "$scratch/moof_based.mp4" layout_two_runs_continued.mp4

ffmpeg "${common[@]}" "${video_source[@]}" "${audio_source[@]}" "${video_codec[@]}" "${audio_codec[@]}" \
    "${output[@]}" -map 0:v -map 1:a -movflags frag_keyframe+empty_moov -f mp4 layout_video_audio.mp4
ffmpeg "${common[@]}" "${video_source[@]}" "${audio_source[@]}" "${video_codec[@]}" "${audio_codec[@]}" \
    "${output[@]}" -map 1:a -map 0:v -movflags frag_keyframe+empty_moov -f mp4 layout_audio_video.mp4

ffmpeg "${common[@]}" "${video_source[@]}" "${video_codec[@]}" "${output[@]}" \
    -encryption_scheme cenc-aes-ctr -encryption_key a1b2c3d4e5f60718293a4b5c6d7e8f90 \
    -encryption_kid 0123456789abcdef0123456789abcdef \
    -movflags frag_keyframe+empty_moov+default_base_moof -f mp4 "$scratch/protected.mp4"
python3 fragment_layouts.py protected2 "$scratch/protected.mp4" layout_protected2.mp4

dash_flags=(-movflags +frag_keyframe+empty_moov+default_base_moof+dash)
ffmpeg "${common[@]}" "${video_source[@]}" "${video_codec[@]}" "${output[@]}" "${dash_flags[@]}" \
    -f mp4 layout_sidx_per_fragment.mp4
ffmpeg "${common[@]}" "${audio_source[@]}" "${audio_codec[@]}" "${output[@]}" "${dash_flags[@]}" \
    -frag_duration 200000 -f mp4 layout_sidx_per_fragment_aac.mp4
python3 fragment_layouts.py hierarchical layout_sidx_per_fragment.mp4 layout_sidx_hierarchical.mp4

ffmpeg "${common[@]}" "${video_source[@]}" "${video_codec[@]}" "${output[@]}" \
    -movflags frag_keyframe -f mp4 layout_samples_in_moov.mp4

for name in layout_base_offset layout_padded_offset layout_two_runs layout_sidx_per_fragment \
    layout_sidx_per_fragment_aac; do
    ffmpeg "${common[@]}" -i "$name.mp4" -map 0:0 -c copy -f framecrc - | grep -v '^#' > "$name.framecrc.txt"
done
